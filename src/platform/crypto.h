// The system's cryptography provider, for the SHA-2 family: seven calls, each returning a status
// that is exactly 0 on success. A hash object lives in memory that the caller owns; the provider
// says how much it needs and keeps there whatever it needs. crypto_openssl.cpp implements it with
// OpenSSL's libcrypto, crypto_bcrypt.cpp with the Windows CNG primitives.
#pragma once

#include <cstdint>
#include <string>

namespace filedigest::platform::crypto {

using Status = std::int32_t;
inline constexpr Status status_success = 0;

struct Provider;
struct Hash;
using ProviderHandle = Provider*;
using HashHandle = Hash*;

// Opens the provider of one algorithm: "SHA256", "SHA384" or "SHA512". Any other identifier fails.
Status open_algorithm_provider(ProviderHandle& provider, const std::string& identifier);

// The number of bytes a hash object of the provider's algorithm needs.
Status get_object_length(ProviderHandle provider, std::uint32_t& object_length,
                         std::uint32_t& bytes_written);

// Makes a hash object, ready for data, in object (object_length bytes, owned by the caller, which
// keeps it in place until destroy_hash).
Status create_hash(ProviderHandle provider, HashHandle& hash, unsigned char* object,
                   std::uint32_t object_length);

Status hash_data(HashHandle hash, const unsigned char* data, std::uint32_t count);

// Writes the digest of everything hashed; length must be the algorithm's digest size. The hash
// takes no data afterwards.
Status finish_hash(HashHandle hash, unsigned char* digest, std::uint32_t length);

Status destroy_hash(HashHandle hash);
Status close_algorithm_provider(ProviderHandle provider);

}  // namespace filedigest::platform::crypto
