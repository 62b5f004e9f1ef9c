#include "platform/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <array>

namespace filedigest::platform {
namespace {

ErrorCode last_error() {
    return static_cast<ErrorCode>(errno);
}

int descriptor_of(const FileHandle& file) {
    return static_cast<int>(file.native());
}

bool stat_open_file(const FileHandle& file, struct stat& info, ErrorCode& code) {
    if (fstat(descriptor_of(file), &info) != 0) {
        code = last_error();
        return false;
    }
    return true;
}

// A file name part that no other run is likely to pick; O_EXCL settles the rare collision.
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

bool open_directory(const std::string& directory, FileHandle& handle, ErrorCode& code) {
    const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        code = last_error();
        return false;
    }
    handle = FileHandle(descriptor);
    return true;
}

}  // namespace

// The bytes the system gave, unchanged: a path need not be valid UTF-8.
bool command_line_arguments(int argc, char** argv, std::vector<std::string>& arguments) {
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return true;
}

void FileHandle::close() {
    if (native_ != no_native_handle) {
        // Linux releases the descriptor even when close reports an error, so it is never retried.
        ::close(static_cast<int>(native_));
        native_ = no_native_handle;
    }
}

int compare_file_time(const FileTime& a, const FileTime& b) {
    if (a.seconds != b.seconds) {
        return a.seconds < b.seconds ? -1 : 1;
    }
    if (a.nanoseconds != b.nanoseconds) {
        return a.nanoseconds < b.nanoseconds ? -1 : 1;
    }
    return 0;
}

bool open_for_reading(const std::string& path, FileHandle& file, ErrorCode& code) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        code = last_error();
        return false;
    }
    // Only advice, to read further ahead: the pass works the same whether the kernel takes it.
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    file = FileHandle(descriptor);
    return true;
}

bool query_file_size(const FileHandle& file, std::uint64_t& size, ErrorCode& code) {
    struct stat info {};
    if (!stat_open_file(file, info, code)) {
        return false;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool query_last_write_time(const FileHandle& file, FileTime& time, ErrorCode& code) {
    struct stat info {};
    if (!stat_open_file(file, info, code)) {
        return false;
    }
    time = FileTime{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    return true;
}

bool read_file(const FileHandle& file, unsigned char* buffer, std::uint32_t count,
               std::uint32_t& bytes_read, ErrorCode& code) {
    for (;;) {
        const ssize_t result = read(descriptor_of(file), buffer, count);
        if (result >= 0) {
            bytes_read = static_cast<std::uint32_t>(result);
            return true;
        }
        if (errno != EINTR) {
            code = last_error();
            return false;
        }
    }
}

bool create_unique_file(const std::string& directory, const std::string& prefix,
                        std::string& name) {
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string candidate = join_path(directory, prefix + unique_suffix() + ".tmp");
        // Mode 0666 under the umask: the published file gets the bits of any newly made file.
        const int descriptor =
            open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            ::close(descriptor);
            name = std::move(candidate);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool open_for_writing(const std::string& path, FileHandle& file, ErrorCode& code) {
    const int descriptor =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        code = last_error();
        return false;
    }
    file = FileHandle(descriptor);
    return true;
}

bool write_file(const FileHandle& file, const char* data, std::uint32_t count,
                std::uint32_t& bytes_written, ErrorCode& code) {
    for (;;) {
        const ssize_t result = write(descriptor_of(file), data, count);
        if (result > 0) {
            bytes_written = static_cast<std::uint32_t>(result);
            return true;
        }
        if (result == 0) {
            // No progress and no error would loop for ever; the likeliest cause is a full device.
            code = ENOSPC;
            return false;
        }
        if (errno != EINTR) {
            code = last_error();
            return false;
        }
    }
}

bool flush_file(const FileHandle& file, ErrorCode& code) {
    while (fsync(descriptor_of(file)) != 0) {
        if (errno != EINTR) {
            code = last_error();
            return false;
        }
    }
    return true;
}

bool move_file_replacing(const std::string& source, const std::string& target,
                         const std::string& directory, ErrorCode& code) {
    // The directory is opened before the move, so that a directory that cannot be flushed stops
    // the publication while the old result is still in place.
    FileHandle directory_handle;
    if (!open_directory(directory, directory_handle, code)) {
        return false;
    }
    if (rename(source.c_str(), target.c_str()) != 0) {
        code = last_error();
        return false;
    }
    return flush_file(directory_handle, code);
}

void delete_file(const std::string& path) {
    unlink(path.c_str());
}

std::optional<std::string> system_error_text(ErrorCode code) {
    const char* text = strerrordesc_np(static_cast<int>(code));
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

void write_standard_error_line(const std::string& message) {
    std::string text;
    text.reserve(message.size() + 1);
    text.append(message).push_back('\n');
    const char* position = text.data();
    std::size_t remaining = text.size();
    while (remaining > 0) {
        const ssize_t result = write(STDERR_FILENO, position, remaining);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return;
        }
        position += result;
        remaining -= static_cast<std::size_t>(result);
    }
}

}  // namespace filedigest::platform
