#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/cpu_quota.h"
#include "platform/files.h"
#include "platform/processors.h"

namespace filedigest::platform {
namespace {

// The kernel's own small text files; what they hold fits easily.
std::optional<std::string> read_small_file(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    const FileHandle file(descriptor);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

struct CpuSetDeleter {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// The set is grown until it holds every processor the kernel knows of, so that a machine with
// more than CPU_SETSIZE of them is counted too.
std::size_t affinity_count() {
    for (std::size_t capacity = CPU_SETSIZE; capacity <= (std::size_t{1} << 20); capacity *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetDeleter> set(CPU_ALLOC(capacity));
        const std::size_t size = CPU_ALLOC_SIZE(capacity);
        if (!set) {
            return 1;
        }
        if (sched_getaffinity(0, size, set.get()) == 0) {
            return static_cast<std::size_t>(CPU_COUNT_S(size, set.get()));
        }
        if (errno != EINVAL) {
            return 1;
        }
    }
    return 1;
}

// The smallest cpu.max on the way from the process's cgroup up to the root: each level caps all
// below it.
std::optional<std::uint64_t> cgroup_processor_limit() {
    const std::optional<std::string> mountinfo = read_small_file("/proc/self/mountinfo");
    const std::optional<std::string> cgroups = read_small_file("/proc/self/cgroup");
    if (!mountinfo || !cgroups) {
        return std::nullopt;
    }
    const std::optional<CgroupLocation> location = locate_own_cgroup(*mountinfo, *cgroups);
    if (!location) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> smallest;
    for (const std::string& directory : quota_directories(*location)) {
        const std::optional<std::string> text = read_small_file(directory + "/cpu.max");
        const std::optional<std::uint64_t> limit = text ? cpu_max_processors(*text) : std::nullopt;
        if (limit && (!smallest || *limit < *smallest)) {
            smallest = limit;
        }
    }
    return smallest;
}

}  // namespace

std::size_t usable_processor_count() {
    std::size_t count = affinity_count();
    if (const std::optional<std::uint64_t> limit = cgroup_processor_limit();
        limit && std::cmp_less(*limit, count)) {
        count = static_cast<std::size_t>(*limit);
    }
    return std::max<std::size_t>(count, 1);
}

}  // namespace filedigest::platform
