#include "platform/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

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

// The folder at name below parent (a descriptor, or AT_FDCWD with a path), opened without
// following a link in its last component.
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

std::string joined(const std::string& folder, const char* name) {
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

class Walker {
  public:
    explicit Walker(std::vector<WalkMember>& members) : members_(members) {}

    // Every member of the open folder at path (empty for the root), folders descended into, each
    // through its parent's descriptor, so that no path grows beyond the system's limit.
    void list(DIR* folder, const std::string& path) {
        const int descriptor = dirfd(folder);
        for (errno = 0; const dirent* entry = readdir(folder); errno = 0) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                visit(descriptor, entry->d_name, joined(path, entry->d_name));
            }
        }
        if (errno != 0) {
            unreadable(path, errno_code());
        }
    }

  private:
    void visit(int parent, const char* name, std::string path) {
        struct stat status {};
        if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            unreadable(std::move(path), errno_code());
            return;
        }
        if (S_ISDIR(status.st_mode)) {
            auto folder = open_folder(parent, name);
            if (!folder) {
                unreadable(std::move(path), folder.error());
                return;
            }
            list(folder->get(), path);
            return;
        }
        WalkMember member{std::move(path), type_of(status.st_mode), 0, 0, 0, 0};
        if (member.type == MemberType::file) {
            member.size = static_cast<std::uint64_t>(status.st_size);
            member.modified_seconds = status.st_mtim.tv_sec;
            member.modified_nanoseconds = status.st_mtim.tv_nsec;
        }
        members_.push_back(std::move(member));
    }

    void unreadable(std::string path, ErrorCode code) {
        WalkMember member{std::move(path), MemberType::unreadable, 0, 0, 0, 0};
        member.error = code;
        members_.push_back(std::move(member));
    }

    std::vector<WalkMember>& members_;
};

WalkMember described(const std::string& path, MemberType type, ErrorCode error) {
    WalkMember member{path, type, 0, 0, 0, 0};
    member.error = error;
    return member;
}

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
    WalkMember member = described(path, type_of(status.st_mode), 0);
    if (member.type == MemberType::file) {
        member.size = static_cast<std::uint64_t>(status.st_size);
        member.modified_seconds = status.st_mtim.tv_sec;
        member.modified_nanoseconds = status.st_mtim.tv_nsec;
    }
    return member;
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

OsResult<WalkedTree> walk_tree(const std::string& root) {
    // The root as given may itself be reached through a link: only what is below it is not.
    const int descriptor = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return last_error();
    }
    DirectoryStream folder(fdopendir(descriptor));
    if (!folder) {
        const ErrorCode code = errno_code();
        close(descriptor);
        return unexpected(code);
    }
    WalkedTree tree{root, {}};
    Walker(tree.members).list(folder.get(), "");
    return tree;
}

OsResult<WalkedTree> describe_members(const std::string& root,
                                      const std::vector<std::string>& paths) {
    const int descriptor = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return last_error();
    }
    WalkedTree tree{root, {}};
    for (const std::string& path : paths) {
        tree.members.push_back(describe(descriptor, path));
    }
    close(descriptor);
    return tree;
}

std::string member_location(const std::string& root_location, const std::string& path) {
    return root_location + "/" + path;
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

bool is_plain_name_here(std::string_view) {
    return true;
}

}  // namespace filedigest::platform
