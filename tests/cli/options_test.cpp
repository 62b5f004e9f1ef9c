#include "cli/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace filedigest::cli {
namespace {

using hashing::HashAlgorithm;
using output::HexCase;
using Arguments = std::vector<std::string>;
using Algorithms = std::vector<HashAlgorithm>;

const Algorithms all_eight = {
    HashAlgorithm::Sha256, HashAlgorithm::Crc32,    HashAlgorithm::Blake3, HashAlgorithm::Sha512,
    HashAlgorithm::XxHash, HashAlgorithm::Sha3_256, HashAlgorithm::Crc64,  HashAlgorithm::Sha384,
};

std::string describe(const Arguments& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        text += '[' + argument + "] ";
    }
    return text;
}

TEST(ParseCommandLine, AcceptsValidPairsInAnyOrder) {
    const struct {
        Arguments arguments;
        std::string input;
        std::string output;
        HexCase hex_case;
        Algorithms algorithms;
    } cases[] = {
        {{"fd", "--input", "in.bin", "--output", "out"},
         "in.bin",
         "out",
         HexCase::Lower,
         {HashAlgorithm::Sha256}},
        {{"fd", "--output", "o", "--case", "upper", "--input", "i"},
         "i",
         "o",
         HexCase::Upper,
         {HashAlgorithm::Sha256}},
        {{"fd", "--case", "lower", "--input", "i", "--output", "o"},
         "i",
         "o",
         HexCase::Lower,
         {HashAlgorithm::Sha256}},
        {{"fd", "--algorithms", "sha256,crc32", "--case", "upper", "--output", "o", "--input", "i"},
         "i",
         "o",
         HexCase::Upper,
         {HashAlgorithm::Sha256, HashAlgorithm::Crc32}},
        {{"fd", "--input", "i", "--output", "o", "--algorithms", "all"},
         "i",
         "o",
         HexCase::Lower,
         all_eight},
        // A value is whatever follows its name, even when it looks like a name.
        {{"fd", "--input", "--output", "--output", "c"},
         "--output",
         "c",
         HexCase::Lower,
         {HashAlgorithm::Sha256}},
        // Paths are taken verbatim: not trimmed, not resolved.
        {{"fd", "--input", " in put ", "--output", "./a/../b.JSON"},
         " in put ",
         "./a/../b.JSON",
         HexCase::Lower,
         {HashAlgorithm::Sha256}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.arguments));
        const std::optional<RunOptions> options = parse_command_line(c.arguments);
        ASSERT_TRUE(options.has_value());
        EXPECT_EQ(options->input_path, c.input);
        EXPECT_EQ(options->output_path, c.output);
        EXPECT_EQ(options->hex_case, c.hex_case);
        EXPECT_EQ(options->algorithms, c.algorithms);
    }
}

