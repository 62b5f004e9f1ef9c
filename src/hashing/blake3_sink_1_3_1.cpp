// BLAKE3's sink for the reference C library of version 1.3.1, whose internals it follows: CMake
// builds it only from sources of that version (cmake/Blake3.cmake), and blake3_sink_public_api.cpp
// otherwise. Every use of the library's private header and of its hasher's private fields is here.
//
// BLAKE3 hashes a binary tree of 1 KiB chunks, so a whole block at a block-aligned offset is two
// complete subtrees whose chaining values need nothing from the blocks before it. Those are worked
// out on any thread; only joining them onto the right edge of the tree is left in block order,
// done as the library's own hasher does it (its blake3_hasher_update, hasher_push_cv and
// hasher_merge_cv_stack), so that its finalization stays the library's. The known-answer tests of
// the pass, on every thread count, hold it to the library's own results.
#include <blake3.h>
// The internal header, unlike blake3.h, does not declare its functions for C++.
extern "C" {
#include <blake3_impl.h>
}

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "hashing/blake3_first_use.h"
#include "hashing/catalogue.h"
#include "hashing/hash_sink.h"

namespace filedigest::hashing {
namespace {

constexpr std::size_t cv_size = BLAKE3_OUT_LEN;

// What prepare_block works out of a block: the chaining values of its two halves, left then
// right, and where in the chunk tree the block starts.
struct SubtreeChainingValues {
    std::array<std::uint8_t, 2 * cv_size> halves{};
    std::uint64_t first_chunk = 0;
    bool ready = false;  // false: nothing was worked out, update_prepared takes the bytes
};

class Blake3HashSink final : public PreparingSink {
  public:
    Blake3HashSink() { blake3_hasher_init(&hasher_); }

    Result<void> update(std::span<const unsigned char> data) override {
        blake3_hasher_update(&hasher_, data.data(), data.size());
        return {};
    }

    // Per slot: what a block comes to, and the work space for it (a pointer per chunk and a
    // chaining value per chunk and per first-level parent), off every thread's stack.
    bool make_room_to_prepare(std::size_t slots, std::size_t block_size) override {
        chunks_per_block_ = 0;
        const std::size_t chunks = block_size / BLAKE3_CHUNK_LEN;
        if (block_size % BLAKE3_CHUNK_LEN != 0 || chunks < 2 || !std::has_single_bit(chunks)) {
            // Not a whole subtree: every block is taken as bytes.
            return true;
        }
        prepared_.reset(new (std::nothrow) SubtreeChainingValues[slots]);
        pointers_.reset(new (std::nothrow) const std::uint8_t*[slots * chunks]);
        chaining_values_.reset(new (std::nothrow) std::uint8_t[slots * chunks * 3 / 2 * cv_size]);
        if (!prepared_ || !pointers_ || !chaining_values_) {
            return false;
        }
        chunks_per_block_ = chunks;
        return true;
    }

    void prepare_block(std::size_t slot, std::uint64_t offset,
                       std::span<const unsigned char> block) override {
        if (chunks_per_block_ == 0) {
            return;
        }
        SubtreeChainingValues& prepared = prepared_[slot];
        const std::size_t block_size = chunks_per_block_ * BLAKE3_CHUNK_LEN;
        prepared.ready = block.size() == block_size && offset % block_size == 0;
        if (!prepared.ready) {
            return;
        }
        const std::uint8_t** inputs = &pointers_[slot * chunks_per_block_];
        for (std::size_t i = 0; i < chunks_per_block_; ++i) {
            inputs[i] = block.data() + i * BLAKE3_CHUNK_LEN;
        }
        // Two areas, taking turns: a level's parents are written while its children are still
        // being read.
        std::uint8_t* children = &chaining_values_[slot * chunks_per_block_ * 3 / 2 * cv_size];
        std::uint8_t* parents = children + chunks_per_block_ * cv_size;
        prepared.first_chunk = offset / BLAKE3_CHUNK_LEN;
        blake3_hash_many(inputs, chunks_per_block_, BLAKE3_CHUNK_LEN / BLAKE3_BLOCK_LEN, IV,
                         prepared.first_chunk, true, 0, CHUNK_START, CHUNK_END, children);
        for (std::size_t nodes = chunks_per_block_ / 2; nodes >= 2; nodes /= 2) {
            join_pairs(inputs, children, nodes, parents);
            std::swap(children, parents);
        }
        std::copy_n(children, prepared.halves.size(), prepared.halves.begin());
    }

