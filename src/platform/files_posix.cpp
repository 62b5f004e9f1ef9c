/*
 * Implements the file operations on Linux descriptors: each function takes the int inside a
 * FileHandle, makes the matching system call and turns a failure into errno through last_error.
 * Reads, writes and fsync repeat a call interrupted by a signal (EINTR), so callers see only real
 * counts or real errors. open_input_without_waiting opens without blocking, inspects what it
 * opened with fstat, and only then makes a regular file's reads block again.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/posix_internal.h"

namespace filedigest::platform {
namespace {

// The handle holds the descriptor widened to intptr_t, so narrowing it back to int loses nothing.
int descriptor_of(const FileHandle& file) {
    return static_cast<int>(file.native());
}

// fstat on the open descriptor describes the file actually opened, even if its name has since been
// moved or replaced.
OsResult<struct stat> stat_open_file(const FileHandle& file) {
    struct stat info {};
    if (fstat(descriptor_of(file), &info) != 0) {
        return last_error();
    }
    return info;
}

}  // namespace

void FileHandle::close() {
    if (native_ != no_native_handle) {
        // Linux releases the descriptor even when close reports an error, so it is never retried.
        ::close(static_cast<int>(native_));
        native_ = no_native_handle;
    }
}

OsResult<FileHandle> open_for_reading(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return last_error();
    }
    return FileHandle(descriptor);
}

// Once known to be a regular file, it is read as any other: the flag is dropped (the only status
// flag the open set, so clearing them all clears just it).
OsResult<OpenedInput> open_input_without_waiting(const std::string& path) {
    // O_NONBLOCK keeps open from waiting for a FIFO's writer.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return last_error();
    }
    OpenedInput input{FileHandle(descriptor), false, 0, {}};
    // From here on, input owns the descriptor, so each early return closes it through input's
    // destructor.
    const OsResult<struct stat> info = stat_open_file(input.file);
    if (!info) {
        return unexpected(info.error());
    }
    input.regular = S_ISREG(info->st_mode);
    input.pipe = S_ISFIFO(info->st_mode);
    // st_size is copied for every kind of file, but it gives a content length only when regular is
    // set.
    input.size = static_cast<std::uint64_t>(info->st_size);
    input.written = {info->st_mtim.tv_sec, info->st_mtim.tv_nsec};
    if (input.regular && fcntl(descriptor, F_SETFL, 0) != 0) {
        return last_error();
    }
    return input;
}

void advise_sequential_reading(const FileHandle& file) {
    // Offset 0 with length 0 covers the whole file; the result is ignored, since a failure only
    // loses the hint.
    posix_fadvise(descriptor_of(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

OsResult<std::uint64_t> query_file_size(const FileHandle& file) {
    const OsResult<struct stat> info = stat_open_file(file);
    if (!info) {
        return unexpected(info.error());
    }
    return static_cast<std::uint64_t>(info->st_size);
}

OsResult<FileTime> query_last_write_time(const FileHandle& file) {
    const OsResult<struct stat> info = stat_open_file(file);
    if (!info) {
        return unexpected(info.error());
    }
    return FileTime{info->st_mtim.tv_sec, info->st_mtim.tv_nsec};
}

OsResult<std::size_t> read_file(const FileHandle& file, std::span<unsigned char> buffer) {
    for (;;) {
        // A short count is returned as it is; only EINTR, which read nothing, is retried.
        const ssize_t result = read(descriptor_of(file), buffer.data(), buffer.size());
        if (result >= 0) {
            return static_cast<std::size_t>(result);
        }
        if (errno != EINTR) {
            return last_error();
        }
    }
}

OsResult<std::size_t> read_file_at(const FileHandle& file, std::uint64_t offset,
                                   std::span<unsigned char> buffer) {
    for (;;) {
        // pread carries its own offset and leaves the shared file position alone, so calls on one
        // descriptor from several threads do not disturb each other.
        const ssize_t result =
            pread(descriptor_of(file), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (result >= 0) {
            return static_cast<std::size_t>(result);
        }
        if (errno != EINTR) {
            return last_error();
        }
    }
}

bool reads_at_offsets_run_in_parallel() {
    return true;
}

OsResult<std::size_t> write_file(const FileHandle& file, std::span<const char> data) {
    for (;;) {
        const ssize_t result = write(descriptor_of(file), data.data(), data.size());
        if (result > 0) {
            return static_cast<std::size_t>(result);
        }
        if (result == 0) {
            // No progress and no error would loop for ever; the likeliest cause is a full device.
            return unexpected(ErrorCode{ENOSPC});
        }
        if (errno != EINTR) {
            return last_error();
        }
    }
}

void start_writing_back(const FileHandle& file) {
    // Offset 0 with length 0 reaches to the end of the file; SYNC_FILE_RANGE_WRITE starts
    // writeback without waiting, and any error is ignored.
    sync_file_range(descriptor_of(file), 0, 0, SYNC_FILE_RANGE_WRITE);
}

OsResult<void> flush_file(const FileHandle& file) {
    // An fsync interrupted by a signal is called again; any other failure is reported.
    while (fsync(descriptor_of(file)) != 0) {
        if (errno != EINTR) {
            return last_error();
        }
    }
    return {};
}

}  // namespace filedigest::platform
