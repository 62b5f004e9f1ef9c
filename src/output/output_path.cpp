/*
 * Works out where a result is written: the given path with ".json" appended unless it already ends
 * that way, and the parent directory of a path, using the POSIX or Windows grammar chosen when
 * compiling. The parent is found by skipping the root name and the separators after it, then
 * cutting off the last component and the separators before it. A path that is all root is returned
 * unchanged, and a bare name yields an empty string.
 */
#include "output/output_path.h"

#include <cstddef>
#include <string_view>

#include "platform/ascii.h"

namespace filedigest::output {
namespace {

constexpr std::string_view json_ending = ".json";

bool is_windows_separator(char unit) {
    return unit == '\\' || unit == '/';
}
bool is_posix_separator(char unit) {
    return unit == '/';
}

bool is_ascii_letter(char unit) {
    return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z');
}

// Length of the Windows root name: a drive, a device prefix or a server name.
std::size_t windows_root_name_length(const std::string& path) {
    const std::size_t size = path.size();
    if (size < 2) {
        return 0;
    }
    if (is_ascii_letter(path[0]) && path[1] == ':') {
        return 2;
    }
    if (!is_windows_separator(path[0])) {
        return 0;
    }
    if (size >= 4 && is_windows_separator(path[3]) &&
        (size == 4 || !is_windows_separator(path[4])) &&
        ((is_windows_separator(path[1]) && (path[2] == '?' || path[2] == '.')) ||
         (path[1] == '?' && path[2] == '?'))) {
        return 3;
    }
    // A server root runs to the next separator after the name, whose first unit (index 2) is known
    // not to be one, so the search starts at 3: "\\srv\a" gives 5, and the parent is "\\srv\".
    if (size >= 3 && is_windows_separator(path[1]) && !is_windows_separator(path[2])) {
        for (std::size_t i = 3; i < size; ++i) {
            if (is_windows_separator(path[i])) {
                return i;
            }
        }
        return size;
    }
    return 0;
}

// Drops the last component and the separators before it, never reaching into the root.
template <typename IsSeparator>
std::string parent_after_root(const std::string& path, std::size_t root_name_length,
                              IsSeparator is_separator) {
    std::size_t relative_start = root_name_length;
    while (relative_start < path.size() && is_separator(path[relative_start])) {
        ++relative_start;
    }
    // The path is only a root and separators, such as "/" or "C:\": there is nothing to drop.
    if (relative_start == path.size()) {
        return path;
    }
    std::size_t end = path.size();
    // Stops at relative_start, so the root and its separators survive: "/a" gives "/", "C:x" gives
    // "C:" and "a" gives "". A trailing separator ends an empty last component, so "a/b/" gives
    // "a/b".
    while (end > relative_start && !is_separator(path[end - 1])) {
        --end;
    }
    while (end > relative_start && is_separator(path[end - 1])) {
        --end;
    }
    return path.substr(0, end);
}

}  // namespace

std::string json_output_path(const std::string& path) {
    // "out.JSON" is kept as it is, and "out" becomes "out.json".
    if (path.size() >= json_ending.size() &&
        platform::ascii_lower(path.substr(path.size() - json_ending.size())) == json_ending) {
        return path;
    }
    return path + std::string(json_ending);
}

std::string parent_directory_posix(const std::string& path) {
    return parent_after_root(path, 0, is_posix_separator);
}

std::string parent_directory_windows(const std::string& path) {
    return parent_after_root(path, windows_root_name_length(path), is_windows_separator);
}

std::string parent_directory(const std::string& path) {
#ifdef _WIN32
    return parent_directory_windows(path);
#else
    return parent_directory_posix(path);
#endif
}

}  // namespace filedigest::output
