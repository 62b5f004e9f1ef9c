#include "platform/file_identity.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/utf16.h"

namespace filedigest::platform {
namespace {

// Opened for no access but its attributes, sharing everything, so that no other process's use of
// the file is disturbed; FILE_FLAG_BACKUP_SEMANTICS lets a directory be asked too.
OsResult<NamedFile> identify(const std::string& path, DWORD extra_flags) {
    const std::u16string units = utf16_from_text(path);
    const std::wstring name(units.begin(), units.end());
    const HANDLE handle =
        CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return unexpected(static_cast<ErrorCode>(GetLastError()));
    }
    const FileHandle owner(reinterpret_cast<NativeHandle>(handle));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        return unexpected(static_cast<ErrorCode>(GetLastError()));
    }
    const std::uint64_t index =
        static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    return NamedFile{FileIdentity{information.dwVolumeSerialNumber, index},
                     information.nNumberOfLinks};
}

}  // namespace

OsResult<NamedFile> identify_file(const std::string& path) {
    return identify(path, 0);
}

OsResult<NamedFile> identify_name(const std::string& path) {
    return identify(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

}  // namespace filedigest::platform
