// The operating-system services the tool needs, and nothing more. Every OS call of the program
// lives behind this header; files_posix.cpp implements it for Linux, files_win32.cpp for Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace filedigest::platform {

// The process's arguments in the core's text, element 0 the program path as typed. argc and argv
// are main's; a platform that splits its own command line may ignore them. False when the system
// cannot provide the arguments.
bool command_line_arguments(int argc, char** argv, std::vector<std::string>& arguments);

// The error code of the call that just failed (errno, or GetLastError on Windows), read before any
// other OS call.
using ErrorCode = std::uint32_t;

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
};

// 0 exactly when the two times are equal; otherwise negative or positive like a comparison.
int compare_file_time(const FileTime& a, const FileTime& b);

// Opens an existing file for reading while other processes may go on reading and writing it; the
// reads will go from the front to the back (on Linux the kernel is told so).
bool open_for_reading(const std::string& path, FileHandle& file, ErrorCode& code);
bool query_file_size(const FileHandle& file, std::uint64_t& size, ErrorCode& code);
bool query_last_write_time(const FileHandle& file, FileTime& time, ErrorCode& code);

// A synchronous read of up to count bytes; bytes_read 0 means the end of the file.
bool read_file(const FileHandle& file, unsigned char* buffer, std::uint32_t count,
               std::uint32_t& bytes_read, ErrorCode& code);

// Creates a new, empty file named prefix plus a unique suffix in directory and returns its full
// name. Fails (without a code: the caller reports none) when no such file can be made.
bool create_unique_file(const std::string& directory, const std::string& prefix, std::string& name);

// Opens a file made by create_unique_file for writing and truncates it, never following a link
// that might have been put in its place.
bool open_for_writing(const std::string& path, FileHandle& file, ErrorCode& code);

// Writes once; a short count is the caller's to continue. Success always means progress: a write
// of no bytes is reported as a failure.
bool write_file(const FileHandle& file, const char* data, std::uint32_t count,
                std::uint32_t& bytes_written, ErrorCode& code);

// Returns when the file's data is on stable storage.
bool flush_file(const FileHandle& file, ErrorCode& code);

// Moves source over target in one step, replacing target; never copies. On return the move is
// durable: the directory holding both (directory) has been flushed too, or, on Windows, the move
// was written through, and directory is not needed.
bool move_file_replacing(const std::string& source, const std::string& target,
                         const std::string& directory, ErrorCode& code);

// Removes a file; whether it worked is of no interest to the callers.
void delete_file(const std::string& path);

// The system's description of an error code as the system words it (on Windows with its own
// closing CR LF), or nothing when it has none.
std::optional<std::string> system_error_text(ErrorCode code);

// Writes message and a line feed to the standard error stream in one piece; on Windows through the
// runtime's wide stream in its default state, flushed.
void write_standard_error_line(const std::string& message);

}  // namespace filedigest::platform
