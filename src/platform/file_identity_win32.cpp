#include "platform/file_identity.h"

#include "platform/win32_internal.h"

namespace filedigest::platform {
namespace {

// Opened for no access but its attributes, sharing everything, so that no other process's use of
// the file is disturbed; FILE_FLAG_BACKUP_SEMANTICS lets a directory be asked too.
OsResult<NamedFile> identify(const std::string& path, DWORD extra_flags) {
    const std::wstring name = wide_from_text(path);
    const FileHandle file = owned(
        CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr));
    if (file.native() == no_native_handle) {
        return last_error();
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle_of(file), &information)) {
        return last_error();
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
