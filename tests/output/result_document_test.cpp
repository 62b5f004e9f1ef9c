/*
 * Tests build_result_document against exact expected text. One digest gives
 * {"result_schema":1,"data":{name:hex}}. Two or more give a "Hashes" object whose "value" array
 * holds one single-member object per digest, in the order passed. Each document is compact and
 * ends with one line feed. Expected digests come from the known-answer table for the input "abc",
 * and to_hex is checked for nibble order and alphabet.
 */
#include "output/result_document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../support/known_answers.h"

namespace filedigest::output {
namespace {

using hashing::AlgorithmDigest;
using hashing::HashAlgorithm;

std::vector<std::uint8_t> bytes_from_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // Reads two hex digits at a time; an odd last digit is dropped, since i + 1 must stay inside
    // the text.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

using test::known_answers;

AlgorithmDigest abc_digest(HashAlgorithm algorithm) {
    // Indexes the table by the algorithm's numeric value, so the table must list the algorithms in
    // that order.
    return {algorithm, bytes_from_hex(known_answers()[static_cast<std::size_t>(algorithm)].abc)};
}

TEST(BuildResultDocument, WorkedExamplesMatchByteForByte) {
    // HexCase changes only the digits: keys keep their display names, as the upper-case xxHash and
    // CRC64 case shows.
    const struct {
        const char* name;
        std::vector<AlgorithmDigest> digests;
        HexCase hex_case;
        std::string expected;
    } cases[] = {
        {"crc32 lower",
         {abc_digest(HashAlgorithm::Crc32)},
         HexCase::Lower,
         "{\"result_schema\":1,\"data\":{\"CRC32\":\"352441c2\"}}\n"},
        {"crc32 upper",
         {abc_digest(HashAlgorithm::Crc32)},
         HexCase::Upper,
         "{\"result_schema\":1,\"data\":{\"CRC32\":\"352441C2\"}}\n"},
        {"crc32 of an empty input",
         {{HashAlgorithm::Crc32, {0, 0, 0, 0}}},
         HexCase::Upper,
         "{\"result_schema\":1,\"data\":{\"CRC32\":\"00000000\"}}\n"},
        {"default sha256",
         {abc_digest(HashAlgorithm::Sha256)},
         HexCase::Lower,
         "{\"result_schema\":1,\"data\":{\"SHA-256\":"
         "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}}\n"},
        {"crc32 and sha256",
         {abc_digest(HashAlgorithm::Sha256), abc_digest(HashAlgorithm::Crc32)},
         HexCase::Lower,
         "{\"result_schema\":1,\"data\":{\"Hashes\":{\"value\":[{\"SHA-256\":"
         "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"},"
         "{\"CRC32\":\"352441c2\"}]}}}\n"},
        {"upper keeps key case",
         {abc_digest(HashAlgorithm::XxHash), abc_digest(HashAlgorithm::Crc64)},
         HexCase::Upper,
         "{\"result_schema\":1,\"data\":{\"Hashes\":{\"value\":[{\"xxHash\":\"44BC2CF5AD770999\"},"
         "{\"CRC64\":\"2CD8094A1A277627\"}]}}}\n"},
        // The elements follow the list as given; ordering it is the pass's job.
        {"elements in the given order",
         {abc_digest(HashAlgorithm::Crc64), abc_digest(HashAlgorithm::Blake3)},
         HexCase::Lower,
         "{\"result_schema\":1,\"data\":{\"Hashes\":{\"value\":[{\"CRC64\":"
         "\"2cd8094a1a277627\"},{\"BLAKE3\":"
         "\"6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85\"}]}}}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_result_document(c.digests, c.hex_case), c.expected);
    }
}

TEST(BuildResultDocument, OneDigestGivesTheFlatFormUnderItsDisplayName) {
    for (const auto& entry : known_answers()) {
        SCOPED_TRACE(entry.display_name);
        // Builds the expected flat form from each entry's display name and its lower-case answer.
        const std::string expected = "{\"result_schema\":1,\"data\":{\"" + entry.display_name +
                                     "\":\"" + entry.abc + "\"}}\n";
        EXPECT_EQ(build_result_document({abc_digest(entry.algorithm)}, HexCase::Lower), expected);
    }
}

// Writes the expected multi-digest document from the table in table order. When upper is set it
// turns only a to f into capitals, since 'a' - 'A' is 32 in ASCII.
std::string all_eight_document(bool upper) {
    std::string text = "{\"result_schema\":1,\"data\":{\"Hashes\":{\"value\":[";
    bool first = true;
    for (const auto& entry : known_answers()) {
        std::string hex = entry.abc;
        if (upper) {
            for (char& unit : hex) {
                if (unit >= 'a' && unit <= 'f') {
                    unit = static_cast<char>(unit - ('a' - 'A'));
                }
            }
        }
        text += first ? "" : ",";
        text += "{\"" + entry.display_name + "\":\"" + hex + "\"}";
        first = false;
    }
    return text + "]}}}\n";
}

TEST(BuildResultDocument, AllEightInIdOrderMakeTheLongestDocument) {
    std::vector<AlgorithmDigest> digests;
    for (const auto& entry : known_answers()) {
        digests.push_back(abc_digest(entry.algorithm));
    }
    for (const bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "upper" : "lower");
        const std::string document =
            build_result_document(digests, upper ? HexCase::Upper : HexCase::Lower);
        EXPECT_EQ(document, all_eight_document(upper));
        // The fixed length pins the whole text. The checks after it require the schema first, no
        // blank, tab or carriage return, and a line feed only as the last byte.
        EXPECT_EQ(document.size(), 622u);
        EXPECT_EQ(document.rfind("{\"result_schema\":1,", 0), 0u);
        EXPECT_EQ(document.find_first_of(" \t\r"), std::string::npos);
        EXPECT_EQ(document.find('\n'), document.size() - 1);
    }
}

TEST(ToHex, WritesHighNibbleFirstFromTheGivenAlphabet) {
    const char lower[17] = "0123456789abcdef";
    const char upper[17] = "0123456789ABCDEF";
    const char marked[17] = "ghijklmnopqrstuv";
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xf0, 0xff, 0x5a, 0xa5, 0x19};
    EXPECT_EQ(to_hex(lower, bytes), "000ff0ff5aa519");
    EXPECT_EQ(to_hex(upper, bytes), "000FF0FF5AA519");
    // The marked alphabet proves the digits come from the given table: 0x19 has high nibble 1 and
    // low nibble 9, which pick 'h' and 'p', its second and tenth characters.
    EXPECT_EQ(to_hex(marked, bytes), "gggvvgvvlqqlhp");
    // No bytes give empty text.
    EXPECT_EQ(to_hex(lower, {}), "");
}

}  // namespace
}  // namespace filedigest::output
