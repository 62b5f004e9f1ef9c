/*
 * Reads the kernel's hardware capability word from the auxiliary vector and reports whether the
 * CRC32, PMULL and SHA3 bits are set.
 */
#include <asm/hwcap.h>
#include <sys/auxv.h>

#include "platform/arm64_cpu.h"

namespace filedigest::platform {

Arm64Features arm64_features() {
    const unsigned long hwcap = getauxval(AT_HWCAP);
    return {
        .crc32 = (hwcap & HWCAP_CRC32) != 0,
        .pmull = (hwcap & HWCAP_PMULL) != 0,
        .sha3 = (hwcap & HWCAP_SHA3) != 0,
    };
}

}  // namespace filedigest::platform
