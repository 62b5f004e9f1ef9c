// A digest accumulator: fed the input block by block, then asked once for the digest.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace filedigest::hashing {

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
};

// What a sink worked out from one block ahead of the block's turn; what the bytes mean is the
// sink's own business.
struct PreparedBlock {
    std::array<unsigned char, 64> bytes{};
    std::uint64_t position = 0;
    bool ready = false;  // false: nothing was worked out, update_prepared does all the work
};

// A sink that can do most of a block's work without the blocks before it, as a tree hash can with
// a block's subtrees. The pass then spreads the blocks of this one sink over several threads:
// prepare_block for several blocks at once, while update_prepared takes the blocks in order, each
// with what prepare_block made of it, and is cheap.
class PreparingSink : public HashSink {
  public:
    // offset: how many bytes of the input come before block. It reads nothing that the sink's
    // other calls change, so it may run on any thread at the same time as they do.
    virtual PreparedBlock prepare_block(std::uint64_t offset,
                                        std::span<const unsigned char> block) const = 0;

    // update, for a block that prepare_block has seen.
    virtual Result<void> update_prepared(std::span<const unsigned char> block,
                                         const PreparedBlock& prepared) = 0;
};

}  // namespace filedigest::hashing
