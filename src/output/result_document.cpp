#include "output/result_document.h"

namespace filedigest::output {
namespace {

constexpr char lower_digits[17] = "0123456789abcdef";
constexpr char upper_digits[17] = "0123456789ABCDEF";

}  // namespace

const char (&hex_alphabet(HexCase hex_case))[17] {
    return hex_case == HexCase::Upper ? upper_digits : lower_digits;
}

std::string to_hex(const char (&alphabet)[17], const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        text += alphabet[byte >> 4];
        text += alphabet[byte & 15];
    }
    return text;
}

namespace {

// The display names need no escape in JSON, nor do hex digits: the text is written as
// nlohmann::json's compact form would give it, without building the document first, for a manifest
// holds one data member on every one of its many lines.
void append_digest(std::string& text, const hashing::AlgorithmDigest& digest,
                   const char (&alphabet)[17]) {
    text += "{\"";
    text += hashing::algorithm_display_name(digest.algorithm);
    text += "\":\"";
    text += to_hex(alphabet, digest.digest);
    text += "\"}";
}

}  // namespace

std::string build_result_data(const std::vector<hashing::AlgorithmDigest>& digests,
                              HexCase hex_case) {
    const auto& alphabet = hex_alphabet(hex_case);
    std::string text;
    if (digests.size() == 1) {
        append_digest(text, digests.front(), alphabet);
        return text;
    }
    text = "{\"Hashes\":{\"value\":[";
    for (std::size_t i = 0; i < digests.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        append_digest(text, digests[i], alphabet);
    }
    return text + "]}}";
}

std::string build_result_document(const std::vector<hashing::AlgorithmDigest>& digests,
                                  HexCase hex_case) {
    return "{\"result_schema\":1,\"data\":" + build_result_data(digests, hex_case) + "}\n";
}

}  // namespace filedigest::output
