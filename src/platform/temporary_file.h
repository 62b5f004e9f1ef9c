// The file a result is written to before it is published: made for this run alone, removed when
// the run ends without publishing it, by an interrupt too, and moved over the result in one step.
// temporary_file_posix.cpp implements it for Linux (signal handlers), temporary_file_win32.cpp for
// Windows (a console control handler).
#pragma once

#include <span>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/result.h"
#include "platform/system_error.h"

namespace filedigest::platform {

// Why create_temporary_file gave no file: none could be made in the directory, or (on Windows,
// where making and opening are two calls) one was made but could not be opened for writing, and
// has been removed again.
struct TemporaryFileError {
    enum class Step { make, open };
    Step step;
    ErrorCode code = 0;  // of the failed open; a failure to make the file reports no code
};

// While it lives, a run ended by an interrupt still removes its temporary file: the handlers for
// every signal that ends the process from outside it (SIGTERM, SIGINT, SIGHUP, SIGXCPU, SIGUSR1,
// the real-time ones and the others temporary_file_posix.cpp lists; those not ignored when it was
// made), or on Windows a console control handler, delete the file that is registered at that
// moment and then let the process end as it would have: the one temporary file of a result (one
// at a time per process, which holds it for its whole life) and every temporary file of a
// PublishBatch (batch_publish.h). Publishing runs after the hashing pass has joined its threads:
// the one thread left is the one that can take the signals, and the POSIX side blocks them around
// its steps on that thread.
class InterruptCleanup {
  public:
    InterruptCleanup();
    InterruptCleanup(InterruptCleanup&& other) noexcept
        : installed_(std::exchange(other.installed_, false)) {}
    InterruptCleanup& operator=(InterruptCleanup&&) = delete;
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;
    ~InterruptCleanup();

  private:
    bool installed_ = true;
};

// A file made for this run alone beside the result, open for writing. Dropping it closes it and
// removes it, unless it was moved into place; until then an interrupt removes it too.
class TemporaryFile {
  public:
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    // write_file, start_writing_back and flush_file on the file, in step with the interrupt
    // cleanup.
    OsResult<std::size_t> write(std::span<const char> data);
    void start_flush();
    OsResult<void> flush();

    // Closes the file and moves it over target in one step, replacing what was there, never
    // copying. On success the move is durable: directory, which holds both, has been flushed too
    // (on Windows the move is written through and directory is not needed). Once the move has
    // happened the file is no longer this object's to remove, even if the flush after it failed,
    // and an interrupt removes nothing.
    OsResult<void> move_over(const std::string& target, const std::string& directory);

  private:
    friend Expected<TemporaryFile, TemporaryFileError> create_temporary_file(
        const std::string& directory, const std::string& prefix);
    TemporaryFile(InterruptCleanup cleanup, FileHandle file, std::string name)
        : cleanup_(std::move(cleanup)), file_(std::move(file)), name_(std::move(name)) {}

    InterruptCleanup cleanup_;
    FileHandle file_;
    std::string name_;  // empty once there is nothing left to remove
};

// Fails when path would reach a device instead of a file in a directory, with the code the system
// gives a name it cannot use for a file: on Windows a reserved name (CON, NUL, COM1 and the
// others, with any extension, in any directory), or a bare name in the device namespace
// ("\\.\NUL.json"), as the system itself resolves the path. A move onto a device publishes
// nothing, and Wine takes some of those names to the host's devices. On POSIX a device is a
// file like any other to the move, which gives its own answer: nothing is refused.
OsResult<void> check_not_a_device(const std::string& path);

// Makes a new, empty file named prefix plus a unique part in directory and opens it for writing;
// an existing file is never opened or truncated. On POSIX the name is chosen before the file is
// made under it, so that cleanup code can hold it first; on Windows the system chooses the name
// and makes the file in one call, and in a "\\?\" directory too long for that call the name is
// chosen here and the file made with it in one call. On Windows a directory too long for the
// system's call in any other form, or a name that opens a device, gives no file (Step::make).
Expected<TemporaryFile, TemporaryFileError> create_temporary_file(const std::string& directory,
                                                                  const std::string& prefix);

}  // namespace filedigest::platform
