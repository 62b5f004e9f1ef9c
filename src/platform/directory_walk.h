// Walking a folder tree without following links or opening anything but folders, and the rules a
// name must keep to stay in its folder on this system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"
#include "platform/files.h"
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
    // file: which file the listing found, where the system tells it (not on Windows, whose
    // listing has no file index), so that opening it later meets the same file.
    std::optional<FileIdentity> identity;
};

struct WalkedTree {
    std::string root_location;        // the root in the form member_location joins to
    FileHandle root;                  // the root as listed, which members are opened below
    std::vector<WalkMember> members;  // every member but the folders, in no particular order
};

// Whether a walk keeps the member at a path below the root; folders are descended into whatever
// it says.
using MemberFilter = std::function<bool(const std::string& path)>;

// Told each member a walk keeps as soon as the walk finds it, on the walking thread.
using MemberFound = std::function<void(WalkMember&& member)>;

// The root of a walk, opened before anything below it is listed, so that members may be opened
// (MemberOpener) while the walk goes on. Its members are left to list_members.
OsResult<WalkedTree> open_walk_root(const std::string& root);

// Lists every member below tree's root, descending into folders but never through a link, however
// deep they go, each given to found as soon as it is found. Fails only when root itself cannot be
// listed, from its opening to its last entry: a folder below it that cannot be is an unreadable
// member. Given keep, only the members it keeps are listed, and those it refuses are not even
// asked about where the listing tells a folder from the rest: a walk that keeps one shard of a
// tree asks the status of that shard's members alone.
OsResult<void> list_members(const WalkedTree& tree, const MemberFilter& keep,
                            const MemberFound& found);

// The members at paths below root (each as list_members gives a path), in their order, without
// following a link on the way to any of them: a path through a link, or naming a folder, is
// unreadable. Fails only when root itself cannot be reached.
OsResult<WalkedTree> describe_members(const std::string& root,
                                      const std::vector<std::string>& paths);

// The name by which a member found by list_members is opened: on Windows in the "\\?\" form, so
// that no length limit applies.
std::string member_location(const std::string& root_location, const std::string& path);

// folder in the form member_location joins to, as open_walk_root gives a root's (on Windows made
// whole, in the "\\?\" form). The folder need not exist.
OsResult<std::string> folder_location(const std::string& folder);

// A member opened for reading, with what the system says of it once open.
struct OpenedMember {
    FileHandle file;
    MemberType type = MemberType::file;  // file, or special for anything else found there now
    std::optional<FileIdentity> identity;
};

// Opens the members of one walked tree for reading, by their paths below its root, never through a
// link (on Windows, a reparse point) and never waiting on a FIFO or a device: what is found there
// is described, not trusted to be what the walk found. On POSIX each folder is reached from the
// root's descriptor, one component at a time, and the last one stays open for the next member in
// it. One per thread; the tree must outlive it.
class MemberOpener {
  public:
    explicit MemberOpener(const WalkedTree& tree) : tree_(tree) {}

    OsResult<OpenedMember> open(const std::string& path);

  private:
    const WalkedTree& tree_;
    std::optional<std::string> folder_path_;  // the folder held open, below the root
    FileHandle folder_;
};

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
