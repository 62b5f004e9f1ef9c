#include "hashing/catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace filedigest::hashing {
namespace {

struct CatalogueRow {
    const char* option_name;
    const char* display_name;
    std::int32_t id;
};

// The fixed catalogue: command-line name, document name and id of every algorithm.
constexpr CatalogueRow catalogue[] = {
    {"sha256", "SHA-256", 0}, {"crc32", "CRC32", 1},    {"blake3", "BLAKE3", 2},
    {"sha512", "SHA-512", 3}, {"xxhash", "xxHash", 4},  {"sha3-256", "SHA-3-256", 5},
    {"crc64", "CRC64", 6},    {"sha384", "SHA-384", 7},
};

HashAlgorithm algorithm_from_int(std::int32_t value) {
    return static_cast<HashAlgorithm>(value);
}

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

TEST(AlgorithmCatalogue, EveryOptionNameInAnyAsciiCaseGivesItsId) {
    for (const auto& row : catalogue) {
        SCOPED_TRACE(row.option_name);
        for (const std::string& token : {std::string(row.option_name), upper_ascii(row.option_name),
                                         first_letter_upper(row.option_name)}) {
            SCOPED_TRACE(token);
            EXPECT_EQ(lookup_algorithm_name(token), algorithm_from_int(row.id));
        }
    }
}

TEST(AlgorithmCatalogue, EveryIdHasItsDisplayName) {
    for (const auto& row : catalogue) {
        SCOPED_TRACE(row.option_name);
        EXPECT_EQ(algorithm_display_name(algorithm_from_int(row.id)), row.display_name);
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

TEST(AsciiLower, LowersOnlyAsciiCapitals) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"ABCXYZ", "abcxyz"},
        {"MiXeD-256_x", "mixed-256_x"},
        {"@[`{", "@[`{"},  // the neighbours of the letter ranges stay
        {"already lower 123", "already lower 123"},
        {"\xC3\x84Z", "\xC3\x84z"},  // UTF-8 capital A-umlaut kept
        {"\xEF\xBC\xB3\xEF\xBC\xA8\xEF\xBC\xA1",
         "\xEF\xBC\xB3\xEF\xBC\xA8\xEF\xBC\xA1"},  // full-width SHA
        {"\xC0\xC1\xDA\xDE", "\xC0\xC1\xDA\xDE"},  // Latin-1 capitals are not ASCII
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(ascii_lower(c.input), c.expected);
    }
}

TEST(AlgorithmDisplayName, ValuesOutsideTheCatalogueAreUnknown) {
    for (const std::int32_t value : {8, 255, 1000, -1, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(algorithm_display_name(algorithm_from_int(value)), "unknown");
    }
}

TEST(CanonicalAlgorithmOrder, IsAllEightIdsAscendingInOneLastingList) {
    const auto& order = canonical_algorithm_order();
    ASSERT_EQ(order.size(), 8u);
    for (std::int32_t id = 0; id < 8; ++id) {
        EXPECT_EQ(order[static_cast<std::size_t>(id)], algorithm_from_int(id));
    }
    EXPECT_EQ(&canonical_algorithm_order(), &order);
}

}  // namespace
}  // namespace filedigest::hashing
