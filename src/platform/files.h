// Files as the tool reads and writes them: open, ask for the size and the last-write time, read
// (in order or at an offset), write, flush, close. files_posix.cpp implements it for Linux,
// files_win32.cpp for Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/system_error.h"

namespace filedigest::platform {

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

// Seconds and nanoseconds (0 to 999,999,999) since 1970-01-01 UTC, as the directory walk gives a
// member's modification time.
struct TimeSince1970 {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

// An input opened by open_input_without_waiting, and whether it is a regular file (not a folder,
// FIFO, socket or device) with the size it has and its last-write time, or a pipe (a FIFO too):
// read as a stream, its writer perhaps still to come.
struct OpenedInput {
    FileHandle file;
    bool regular = false;
    std::uint64_t size = 0;
    TimeSince1970 written;
    bool pipe = false;
};

// Opens path for reading as open_for_reading does, but without waiting for a FIFO's writer or on
// a device: a caller that takes only a regular file looks before it reads.
OsResult<OpenedInput> open_input_without_waiting(const std::string& path);
OsResult<std::uint64_t> query_file_size(const FileHandle& file);
OsResult<FileTime> query_last_write_time(const FileHandle& file);

// Tells the system that file will be read from the front to the back, so that it reads further
// ahead (POSIX_FADV_SEQUENTIAL on Linux; nothing on Windows, where the open flags are fixed).
// Only advice: reading works the same whether it is taken.
void advise_sequential_reading(const FileHandle& file);

// One synchronous read into buffer; the count read, 0 at the end of the file.
OsResult<std::size_t> read_file(const FileHandle& file, std::span<unsigned char> buffer);

// The same at offset bytes from the file's start, leaving the file's position alone where the
// system can (pread on Linux; Windows moves it).
OsResult<std::size_t> read_file_at(const FileHandle& file, std::uint64_t offset,
                                   std::span<unsigned char> buffer);

// Whether read_file_at calls on one open file run side by side: on Linux they do; on Windows the
// file is opened for synchronous reads, which the system makes one at a time.
bool reads_at_offsets_run_in_parallel();

// Writes once; a short count is the caller's to continue. Success always means progress: a write
// of no bytes is reported as a failure.
OsResult<std::size_t> write_file(const FileHandle& file, std::span<const char> data);

// All of bytes, in as many writes as it takes.
inline OsResult<void> write_whole(const FileHandle& file, std::string_view bytes) {
    std::span<const char> remaining(bytes);
    while (!remaining.empty()) {
        const auto written = write_file(file, remaining);
        if (!written) {
            return unexpected(written.error());
        }
        remaining = remaining.subspan(*written);
    }
    return {};
}

// Returns when the file's data is on stable storage.
OsResult<void> flush_file(const FileHandle& file);

// Tells the system to start writing what was written to file so far to its storage, without
// waiting for it, so that a flush_file after further work finds less left to wait for
// (sync_file_range on Linux; nothing on Windows). Only advice: flush_file writes, and reports,
// whatever it did not.
void start_writing_back(const FileHandle& file);

}  // namespace filedigest::platform
