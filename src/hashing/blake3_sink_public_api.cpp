// BLAKE3's sink on the library's public API alone, built when the library's sources are not the
// version whose internals blake3_sink_1_3_1.cpp follows (cmake/Blake3.cmake). The pass then gives
// it its blocks in order on one thread at a time, as any other sink.
#include <blake3.h>

#include <memory>
#include <span>

#include "hashing/blake3_first_use.h"
#include "hashing/catalogue.h"
#include "hashing/hash_sink.h"

namespace filedigest::hashing {
namespace {

class Blake3HashSink final : public HashSink {
  public:
    Blake3HashSink() { blake3_hasher_init(&hasher_); }

    Result<void> update(std::span<const unsigned char> data) override {
        blake3_hasher_update(&hasher_, data.data(), data.size());
        return {};
    }

    Result<Digest> finalize() override {
        Digest digest(BLAKE3_OUT_LEN);
        blake3_hasher_finalize(&hasher_, digest.data(), digest.size());
        return digest;
    }

  private:
    blake3_hasher hasher_{};
};

}  // namespace

Result<std::unique_ptr<HashSink>> create_blake3_sink() {
    use_blake3_once();
    return std::make_unique<Blake3HashSink>();
}

}  // namespace filedigest::hashing
