// A digest accumulator: fed the input block by block, then asked once for the digest.
#pragma once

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

}  // namespace filedigest::hashing
