/*
 * Walks a folder tree through the Win32 find calls and hands each member to a callback; it also
 * describes members named in advance, reopens a listed member, and turns a path into a name below
 * a root. Roots are made whole in the "\\?\" form by extended_root, and member paths use '/' while
 * locations use '\'. Walker lists one folder at a time and keeps subfolders on a pending list
 * instead of recursing. A reparse point is never entered: the walk reports it as a link, describe
 * refuses one on the way, and MemberOpener::open opens the point itself.
 */
#include "platform/directory_walk.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "platform/ascii.h"
#include "platform/win32_internal.h"

namespace filedigest::platform {
namespace {

std::string text_of(std::wstring_view text) {
    return text_from_wide(text.data(), text.size());
}

struct FindCloser {
    void operator()(HANDLE search) const { FindClose(search); }
};
using Search = std::unique_ptr<void, FindCloser>;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

WalkMember described(std::string path, MemberType type, ErrorCode error) {
    WalkMember member;
    member.path = std::move(path);
    member.type = type;
    member.error = error;
    return member;
}

// "\\?\" hands a path to the file system as it is, without the MAX_PATH limit; only a backslash
// separates in it.
std::wstring extended_length(const std::wstring& full) {
    // Already in the extended form: returned unchanged, so calling this twice adds no second
    // prefix.
    if (full.starts_with(LR"(\\?\)")) {
        return full;
    }
    // A network path loses its two leading backslashes: "\\server\share\x" becomes
    // "\\?\UNC\server\share\x", and "C:\a" becomes "\\?\C:\a".
    if (full.starts_with(LR"(\\)")) {
        return LR"(\\?\UNC\)" + full.substr(2);
    }
    return LR"(\\?\)" + full;
}

// root made whole in the "\\?\" form, without a separator at its end.
std::optional<std::wstring> extended_root(const std::string& root) {
    const std::optional<std::wstring> full = full_path_name(wide_from_text(root));
    if (!full) {
        return std::nullopt;
    }
    std::wstring location = extended_length(*full);
    // "\\?\C:\" is seven characters, so a drive root keeps its backslash while "\\?\C:\data\"
    // becomes "\\?\C:\data"; list and location_of append their own '\'.
    while (location.size() > 7 && location.back() == L'\\') {
        location.pop_back();
    }
    return location;
}

// A folder still to be listed: its name in the "\\?\" form, and its path below the root.
struct PendingFolder {
    std::wstring location;
    std::string path;
};

class Walker {
  public:
    Walker(const MemberFound& found, const MemberFilter& keep) : found_(found), keep_(keep) {}

    // Every member below the root at location, the folders kept on a list of their own rather
    // than descended into at once, so that no depth exhausts the stack. Fails only when the
    // root's own listing fails.
    OsResult<void> walk(const std::wstring& location) {
        // Only the root's failure ends the walk; a later folder that cannot be listed becomes one
        // unreadable member and the walk goes on.
        if (auto listed = list({location, ""}); !listed) {
            return listed;
        }
        while (!pending_.empty()) {
            // Last pushed, first listed: the walk goes depth first, and a folder's subfolders are
            // listed in the reverse of the order the search found them.
            PendingFolder folder = std::move(pending_.back());
            pending_.pop_back();
            // Members already reported from a folder whose listing then fails stay reported,
            // followed by the folder itself as unreadable.
            if (auto listed = list(folder); !listed) {
                unreadable(std::move(folder.path), listed.error());
            }
        }
        return {};
    }

  private:
    // Every member of one folder; fails when the folder cannot be listed to its end.
    OsResult<void> list(const PendingFolder& folder) {
        WIN32_FIND_DATAW found{};
        const std::wstring pattern = folder.location + L"\\*";
        Search search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (search.get() == INVALID_HANDLE_VALUE) {
            // The handle is released rather than passed to FindClose, which the deleter would
            // otherwise call on an invalid handle.
            search.release();
            return last_error();
        }
        do {
            const std::wstring_view name = found.cFileName;
            if (name != L"." && name != L"..") {
                // Each entry gets both forms: at the root the name "b" gives path "b"; below
                // folder path "a" it gives "a/b".
                visit({folder.location + L"\\" + std::wstring(name),
                       (folder.path.empty() ? "" : folder.path + "/") + text_of(name)},
                      found);
            }
        } while (FindNextFileW(search.get(), &found));
        // FindNextFileW returns false both at the end and on a failure; only ERROR_NO_MORE_FILES
        // marks a listing that ran to its end.
        if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) {
            return unexpected(ErrorCode{code});
        }
        return {};
    }

