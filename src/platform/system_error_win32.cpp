/*
 * Words a Win32 error code with FormatMessageW, letting the system allocate a buffer and choose
 * the language (id 0).
 */
#include "platform/system_error.h"

#include "platform/win32_internal.h"

namespace filedigest::platform {

std::optional<std::string> system_error_text(ErrorCode code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    // The block is wrapped before the check, so that it is held on both returns.
    const LocalBlock<wchar_t> owned_buffer(buffer);
    if (length == 0 || buffer == nullptr) {
        return std::nullopt;
    }
    // The reported length, in wide characters, is passed on whole.
    return text_from_wide(buffer, length);
}

}  // namespace filedigest::platform
