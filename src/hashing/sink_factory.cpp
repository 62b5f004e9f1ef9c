#include <blake3.h>
#include <xxhash.h>

#include "digests/crc.h"
#include "digests/sha3.h"
#include "hashing/hash_sink.h"
#include "hashing/integer_digest.h"
#include "platform/crypto.h"

namespace filedigest::hashing {
namespace {

namespace crypto = platform::crypto;

// SHA-256, SHA-384 and SHA-512 through the system's cryptography provider.
class CngHashSink final : public HashSink {
  public:
    CngHashSink(const std::string& identifier, std::size_t digest_length)
        : digest_length_(digest_length) {
        if (crypto::open_algorithm_provider(provider_, identifier) != crypto::status_success) {
            init_failed_ = true;
            return;
        }
        std::uint32_t object_length = 0;
        std::uint32_t bytes_written = 0;
        if (crypto::get_object_length(provider_, object_length, bytes_written) !=
            crypto::status_success) {
            init_failed_ = true;
            return;
        }
        hash_object_.resize(object_length);
        if (crypto::create_hash(provider_, hash_, hash_object_.data(), object_length) !=
            crypto::status_success) {
            init_failed_ = true;
        }
    }

    ~CngHashSink() override {
        // The hash object's memory must outlive the hash, and the provider must outlive both.
        if (hash_ != nullptr) {
            crypto::destroy_hash(hash_);
        }
        if (provider_ != nullptr) {
            crypto::close_algorithm_provider(provider_);
        }
    }

    bool init_failed() const { return init_failed_; }

    bool update(const unsigned char* data, std::uint64_t count, std::string& error) override {
        if (crypto::hash_data(hash_, data, static_cast<std::uint32_t>(count)) !=
            crypto::status_success) {
            error = "Windows CNG hashing failed";
            return false;
        }
        return true;
    }

    bool finalize(std::vector<std::uint8_t>& digest, std::string& error) override {
        digest.assign(digest_length_, 0);
        if (crypto::finish_hash(hash_, digest.data(), static_cast<std::uint32_t>(digest.size())) !=
            crypto::status_success) {
            error = "Windows CNG finalization failed";
            return false;
        }
        return true;
    }

  private:
    crypto::ProviderHandle provider_ = nullptr;
    crypto::HashHandle hash_ = nullptr;
    std::vector<unsigned char> hash_object_;
    std::size_t digest_length_;
    bool init_failed_ = false;
};

class Crc32HashSink final : public HashSink {
  public:
    bool update(const unsigned char* data, std::uint64_t count, std::string&) override {
        crc_ = digests::crc32_update(crc_, data, count);
        return true;
    }

    bool finalize(std::vector<std::uint8_t>& digest, std::string&) override {
        digest.clear();
        digest.reserve(4);
        append_big_endian(digest, crc_ ^ 0xFFFFFFFFu, 4);
        return true;
    }

  private:
    std::uint32_t crc_ = 0xFFFFFFFFu;
};

class Crc64HashSink final : public HashSink {
  public:
    bool update(const unsigned char* data, std::uint64_t count, std::string&) override {
        crc_ = digests::crc64_update(crc_, data, count);
        return true;
    }

    bool finalize(std::vector<std::uint8_t>& digest, std::string&) override {
        digest.clear();
        digest.reserve(8);
        append_big_endian(digest, ~crc_, 8);
        return true;
    }

  private:
    std::uint64_t crc_ = ~std::uint64_t{0};
};

class XxHash64Sink final : public HashSink {
  public:
    XxHash64Sink() : state_(XXH64_createState()) {
        if (!state_) {
            init_failed_ = true;
            return;
        }
        XXH64_reset(state_.get(), 0);
    }

    bool init_failed() const { return init_failed_; }

    bool update(const unsigned char* data, std::uint64_t count, std::string& error) override {
        if (XXH64_update(state_.get(), data, count) != XXH_OK) {
            error = "xxHash streaming failed";
            return false;
        }
        return true;
    }

    bool finalize(std::vector<std::uint8_t>& digest, std::string&) override {
        digest.clear();
        digest.reserve(8);
        append_big_endian(digest, XXH64_digest(state_.get()), 8);
        return true;
    }

  private:
    struct StateDeleter {
        void operator()(XXH64_state_t* state) const { XXH64_freeState(state); }
    };
    std::unique_ptr<XXH64_state_t, StateDeleter> state_;
    bool init_failed_ = false;
};

class Sha3_256HashSink final : public HashSink {
  public:
    Sha3_256HashSink() { digests::sha3_state_init(state_, 32); }

    bool update(const unsigned char* data, std::uint64_t count, std::string&) override {
        digests::sha3_state_absorb(state_, data, count);
        return true;
    }

    bool finalize(std::vector<std::uint8_t>& digest, std::string&) override {
        digest.assign(32, 0);
        digests::sha3_state_finish(state_, digest.data());
        return true;
    }

  private:
    digests::Sha3State state_;
};

class Blake3HashSink final : public HashSink {
  public:
    Blake3HashSink() { blake3_hasher_init(&hasher_); }

    bool update(const unsigned char* data, std::uint64_t count, std::string&) override {
        blake3_hasher_update(&hasher_, data, count);
        return true;
    }

    bool finalize(std::vector<std::uint8_t>& digest, std::string&) override {
        digest.assign(BLAKE3_OUT_LEN, 0);
        blake3_hasher_finalize(&hasher_, digest.data(), digest.size());
        return true;
    }

  private:
    blake3_hasher hasher_{};
};

bool create_cng_sink(const std::string& identifier, std::size_t digest_length,
                     const std::string& display_name, std::unique_ptr<HashSink>& sink,
                     std::string& error) {
    auto created = std::make_unique<CngHashSink>(identifier, digest_length);
    if (created->init_failed()) {
        error = "Windows CNG initialization failed for " + display_name;
        return false;
    }
    sink = std::move(created);
    return true;
}

}  // namespace

bool create_hash_sink(HashAlgorithm algorithm, std::unique_ptr<HashSink>& sink,
                      std::string& error) {
    switch (algorithm) {
        case HashAlgorithm::Sha256:
            return create_cng_sink("SHA256", 32, algorithm_display_name(algorithm), sink, error);
        case HashAlgorithm::Sha512:
            return create_cng_sink("SHA512", 64, algorithm_display_name(algorithm), sink, error);
        case HashAlgorithm::Sha384:
            return create_cng_sink("SHA384", 48, algorithm_display_name(algorithm), sink, error);
        case HashAlgorithm::Crc32:
            sink = std::make_unique<Crc32HashSink>();
            return true;
        case HashAlgorithm::Crc64:
            sink = std::make_unique<Crc64HashSink>();
            return true;
        case HashAlgorithm::Blake3:
            sink = std::make_unique<Blake3HashSink>();
            return true;
        case HashAlgorithm::Sha3_256:
            sink = std::make_unique<Sha3_256HashSink>();
            return true;
        case HashAlgorithm::XxHash: {
            auto created = std::make_unique<XxHash64Sink>();
            if (created->init_failed()) {
                error = "xxHash initialization failed";
                return false;
            }
            sink = std::move(created);
            return true;
        }
    }
    error = "Unknown hash algorithm";
    return false;
}

}  // namespace filedigest::hashing
