#include "platform/files.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Needs the types of windows.h, so it comes after it.
#include <shellapi.h>

#include <array>
#include <cwchar>
#include <iostream>
#include <memory>

#include "platform/utf16.h"

namespace filedigest::platform {
namespace {

// Blocks that the system allocates for the caller (argument vector, message text) go back through
// LocalFree, on every path.
struct LocalFreeDeleter {
    void operator()(void* block) const { LocalFree(block); }
};
template <typename T>
using LocalBlock = std::unique_ptr<T, LocalFreeDeleter>;

std::wstring wide_from_text(const std::string& text) {
    const std::u16string units = utf16_from_text(text);
    return std::wstring(units.begin(), units.end());
}

std::string text_from_wide(const wchar_t* text, std::size_t count) {
    return text_from_utf16(std::u16string(text, text + count));
}

HANDLE handle_of(const FileHandle& file) {
    return reinterpret_cast<HANDLE>(file.native());
}

// INVALID_HANDLE_VALUE is the all-ones pointer, so it becomes no_native_handle here.
FileHandle owned(HANDLE handle) {
    return FileHandle(reinterpret_cast<NativeHandle>(handle));
}

// FILETIME counts 100-nanosecond ticks; split into seconds and nanoseconds it loses nothing, so
// the comparison below sees exactly the times the system gave.
constexpr std::uint64_t ticks_per_second = 10'000'000;
constexpr std::int64_t nanoseconds_per_tick = 100;

FileTime file_time_from(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return FileTime{static_cast<std::int64_t>(ticks / ticks_per_second),
                    static_cast<std::int64_t>(ticks % ticks_per_second) * nanoseconds_per_tick};
}

FILETIME filetime_from(const FileTime& time) {
    const std::uint64_t ticks = static_cast<std::uint64_t>(time.seconds) * ticks_per_second +
                                static_cast<std::uint64_t>(time.nanoseconds / nanoseconds_per_tick);
    FILETIME result{};
    result.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return result;
}

}  // namespace

// The process's own command line, split by the system's rules; main's arguments are the
// runtime's reading of it, in the ANSI code page, and would lose what that cannot hold.
bool command_line_arguments(int, char**, std::vector<std::string>& arguments) {
    int count = 0;
    const LocalBlock<LPWSTR> block(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!block) {
        return false;
    }
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const wchar_t* argument = block.get()[i];
        arguments.push_back(text_from_wide(argument, std::wcslen(argument)));
    }
    return true;
}

void FileHandle::close() {
    if (native_ != no_native_handle) {
        CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = no_native_handle;
    }
}

int compare_file_time(const FileTime& a, const FileTime& b) {
    const FILETIME first = filetime_from(a);
    const FILETIME second = filetime_from(b);
    return static_cast<int>(CompareFileTime(&first, &second));
}

bool open_for_reading(const std::string& path, FileHandle& file, ErrorCode& code) {
    const std::wstring name = wide_from_text(path);
    const HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        code = GetLastError();
        return false;
    }
    file = owned(handle);
    return true;
}

bool query_file_size(const FileHandle& file, std::uint64_t& size, ErrorCode& code) {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(handle_of(file), &value)) {
        code = GetLastError();
        return false;
    }
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
}

// All three times come in the one call; only the last-write time is handed on, since reading the
// file may itself move the access time.
bool query_last_write_time(const FileHandle& file, FileTime& time, ErrorCode& code) {
    FILETIME creation{};
    FILETIME last_access{};
    FILETIME last_write{};
    if (!GetFileTime(handle_of(file), &creation, &last_access, &last_write)) {
        code = GetLastError();
        return false;
    }
    time = file_time_from(last_write);
    return true;
}

bool read_file(const FileHandle& file, unsigned char* buffer, std::uint32_t count,
               std::uint32_t& bytes_read, ErrorCode& code) {
    DWORD read = 0;
    if (!ReadFile(handle_of(file), buffer, count, &read, nullptr)) {
        code = GetLastError();
        return false;
    }
    bytes_read = read;
    return true;
}

bool create_unique_file(const std::string& directory, const std::string& prefix,
                        std::string& name) {
    const std::wstring wide_directory = wide_from_text(directory);
    const std::wstring wide_prefix = wide_from_text(prefix);
    std::array<wchar_t, MAX_PATH> buffer{};
    if (GetTempFileNameW(wide_directory.c_str(), wide_prefix.c_str(), 0, buffer.data()) == 0) {
        return false;
    }
    name = text_from_wide(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
    return true;
}

// Without sharing: nobody else may read a half-written document or write into it.
bool open_for_writing(const std::string& path, FileHandle& file, ErrorCode& code) {
    const std::wstring name = wide_from_text(path);
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        code = GetLastError();
        return false;
    }
    file = owned(handle);
    return true;
}

bool write_file(const FileHandle& file, const char* data, std::uint32_t count,
                std::uint32_t& bytes_written, ErrorCode& code) {
    DWORD written = 0;
    const BOOL succeeded = WriteFile(handle_of(file), data, count, &written, nullptr);
    if (!succeeded || written == 0) {
        // A write without progress would repeat for ever; whatever code the system left is all
        // there is to report.
        code = GetLastError();
        return false;
    }
    bytes_written = written;
    return true;
}

bool flush_file(const FileHandle& file, ErrorCode& code) {
    if (!FlushFileBuffers(handle_of(file))) {
        code = GetLastError();
        return false;
    }
    return true;
}

// The directory needs no flush of its own: with MOVEFILE_WRITE_THROUGH the move is on disk when
// the call returns. Copying is not allowed, so the replacement stays one step.
bool move_file_replacing(const std::string& source, const std::string& target, const std::string&,
                         ErrorCode& code) {
    const std::wstring wide_source = wide_from_text(source);
    const std::wstring wide_target = wide_from_text(target);
    if (!MoveFileExW(wide_source.c_str(), wide_target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        code = GetLastError();
        return false;
    }
    return true;
}

void delete_file(const std::string& path) {
    DeleteFileW(wide_from_text(path).c_str());
}

std::optional<std::string> system_error_text(ErrorCode code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const LocalBlock<wchar_t> owned_buffer(buffer);
    if (length == 0 || buffer == nullptr) {
        return std::nullopt;
    }
    return text_from_wide(buffer, length);
}

// No locale and no translation mode is set: the stream behaves as the runtime starts it, which
// includes its line-end translation in text mode.
void write_standard_error_line(const std::string& message) {
    std::wcerr << wide_from_text(message) << L'\n' << std::flush;
}

}  // namespace filedigest::platform
