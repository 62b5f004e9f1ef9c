#include "hashing/catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "../support/known_answers.h"

namespace filedigest::hashing {
namespace {

using test::known_answers;

std::string upper_ascii(std::string text) {
    for (char& unit : text) {
        if (unit >= 'a' && unit <= 'z') {
            unit = static_cast<char>(unit - ('a' - 'A'));
        }
    }
    return text;
}

std::string first_letter_upper(std::string text) {
    text[0] = static_cast<char>(text[0] - ('a' - 'A'));
    return text;
}

// Row by row in the canonical order: names, and a digest size that the published digests have.
TEST(AlgorithmTable, HoldsTheKnownAlgorithmsInCanonicalOrder) {
    ASSERT_EQ(algorithm_table.size(), known_answers().size());
    for (std::size_t i = 0; i < algorithm_table.size(); ++i) {
        const auto& answer = known_answers()[i];
        SCOPED_TRACE(answer.option_name);
        EXPECT_EQ(algorithm_table[i].id, answer.algorithm);
        EXPECT_EQ(algorithm_table[i].option_name, answer.option_name);
        EXPECT_EQ(algorithm_table[i].display_name, answer.display_name);
        EXPECT_EQ(algorithm_table[i].digest_size * 2, answer.abc.size());
        EXPECT_EQ(algorithm_display_name(answer.algorithm), answer.display_name);
    }
}

TEST(AlgorithmCatalogue, EveryOptionNameInAnyAsciiCaseGivesItsId) {
    for (const auto& answer : known_answers()) {
        SCOPED_TRACE(answer.option_name);
        for (const std::string& token : {answer.option_name, upper_ascii(answer.option_name),
                                         first_letter_upper(answer.option_name)}) {
            SCOPED_TRACE(token);
            EXPECT_EQ(lookup_algorithm_name(token), answer.algorithm);
        }
    }
}

TEST(AlgorithmCatalogue, MixedCaseSpellingsResolve) {
    const struct {
        const char* token;
        HashAlgorithm expected;
    } cases[] = {
        {"SHA256", HashAlgorithm::Sha256},     {"Sha256", HashAlgorithm::Sha256},
        {"SHA3-256", HashAlgorithm::Sha3_256}, {"XXHASH", HashAlgorithm::XxHash},
        {"xxHash", HashAlgorithm::XxHash},     {"bLaKe3", HashAlgorithm::Blake3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(lookup_algorithm_name(c.token), c.expected);
    }
}

TEST(AlgorithmCatalogue, RejectsEveryOtherToken) {
    const std::string tokens[] = {
        "sha-256",   // display-style hyphen
        "SHA-256",   // display name is not an option name
        "sha3_256",  // underscore instead of hyphen
        "sha3",      // no abbreviations
        "crc",
        "sha25",  // prefix of a name
        "sha2566",
        "",
        " sha256",  // nothing is trimmed here
        "sha256 ",
        "sha256\t",
        std::string("sha256\0", 7),  // embedded null counts
        "all",                       // the caller expands this word itself
        "ALL",
        "\xEF\xBD\x93ha256",  // full-width s
        "\xEF\xBC\xA3\xEF\xBC\xB2\xEF\xBC\xA3"
        "32",  // full-width CRC
    };
    for (const auto& token : tokens) {
        SCOPED_TRACE(testing::PrintToString(token));
        EXPECT_EQ(lookup_algorithm_name(token), std::nullopt);
    }
}

TEST(AlgorithmDisplayName, ValuesOutsideTheCatalogueAreUnknown) {
    for (const std::int32_t value : {8, 255, 1000, -1, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(algorithm_display_name(static_cast<HashAlgorithm>(value)), "unknown");
    }
}

}  // namespace
}  // namespace filedigest::hashing
