// Reading a Linux cgroup v2 CPU quota out of the kernel's text files, apart from the reading of the
// files themselves so that the tests can hand it any text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace filedigest::platform {

// Where this process's cgroup sits: the cgroup v2 mount point, and the cgroup's path below it
// ("" for the mount's root).
struct CgroupLocation {
    std::string mount_point;
    std::string path;
};

// From the text of /proc/self/mountinfo and /proc/self/cgroup; nothing when there is no cgroup v2
// mount or the process's cgroup is not visible under it.
std::optional<CgroupLocation> locate_own_cgroup(std::string_view mountinfo,
                                                std::string_view cgroups);

// The processors that a cpu.max text ("<quota> <period>", the quota "max" for none) allows,
// rounded up to whole ones, so at least 1; nothing for no limit or a text that is not of that form.
std::optional<std::uint64_t> cpu_max_processors(std::string_view cpu_max);

// The directories whose cpu.max may bound the process: its cgroup's, then each one above it up to
// the mount point. Some have no cpu.max (the hierarchy's own root never has one).
std::vector<std::string> quota_directories(const CgroupLocation& location);

}  // namespace filedigest::platform
