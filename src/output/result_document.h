// The result file's text: one line of compact JSON naming each digest by its display name.
#pragma once

#include <string>
#include <vector>

#include "hashing/hash_pass.h"

namespace filedigest::output {

enum class HexCase { Lower = 0, Upper = 1 };

// digests: never empty. The text ends with one line feed.
std::string build_result_document(const std::vector<hashing::AlgorithmDigest>& digests,
                                  HexCase hex_case);

// The value of the document's "data" member alone, as compact JSON text: what a manifest entry
// holds for the same digests.
std::string build_result_data(const std::vector<hashing::AlgorithmDigest>& digests,
                              HexCase hex_case);

// The sixteen digits of hex_case.
const char (&hex_alphabet(HexCase hex_case))[17];

std::string to_hex(const char (&alphabet)[17], const std::vector<std::uint8_t>& bytes);

}  // namespace filedigest::output
