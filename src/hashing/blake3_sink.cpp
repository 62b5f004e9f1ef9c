// BLAKE3 hashes a binary tree of 1 KiB chunks, so a whole block at a block-aligned offset is two
// complete subtrees whose chaining values need nothing from the blocks before it. Those are worked
// out on any thread; only joining them onto the right edge of the tree is left in block order,
// done as the library's own hasher does it, so that its finalization stays the library's.
//
// This leans on the library's internal header (blake3_hash_many, the flags, the IV) and on the
// layout of its hasher, which blake3.h shows but calls private: the known-answer tests of the
// pass, on every thread count, hold it to the library's own results.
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
#include <span>
#include <utility>

#include "hashing/catalogue.h"
#include "hashing/hash_pass_internal.h"
#include "hashing/hash_sink.h"

namespace filedigest::hashing {
namespace {

constexpr std::size_t chunks_per_block = hash_block_size / BLAKE3_CHUNK_LEN;
constexpr std::size_t cv_size = BLAKE3_OUT_LEN;
static_assert(std::has_single_bit(chunks_per_block) && chunks_per_block >= 2,
              "a block must be a whole subtree of the chunk tree");
static_assert(sizeof(PreparedBlock::bytes) == 2 * cv_size);

// Chaining values of n nodes from 2n children: one parent compression each.
void join_pairs(const std::uint8_t* children, std::size_t n, std::uint8_t* parents) {
    std::array<const std::uint8_t*, chunks_per_block / 2> pairs;
    for (std::size_t i = 0; i < n; ++i) {
        pairs[i] = children + 2 * i * cv_size;
    }
    blake3_hash_many(pairs.data(), n, 1, IV, 0, false, PARENT, 0, 0, parents);
}

class Blake3HashSink final : public PreparingSink {
  public:
    Blake3HashSink() { blake3_hasher_init(&hasher_); }

    Result<void> update(std::span<const unsigned char> data) override {
        blake3_hasher_update(&hasher_, data.data(), data.size());
        return {};
    }

    // The chaining values of the block's two halves, left then right.
    PreparedBlock prepare_block(std::uint64_t offset,
                                std::span<const unsigned char> block) const override {
        if (block.size() != hash_block_size || offset % hash_block_size != 0) {
            return {};
        }
        // Left uninitialised, as every entry is written before it is read: zeroing them would
        // add 56 KiB of stores to every block.
        std::array<const std::uint8_t*, chunks_per_block> chunks;
        for (std::size_t i = 0; i < chunks_per_block; ++i) {
            chunks[i] = block.data() + i * BLAKE3_CHUNK_LEN;
        }
        // Two buffers, taking turns: a level's parents are written while its children are still
        // being read.
        std::array<std::uint8_t, chunks_per_block * cv_size> chunk_cvs;
        std::array<std::uint8_t, chunks_per_block / 2 * cv_size> first_parents;
        const std::uint64_t first_chunk = offset / BLAKE3_CHUNK_LEN;
        blake3_hash_many(chunks.data(), chunks_per_block, BLAKE3_CHUNK_LEN / BLAKE3_BLOCK_LEN, IV,
                         first_chunk, true, 0, CHUNK_START, CHUNK_END, chunk_cvs.data());
        std::uint8_t* children = chunk_cvs.data();
        std::uint8_t* parents = first_parents.data();
        for (std::size_t nodes = chunks_per_block / 2; nodes >= 2; nodes /= 2) {
            join_pairs(children, nodes, parents);
            std::swap(children, parents);
        }
        PreparedBlock prepared{.position = first_chunk, .ready = true};
        std::copy_n(children, prepared.bytes.size(), prepared.bytes.begin());
        return prepared;
    }

    Result<void> update_prepared(std::span<const unsigned char> block,
                                 const PreparedBlock& prepared) override {
        // The halves join the tree only where the hasher stands at their first chunk with nothing
        // buffered, as it does after whole blocks; after anything else it takes the bytes.
        if (!prepared.ready || hasher_.chunk.chunk_counter != prepared.position ||
            hasher_.chunk.buf_len != 0 || hasher_.chunk.blocks_compressed != 0) {
            return update(block);
        }
        push_subtree(prepared.bytes.data(), prepared.position);
        push_subtree(prepared.bytes.data() + cv_size, prepared.position + chunks_per_block / 2);
        hasher_.chunk.chunk_counter = prepared.position + chunks_per_block;
        return {};
    }

    Result<Digest> finalize() override {
        Digest digest(BLAKE3_OUT_LEN);
        blake3_hasher_finalize(&hasher_, digest.data(), digest.size());
        return digest;
    }

  private:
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
};

}  // namespace

Result<std::unique_ptr<HashSink>> create_blake3_sink() {
    return std::make_unique<Blake3HashSink>();
}

}  // namespace filedigest::hashing