    void visit(PendingFolder entry, const WIN32_FIND_DATAW& found) {
        const DWORD attributes = found.dwFileAttributes;
        // A real folder skips the filter so its members are each filtered later; a folder that is
        // a reparse point is filtered like any member because it is reported, not entered.
        const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if (!folder && keep_ && !keep_(entry.path)) {
            return;
        }
        // Tested before the directory bit, so a linked folder is reported as a link and never
        // pushed to pending, keeping the walk inside the tree.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            found_(described(std::move(entry.path), MemberType::link, 0));
            return;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            pending_.push_back(std::move(entry));
            return;
        }
        if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
            found_(described(std::move(entry.path), MemberType::special, 0));
            return;
        }
        WalkMember member = described(std::move(entry.path), MemberType::file, 0);
        // With high word 1 and low word 5 the size is 4294967301.
        member.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        // The walk sets no identity here; MemberOpener::open reports one when the file is opened.
        const TimeSince1970 modified = since_1970(found.ftLastWriteTime);
        member.modified_seconds = modified.seconds;
        member.modified_nanoseconds = modified.nanoseconds;
        found_(std::move(member));
    }

    void unreadable(std::string path, ErrorCode code) {
        found_(described(std::move(path), MemberType::unreadable, code));
    }

    const MemberFound& found_;
    const MemberFilter& keep_;
    std::vector<PendingFolder> pending_;
};

bool names_nothing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

WalkMember unreadable_or_absent(const std::string& path) {
    // Read at once, before any other call can change the last error, so callers must call this
    // right after the failed attribute query.
    const DWORD code = GetLastError();
    return described(path, names_nothing(code) ? MemberType::absent : MemberType::unreadable, code);
}

std::wstring location_of(const std::wstring& root, const std::string& path) {
    std::wstring location = root + L"\\" + wide_from_text(path);
    // Only the part after the root is rewritten: root R with "a/b.txt" gives R\a\b.txt.
    std::replace(location.begin() + static_cast<std::ptrdiff_t>(root.size()), location.end(), L'/',
                 L'\\');
    return location;
}

// The member at path below root, each folder on the way checked to be one and no reparse point.
WalkMember describe(const std::wstring& root, const std::string& path) {
    // For "a/b/c.txt" the prefixes "a" and then "a/b" are checked in turn, before the member
    // itself.
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const DWORD attributes =
            GetFileAttributesW(location_of(root, path.substr(0, slash)).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return unreadable_or_absent(path);
        }
        // A reparse point on the way is refused rather than followed, so a described path cannot
        // leave the tree.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return described(path, MemberType::unreadable, ERROR_CANT_RESOLVE_FILENAME);
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return described(path, MemberType::unreadable, ERROR_DIRECTORY);
        }
    }
    WIN32_FILE_ATTRIBUTE_DATA found{};
    if (!GetFileAttributesExW(location_of(root, path).c_str(), GetFileExInfoStandard, &found)) {
        return unreadable_or_absent(path);
    }
    const DWORD attributes = found.dwFileAttributes;
    // A member that is itself a reparse point is reported as a link, as the walk reports it.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return described(path, MemberType::link, 0);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return described(path, MemberType::unreadable, ERROR_DIRECTORY);
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return described(path, MemberType::special, 0);
    }
    WalkMember member = described(path, MemberType::file, 0);
    member.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    const TimeSince1970 modified = since_1970(found.ftLastWriteTime);
    member.modified_seconds = modified.seconds;
    member.modified_nanoseconds = modified.nanoseconds;
    return member;
}

