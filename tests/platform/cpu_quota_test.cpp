// The Linux CPU quota read from the kernel's texts, as they look on a host, in a container with a
// cgroup namespace, and on a system with both cgroup versions mounted.
#include "platform/cpu_quota.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace filedigest::platform {
namespace {

// A systemd host with only cgroup v2; a container whose cgroup namespace shows its cgroup as the
// root; a hybrid host (v1 controllers, v2 under unified/) with a blank in the mount point.
constexpr const char* host_mountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "25 22 0:23 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";
constexpr const char* hybrid_mountinfo =
    "30 22 0:26 / /sys/fs/cgroup/cpu rw,relatime shared:12 - cgroup cgroup rw,cpu\n"
    "31 22 0:27 / /sys/fs/cgroup/uni\\040fied rw,relatime shared:13 - cgroup2 cgroup2 rw\n";
constexpr const char* bind_mounted_mountinfo =
    "40 22 0:23 /docker/abc /sys/fs/cgroup ro,relatime master:9 - cgroup2 cgroup2 rw\n";

TEST(CpuQuota, FindsTheProcessCgroupUnderTheCgroup2Mount) {
    struct Case {
        const char* name;
        const char* mountinfo;
        const char* cgroups;
        std::optional<std::string> mount_point;
        std::string path;
    };
    const Case cases[] = {
        {"host", host_mountinfo, "0::/user.slice/session-3.scope\n", "/sys/fs/cgroup",
         "/user.slice/session-3.scope"},
        {"namespaced container", host_mountinfo, "0::/\n", "/sys/fs/cgroup", ""},
        {"hybrid", hybrid_mountinfo, "4:cpu:/\n0::/init.scope\n", "/sys/fs/cgroup/uni fied",
         "/init.scope"},
        {"mount of a subtree", bind_mounted_mountinfo, "0::/docker/abc/worker\n", "/sys/fs/cgroup",
         "/worker"},
        {"cgroup outside the mounted subtree", bind_mounted_mountinfo, "0::/docker/abcd\n",
         std::nullopt, ""},
        {"only cgroup v1", "30 22 0:26 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
         "4:cpu:/\n", std::nullopt, ""},
        {"no cgroup v2 line", host_mountinfo, "4:cpu:/\n", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CgroupLocation> location = locate_own_cgroup(c.mountinfo, c.cgroups);
        ASSERT_EQ(location.has_value(), c.mount_point.has_value());
        if (location) {
            EXPECT_EQ(location->mount_point, *c.mount_point);
            EXPECT_EQ(location->path, c.path);
        }
    }
}

// Anything but the kernel's "<quota> <period>\n" of two whole numbers is no limit: the affinity
// alone then bounds the threads, which costs speed at worst.
TEST(CpuQuota, ReadsTheProcessorsOfCpuMaxRoundedUp) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        std::optional<std::uint64_t> processors;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},
        {"max\n", std::nullopt},
        {"100000 100000\n", 1},
        {"150000 100000\n", 2},
        {"50000 100000", 1},
        {"1 100000\n", 1},
        {"400000 100000\n", 4},
        {"400001 100000\n", 5},
        {"18446744073709551615 1\n", largest},
        {"18446744073709551615 100000\n", largest / 100000 + 1},
        {"1 18446744073709551615\n", 1},
        {"18446744073709551616 1\n", std::nullopt},
        {"1 18446744073709551616\n", std::nullopt},
        {"0 100000\n", std::nullopt},
        {"100000 0\n", std::nullopt},
        {"-100000 100000\n", std::nullopt},
        {"+100000 100000\n", std::nullopt},
        {"1.5 1\n", std::nullopt},
        {"1e6 100000\n", std::nullopt},
        {"0x10 1\n", std::nullopt},
        {"12x 100000\n", std::nullopt},
        {"100000\n", std::nullopt},
        {"100000 \n", std::nullopt},
        {"150000 100000 100000\n", std::nullopt},
        {"150000  100000\n", std::nullopt},
        {"150000\t100000\n", std::nullopt},
        {"150000 100000\r\n", std::nullopt},
        {"150000 100000\n\n", std::nullopt},
        {" 150000 100000\n", std::nullopt},
        {"\n", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cpu_max_processors(c.text), c.processors) << '"' << c.text << '"';
    }
}

TEST(CpuQuota, EveryLevelFromTheOwnCgroupUpToTheMountIsConsulted) {
    EXPECT_EQ(quota_directories({"/sys/fs/cgroup", "/a.slice/b.scope"}),
              (std::vector<std::string>{"/sys/fs/cgroup/a.slice/b.scope", "/sys/fs/cgroup/a.slice",
                                        "/sys/fs/cgroup"}));
    EXPECT_EQ(quota_directories({"/sys/fs/cgroup", ""}),
              std::vector<std::string>{"/sys/fs/cgroup"});
}

}  // namespace
}  // namespace filedigest::platform
