/*
 * Tests parse_result_document, which accepts only a result document in filedigest's exact compact
 * form, and compare_digests, which checks computed digests against a parsed record. Texts are
 * built by hand with member, flat and hashes. Accepted cases show the parser taking digests in
 * either hex case, and refused ones show part of the message saying what is wrong with the text.
 * The parsed record keeps the algorithms in document order, each hex as written and one hex case
 * for the whole document. compare_digests reports its differences in that case.
 */
#include "output/result_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../support/known_answers.h"

namespace filedigest::output {
namespace {

using hashing::AlgorithmDigest;
using hashing::HashAlgorithm;
using test::known_answers;

// Looks up the known answer for "abc" by the algorithm's numeric value.
const std::string& abc(HashAlgorithm algorithm) {
    return known_answers()[static_cast<std::size_t>(algorithm)].abc;
}

// Capitalises only the digits a to f, leaving every other byte as it is.
std::string upper(std::string hex) {
    for (char& digit : hex) {
        if (digit >= 'a' && digit <= 'f') {
            digit = static_cast<char>(digit - 'a' + 'A');
        }
    }
    return hex;
}

// The texts below are written out by hand, as filedigest's documents look, not made by its code.
std::string member(const std::string& key, const std::string& value) {
    // One JSON member with a string value and no blanks, as "key":"value".
    return "\"" + key + "\":\"" + value + "\"";
}

std::string flat(const std::string& key, const std::string& value) {
    // A single-digest document in its flat form, closed by one line feed.
    return "{\"result_schema\":1,\"data\":{" + member(key, value) + "}}\n";
}

std::string hashes(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string elements;
    for (const auto& [key, value] : members) {
        // Puts a comma only before elements after the first; each element is an object of one
        // member.
        elements += (elements.empty() ? "{" : ",{") + member(key, value) + "}";
    }
    return "{\"result_schema\":1,\"data\":{\"Hashes\":{\"value\":[" + elements + "]}}}\n";
}

const std::string sha256_abc = abc(HashAlgorithm::Sha256);
const std::string crc32_abc = abc(HashAlgorithm::Crc32);

TEST(ParseResultDocument, AcceptsWhatFiledigestWrites) {
    std::vector<std::pair<std::string, std::string>> all;
    std::vector<HashAlgorithm> all_ids;
    // Lists every table entry in table order, an order the parser accepts.
    for (const auto& answer : known_answers()) {
        all.emplace_back(answer.display_name, answer.abc);
        all_ids.push_back(answer.algorithm);
    }
    const struct {
        const char* name;
        std::string text;
        std::vector<HashAlgorithm> algorithms;
        HexCase hex_case;
    } cases[] = {
        {"flat, lower", flat("SHA-256", sha256_abc), {HashAlgorithm::Sha256}, HexCase::Lower},
        {"flat, upper", flat("CRC32", upper(crc32_abc)), {HashAlgorithm::Crc32}, HexCase::Upper},
        {"flat, digits only", flat("CRC32", "00000000"), {HashAlgorithm::Crc32}, HexCase::Lower},
        {"two, lower",
         hashes({{"SHA-256", sha256_abc}, {"CRC32", crc32_abc}}),
         {HashAlgorithm::Sha256, HashAlgorithm::Crc32},
         HexCase::Lower},
        {"two, upper, the first all digits",
         hashes({{"CRC32", "00000000"}, {"SHA-384", upper(abc(HashAlgorithm::Sha384))}}),
         {HashAlgorithm::Crc32, HashAlgorithm::Sha384},
         HexCase::Upper},
        {"all eight", hashes(all), all_ids, HexCase::Lower},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_result_document(c.text);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(recorded_algorithms(*parsed), c.algorithms);
        // A document of digits only, such as "00000000", counts as lower case, while digit-only
        // digests beside capitals take upper case.
        EXPECT_EQ(parsed->hex_case, c.hex_case);
        // The last digest's hex must match the text as written: rfind finds the colon before the
        // last value, and + 2 steps over it and the opening quote.
        EXPECT_EQ(parsed->digests.back().hex,
                  c.text.substr(c.text.rfind(':') + 2, parsed->digests.back().hex.size()));
    }
}

TEST(ParseResultDocument, RefusesAnythingFiledigestWouldNotWrite) {
    // good is 106 bytes, with its line feed at byte 106. The byte positions in the messages count
    // from 1, so anything after the line feed is at byte 107.
    const std::string good = flat("SHA-256", sha256_abc);
    // two loses its last four bytes, "}}}\n", and gets a line feed back, so a cut after several
    // digests is still refused as not JSON.
    const std::string two = hashes({{"SHA-256", sha256_abc}, {"CRC32", crc32_abc}});
    // good plus 1200 blanks is 1306 bytes, past the 1244 bytes that are examined.
    const struct {
        const char* name;
        // In "a blank inside" the blank follows the 17 bytes {"result_schema": so it is byte 18.
        // In "escaped key" the 28 bytes up to the key's opening quote match, and the backslash at
        // byte 29 stands where the compact text has S.
        std::string text;
        std::string reason;  // a part of the failure's message
    } cases[] = {
        {"empty", "", "empty"},
        {"truncated", good.substr(0, good.size() / 2), "not JSON"},
        {"foreign JSON", "{\"sha256\":\"" + sha256_abc + "\"}\n", "unexpected key \"sha256\""},
        {"an array", "[1]\n", "not an object"},
        {"missing result_schema", "{\"data\":{" + member("SHA-256", sha256_abc) + "}}\n",
         "no key \"result_schema\""},
        {"missing data", "{\"result_schema\":1}\n", "no key \"data\""},
        {"extra key",
         "{\"result_schema\":1,\"data\":{" + member("SHA-256", sha256_abc) + "},\"x\":0}\n",
         "unexpected key \"x\""},
        {"keys swapped", "{\"data\":{" + member("SHA-256", sha256_abc) + "},\"result_schema\":1}\n",
         "out of order"},
        {"schema 2", "{\"result_schema\":2,\"data\":{" + member("SHA-256", sha256_abc) + "}}\n",
         "\"result_schema\" is not 1"},
        {"schema as text",
         "{\"result_schema\":\"1\",\"data\":{" + member("SHA-256", sha256_abc) + "}}\n",
         "\"result_schema\" is not 1"},
        {"schema 1.0", "{\"result_schema\":1.0,\"data\":{" + member("SHA-256", sha256_abc) + "}}\n",
         "\"result_schema\" is not 1"},
        {"two flat members",
         "{\"result_schema\":1,\"data\":{" + member("SHA-256", sha256_abc) + "," +
             member("CRC32", crc32_abc) + "}}\n",
         "one member"},
        {"display name in lower case", flat("sha-256", sha256_abc), "not an algorithm's name"},
        {"option name as key", flat("sha256", sha256_abc), "not an algorithm's name"},
        {"one digit short", flat("SHA-256", sha256_abc.substr(1)), "63 hex digits, not 64"},
        {"one digit more", flat("CRC32", crc32_abc + "0"), "9 hex digits, not 8"},
        {"not hex", flat("CRC32", "352441g2"), "not hexadecimal"},
        {"0x prefix", flat("CRC32", "0x352441c2"), "not hexadecimal"},
        {"mixed case in one digest", flat("SHA-256", "b" + upper(sha256_abc).substr(1)), "mixed"},
        {"mixed case across digests",
         hashes({{"SHA-256", sha256_abc}, {"CRC32", upper(crc32_abc)}}), "mixed"},
        {"an algorithm twice", hashes({{"CRC32", crc32_abc}, {"CRC32", "00000000"}}),
         "\"CRC32\" appears more than once"},
        {"an algorithm twice, apart",
         hashes({{"SHA-256", sha256_abc}, {"CRC32", crc32_abc}, {"SHA-256", sha256_abc}}),
         "\"SHA-256\" appears more than once"},
        {"out of order", hashes({{"CRC32", crc32_abc}, {"SHA-256", sha256_abc}}),
         "\"SHA-256\" comes after \"CRC32\""},
        {"Hashes with one digest", hashes({{"SHA-256", sha256_abc}}), "two or more"},
        {"Hashes beside a digest",
         "{\"result_schema\":1,\"data\":{\"Hashes\":{\"value\":[]}," + member("CRC32", crc32_abc) +
             "}}\n",
         "one member"},
        {"value not an array", "{\"result_schema\":1,\"data\":{\"Hashes\":{\"value\":{}}}}\n",
         "two or more"},
        {"element of two members",
         "{\"result_schema\":1,\"data\":{\"Hashes\":{\"value\":[{" + member("SHA-256", sha256_abc) +
             "," + member("CRC32", crc32_abc) + "},{" + member("CRC32", crc32_abc) + "}]}}}\n",
         "one member"},
        {"digest a number", "{\"result_schema\":1,\"data\":{\"CRC32\":352441}}\n", "not a string"},
        {"no line feed", good.substr(0, good.size() - 1), "does not end with its one line feed"},
        {"two line feeds", good + "\n", "a second line feed at byte 107"},
        {"CR LF", good.substr(0, good.size() - 1) + "\r\n", "a carriage return at byte 106"},
        {"a trailing blank", good + " ", "text after the document at byte 107"},
        {"a blank before the line feed", good.substr(0, good.size() - 1) + " \n",
         "a blank at byte 106"},
        {"trailing bytes after the line feed", good + "x", "text after the document at byte 107"},
        {"a second document", good + good, "text after the document at byte 107"},
        {"text instead of the line feed", good.substr(0, good.size() - 1) + "x\n",
         "text after the document at byte 106"},
        {"a blank inside",
         "{\"result_schema\": 1,\"data\":{" + member("SHA-256", sha256_abc) + "}}\n",
         "a blank at byte 18"},
        {"a tab inside", "{\t" + good.substr(1), "a tab at byte 2"},
        {"pretty-printed", "{\n" + good.substr(1), "a line feed at byte 2"},
        {"escaped key",
         "{\"result_schema\":1,\"data\":{\"\\u0053HA-256\":\"" + sha256_abc + "\"}}\n",
         "byte 29 differs from the compact text"},
        {"repeated key",
         "{\"result_schema\":1,\"data\":{" + member("CRC32", "00000000") + "," +
             member("CRC32", crc32_abc) + "}}\n",
         "differs"},
        {"byte order mark", "\xEF\xBB\xBF" + good, "a byte order mark at byte 1"},
        {"longer than is examined", good + std::string(1200, ' '), "longer than 1244 bytes"},
        {"a key with control bytes",
         "{\"result_schema\":1,\"data\":{\"\\u001b]0;x\\u0007\\n\":\"00\"}}\n",
         "\"\\x1B]0;x\\x07\\n\" is not an algorithm's name"},
        {"a key with a NUL", "{\"result_schema\":1,\"data\":{\"a\\u0000b\":\"00\"}}\n",
         "\"a\\x00b\" is not an algorithm's name"},
        {"truncated, two digests", two.substr(0, two.size() - 4) + "\n", "not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_result_document(c.text);
        ASSERT_FALSE(parsed);
        // Each message must contain its reason and no byte below 0x20 or equal to 0x7F, so control
        // bytes in a key appear escaped, as \x1B and \x00 in the last cases.
        EXPECT_NE(parsed.error().message.find(c.reason), std::string::npos)
            << parsed.error().message;
        const std::string& message = parsed.error().message;
        EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](unsigned char byte) {
            return byte < 0x20 || byte == 0x7F;
        })) << message;
    }
}

