// Prints the pass's sizes as one JSON object, so that the scripts and the documents' check compare
// with the code's values instead of their own copies.
#include <cstdio>

#include "hashing/pass_parameters.h"

int main() {
    using namespace filedigest::hashing;
    const int written = std::printf(
        "{\"hash_block_size\": %zu, \"ring_depth\": %zu, \"max_ring_depth\": %zu, "
        "\"extra_blocks_beside_preparing\": %zu, \"min_parallel_size\": %llu}\n",
        hash_block_size, ring_depth, max_ring_depth, extra_blocks_beside_preparing,
        static_cast<unsigned long long>(min_parallel_size));
    return written > 0 ? 0 : 1;
}
