// The memory of the pass's blocks, each hash_block_size bytes, and its two allocators.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "hashing/pass_parameters.h"

namespace filedigest::hashing {

// Where the blocks are read to: a page boundary. The kernel copies a read into memory aligned so
// several times faster than into the 16-byte alignment of an ordinary allocation on some
// processors (0.05 s against 0.25 s for 512 MiB in 1 MiB reads on the AMD EPYC of
// bench/RESULTS.md), and the alignment costs nothing anywhere.
inline constexpr std::size_t block_alignment = 4096;

struct AlignedBlockDelete {
    void operator()(unsigned char* block) const {
        ::operator delete[](block, std::align_val_t{block_alignment});
    }
};

// One block's memory, hash_block_size bytes, left uninitialised: zeroing a whole mebibyte would
// cost a small file more than hashing it, and every byte a sink sees has been read into it first.
using BlockMemory = std::unique_ptr<unsigned char[], AlignedBlockDelete>;

// The one-thread pass's block: its allocation failure ends the program as any other does.
inline BlockMemory allocate_block() {
    return BlockMemory(new (std::align_val_t{block_alignment}) unsigned char[hash_block_size]);
}

// A block of the ring, or null when the memory cannot be had: the threaded pass then makes do with
// fewer blocks, or none, and runs as the one-thread pass would.
inline BlockMemory try_allocate_block() {
    return BlockMemory(
        new (std::align_val_t{block_alignment}, std::nothrow) unsigned char[hash_block_size]);
}

}  // namespace filedigest::hashing