// The same hex-to-bytes helper as in the document test: two digits per byte, an odd last digit
// dropped.
std::vector<std::uint8_t> bytes_from_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(CompareDigests, NamesEachDifferingDigestInTheDocumentsCase) {
    // The recorded document is in upper case, so every reported hex, recorded and computed, comes
    // out in capitals.
    const auto recorded =
        parse_result_document(hashes({{"SHA-256", upper(sha256_abc)},
                                      {"CRC32", upper(crc32_abc)},
                                      {"SHA-384", upper(abc(HashAlgorithm::Sha384))}}));
    ASSERT_TRUE(recorded) << recorded.error().message;
    const std::vector<AlgorithmDigest> same = {
        {HashAlgorithm::Sha256, bytes_from_hex(sha256_abc)},
        {HashAlgorithm::Crc32, bytes_from_hex(crc32_abc)},
        {HashAlgorithm::Sha384, bytes_from_hex(abc(HashAlgorithm::Sha384))}};
    // Equal digests give no mismatches.
    EXPECT_TRUE(compare_digests(*recorded, same).empty());

    std::vector<AlgorithmDigest> changed = same;
    // The SHA-256 answer for "abc" ends in byte 0xAD, and 0xAD ^ 0x0F is 0xA2, so only the last
    // hex digit changes, from D to 2.
    changed[0].digest.back() ^= 0x0F;
    // The SHA-384 digest is replaced with table entry 7's answer for empty input; CRC32 stays
    // equal and is left out of the result.
    changed[2].digest = bytes_from_hex(known_answers()[7].empty);
    const std::vector<DigestMismatch> mismatches = compare_digests(*recorded, changed);
    // Mismatches follow the document's order and name each algorithm by its display name.
    ASSERT_EQ(mismatches.size(), 2u);
    EXPECT_EQ(mismatches[0].display_name, "SHA-256");
    EXPECT_EQ(mismatches[0].recorded, upper(sha256_abc));
    EXPECT_EQ(mismatches[0].computed, upper(sha256_abc.substr(0, 63)) + "2");
    EXPECT_EQ(mismatches[1].display_name, "SHA-384");
    EXPECT_EQ(mismatches[1].computed, upper(known_answers()[7].empty));
}

}  // namespace
}  // namespace filedigest::output
