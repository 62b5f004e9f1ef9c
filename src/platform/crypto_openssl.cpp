// The SHA-2 provider on OpenSSL's libcrypto, through its direct digest functions. They keep their
// whole state in a plain structure and need no library set-up: no configuration file or provider
// is loaded, so a run that asks for SHA-256 starts nearly as fast as one that does not. OpenSSL 3
// marks these functions deprecated in favour of EVP, whose start-up costs several times a small
// file's whole run; should they go, only this file changes.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/sha.h>

#include "platform/crypto.h"

namespace filedigest::platform::crypto {
namespace {

struct Functions {
    std::size_t digest_length;
    int (*init)(void* context);
    int (*update)(void* context, const void* data, std::size_t count);
    int (*final)(unsigned char* digest, void* context);
};

template <typename Context, int (*Init)(Context*),
          int (*Update)(Context*, const void*, std::size_t), int (*Final)(unsigned char*, Context*)>
constexpr Functions functions_of(std::size_t digest_length) {
    return Functions{
        digest_length,
        [](void* context) { return Init(static_cast<Context*>(context)); },
        [](void* context, const void* data, std::size_t count) {
            return Update(static_cast<Context*>(context), data, count);
        },
        [](unsigned char* digest, void* context) {
            return Final(digest, static_cast<Context*>(context));
        },
    };
}

constexpr Functions sha256_functions =
    functions_of<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>(SHA256_DIGEST_LENGTH);
constexpr Functions sha384_functions =
    functions_of<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>(SHA384_DIGEST_LENGTH);
constexpr Functions sha512_functions =
    functions_of<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>(SHA512_DIGEST_LENGTH);

const Functions& functions_for(Sha2Kind kind) {
    switch (kind) {
        case Sha2Kind::sha256:
            return sha256_functions;
        case Sha2Kind::sha384:
            return sha384_functions;
        case Sha2Kind::sha512:
            break;
    }
    return sha512_functions;
}

}  // namespace

struct Sha2::State {
    const Functions* functions;
    union {
        SHA256_CTX sha256;
        SHA512_CTX sha512;
    } context;
};

Sha2::Sha2(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha2::Sha2(Sha2&& other) noexcept = default;
Sha2& Sha2::operator=(Sha2&& other) noexcept = default;
Sha2::~Sha2() = default;

Expected<Sha2, Sha2Failure> Sha2::create(Sha2Kind kind) {
    auto state = std::make_unique<State>();
    state->functions = &functions_for(kind);
    if (state->functions->init(&state->context) != 1) {
        return unexpected(Sha2Failure::set_up);
    }
    return Sha2(std::move(state));
}

Expected<void, Sha2Failure> Sha2::update(std::span<const unsigned char> data) {
    if (state_->functions->update(&state_->context, data.data(), data.size()) != 1) {
        return unexpected(Sha2Failure::hashing);
    }
    return {};
}

Expected<void, Sha2Failure> Sha2::finish(std::span<unsigned char> digest) {
    if (digest.size() != state_->functions->digest_length ||
        state_->functions->final(digest.data(), &state_->context) != 1) {
        return unexpected(Sha2Failure::finalization);
    }
    return {};
}

}  // namespace filedigest::platform::crypto
