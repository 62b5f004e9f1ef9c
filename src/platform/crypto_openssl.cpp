// The SHA-2 provider on OpenSSL's libcrypto, through its direct digest functions. They keep their
// whole state in a plain structure, which lives in the caller's hash object as the provider
// contract wants, and they need no library set-up: no configuration file or provider is loaded, so
// a run that asks for SHA-256 starts nearly as fast as one that does not. OpenSSL 3 marks these
// functions deprecated in favour of EVP, whose start-up costs several times a small file's whole
// run; should they go, only this file changes.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/crypto.h"

namespace filedigest::platform::crypto {

struct Provider {
    std::string_view identifier;
    std::uint32_t digest_length;
    int (*init)(void* context);
    int (*update)(void* context, const void* data, std::size_t count);
    int (*final)(unsigned char* digest, void* context);
};

namespace {

// NTSTATUS-shaped failure values; callers only ever compare with success.
constexpr Status status_unsuccessful = static_cast<Status>(0xC0000001u);
constexpr Status status_invalid_parameter = static_cast<Status>(0xC000000Du);
constexpr Status status_not_found = static_cast<Status>(0xC0000225u);
constexpr Status status_buffer_too_small = static_cast<Status>(0xC0000023u);

template <typename Context, int (*Init)(Context*),
          int (*Update)(Context*, const void*, std::size_t), int (*Final)(unsigned char*, Context*)>
Provider make_provider(std::string_view identifier, std::uint32_t digest_length) {
    return Provider{
        identifier,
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

Provider providers[] = {
    make_provider<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>("SHA256",
                                                                        SHA256_DIGEST_LENGTH),
    make_provider<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>("SHA384",
                                                                        SHA384_DIGEST_LENGTH),
    make_provider<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>("SHA512",
                                                                        SHA512_DIGEST_LENGTH),
};

// What a hash object holds: its provider, then the digest state.
struct HashObject {
    const Provider* provider;
    union {
        SHA256_CTX sha256;
        SHA512_CTX sha512;
    } context;
};

static_assert(alignof(HashObject) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
              "the caller's hash object memory comes from the default allocator");

HashObject* object_of(HashHandle hash) {
    return reinterpret_cast<HashObject*>(hash);
}

}  // namespace

Status open_algorithm_provider(ProviderHandle& provider, const std::string& identifier) {
    for (Provider& candidate : providers) {
        if (candidate.identifier == identifier) {
            provider = &candidate;
            return status_success;
        }
    }
    return status_not_found;
}

Status get_object_length(ProviderHandle provider, std::uint32_t& object_length,
                         std::uint32_t& bytes_written) {
    if (provider == nullptr) {
        return status_invalid_parameter;
    }
    object_length = sizeof(HashObject);
    bytes_written = sizeof object_length;
    return status_success;
}

Status create_hash(ProviderHandle provider, HashHandle& hash, unsigned char* object,
                   std::uint32_t object_length) {
    if (provider == nullptr || object == nullptr) {
        return status_invalid_parameter;
    }
    if (object_length < sizeof(HashObject)) {
        return status_buffer_too_small;
    }
    HashObject* created = std::construct_at(reinterpret_cast<HashObject*>(object));
    created->provider = provider;
    if (provider->init(&created->context) != 1) {
        return status_unsuccessful;
    }
    hash = reinterpret_cast<HashHandle>(created);
    return status_success;
}

Status hash_data(HashHandle hash, const unsigned char* data, std::uint32_t count) {
    if (hash == nullptr) {
        return status_invalid_parameter;
    }
    HashObject* object = object_of(hash);
    return object->provider->update(&object->context, data, count) == 1 ? status_success
                                                                        : status_unsuccessful;
}

Status finish_hash(HashHandle hash, unsigned char* digest, std::uint32_t length) {
    if (hash == nullptr) {
        return status_invalid_parameter;
    }
    HashObject* object = object_of(hash);
    if (length != object->provider->digest_length) {
        return status_invalid_parameter;
    }
    return object->provider->final(digest, &object->context) == 1 ? status_success
                                                                  : status_unsuccessful;
}

Status destroy_hash(HashHandle hash) {
    return hash == nullptr ? status_invalid_parameter : status_success;
}

Status close_algorithm_provider(ProviderHandle provider) {
    return provider == nullptr ? status_invalid_parameter : status_success;
}

}  // namespace filedigest::platform::crypto
