// What the readers' fuzzers write with their own code rather than the project's, so that an
// oracle never borrows the code it judges: the text of a refusal as it is shown, and digests in
// hex as the documents hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "../support/known_answers.h"
#include "hashing/catalogue.h"
#include "output/result_document.h"

namespace filedigest::test {

// The text with every byte outside printable ASCII, and the backslash, as "\xHH".
inline std::string printable(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            shown += escaped;
        }
    }
    return shown;
}

// The hex length of an algorithm's digest: that of its digest of no bytes.
inline std::size_t hex_length(hashing::HashAlgorithm algorithm) {
    return known_answers()[static_cast<std::size_t>(algorithm)].empty.size();
}

inline std::string hex_of(const std::vector<std::uint8_t>& bytes, output::HexCase hex_case) {
    const char* digits =
        hex_case == output::HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

}  // namespace filedigest::test
