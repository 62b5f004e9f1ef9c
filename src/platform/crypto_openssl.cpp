#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <string_view>

namespace filedigest::platform::crypto {
namespace {

// NTSTATUS-shaped failure values; callers only ever compare with success.
constexpr Status status_unsuccessful = static_cast<Status>(0xC0000001u);
constexpr Status status_invalid_parameter = static_cast<Status>(0xC000000Du);
constexpr Status status_not_found = static_cast<Status>(0xC0000225u);
constexpr Status status_buffer_too_small = static_cast<Status>(0xC0000023u);

struct KnownAlgorithm {
    std::string_view identifier;
    const char* library_name;
};

constexpr KnownAlgorithm known_algorithms[] = {
    {"SHA256", "SHA2-256"},
    {"SHA384", "SHA2-384"},
    {"SHA512", "SHA2-512"},
};

const char* library_name_of(const std::string& identifier) {
    for (const auto& algorithm : known_algorithms) {
        if (algorithm.identifier == identifier) {
            return algorithm.library_name;
        }
    }
    return nullptr;
}

// The tool has no configuration, so neither may the library: no configuration file is read, and
// the library is set up only when a SHA-2 digest is actually asked for.
bool initialise_library() {
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}

// A hash object is the caller's memory holding the library's digest context.
EVP_MD_CTX* context_of(HashHandle hash) {
    EVP_MD_CTX* context = nullptr;
    std::memcpy(&context, hash, sizeof context);
    return context;
}

EVP_MD* digest_of(ProviderHandle provider) {
    return reinterpret_cast<EVP_MD*>(provider);
}

}  // namespace

Status open_algorithm_provider(ProviderHandle& provider, const std::string& identifier) {
    const char* name = library_name_of(identifier);
    if (name == nullptr) {
        return status_not_found;
    }
    if (!initialise_library()) {
        return status_unsuccessful;
    }
    EVP_MD* digest = EVP_MD_fetch(nullptr, name, nullptr);
    if (digest == nullptr) {
        return status_not_found;
    }
    provider = reinterpret_cast<ProviderHandle>(digest);
    return status_success;
}

Status get_object_length(ProviderHandle provider, std::uint32_t& object_length,
                         std::uint32_t& bytes_written) {
    if (provider == nullptr) {
        return status_invalid_parameter;
    }
    object_length = sizeof(EVP_MD_CTX*);
    bytes_written = sizeof object_length;
    return status_success;
}

Status create_hash(ProviderHandle provider, HashHandle& hash, unsigned char* object,
                   std::uint32_t object_length) {
    if (provider == nullptr || object == nullptr) {
        return status_invalid_parameter;
    }
    if (object_length < sizeof(EVP_MD_CTX*)) {
        return status_buffer_too_small;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) {
        return status_unsuccessful;
    }
    if (EVP_DigestInit_ex2(context, digest_of(provider), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return status_unsuccessful;
    }
    std::memcpy(object, &context, sizeof context);
    hash = reinterpret_cast<HashHandle>(object);
    return status_success;
}

Status hash_data(HashHandle hash, const unsigned char* data, std::uint32_t count) {
    if (hash == nullptr) {
        return status_invalid_parameter;
    }
    return EVP_DigestUpdate(context_of(hash), data, count) == 1 ? status_success
                                                                : status_unsuccessful;
}

Status finish_hash(HashHandle hash, unsigned char* digest, std::uint32_t length) {
    if (hash == nullptr) {
        return status_invalid_parameter;
    }
    EVP_MD_CTX* context = context_of(hash);
    if (static_cast<int>(length) != EVP_MD_CTX_get_size(context)) {
        return status_invalid_parameter;
    }
    unsigned int written = 0;
    return EVP_DigestFinal_ex(context, digest, &written) == 1 && written == length
               ? status_success
               : status_unsuccessful;
}

Status destroy_hash(HashHandle hash) {
    if (hash == nullptr) {
        return status_invalid_parameter;
    }
    EVP_MD_CTX_free(context_of(hash));
    return status_success;
}

Status close_algorithm_provider(ProviderHandle provider) {
    if (provider == nullptr) {
        return status_invalid_parameter;
    }
    EVP_MD_free(digest_of(provider));
    return status_success;
}

}  // namespace filedigest::platform::crypto
