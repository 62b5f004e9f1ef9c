// What the POSIX sources of the platform share; included by them alone.
#pragma once

#include <signal.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/system_error.h"

namespace filedigest::platform {

inline Unexpected<ErrorCode> last_error() {
    return unexpected(static_cast<ErrorCode>(errno));
}

// What temporary_file_posix.cpp gives the other sources that make temporary files.

// A file name part that no other run is likely to pick; O_EXCL settles the rare collision.
std::string unique_suffix();

std::string join_path(const std::string& directory, const std::string& name);

// The signals whose handlers remove the temporary files (see InterruptCleanup).
const sigset_t& cleanup_signals();

// Holds the cleanup signals back for its scope, so that a step that makes or moves a file and
// the registration that records it happen as one; a signal that came meanwhile is handled after.
class CleanupSignalsBlocked {
  public:
    CleanupSignalsBlocked() { pthread_sigmask(SIG_BLOCK, &cleanup_signals(), &previous_); }
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;
    ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_{};
};

// The handler's table of a batch's temporary files: fixed buffers, so that the handler neither
// allocates nor locks. A name is held in a slot before its file is made; the handler removes the
// file of every live slot. Each call with CleanupSignalsBlocked.
inline constexpr std::size_t batch_name_slots = 4096;

// Room for one more name of any length the system takes in a path.
bool batch_names_have_room();

// The slot now holding name, not yet live; nothing when the table is full.
std::optional<std::size_t> hold_batch_name(const std::string& name);

void set_batch_name_live(std::size_t slot, bool live);

// Every slot free again; none may be live.
void clear_batch_names();

}  // namespace filedigest::platform
