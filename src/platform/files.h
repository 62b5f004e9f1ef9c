// The operating-system services the tool needs, and nothing more. Every OS call of the program
// lives behind this header; files_posix.cpp implements it for Linux, files_win32.cpp for Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace filedigest::platform {

// What a failed call left behind: errno on POSIX, a Win32 error code (GetLastError) on Windows,
// read right after the failing call, before any other OS call.
using ErrorCode = std::uint32_t;

template <typename T>
using OsResult = Expected<T, ErrorCode>;

// Makes a write to a pipe without a reader, or past the file-size limit, fail with an error
// (EPIPE, EFBIG) instead of ending the process by a signal, so that such a run still ends with its
// own exit code and removes its temporary file. Called once at start; nothing to do on Windows.
void ignore_write_signals();

// The process's arguments in the core's text, element 0 the program path as typed. argc and argv
// are main's; a platform that splits its own command line may ignore them. Nothing when the
// system cannot provide the arguments.
std::optional<std::vector<std::string>> command_line_arguments(int argc, char** argv);

// The system's own reference to an open file: a descriptor, or a HANDLE on Windows. An integer as
// wide as a pointer holds either, and -1 is the "none" of both (INVALID_HANDLE_VALUE on Windows),
// so callers need no system header.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle no_native_handle = -1;

// An open file, closed exactly once by its owner.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(NativeHandle native) : native_(native) {}
    FileHandle(FileHandle&& other) noexcept : native_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            close();
            native_ = other.release();
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    NativeHandle native() const { return native_; }
    void close();

  private:
    NativeHandle release() {
        const NativeHandle native = native_;
        native_ = no_native_handle;
        return native;
    }

    NativeHandle native_ = no_native_handle;
};

// A last-write time, exact to the file system's resolution.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    friend bool operator==(const FileTime&, const FileTime&) = default;
};

// Opens an existing file for reading while other processes may go on reading and writing it.
OsResult<FileHandle> open_for_reading(const std::string& path);
OsResult<std::uint64_t> query_file_size(const FileHandle& file);
OsResult<FileTime> query_last_write_time(const FileHandle& file);

// Tells the system that file will be read from the front to the back, so that it reads further
// ahead (POSIX_FADV_SEQUENTIAL on Linux; nothing on Windows, where the open flags are fixed).
// Only advice: reading works the same whether it is taken.
void advise_sequential_reading(const FileHandle& file);

// One synchronous read into buffer; the count read, 0 at the end of the file.
OsResult<std::size_t> read_file(const FileHandle& file, std::span<unsigned char> buffer);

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
// the real-time ones and the others files_posix.cpp lists; those not ignored when it was made),
// or on Windows a console control handler, delete the file that is registered at that moment and
// then let the process end as it would have. One at a time per process; a temporary file holds it
// for its whole life. Publishing runs after the hashing pass has joined its threads: the one
// thread left is the one that can take the signals, and the POSIX side blocks them around its
// steps on that thread.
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

    // write_file and flush_file on the file, in step with the interrupt cleanup.
    OsResult<std::size_t> write(std::span<const char> data);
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

// Writes once; a short count is the caller's to continue. Success always means progress: a write
// of no bytes is reported as a failure.
OsResult<std::size_t> write_file(const FileHandle& file, std::span<const char> data);

// Returns when the file's data is on stable storage.
OsResult<void> flush_file(const FileHandle& file);

// The system's description of an error code as the system words it (on Windows with its own
// closing CR LF), or nothing when it has none.
std::optional<std::string> system_error_text(ErrorCode code);

// Writes message and a line feed to the standard error stream in one piece; on Windows through the
// runtime's wide stream in its default state, flushed. A failed write is not reported: there is
// nowhere left to report it.
void write_standard_error_line(const std::string& message);

// Writes text as it is to the standard output stream; on Windows through the runtime's wide stream
// in its default state, flushed. Only a companion program's answers to people (its usage, its
// version) go there: filedigest itself never writes to it. A failure comes with the code the
// system left (on Windows, what GetLastError holds after the stream failed; it may be none).
OsResult<void> write_standard_output(const std::string& text);

}  // namespace filedigest::platform
