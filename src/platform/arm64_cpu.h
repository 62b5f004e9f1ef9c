// What a 64-bit Arm CPU offers beyond the base instruction set that the digest code's fast paths
// use, as the operating system reports it. Built for aarch64 Linux only (arm64_cpu_linux.cpp).
#pragma once

namespace filedigest::platform {

struct Arm64Features {
    bool crc32;  // CRC32B..CRC32X: CRC-32 with the ISO-HDLC polynomial
    bool pmull;  // PMULL and PMULL2 on 64-bit polynomials
    bool sha3;   // EOR3, RAX1, XAR and BCAX
};

Arm64Features arm64_features();

}  // namespace filedigest::platform
