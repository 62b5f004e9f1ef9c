#include "platform/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/posix_internal.h"

namespace filedigest::platform {
namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

ErrorCode errno_code() {
    return static_cast<ErrorCode>(errno);
}

// The folder at name below parent, opened without following a link in its last component.
OsResult<DirectoryStream> open_folder(int parent, const char* name) {
    const int descriptor = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return last_error();
    }
    DIR* directory = fdopendir(descriptor);
    if (directory == nullptr) {
        const ErrorCode code = errno_code();
        close(descriptor);
        return unexpected(code);
    }
    return DirectoryStream(directory);
}

MemberType type_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return MemberType::file;
    }
    return S_ISLNK(mode) ? MemberType::link : MemberType::special;
}

FileIdentity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

WalkMember described(std::string path, MemberType type, ErrorCode error) {
    WalkMember member;
    member.path = std::move(path);
    member.type = type;
    member.error = error;
    return member;
}

WalkMember member_from(std::string path, const struct stat& status) {
    WalkMember member = described(std::move(path), type_of(status.st_mode), 0);
    if (member.type == MemberType::file) {
        member.size = static_cast<std::uint64_t>(status.st_size);
        member.modified_seconds = status.st_mtim.tv_sec;
        member.modified_nanoseconds = status.st_mtim.tv_nsec;
        member.identity = identity_of(status);
    }
    return member;
}

std::string joined(std::string folder, const char* name) {
    if (!folder.empty()) {
        folder += '/';
    }
    folder += name;
    return folder;
}

// A folder on the way down: its folders not yet descended into, last first. Its stream is open
// while it is among the deepest few, so that a tree of any depth needs no more descriptors than
// that; an older one is opened again, from the deepest open folder above it, when the walk comes
// back to it with folders left.
struct Level {
    std::string name;       // in its parent
    std::size_t path_size;  // of its path below the root: the walk's path cut to it
    DirectoryStream stream;
    std::vector<std::string> folders;
};

constexpr std::size_t open_levels = 32;

class Walker {
  public:
    Walker(const MemberFound& found, const MemberFilter& keep) : found_(found), keep_(keep) {}

    // Every member below the open root folder. Fails only when the root's own listing fails.
    OsResult<void> walk(DirectoryStream root) {
        levels_.push_back({"", 0, std::move(root), {}});
        if (const ErrorCode code = list(levels_.back()); code != 0) {
            return unexpected(code);
        }
        while (!levels_.empty()) {
            if (levels_.back().folders.empty()) {
                levels_.pop_back();
                path_.resize(levels_.empty() ? 0 : levels_.back().path_size);
                continue;
            }
            descend();
        }
        return {};
    }

  private:
    // Into the next folder of the deepest level, listed whole before any folder below it.
    void descend() {
        const std::string name = std::move(levels_.back().folders.back());
        levels_.back().folders.pop_back();
        const int parent = descriptor_of_deepest();
        if (parent < 0) {
            return;
        }
        const std::size_t parent_size = path_.size();
        path_ = joined(std::move(path_), name.c_str());
        auto folder = open_folder(parent, name.c_str());
        if (!folder) {
            unreadable(path_, folder.error());
            path_.resize(parent_size);
            return;
        }
        levels_.push_back({name, path_.size(), std::move(*folder), {}});
        if (const ErrorCode code = list(levels_.back()); code != 0) {
            unreadable(path_, code);
        }
        close_oldest_stream();
    }

    // The deepest level's descriptor, its stream opened again (with those of the levels between it
    // and the deepest open one, of which only the last few stay open) when it was closed; -1 when
    // it cannot be, after saying so.
    int descriptor_of_deepest() {
        std::size_t open = levels_.size() - 1;
        while (!levels_[open].stream) {
            --open;
        }
        for (std::size_t level = open + 1; level < levels_.size(); ++level) {
            auto folder =
                open_folder(dirfd(levels_[level - 1].stream.get()), levels_[level].name.c_str());
            if (!folder) {
                // Said once: the folders left below it are given up with it.
                unreadable(path_.substr(0, levels_[level].path_size), folder.error());
                for (std::size_t below = level; below < levels_.size(); ++below) {
                    levels_[below].folders.clear();
                }
                return -1;
            }
            levels_[level].stream = std::move(*folder);
            if (level > open_levels) {
                levels_[level - open_levels].stream.reset();
            }
        }
        return dirfd(levels_.back().stream.get());
    }

    void close_oldest_stream() {
        if (levels_.size() > open_levels + 1) {
            levels_[levels_.size() - open_levels - 1].stream.reset();
        }
    }

