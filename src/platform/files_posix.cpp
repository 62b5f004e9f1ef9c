#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/posix_internal.h"

namespace filedigest::platform {
namespace {

int descriptor_of(const FileHandle& file) {
    return static_cast<int>(file.native());
}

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

// What the name reaches is asked first, so that a device is never opened; O_NONBLOCK keeps the
// open from waiting for a writer should a FIFO take the name's place in between, and the type is
// asked again of what was opened. It changes nothing for the reads of a regular file.
OsResult<std::optional<RegularFile>> open_regular_file(const std::string& path) {
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) {
        return last_error();
    }
    if (!S_ISREG(named.st_mode)) {
        return std::optional<RegularFile>();
    }
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return last_error();
    }
    FileHandle file(descriptor);
    const OsResult<struct stat> opened = stat_open_file(file);
    if (!opened) {
        return unexpected(opened.error());
    }
    if (!S_ISREG(opened->st_mode)) {
        return std::optional<RegularFile>();
    }
    const TimeSince1970 written{opened->st_mtim.tv_sec, opened->st_mtim.tv_nsec};
    return std::optional<RegularFile>(RegularFile{std::move(file), written});
}

void advise_sequential_reading(const FileHandle& file) {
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

OsResult<void> flush_file(const FileHandle& file) {
    while (fsync(descriptor_of(file)) != 0) {
        if (errno != EINTR) {
            return last_error();
        }
    }
    return {};
}

}  // namespace filedigest::platform
