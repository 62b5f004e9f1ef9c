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

// Reads in flight at once. Mostly one: each read is a sequential read of the open file, the next
// begun once the last has ended, and on the machines measured one read at a time keeps up with the
// hashing (bench/RESULTS.md).
inline constexpr std::size_t reads_at_once = 1;

// But a sink that prepares its blocks (BLAKE3) spreads the hashing over every processor, and from
// min_processors_for_reads_in_flight on, one processor's copy of the blocks from the page cache is
// the bound: with the costs measured on 2 processors (reading 0.093 ms a block, BLAKE3 preparing
// 0.126 ms), reading binds once (processors - 1) x 0.093 > 0.126, from 3. bench/simulate_schedule
// finds one read at a time as fast as several on 2 processors, and reads_in_flight reads at offsets
// 1.27x faster on 3, 1.7x on 4 and 2.9x on 16, where the model's memory bandwidth is the bound
// (2 reads reach it on up to 4 processors only, 4 on every count up to 64). Where reading is not
// the bound, as with the slower digests beside BLAKE3, the model loses nothing by them. Only where
// the platform runs reads at offsets side by side.
inline constexpr std::size_t reads_in_flight = 4;
inline constexpr std::size_t min_processors_for_reads_in_flight = 3;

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
