#include "output/result_document.h"

#include <nlohmann/json.hpp>

namespace filedigest::output {
namespace {

using Json = nlohmann::ordered_json;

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

Json result_data(const std::vector<hashing::AlgorithmDigest>& digests, HexCase hex_case) {
    const auto& alphabet = hex_alphabet(hex_case);
    Json data;
    if (digests.size() == 1) {
        const auto& only = digests.front();
        data[hashing::algorithm_display_name(only.algorithm)] = to_hex(alphabet, only.digest);
        return data;
    }
    Json values = Json::array();
    for (const auto& entry : digests) {
        Json element;
        element[hashing::algorithm_display_name(entry.algorithm)] = to_hex(alphabet, entry.digest);
        values.push_back(std::move(element));
    }
    Json hashes;
    hashes["value"] = std::move(values);
    data["Hashes"] = std::move(hashes);
    return data;
}

}  // namespace

std::string build_result_data(const std::vector<hashing::AlgorithmDigest>& digests,
                              HexCase hex_case) {
    return result_data(digests, hex_case).dump();
}

std::string build_result_document(const std::vector<hashing::AlgorithmDigest>& digests,
                                  HexCase hex_case) {
    Json document;
    document["result_schema"] = 1;
    document["data"] = result_data(digests, hex_case);
    return document.dump() + "\n";
}

}  // namespace filedigest::output
