#include "platform/crypto.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Needs the types of windows.h, so it comes after it.
#include <bcrypt.h>

#include <string_view>

namespace filedigest::platform::crypto {
namespace {

// STATUS_NOT_FOUND, for an identifier outside the three; ntstatus.h cannot be included beside
// windows.h without redefinitions.
constexpr Status status_not_found = static_cast<Status>(0xC0000225u);

struct KnownAlgorithm {
    std::string_view identifier;
    const wchar_t* algorithm;
};

constexpr KnownAlgorithm known_algorithms[] = {
    {"SHA256", BCRYPT_SHA256_ALGORITHM},
    {"SHA384", BCRYPT_SHA384_ALGORITHM},
    {"SHA512", BCRYPT_SHA512_ALGORITHM},
};

const wchar_t* algorithm_of(const std::string& identifier) {
    for (const auto& known : known_algorithms) {
        if (known.identifier == identifier) {
            return known.algorithm;
        }
    }
    return nullptr;
}

BCRYPT_ALG_HANDLE algorithm_handle(ProviderHandle provider) {
    return static_cast<BCRYPT_ALG_HANDLE>(provider);
}

BCRYPT_HASH_HANDLE hash_handle(HashHandle hash) {
    return static_cast<BCRYPT_HASH_HANDLE>(hash);
}

}  // namespace

// The handles are copied back whatever the status, as if the caller's own variable had been
// passed: a handle that the system filled in is then released by its owner like any other.
Status open_algorithm_provider(ProviderHandle& provider, const std::string& identifier) {
    const wchar_t* algorithm = algorithm_of(identifier);
    if (algorithm == nullptr) {
        return status_not_found;
    }
    BCRYPT_ALG_HANDLE handle = algorithm_handle(provider);
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0);
    provider = static_cast<ProviderHandle>(handle);
    return status;
}

Status get_object_length(ProviderHandle provider, std::uint32_t& object_length,
                         std::uint32_t& bytes_written) {
    DWORD length = object_length;
    ULONG written = bytes_written;
    const NTSTATUS status =
        BCryptGetProperty(algorithm_handle(provider), BCRYPT_OBJECT_LENGTH,
                          reinterpret_cast<PUCHAR>(&length), sizeof length, &written, 0);
    object_length = length;
    bytes_written = written;
    return status;
}

Status create_hash(ProviderHandle provider, HashHandle& hash, unsigned char* object,
                   std::uint32_t object_length) {
    BCRYPT_HASH_HANDLE handle = hash_handle(hash);
    const NTSTATUS status =
        BCryptCreateHash(algorithm_handle(provider), &handle, object, object_length, nullptr, 0, 0);
    hash = static_cast<HashHandle>(handle);
    return status;
}

// The interface takes the input through a non-const pointer but only reads it.
Status hash_data(HashHandle hash, const unsigned char* data, std::uint32_t count) {
    return BCryptHashData(hash_handle(hash), const_cast<PUCHAR>(data), count, 0);
}

Status finish_hash(HashHandle hash, unsigned char* digest, std::uint32_t length) {
    return BCryptFinishHash(hash_handle(hash), digest, length, 0);
}

Status destroy_hash(HashHandle hash) {
    return BCryptDestroyHash(hash_handle(hash));
}

Status close_algorithm_provider(ProviderHandle provider) {
    return BCryptCloseAlgorithmProvider(algorithm_handle(provider), 0);
}

}  // namespace filedigest::platform::crypto
