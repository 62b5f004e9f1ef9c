#include "platform/temporary_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <array>
#include <utility>

#include "platform/posix_internal.h"

namespace filedigest::platform {
namespace {

// The signals whose default action ends the process and that come from outside it: a terminal,
// kill, a timer, a resource limit (SIGXCPU), the real-time range. Those a fault of the program
// itself raises (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP) are left alone: after
// one, nothing the process holds is to be trusted. SIGPIPE and SIGXFSZ never end a run, being
// ignored from the start (ignore_write_signals).
sigset_t make_cleanup_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGVTALRM, SIGPROF,
                                    SIGUSR1, SIGUSR2, SIGIO, SIGXCPU}) {
        sigaddset(&signals, signal_number);
    }
#ifdef SIGPWR
    sigaddset(&signals, SIGPWR);
#endif
#ifdef SIGSTKFLT
    sigaddset(&signals, SIGSTKFLT);
#endif
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        sigaddset(&signals, signal_number);
    }
    return signals;
}

bool is_cleanup_signal(int signal_number) {
    return sigismember(&cleanup_signals(), signal_number) == 1;
}

// What the signal handler may touch: the name is copied in before the file is made under it, and
// `registered` says whether it names a file of this run. Both change only while the cleanup
// signals are blocked, so the handler sees either the state before a step or the one after it.
char registered_name[PATH_MAX];
volatile sig_atomic_t registered = 0;

// A batch's names, the same way: one after the other in a fixed buffer, each slot's start and
// whether its file exists. Held while the cleanup signals are blocked.
constexpr std::size_t batch_name_bytes = std::size_t{1} << 20;
char batch_name_text[batch_name_bytes];
std::size_t batch_name_used = 0;
std::size_t batch_name_starts[batch_name_slots];
volatile sig_atomic_t batch_name_live[batch_name_slots];
volatile sig_atomic_t batch_names_held = 0;

std::array<struct sigaction, NSIG> previous_actions{};  // by signal number

struct sigaction& previous_action(int signal_number) {
    return previous_actions[static_cast<std::size_t>(signal_number)];
}

// Async-signal-safe: unlink every file registered, then the default action, delivered once the
// handler returns.
extern "C" void remove_temporary_file_and_reraise(int signal_number) {
    if (registered != 0) {
        unlink(registered_name);
        registered = 0;
    }
    for (sig_atomic_t slot = 0; slot < batch_names_held; ++slot) {
        if (batch_name_live[slot] != 0) {
            unlink(batch_name_text + batch_name_starts[slot]);
        }
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The name goes into the handler's buffer before the file exists; a name that does not fit is
// longer than the system accepts in a path, so no file could be made under it anyway.
bool prepare_registration(const std::string& name) {
    if (name.size() >= sizeof registered_name) {
        return false;
    }
    std::memcpy(registered_name, name.c_str(), name.size() + 1);
    return true;
}

OsResult<FileHandle> open_directory(const std::string& directory) {
    const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return last_error();
    }
    return FileHandle(descriptor);
}

}  // namespace

std::string unique_suffix() {
    std::array<unsigned char, 5> noise{};
    if (getrandom(noise.data(), noise.size(), 0) != static_cast<ssize_t>(noise.size())) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const auto mixed = static_cast<std::uint64_t>(now.tv_nsec) ^
                           (static_cast<std::uint64_t>(getpid()) << 20) ^
                           static_cast<std::uint64_t>(now.tv_sec);
        for (std::size_t i = 0; i < noise.size(); ++i) {
            noise[i] = static_cast<unsigned char>(mixed >> (8 * i));
        }
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string suffix;
    for (const unsigned char byte : noise) {
        suffix += digits[byte >> 4];
        suffix += digits[byte & 15];
    }
    return suffix;
}

