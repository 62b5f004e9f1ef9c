/*
 * Answers identify_file and identify_name on POSIX with stat and lstat, which differ only in
 * whether a final symbolic link is followed; both copy device, inode and link count into a
 * NamedFile, and a failed call returns errno.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

#include "platform/posix_internal.h"

namespace filedigest::platform {
namespace {

NamedFile named_file_from(const struct stat& info) {
    return NamedFile{FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                  static_cast<std::uint64_t>(info.st_ino)},
                     static_cast<std::uint64_t>(info.st_nlink)};
}

}  // namespace

OsResult<NamedFile> identify_file(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return last_error();
    }
    return named_file_from(info);
}

OsResult<NamedFile> identify_name(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return last_error();
    }
    return named_file_from(info);
}

}  // namespace filedigest::platform
