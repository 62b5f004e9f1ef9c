// A digest accumulator: fed the input block by block, then asked once for the digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace filedigest::hashing {

class PreparingSink;

using Digest = std::vector<std::uint8_t>;

class HashSink {
  public:
    HashSink() = default;
    HashSink(const HashSink&) = delete;
    HashSink& operator=(const HashSink&) = delete;
    virtual ~HashSink() = default;

    // Appends data, of any length, to the input. The digest never depends on how the input is
    // split across calls.
    virtual Result<void> update(std::span<const unsigned char> data) = 0;

    // The algorithm's digest bytes, in the order the document writes them. Asked once, after the
    // last update; after a failure the sink is only destroyed.
    virtual Result<Digest> finalize() = 0;

    // The sink as one that prepares its blocks, or null when it is not one.
    virtual PreparingSink* preparing() { return nullptr; }
};

// A sink that can do most of a block's work without the blocks before it, as a tree hash can with
// a block's subtrees. The pass then spreads the blocks of this one sink over several threads:
// prepare_block for several blocks at once, each into a slot of its own, while update_prepared
// takes the blocks in order, each with what prepare_block left in its slot, and is cheap.
class PreparingSink : public HashSink {
  public:
    // Room for preparing slots blocks at once, each block_size bytes long at an offset that is a
    // multiple of block_size (but the last, which may be shorter). False when the memory cannot
    // be had: the pass then prepares fewer blocks at once, or none. Replaces any room made before.
    virtual bool make_room_to_prepare(std::size_t slots, std::size_t block_size) = 0;

    // offset: how many bytes of the input come before block. It touches nothing but slot's room,
    // so it may run on any thread at the same time as the sink's other calls on other slots.
    virtual void prepare_block(std::size_t slot, std::uint64_t offset,
                               std::span<const unsigned char> block) = 0;

    // update, for a block that prepare_block has just prepared in slot.
    virtual Result<void> update_prepared(std::size_t slot,
                                         std::span<const unsigned char> block) = 0;

    PreparingSink* preparing() final { return this; }
};

}  // namespace filedigest::hashing
