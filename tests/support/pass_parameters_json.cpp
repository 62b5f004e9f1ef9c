// Prints the pass's sizes as one JSON object, so that the scripts and the documents' check compare
// with the code's values instead of their own copies; and whether the build's BLAKE3 sink prepares
// its blocks on several threads (FILEDIGEST_BLAKE3_PREPARES, from cmake/Blake3.cmake), which
// decides how many threads BLAKE3 keeps busy.
#include <cstdio>

#include "hashing/pass_parameters.h"

int main() {
    using namespace filedigest::hashing;
    const int written = std::printf(
        "{\"hash_block_size\": %zu, \"ring_depth\": %zu, \"max_ring_depth\": %zu, "
        "\"extra_blocks_beside_preparing\": %zu, \"min_parallel_size\": %llu, "
        "\"reads_in_flight\": %zu, \"min_processors_for_reads_in_flight\": %zu, "
        "\"blake3_prepares\": %s}\n",
        hash_block_size, ring_depth, max_ring_depth, extra_blocks_beside_preparing,
        static_cast<unsigned long long>(min_parallel_size), reads_in_flight,
        min_processors_for_reads_in_flight, FILEDIGEST_BLAKE3_PREPARES ? "true" : "false");
    return written > 0 ? 0 : 1;
}