std::string join_path(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

const sigset_t& cleanup_signals() {
    static const sigset_t signals = make_cleanup_signals();
    return signals;
}

bool batch_names_have_room() {
    return batch_names_held < static_cast<sig_atomic_t>(batch_name_slots) &&
           batch_name_bytes - batch_name_used >= PATH_MAX;
}

std::optional<std::size_t> hold_batch_name(const std::string& name) {
    if (batch_names_held >= static_cast<sig_atomic_t>(batch_name_slots) ||
        name.size() >= batch_name_bytes - batch_name_used) {
        return std::nullopt;
    }
    const auto slot = static_cast<std::size_t>(batch_names_held);
    std::memcpy(batch_name_text + batch_name_used, name.c_str(), name.size() + 1);
    batch_name_starts[slot] = batch_name_used;
    batch_name_live[slot] = 0;
    batch_name_used += name.size() + 1;
    batch_names_held = batch_names_held + 1;
    return slot;
}

void set_batch_name_live(std::size_t slot, bool live) {
    batch_name_live[slot] = live ? 1 : 0;
}

void clear_batch_names() {
    batch_names_held = 0;
    batch_name_used = 0;
}

// A signal ignored when the run started (as under nohup) stays ignored: it would not end the run.
InterruptCleanup::InterruptCleanup() {
    struct sigaction action {};
    action.sa_handler = remove_temporary_file_and_reraise;
    action.sa_mask = cleanup_signals();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!is_cleanup_signal(signal_number)) {
            continue;
        }
        struct sigaction& previous = previous_action(signal_number);
        sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}

InterruptCleanup::~InterruptCleanup() {
    if (!installed_) {
        return;
    }
    registered = 0;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (is_cleanup_signal(signal_number)) {
            sigaction(signal_number, &previous_action(signal_number), nullptr);
        }
    }
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : cleanup_(std::move(other.cleanup_)),
      file_(std::move(other.file_)),
      name_(std::exchange(other.name_, {})) {}

TemporaryFile::~TemporaryFile() {
    file_.close();
    if (!name_.empty()) {
        const CleanupSignalsBlocked blocked;
        unlink(name_.c_str());
        registered = 0;
    }
}

OsResult<std::size_t> TemporaryFile::write(std::span<const char> data) {
    return write_file(file_, data);
}

void TemporaryFile::start_flush() {
    start_writing_back(file_);
}

OsResult<void> TemporaryFile::flush() {
    return flush_file(file_);
}

OsResult<void> TemporaryFile::move_over(const std::string& target, const std::string& directory) {
    file_.close();
    // The directory is opened before the move, so that a directory that cannot be flushed stops
    // the publication while the old result is still in place.
    const OsResult<FileHandle> directory_handle = open_directory(directory);
    if (!directory_handle) {
        return unexpected(directory_handle.error());
    }
    {
        // Once the name is the result's, no handler may remove it.
        const CleanupSignalsBlocked blocked;
        if (rename(name_.c_str(), target.c_str()) != 0) {
            return last_error();
        }
        registered = 0;
    }
    name_.clear();
    return flush_file(*directory_handle);
}

OsResult<void> check_not_a_device(const std::string&) {
    return {};
}

// O_EXCL makes the file or fails, and never follows a link put in the name's place; the
// descriptor it gives is the one written, so no other file can be swapped in under the name.
Expected<TemporaryFile, TemporaryFileError> create_temporary_file(const std::string& directory,
                                                                  const std::string& prefix) {
    constexpr int attempts = 100;
    InterruptCleanup cleanup;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = join_path(directory, prefix + unique_suffix() + ".tmp");
        if (!prepare_registration(name)) {
            break;
        }
        const CleanupSignalsBlocked blocked;
        // Mode 0666 under the umask: the published file gets the bits of any newly made file.
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            registered = 1;
            return TemporaryFile(std::move(cleanup), FileHandle(descriptor), std::move(name));
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return unexpected(TemporaryFileError{TemporaryFileError::Step::make});
}

}  // namespace filedigest::platform