TEST(ParseCommandLine, RejectsMalformedCommandLines) {
    const Arguments cases[] = {
        // Too few pairs, or a name without its value.
        {},
        {"fd"},
        {"fd", "--input", "i"},
        {"fd", "--input", "i", "--output"},
        {"fd", "--input", "i", "--output", "o", "--case"},
        // A required option missing.
        {"fd", "--input", "i", "--case", "lower"},
        {"fd", "--output", "o", "--algorithms", "crc32"},
        {"fd", "--case", "lower", "--algorithms", "crc32"},
        // An empty value, whatever the name.
        {"fd", "--input", "", "--output", "o"},
        {"fd", "--input", "i", "--output", ""},
        {"fd", "--input", "i", "--output", "o", "--case", ""},
        {"fd", "--input", "i", "--output", "o", "--algorithms", ""},
        // Names are matched exactly.
        {"fd", "--INPUT", "i", "--output", "o"},
        {"fd", "--Input", "i", "--output", "o"},
        {"fd", "--input", "i", "--Output", "o"},
        {"fd", "-input", "i", "--output", "o"},
        {"fd", "input", "i", "--output", "o"},
        {"fd", "--input=i", "x", "--output", "o"},
        {"fd", "--input", "i", "--output", "o", "--format", "json"},
        {"fd", "--input", "i", "--output", "o", "--Case", "lower"},
        // The two case values are matched exactly.
        {"fd", "--input", "i", "--output", "o", "--case", "Upper"},
        {"fd", "--input", "i", "--output", "o", "--case", "UPPER"},
        {"fd", "--input", "i", "--output", "o", "--case", "lowercase"},
        {"fd", "--input", "i", "--output", "o", "--case", " lower"},
        {"fd", "--input", "i", "--output", "o", "--case", "--input"},
        // Every option at most once, even with the same value.
        {"fd", "--input", "i", "--input", "i", "--output", "o"},
        {"fd", "--input", "i", "--output", "o", "--output", "o"},
        {"fd", "--input", "i", "--output", "o", "--case", "lower", "--case", "lower"},
        {"fd", "--input", "i", "--output", "o", "--algorithms", "crc32", "--algorithms", "crc32"},
        {"fd", "--input", "i", "--output", "o", "--case", "upper", "--algorithms", "crc32",
         "--input", "i"},
        // A bad algorithm list.
        {"fd", "--input", "i", "--output", "o", "--algorithms", "sha-256"},
        {"fd", "--input", "i", "--output", "o", "--algorithms", "crc32,"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(describe(arguments));
        EXPECT_FALSE(parse_command_line(arguments).has_value());
    }
}

TEST(ParseAlgorithmList, AcceptedListsComeOutInCanonicalOrderWithoutRepeats) {
    const struct {
        std::string value;
        Algorithms expected;
    } cases[] = {
        {"crc32", {HashAlgorithm::Crc32}},
        {"CRC32", {HashAlgorithm::Crc32}},
        {"Crc32", {HashAlgorithm::Crc32}},
        {" crc32 ", {HashAlgorithm::Crc32}},
        {"\t crc32\t\t", {HashAlgorithm::Crc32}},
        {"SHA3-256", {HashAlgorithm::Sha3_256}},
        {"xxHash", {HashAlgorithm::XxHash}},
        {"sha384,crc32", {HashAlgorithm::Crc32, HashAlgorithm::Sha384}},
        {"crc32,sha256", {HashAlgorithm::Sha256, HashAlgorithm::Crc32}},
        {"crc32,crc32", {HashAlgorithm::Crc32}},
        {"crc32,CRC32", {HashAlgorithm::Crc32}},
        {"crc64 ,\tsha512, blake3",
         {HashAlgorithm::Blake3, HashAlgorithm::Sha512, HashAlgorithm::Crc64}},
        {"sha384,crc64,sha3-256,xxhash,sha512,blake3,crc32,sha256", all_eight},
        {"all", all_eight},
        {"ALL", all_eight},
        {" All\t", all_eight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        EXPECT_EQ(parse_algorithm_list(c.value), c.expected);
    }
}

TEST(ParseAlgorithmList, RejectsMalformedLists) {
    const std::string cases[] = {
        "",
        "   ",
        "\t",
        ",",
        ",crc32",
        "crc32,",
        "crc32,,sha256",
        "crc32, ,sha256",
        "crc32,\t,sha256",
        "all,",
        ",all",
        "all,crc32",
        "crc32,all",
        "all,all",
        "ALL,sha256",
        "sha-256",
        "sha3_256",
        "crc 32",
        "crc32\n",
        "\ncrc32",
        "crc32\r",
        "\vcrc32",
        "\xC2\xA0"
        "crc32",  // no-break space is not a blank
        "crc32;sha256",
        "crc32,bogus,sha256",
        "sha256,crc32,sha-256",
        "sha256 crc32",
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(testing::PrintToString(value));
        EXPECT_EQ(parse_algorithm_list(value), std::nullopt);
    }
}

}  // namespace
}  // namespace filedigest::cli
