// The SHA-2 provider on the Windows CNG primitives: a provider of its own per digest, a hash object
// in memory the digest owns, sized as the provider says. A call counts as successful only when it
// returns exactly 0; no status value is kept or reported.
#include "platform/crypto.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Needs the types of windows.h, so it comes after it.
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace filedigest::platform::crypto {
namespace {

// STATUS_SUCCESS; ntstatus.h cannot be included beside windows.h without redefinitions.
constexpr NTSTATUS success = 0;

const wchar_t* algorithm_of(Sha2Kind kind) {
    switch (kind) {
        case Sha2Kind::sha256:
            return BCRYPT_SHA256_ALGORITHM;
        case Sha2Kind::sha384:
            return BCRYPT_SHA384_ALGORITHM;
        case Sha2Kind::sha512:
            break;
    }
    return BCRYPT_SHA512_ALGORITHM;
}

}  // namespace

struct Sha2::State {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<unsigned char> hash_object;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // The hash object's memory outlives the hash, and the provider outlives both.
    ~State() {
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
        if (provider != nullptr) {
            BCryptCloseAlgorithmProvider(provider, 0);
        }
    }
};

Sha2::Sha2(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha2::Sha2(Sha2&& other) noexcept = default;
Sha2& Sha2::operator=(Sha2&& other) noexcept = default;
Sha2::~Sha2() = default;

// Whatever a failing step leaves in the state is released with it.
Expected<Sha2, Sha2Failure> Sha2::create(Sha2Kind kind) {
    auto state = std::make_unique<State>();
    if (BCryptOpenAlgorithmProvider(&state->provider, algorithm_of(kind), nullptr, 0) != success) {
        return unexpected(Sha2Failure::set_up);
    }
    DWORD object_length = 0;
    ULONG bytes_written = 0;
    if (BCryptGetProperty(state->provider, BCRYPT_OBJECT_LENGTH,
                          reinterpret_cast<PUCHAR>(&object_length), sizeof object_length,
                          &bytes_written, 0) != success) {
        return unexpected(Sha2Failure::set_up);
    }
    state->hash_object.resize(object_length);
    if (BCryptCreateHash(state->provider, &state->hash, state->hash_object.data(), object_length,
                         nullptr, 0, 0) != success) {
        return unexpected(Sha2Failure::set_up);
    }
    return Sha2(std::move(state));
}

// One call per block the file pass hands over (at most 1 MiB); only data beyond the call's 32-bit
// count is cut into pieces. The call takes its input through a non-const pointer but only reads
// it.
Expected<void, Sha2Failure> Sha2::update(std::span<const unsigned char> data) {
    while (!data.empty()) {
        const auto count = static_cast<ULONG>(
            std::min<std::size_t>(data.size(), std::numeric_limits<ULONG>::max()));
        if (BCryptHashData(state_->hash, const_cast<PUCHAR>(data.data()), count, 0) != success) {
            return unexpected(Sha2Failure::hashing);
        }
        data = data.subspan(count);
    }
    return {};
}

Expected<void, Sha2Failure> Sha2::finish(std::span<unsigned char> digest) {
    if (BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0) !=
        success) {
        return unexpected(Sha2Failure::finalization);
    }
    return {};
}

}  // namespace filedigest::platform::crypto
