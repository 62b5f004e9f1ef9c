/*
 * Builds the HashSink for each supported algorithm: SHA-256, SHA-384 and SHA-512 through the
 * platform's crypto wrapper, CRC-32 and CRC-64 from the project's digests, XXH64 through the
 * xxhash library, and SHA3-256 from the project's own state. A sink takes data through update any
 * number of times, then gives its digest from finalize. Sinks that hold a resource (a provider
 * context, an XXH64 state) are built by a static create that turns a failed set-up into a failure
 * result. Integer results are written big-endian, most significant byte first.
 */
#include <xxhash.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "digests/crc.h"
#include "digests/sha3.h"
#include "hashing/catalogue.h"
#include "hashing/hash_sink.h"
#include "hashing/integer_digest.h"
#include "platform/crypto.h"
#include "platform/failure_texts.h"

namespace filedigest::hashing {
namespace {

namespace crypto = platform::crypto;

// Only the set-up message names the algorithm; finalization, and any value not listed, falls
// through to the finalization text.
std::string message_for(crypto::Sha2Failure step, HashAlgorithm algorithm) {
    switch (step) {
        case crypto::Sha2Failure::set_up:
            return platform::sha2_set_up_text + algorithm_display_name(algorithm);
        case crypto::Sha2Failure::hashing:
            return platform::sha2_hashing_text;
        case crypto::Sha2Failure::finalization:
            break;
    }
    return platform::sha2_finalization_text;
}

// SHA-256, SHA-384 and SHA-512 through the system's cryptography provider.
class Sha2HashSink final : public HashSink {
  public:
    // The provider context is made here, so a failure to set it up is reported at creation and not
    // at the first update.
    static Result<std::unique_ptr<HashSink>> create(HashAlgorithm algorithm,
                                                    crypto::Sha2Kind kind) {
        auto digest = crypto::Sha2::create(kind);
        if (!digest) {
            return failure(message_for(digest.error(), algorithm));
        }
        return std::make_unique<Sha2HashSink>(algorithm, std::move(*digest));
    }

    Sha2HashSink(HashAlgorithm algorithm, crypto::Sha2 digest)
        : algorithm_(algorithm), digest_(std::move(digest)) {}

    Result<void> update(std::span<const unsigned char> data) override {
        if (auto hashed = digest_.update(data); !hashed) {
            return failure(message_for(hashed.error(), algorithm_));
        }
        return {};
    }

    Result<Digest> finalize() override {
        // The buffer is sized from the algorithm's catalogue entry before finish writes into it; a
        // failed finish returns the failure and not the buffer.
        Digest digest(algorithm_info(algorithm_).digest_size);
        if (auto finished = digest_.finish(digest); !finished) {
            return failure(message_for(finished.error(), algorithm_));
        }
        return digest;
    }

  private:
    HashAlgorithm algorithm_;
    crypto::Sha2 digest_;
};

class Crc32HashSink final : public HashSink {
  public:
    Result<void> update(std::span<const unsigned char> data) override {
        crc_ = digests::crc32_update(crc_, data.data(), data.size());
        return {};
    }

    Result<Digest> finalize() override {
        Digest digest;
        digest.reserve(4);
        // The register starts with every bit set and is flipped again here, so hashing no data
        // gives 0xFFFFFFFF ^ 0xFFFFFFFF = 0, written as four zero bytes.
        append_big_endian(digest, crc_ ^ 0xFFFFFFFFu, 4);
        return digest;
    }

  private:
    std::uint32_t crc_ = 0xFFFFFFFFu;
};

class Crc64HashSink final : public HashSink {
  public:
    Result<void> update(std::span<const unsigned char> data) override {
        crc_ = digests::crc64_update(crc_, data.data(), data.size());
        return {};
    }

    Result<Digest> finalize() override {
        Digest digest;
        digest.reserve(8);
        // Undoes the all-ones start in the same way as CRC-32, over eight bytes.
        append_big_endian(digest, ~crc_, 8);
        return digest;
    }

  private:
    std::uint64_t crc_ = ~std::uint64_t{0};
};

class XxHash64Sink final : public HashSink {
    // Lets the unique_ptr give the state back through the library's own XXH64_freeState.
    struct StateDeleter {
        void operator()(XXH64_state_t* state) const { XXH64_freeState(state); }
    };
    using State = std::unique_ptr<XXH64_state_t, StateDeleter>;

  public:
    static Result<std::unique_ptr<HashSink>> create() {
        // A null state from XXH64_createState becomes a failure; the state is then reset with seed
        // 0, as it must be before its first update.
        State state(XXH64_createState());
        if (!state) {
            return failure(platform::xxhash_set_up_text);
        }
        XXH64_reset(state.get(), 0);
        return std::make_unique<XxHash64Sink>(std::move(state));
    }

    explicit XxHash64Sink(State state) : state_(std::move(state)) {}

    Result<void> update(std::span<const unsigned char> data) override {
        // Any result other than XXH_OK becomes a failure.
        if (XXH64_update(state_.get(), data.data(), data.size()) != XXH_OK) {
            return failure(platform::xxhash_update_text);
        }
        return {};
    }

    Result<Digest> finalize() override {
        Digest digest;
        digest.reserve(8);
        append_big_endian(digest, XXH64_digest(state_.get()), 8);
        return digest;
    }

  private:
    State state_;
};

class Sha3_256HashSink final : public HashSink {
  public:
    // 32 is the digest length in bytes, SHA3-256's 256 bits.
    Sha3_256HashSink() { digests::sha3_state_init(state_, 32); }

    Result<void> update(std::span<const unsigned char> data) override {
        digests::sha3_state_absorb(state_, data.data(), data.size());
        return {};
    }

    Result<Digest> finalize() override {
        Digest digest(32);
        digests::sha3_state_finish(state_, digest.data());
        return digest;
    }

  private:
    digests::Sha3State state_;
};

}  // namespace

Result<std::unique_ptr<HashSink>> create_sha256_sink() {
    return Sha2HashSink::create(HashAlgorithm::Sha256, crypto::Sha2Kind::sha256);
}

Result<std::unique_ptr<HashSink>> create_crc32_sink() {
    // The CRC and SHA3-256 sinks hold no resource, so their creators return no failure.
    return std::make_unique<Crc32HashSink>();
}

Result<std::unique_ptr<HashSink>> create_sha512_sink() {
    return Sha2HashSink::create(HashAlgorithm::Sha512, crypto::Sha2Kind::sha512);
}

Result<std::unique_ptr<HashSink>> create_xxhash_sink() {
    return XxHash64Sink::create();
}

Result<std::unique_ptr<HashSink>> create_sha3_256_sink() {
    return std::make_unique<Sha3_256HashSink>();
}

Result<std::unique_ptr<HashSink>> create_crc64_sink() {
    return std::make_unique<Crc64HashSink>();
}

Result<std::unique_ptr<HashSink>> create_sha384_sink() {
    return Sha2HashSink::create(HashAlgorithm::Sha384, crypto::Sha2Kind::sha384);
}

}  // namespace filedigest::hashing
