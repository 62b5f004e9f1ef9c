// Walking a folder tree without following links or opening anything but folders, and the rules a
// name must keep to stay in its folder on this system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.h"

namespace filedigest::platform {

enum class MemberType {
    file,        // a regular file
    link,        // a symbolic link, or on Windows any reparse point: never followed
    special,     // a FIFO, socket or device: never opened
    unreadable,  // a folder that could not be listed, or a member whose type could not be read
    absent,      // describe_members: a path that names nothing
};

struct WalkMember {
    // Below the root, components joined by '/': the names' own bytes on POSIX, their generalized
    // UTF-8 (utf16.h) on Windows.
    std::string path;
    MemberType type = MemberType::file;
    std::uint64_t size = 0;             // file
    std::int64_t modified_seconds = 0;  // file: since 1970-01-01 UTC
    std::int64_t modified_nanoseconds = 0;
    ErrorCode error = 0;  // unreadable
};

struct WalkedTree {
    std::string root_location;        // the root in the form member_location joins to
    std::vector<WalkMember> members;  // every member but the folders, in no particular order
};

// Lists every member below root, descending into folders but never through a link. Fails only
// when root itself cannot be listed.
OsResult<WalkedTree> walk_tree(const std::string& root);

// The members at paths below root (each as walk_tree gives a path), in their order, without
// following a link on the way to any of them: a path through a link, or naming a folder, is
// unreadable. Fails only when root itself cannot be reached.
OsResult<WalkedTree> describe_members(const std::string& root, const std::vector<std::string>& paths);

// The name by which a member found by walk_tree is opened: on Windows in the "\\?\" form, so that
// no length limit applies.
std::string member_location(const std::string& root_location, const std::string& path);

// Where path would be below root, components joined by '/', as the system resolves both folders
// (links, and on Windows the case of names); nothing when path's folder is not root or below it, or
// either cannot be resolved. Only path's folder must exist.
std::optional<std::string> path_below(const std::string& root, const std::string& path);

// Whether name, one component of a path read from elsewhere (never empty, ".", ".." or holding '/'
// or NUL: the caller refuses those on every system), names an entry in its folder here. On Windows
// a backslash or colon would reach another folder, a drive or a stream, a control character is
// refused by the system, a trailing dot or space is dropped by it, and a reserved device name (CON,
// NUL, COM1 and the others, with any extension) opens the device; on POSIX every such name is a
// plain name.
bool is_plain_name_here(std::string_view name);

}  // namespace filedigest::platform
