#include "platform/processors.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace filedigest::platform {

// The mask covers the processor group the process runs in, which is where its threads start.
std::size_t usable_processor_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) ||
        process_mask == 0) {
        return 1;
    }
    return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process_mask)));
}

}  // namespace filedigest::platform
