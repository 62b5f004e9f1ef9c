// A digest accumulator: fed the input block by block, then asked once for the digest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hashing/catalogue.h"

namespace filedigest::hashing {

class HashSink {
  public:
    HashSink() = default;
    HashSink(const HashSink&) = delete;
    HashSink& operator=(const HashSink&) = delete;
    virtual ~HashSink() = default;

    // Appends count bytes to the input. On false, error holds the whole message; on true it is
    // untouched. The digest never depends on how the input is split across calls.
    virtual bool update(const unsigned char* data, std::uint64_t count, std::string& error) = 0;

    // Replaces digest with exactly the algorithm's digest bytes. Same error rule as update.
    virtual bool finalize(std::vector<std::uint8_t>& digest, std::string& error) = 0;
};

// Stores a new sink for algorithm in sink (destroying what it held) and returns true; or returns
// false with error replaced, leaving sink exactly as it was.
bool create_hash_sink(HashAlgorithm algorithm, std::unique_ptr<HashSink>& sink, std::string& error);

}  // namespace filedigest::hashing
