#include "platform/files.h"

#include <algorithm>
#include <utility>

#include "platform/win32_internal.h"

namespace filedigest::platform {
namespace {

// FILETIME counts 100-nanosecond ticks; split into seconds and nanoseconds it loses nothing, so
// two times compare equal exactly when the system gave equal ones.
constexpr std::uint64_t ticks_per_second = 10'000'000;
constexpr std::int64_t nanoseconds_per_tick = 100;

FileTime file_time_from(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return FileTime{static_cast<std::int64_t>(ticks / ticks_per_second),
                    static_cast<std::int64_t>(ticks % ticks_per_second) * nanoseconds_per_tick};
}

}  // namespace

void FileHandle::close() {
    if (native_ != no_native_handle) {
        CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = no_native_handle;
    }
}

OsResult<FileHandle> open_for_reading(const std::string& path) {
    const std::wstring name = wide_from_text(path);
    const HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    return owned(handle);
}

// Opening a pipe or a device does not wait here; only a file on a disk that is no folder is
// regular. A folder cannot be opened this way at all.
OsResult<OpenedInput> open_input_without_waiting(const std::string& path) {
    auto file = open_for_reading(path);
    if (!file) {
        return unexpected(file.error());
    }
    OpenedInput input{std::move(*file), false, 0, {}};
    const DWORD type = GetFileType(handle_of(input.file));
    if (type != FILE_TYPE_DISK) {
        input.pipe = type == FILE_TYPE_PIPE;
        return input;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle_of(input.file), &information)) {
        return last_error();
    }
    input.regular =
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    input.size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    input.written = since_1970(information.ftLastWriteTime);
    return input;
}

void advise_sequential_reading(const FileHandle&) {}

OsResult<std::uint64_t> query_file_size(const FileHandle& file) {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(handle_of(file), &value)) {
        return last_error();
    }
    return static_cast<std::uint64_t>(value.QuadPart);
}

// All three times come in the one call; only the last-write time is handed on, since reading the
// file may itself move the access time.
OsResult<FileTime> query_last_write_time(const FileHandle& file) {
    FILETIME creation{};
    FILETIME last_access{};
    FILETIME last_write{};
    if (!GetFileTime(handle_of(file), &creation, &last_access, &last_write)) {
        return last_error();
    }
    return file_time_from(last_write);
}

OsResult<std::size_t> read_file(const FileHandle& file, std::span<unsigned char> buffer) {
    DWORD read = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
    if (!ReadFile(handle_of(file), buffer.data(), count, &read, nullptr)) {
        return last_error();
    }
    return std::size_t{read};
}

// On a handle opened without FILE_FLAG_OVERLAPPED the offset in OVERLAPPED only says where the
// synchronous read starts; past the end the system reports ERROR_HANDLE_EOF instead of 0 bytes.
OsResult<std::size_t> read_file_at(const FileHandle& file, std::uint64_t offset,
                                   std::span<unsigned char> buffer) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
    if (!ReadFile(handle_of(file), buffer.data(), count, &read, &position)) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return std::size_t{0};
        }
        return last_error();
    }
    return std::size_t{read};
}

// The open flags are fixed, and without FILE_FLAG_OVERLAPPED the handle's reads queue one behind
// the other.
bool reads_at_offsets_run_in_parallel() {
    return false;
}

OsResult<std::size_t> write_file(const FileHandle& file, std::span<const char> data) {
    DWORD written = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAXDWORD));
    const BOOL succeeded = WriteFile(handle_of(file), data.data(), count, &written, nullptr);
    if (!succeeded || written == 0) {
        // A write without progress would repeat for ever; whatever code the system left is all
        // there is to report.
        return last_error();
    }
    return std::size_t{written};
}

void start_writing_back(const FileHandle&) {}

OsResult<void> flush_file(const FileHandle& file) {
    if (!FlushFileBuffers(handle_of(file))) {
        return last_error();
    }
    return {};
}

}  // namespace filedigest::platform
