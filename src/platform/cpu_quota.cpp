#include "platform/cpu_quota.h"

#include <charconv>
#include <cstdint>

namespace filedigest::platform {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(end + 1);
    }
}

std::string_view without_line_feed(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    return line;
}

bool is_octal_digit(char c) {
    return c >= '0' && c <= '7';
}

// mountinfo writes a blank, tab, line feed or backslash in a path as a backslash and three octal
// digits.
std::string unescape_mount_path(std::string_view field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && is_octal_digit(field[i + 1]) &&
            is_octal_digit(field[i + 2]) && is_octal_digit(field[i + 3])) {
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

struct Cgroup2Mount {
    std::string root;  // the part of the hierarchy the mount shows
    std::string mount_point;
};

// A mountinfo line: ID, parent ID, major:minor, root, mount point, options, optional fields up to
// a lone "-", then the file system type.
std::optional<Cgroup2Mount> cgroup2_mount(std::string_view line) {
    const std::vector<std::string_view> fields = split(line, ' ');
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") {
        ++separator;
    }
    if (separator + 1 >= fields.size() || fields[separator + 1] != "cgroup2") {
        return std::nullopt;
    }
    return Cgroup2Mount{unescape_mount_path(fields[3]), unescape_mount_path(fields[4])};
}

// The cgroup v2 line of /proc/self/cgroup is "0::<path>".
std::optional<std::string_view> unified_cgroup_path(std::string_view cgroups) {
    constexpr std::string_view prefix = "0::";
    for (const std::string_view line : split(cgroups, '\n')) {
        if (line.starts_with(prefix)) {
            return line.substr(prefix.size());
        }
    }
    return std::nullopt;
}

// The cgroup path as seen below the mount, which shows the hierarchy from its root down.
std::optional<std::string> path_below(std::string_view root, std::string_view path) {
    if (root != "/") {
        if (path != root && !(path.starts_with(root) && path[root.size()] == '/')) {
            return std::nullopt;
        }
        path.remove_prefix(root.size());
    }
    if (path == "/") {
        path = "";
    }
    return std::string(path);
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<CgroupLocation> locate_own_cgroup(std::string_view mountinfo,
                                                std::string_view cgroups) {
    const std::optional<std::string_view> own = unified_cgroup_path(cgroups);
    if (!own) {
        return std::nullopt;
    }
    for (const std::string_view line : split(mountinfo, '\n')) {
        const std::optional<Cgroup2Mount> mount = cgroup2_mount(line);
        if (!mount) {
            continue;
        }
        if (std::optional<std::string> path = path_below(mount->root, *own)) {
            return CgroupLocation{mount->mount_point, std::move(*path)};
        }
    }
    return std::nullopt;
}

// The kernel writes "<quota> <period>\n", both in microseconds. Every step stays in integers: a
// quota as large as the type holds gives as many processors, never a conversion out of range.
std::optional<std::uint64_t> cpu_max_processors(std::string_view cpu_max) {
    const std::vector<std::string_view> fields = split(without_line_feed(cpu_max), ' ');
    if (fields.size() != 2 || fields[0] == "max") {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> quota = parse_count(fields[0]);
    const std::optional<std::uint64_t> period = parse_count(fields[1]);
    if (!quota || !period || *quota == 0 || *period == 0) {
        return std::nullopt;
    }
    return *quota / *period + (*quota % *period != 0 ? 1 : 0);
}

// The mount's root is included: in a container with a cgroup namespace the process's own cgroup
// is shown as the root, and its cpu.max is there.
std::vector<std::string> quota_directories(const CgroupLocation& location) {
    std::vector<std::string> directories;
    std::string_view path = location.path;
    for (;;) {
        directories.push_back(location.mount_point + std::string(path));
        if (path.empty()) {
            return directories;
        }
        path = path.substr(0, path.rfind('/'));
    }
}

}  // namespace filedigest::platform
