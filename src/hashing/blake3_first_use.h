// The BLAKE3 library works out the CPU's features on its first use into a plain global, which two
// threads making their first use at once would race on (several passes run side by side when a
// tree is hashed). Every sink is made after one use of the library, made once for the process.
#pragma once

#include <blake3.h>

#include <array>
#include <cstdint>

namespace filedigest::hashing {

inline void use_blake3_once() {
    static const bool used = [] {
        blake3_hasher hasher;
        blake3_hasher_init(&hasher);
        const std::array<std::uint8_t, 2 * BLAKE3_CHUNK_LEN> input{};
        blake3_hasher_update(&hasher, input.data(), input.size());
        std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
        blake3_hasher_finalize(&hasher, digest.data(), digest.size());
        return true;
    }();
    static_cast<void>(used);
}

}  // namespace filedigest::hashing
