// SHA-256, SHA-384 and SHA-512 from the system's cryptography provider: OpenSSL's libcrypto on
// POSIX (crypto_openssl.cpp), the CNG primitives on Windows (crypto_bcrypt.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "platform/result.h"

namespace filedigest::platform::crypto {

enum class Sha2Kind { sha256, sha384, sha512 };

// The step the provider refused; each has its own message above this layer.
enum class Sha2Failure { set_up, hashing, finalization };

// One digest in progress, holding whatever the provider needs until it is dropped.
class Sha2 {
  public:
    static Expected<Sha2, Sha2Failure> create(Sha2Kind kind);

    Sha2(Sha2&& other) noexcept;
    Sha2& operator=(Sha2&& other) noexcept;
    ~Sha2();

    // Appends data, of any length, to the message.
    Expected<void, Sha2Failure> update(std::span<const unsigned char> data);

    // Writes the digest of everything appended; digest must be exactly the kind's digest size.
    // The digest takes no data afterwards.
    Expected<void, Sha2Failure> finish(std::span<unsigned char> digest);

  private:
    struct State;
    explicit Sha2(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace filedigest::platform::crypto