    // Every entry of the deepest level's folder: its members recorded, its folders kept for later.
    // The code of a failure that ended the listing, 0 when it ran to its end.
    ErrorCode list(Level& level) {
        DIR* folder = level.stream.get();
        const int descriptor = dirfd(folder);
        for (errno = 0; const dirent* entry = readdir(folder); errno = 0) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                visit(level, descriptor, *entry);
            }
        }
        const ErrorCode code = errno_code();
        std::reverse(level.folders.begin(), level.folders.end());
        return code;
    }

    // A shard's walk meets every name of the tree and keeps few: the path it asks about is built
    // in room kept from name to name, and copied only for a member kept.
    void visit(Level& level, int parent, const dirent& entry) {
        const char* name = entry.d_name;
        std::string& path = entry_path_;
        path.assign(path_);
        if (!path.empty()) {
            path += '/';
        }
        path += name;
        const bool maybe_folder = entry.d_type == DT_DIR || entry.d_type == DT_UNKNOWN;
        if (!maybe_folder && keep_ && !keep_(path)) {
            return;
        }
        struct stat status {};
        if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            unreadable(path, errno_code());
            return;
        }
        if (S_ISDIR(status.st_mode)) {
            level.folders.emplace_back(name);
            return;
        }
        if (!maybe_folder || !keep_ || keep_(path)) {
            found_(member_from(path, status));
        }
    }

    void unreadable(std::string path, ErrorCode code) {
        found_(described(std::move(path), MemberType::unreadable, code));
    }

    const MemberFound& found_;
    const MemberFilter& keep_;
    std::vector<Level> levels_;
    std::string path_;        // of the deepest level below the root
    std::string entry_path_;  // of the entry being visited
};

// The member at path below the folder open as root, each folder on the way checked to be one.
WalkMember describe(int root, const std::string& path) {
    struct stat status {};
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (fstatat(root, path.substr(0, slash).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return described(path, errno == ENOENT ? MemberType::absent : MemberType::unreadable,
                             errno_code());
        }
        if (!S_ISDIR(status.st_mode)) {
            return described(path, MemberType::unreadable,
                             S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR);
        }
    }
    if (fstatat(root, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return described(path, errno == ENOENT ? MemberType::absent : MemberType::unreadable,
                         errno_code());
    }
    if (S_ISDIR(status.st_mode)) {
        return described(path, MemberType::unreadable, EISDIR);
    }
    return member_from(path, status);
}

// The folder at path below the open root (itself when path is empty), each component opened from
// the one before it without following a link: no path grows beyond the system's limit, and no
// folder swapped for a link on the way leads out of the tree.
OsResult<FileHandle> open_folder_below(int root, const std::string& path) {
    FileHandle folder;
    int parent = root;
    std::size_t start = 0;
    while (!path.empty() && start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        const int descriptor =
            openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) {
            return last_error();
        }
        folder = FileHandle(descriptor);
        parent = descriptor;
        start = end + 1;
    }
    return folder;
}

// The system's own name for the folder at path, links resolved.
std::optional<std::string> resolved(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> name(realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!name) {
        return std::nullopt;
    }
    return std::string(name.get());
}

}  // namespace

OsResult<WalkedTree> open_walk_root(const std::string& root) {
    // The root as given may itself be reached through a link: only what is below it is not.
    const int descriptor = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return last_error();
    }
    return WalkedTree{root, FileHandle(descriptor), {}};
}

OsResult<void> list_members(const WalkedTree& tree, const MemberFilter& keep,
                            const MemberFound& found) {
    auto folder = open_folder(static_cast<int>(tree.root.native()), ".");
    if (!folder) {
        return unexpected(folder.error());
    }
    return Walker(found, keep).walk(std::move(*folder));
}

OsResult<WalkedTree> describe_members(const std::string& root,
                                      const std::vector<std::string>& paths) {
    const int descriptor = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return last_error();
    }
    WalkedTree tree{root, FileHandle(descriptor), {}};
    for (const std::string& path : paths) {
        tree.members.push_back(describe(descriptor, path));
    }
    return tree;
}

std::string member_location(const std::string& root_location, const std::string& path) {
    return root_location + "/" + path;
}

OsResult<std::string> folder_location(const std::string& folder) {
    return folder;
}

std::optional<std::string> path_below(const std::string& root, const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::optional<std::string> resolved_root = resolved(root);
    const std::optional<std::string> resolved_folder = resolved(folder);
    if (!resolved_root || !resolved_folder || name.empty()) {
        return std::nullopt;
    }
    if (*resolved_folder == *resolved_root) {
        return name;
    }
    const std::string prefix = *resolved_root == "/" ? "/" : *resolved_root + "/";
    if (!resolved_folder->starts_with(prefix)) {
        return std::nullopt;
    }
    return resolved_folder->substr(prefix.size()) + "/" + name;
}

// A member of any kind is opened without waiting (a FIFO without a writer, a device), and a
// regular file is then read as any other: the flag is dropped once the file is known to be one
// (O_NONBLOCK is the only status flag the open set, so clearing them all clears just it).
OsResult<OpenedMember> MemberOpener::open(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    if (folder_path_ != folder) {
        folder_path_.reset();
        folder_.close();
        auto opened = open_folder_below(static_cast<int>(tree_.root.native()), folder);
        if (!opened) {
            return unexpected(opened.error());
        }
        folder_ = std::move(*opened);
        folder_path_ = folder;
    }
    const int parent =
        folder.empty() ? static_cast<int>(tree_.root.native()) : static_cast<int>(folder_.native());
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int descriptor =
        openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return last_error();
    }
    OpenedMember member{FileHandle(descriptor), MemberType::special, std::nullopt};
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return last_error();
    }
    member.type = S_ISREG(status.st_mode) ? MemberType::file : MemberType::special;
    member.identity = identity_of(status);
    if (member.type == MemberType::file && fcntl(descriptor, F_SETFL, 0) != 0) {
        return last_error();
    }
    return member;
}

bool is_plain_name_here(std::string_view) {
    return true;
}

}  // namespace filedigest::platform
