// Which file a name reaches, as the system tells files apart, and how many names that file has:
// enough to know that replacing one name would lose a file's content.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system_error.h"

namespace filedigest::platform {

// Device and inode on POSIX; volume serial number and file index on Windows, where names that
// differ only in letter case reach the same file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct NamedFile {
    FileIdentity identity;
    std::uint64_t link_count = 0;  // the file's names (hard links) in its file system
};

// The file that opening path for reading reaches: a last symbolic link followed.
OsResult<NamedFile> identify_file(const std::string& path);

// The file that path itself names, a last symbolic link (on Windows, any reparse point) taken as
// it is: what a move onto path replaces.
OsResult<NamedFile> identify_name(const std::string& path);

}  // namespace filedigest::platform
