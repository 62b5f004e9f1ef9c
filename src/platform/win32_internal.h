// What the Win32 sources of the platform share; included by them alone.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/result.h"
#include "platform/system_error.h"
#include "platform/temporary_file.h"
#include "platform/utf16.h"

namespace filedigest::platform {

// Blocks that the system allocates for the caller (argument vector, message text) go back through
// LocalFree, on every path.
struct LocalFreeDeleter {
    void operator()(void* block) const { LocalFree(block); }
};
template <typename T>
using LocalBlock = std::unique_ptr<T, LocalFreeDeleter>;

inline std::wstring wide_from_text(const std::string& text) {
    const std::u16string units = utf16_from_text(text);
    return std::wstring(units.begin(), units.end());
}

inline std::string text_from_wide(const wchar_t* text, std::size_t count) {
    return text_from_utf16(std::u16string(text, text + count));
}

inline HANDLE handle_of(const FileHandle& file) {
    return reinterpret_cast<HANDLE>(file.native());
}

// INVALID_HANDLE_VALUE is the all-ones pointer, so it becomes no_native_handle here.
inline FileHandle owned(HANDLE handle) {
    return FileHandle(reinterpret_cast<NativeHandle>(handle));
}

// The path made whole as the system resolves it before any call that names a file; nothing when
// it cannot. Asked for the length first, so that no path is too long for the buffer.
inline std::optional<std::wstring> full_path_name(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    full.resize(length);
    return full;
}

// FILETIME counts 100-nanosecond ticks from 1601; the tree's times count from 1970.
inline TimeSince1970 since_1970(const FILETIME& time) {
    constexpr std::int64_t ticks_per_second = 10'000'000;
    constexpr std::int64_t seconds_from_1601_to_1970 = 11'644'473'600;
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return {ticks / ticks_per_second - seconds_from_1601_to_1970, ticks % ticks_per_second * 100};
}

inline Unexpected<ErrorCode> last_error() {
    return unexpected(static_cast<ErrorCode>(GetLastError()));
}

// What temporary_file_win32.cpp gives the other sources that make temporary files.

// Takes turns with the console control handler, which removes the registered temporary files:
// every step that makes, registers, closes, moves or removes one runs under it.
class RegistrationLocked {
  public:
    RegistrationLocked();
    RegistrationLocked(const RegistrationLocked&) = delete;
    RegistrationLocked& operator=(const RegistrationLocked&) = delete;
    ~RegistrationLocked();
};

struct MadeTemporaryFile {
    std::wstring name;
    FileHandle file;
};

// A new file in directory (any form the system takes, "\\?\" included) named prefix, hex digits
// and ".tmp", made by a call that never opens an existing file, open for writing without sharing.
Expected<MadeTemporaryFile, TemporaryFileError> make_own_named_file(const std::wstring& directory,
                                                                    const std::wstring& prefix);

// The handler's list of a batch's temporary files: the handler closes the handle of each
// registered one that is still open, then deletes it. Each call under RegistrationLocked.
std::size_t register_batch_file(HANDLE handle, const std::wstring& name);
void batch_file_closed(std::size_t slot);
void unregister_batch_file(std::size_t slot);
void clear_batch_files();

}  // namespace filedigest::platform
