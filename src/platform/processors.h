// How much of the machine this process may use.
#pragma once

#include <cstddef>

namespace filedigest::platform {

// The processors this process may keep busy at once: those its affinity allows (sched_getaffinity;
// the process affinity mask on Windows), lowered on Linux to a cgroup v2 CPU quota (cpu.max of its
// cgroup or of any cgroup above it) when that is smaller, rounded up. Always at least 1.
std::size_t usable_processor_count();

}  // namespace filedigest::platform