    Result<void> update_prepared(std::size_t slot, std::span<const unsigned char> block) override {
        if (chunks_per_block_ == 0) {
            return update(block);
        }
        const SubtreeChainingValues& prepared = prepared_[slot];
        // The halves join the tree only where the hasher stands at their first chunk with nothing
        // buffered, as it does after whole blocks; after anything else it takes the bytes.
        if (!prepared.ready || hasher_.chunk.chunk_counter != prepared.first_chunk ||
            hasher_.chunk.buf_len != 0 || hasher_.chunk.blocks_compressed != 0) {
            return update(block);
        }
        const std::size_t half = chunks_per_block_ / 2;
        push_subtree(prepared.halves.data(), prepared.first_chunk);
        push_subtree(prepared.halves.data() + cv_size, prepared.first_chunk + half);
        hasher_.chunk.chunk_counter = prepared.first_chunk + chunks_per_block_;
        return {};
    }

    Result<Digest> finalize() override {
        Digest digest(BLAKE3_OUT_LEN);
        blake3_hasher_finalize(&hasher_, digest.data(), digest.size());
        return digest;
    }

  private:
    // Chaining values of n nodes from 2n children: one parent compression each. pairs: room for
    // n pointers.
    static void join_pairs(const std::uint8_t** pairs, const std::uint8_t* children, std::size_t n,
                           std::uint8_t* parents) {
        for (std::size_t i = 0; i < n; ++i) {
            pairs[i] = children + 2 * i * cv_size;
        }
        blake3_hash_many(pairs, n, 1, IV, 0, false, PARENT, 0, 0, parents);
    }

    // As the library pushes a subtree that starts at first_chunk: first merge, lazily, the
    // completed subtrees to one per set bit of first_chunk (the last merge waits, since only more
    // input tells whether it is the root), then push.
    void push_subtree(const std::uint8_t* cv, std::uint64_t first_chunk) {
        const auto merged_depth = static_cast<std::size_t>(std::popcount(first_chunk));
        while (hasher_.cv_stack_len > merged_depth) {
            std::uint8_t* pair = &hasher_.cv_stack[(hasher_.cv_stack_len - 2u) * cv_size];
            const std::uint8_t* pair_input = pair;
            std::array<std::uint8_t, cv_size> parent{};
            blake3_hash_many(&pair_input, 1, 1, hasher_.key, 0, false,
                             static_cast<std::uint8_t>(hasher_.chunk.flags | PARENT), 0, 0,
                             parent.data());
            std::copy(parent.begin(), parent.end(), pair);
            --hasher_.cv_stack_len;
        }
        std::copy_n(cv, cv_size, &hasher_.cv_stack[hasher_.cv_stack_len * cv_size]);
        ++hasher_.cv_stack_len;
    }

    blake3_hasher hasher_{};
    std::size_t chunks_per_block_ = 0;  // 0: no room made, or blocks that are not whole subtrees
    std::unique_ptr<SubtreeChainingValues[]> prepared_;
    std::unique_ptr<const std::uint8_t*[]> pointers_;
    std::unique_ptr<std::uint8_t[]> chaining_values_;
};

}  // namespace

Result<std::unique_ptr<HashSink>> create_blake3_sink() {
    use_blake3_once();
    return std::make_unique<Blake3HashSink>();
}

}  // namespace filedigest::hashing