// The system's final name of the folder at path, links resolved; nothing when it cannot be had.
std::optional<std::wstring> final_folder_name(const std::wstring& path) {
    OwnedHandle folder(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (folder.get() == INVALID_HANDLE_VALUE) {
        folder.release();
        return std::nullopt;
    }
    // With no buffer the call returns the size needed, terminator included; filled, it returns the
    // length without it, so a length of needed or more means the name grew between the two calls.
    const DWORD needed = GetFinalPathNameByHandleW(folder.get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring name(needed, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(folder.get(), name.data(), needed, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    name.resize(length);
    return name;
}

bool same_ignoring_case(std::wstring_view a, std::wstring_view b) {
    // Ordinal comparison ignoring case, independent of any locale.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Matched only after lowering to ASCII, so the table holds lowercase names.
constexpr std::array<std::string_view, 22> reserved_device_names = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

// The part before the first dot, trailing blanks dropped, as the system compares it.
bool is_reserved_device_name(std::string_view name) {
    // "CON.txt" yields the stem "CON" and "nul  .x" the stem "nul"; a name without a dot keeps its
    // whole text, and a stem of blanks alone becomes empty.
    std::string stem(name.substr(0, name.find('.')));
    stem.erase(stem.find_last_not_of(' ') + 1);
    const std::string lowered = ascii_lower(stem);
    return std::find(reserved_device_names.begin(), reserved_device_names.end(), lowered) !=
           reserved_device_names.end();
}

bool has_forbidden_byte(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes and the characters the file system rejects in a name; '/' is not among
        // them.
        return byte < 0x20 || c == '\\' || c == ':' || c == '<' || c == '>' || c == '"' ||
               c == '|' || c == '?' || c == '*';
    });
}

}  // namespace

OsResult<WalkedTree> open_walk_root(const std::string& root) {
    const std::optional<std::wstring> location = extended_root(root);
    if (!location) {
        return last_error();
    }
    // No handle is kept on this platform; list_members and MemberOpener::open work from
    // root_location alone.
    return WalkedTree{text_of(*location), {}, {}};
}

OsResult<void> list_members(const WalkedTree& tree, const MemberFilter& keep,
                            const MemberFound& found) {
    return Walker(found, keep).walk(wide_from_text(tree.root_location));
}

OsResult<WalkedTree> describe_members(const std::string& root,
                                      const std::vector<std::string>& paths) {
    const std::optional<std::wstring> location = extended_root(root);
    if (!location) {
        return last_error();
    }
    // The root must exist and be a folder before any member is described; otherwise the whole call
    // fails and no member is returned.
    const DWORD attributes = GetFileAttributesW(location->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return last_error();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return unexpected(ErrorCode{ERROR_DIRECTORY});
    }
    WalkedTree tree{text_of(*location), {}, {}};
    for (const std::string& path : paths) {
        tree.members.push_back(describe(*location, path));
    }
    return tree;
}

std::string member_location(const std::string& root_location, const std::string& path) {
    // Same rule as location_of: only separators after the root are turned into backslashes.
    std::string location = root_location + "\\" + path;
    std::replace(location.begin() + static_cast<std::ptrdiff_t>(root_location.size()),
                 location.end(), '/', '\\');
    return location;
}

OsResult<std::string> folder_location(const std::string& folder) {
    const std::optional<std::wstring> location = extended_root(folder);
    if (!location) {
        return last_error();
    }
    return text_of(*location);
}

std::optional<std::string> path_below(const std::string& root, const std::string& path) {
    // ':' counts as a separator, so "C:name" splits into folder "C:" and name "name"; with no
    // separator the folder is the current one.
    const std::size_t separator = path.find_last_of("/\\:");
    const std::string folder = separator == std::string::npos ? "." : path.substr(0, separator + 1);
    const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    const std::optional<std::wstring> resolved_root = final_folder_name(wide_from_text(root));
    const std::optional<std::wstring> resolved_folder = final_folder_name(wide_from_text(folder));
    if (!resolved_root || !resolved_folder || name.empty()) {
        return std::nullopt;
    }
    // Case is ignored, as the file system ignores it when matching names.
    if (same_ignoring_case(*resolved_folder, *resolved_root)) {
        return name;
    }
    const std::wstring prefix = *resolved_root + L"\\";
    // The folder must be longer than the prefix, so something follows the root: root R and folder
    // R\a\b give "a/b/" followed by the name.
    if (resolved_folder->size() <= prefix.size() ||
        !same_ignoring_case(std::wstring_view(*resolved_folder).substr(0, prefix.size()), prefix)) {
        return std::nullopt;
    }
    std::string below = text_of(std::wstring_view(*resolved_folder).substr(prefix.size()));
    std::replace(below.begin(), below.end(), '\\', '/');
    return below + "/" + name;
}

// The walk found the file by its name alone, so a link swapped in for it is refused at the open,
// and anything but a plain file found there now is described as special. A folder on the way is
// not checked: the listing gives no file index to compare with.
OsResult<OpenedMember> MemberOpener::open(const std::string& path) {
    const std::wstring name = wide_from_text(member_location(tree_.root_location, path));
    FileHandle file =
        owned(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.native() == no_native_handle) {
        return last_error();
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle_of(file), &information)) {
        return last_error();
    }
    constexpr DWORD not_plain =
        FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    // The attribute test alone does not exclude pipes or consoles; FILE_TYPE_DISK does.
    const bool plain = (information.dwFileAttributes & not_plain) == 0 &&
                       GetFileType(handle_of(file)) == FILE_TYPE_DISK;
    // The index is joined from its two halves as the size is, and paired with the volume serial
    // number to identify the file.
    const std::uint64_t index =
        static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    return OpenedMember{std::move(file), plain ? MemberType::file : MemberType::special,
                        FileIdentity{information.dwVolumeSerialNumber, index}};
}

bool is_plain_name_here(std::string_view name) {
    // The system trims a trailing dot or blank from a name, so such a name would reach a different
    // file than the one listed.
    const bool dropped_ending = name.back() == '.' || name.back() == ' ';
    return !dropped_ending && !has_forbidden_byte(name) && !is_reserved_device_name(name);
}

}  // namespace filedigest::platform
