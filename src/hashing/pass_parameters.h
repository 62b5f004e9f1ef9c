// The sizes that shape the pass, in one place: the code, its tests, the benchmarks and the
// documents all take them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace filedigest::hashing {

// Every read asks for one block; every sink is given whole blocks but the last.
inline constexpr std::size_t hash_block_size = 1048576;

// Blocks read ahead that the slowest sink has not finished: enough for the threads to keep busy
// on other sinks while one sink works through a block, small enough that the ring stays at a few
// MiB.
inline constexpr std::size_t ring_depth = 4;

// Reads in flight at once. One: each read is a sequential read of the open file, the next begun
// once the last has ended, and on the machines measured one read at a time keeps up with the
// hashing (bench/RESULTS.md).
inline constexpr std::size_t reads_at_once = 1;

// With a sink that prepares its blocks (BLAKE3), every thread may be preparing a block of its own:
// the ring then holds one block per usable processor and one more, which a read fills meanwhile,
// from ring_depth up to max_ring_depth. Beyond ring_depth that is 1 MiB more for each further
// processor; past max_ring_depth the reading, not the preparing, sets the pace.
inline constexpr std::size_t extra_blocks_beside_preparing = 1;
inline constexpr std::size_t max_ring_depth = 32;

// A smaller file is hashed on the calling thread alone. Starting and joining the threads costs
// about 0.1 ms; bench/pass_bench on 2 processors shows all eight digests gaining from 1 MiB on, but
// SHA-256 alone (reading beside hashing on a second thread) only from 4 MiB: below that, the one
// thread saves nothing for every request.
inline constexpr std::uint64_t min_parallel_size = 4 * std::uint64_t{hash_block_size};

}  // namespace filedigest::hashing
