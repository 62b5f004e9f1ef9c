/*
 * Tests parse_command_line and parse_algorithm_list against tables. Accepted command lines must
 * yield the given input and output paths, hex case and algorithms. Rejected command lines come
 * from a JSON file shared with the end-to-end tests. Algorithm lists must either come out without
 * repeats in one fixed order, or be refused.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace filedigest::cli {
namespace {

using hashing::HashAlgorithm;
using output::HexCase;
using Arguments = std::vector<std::string>;
using Algorithms = std::vector<HashAlgorithm>;

// Written in the order every accepted list is sorted into, which is also what "all" yields:
// "crc32,sha256" comes back as Sha256 then Crc32.
const Algorithms all_eight = {
    HashAlgorithm::Sha256, HashAlgorithm::Crc32,    HashAlgorithm::Blake3, HashAlgorithm::Sha512,
    HashAlgorithm::XxHash, HashAlgorithm::Sha3_256, HashAlgorithm::Crc64,  HashAlgorithm::Sha384,
};

// Brackets make empty and blank-edged arguments visible in a failure: {"fd", " a "} gives "[fd] [
// a ] ".
std::string describe(const Arguments& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        text += '[' + argument + "] ";
    }
    return text;
}

// Where --case or --algorithms is absent, the expected values are Lower and {Sha256}, so these are
// the defaults the parser must fill in.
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
        // ASSERT ends the whole test on the first refused case, before the dereferences below
        // could touch an empty optional.
        ASSERT_TRUE(options.has_value());
        EXPECT_EQ(options->input_path, c.input);
        EXPECT_EQ(options->output_path, c.output);
        EXPECT_EQ(options->hex_case, c.hex_case);
        EXPECT_EQ(options->algorithms, c.algorithms);
    }
}

// The command lines of tests/data/rejected_command_lines.json, which the end-to-end tests run
// too, and one that only a unit test can give: not even a program path.
TEST(ParseCommandLine, RejectsMalformedCommandLines) {
    // An empty vector has no program path at all, which the JSON file, holding only what follows
    // the program path, cannot express.
    EXPECT_EQ(parse_command_line({}), std::nullopt);
    std::ifstream file(FILEDIGEST_TEST_DATA_DIR "/rejected_command_lines.json");
    // at() throws when the file has no "rejected" key, so a malformed data file fails loudly
    // instead of testing nothing.
    const auto rejected = nlohmann::json::parse(file).at("rejected");
    // Without this, an empty list would let the loop below pass having checked no command line.
    ASSERT_FALSE(rejected.empty());
    for (const auto& [label, after_program_path] : rejected.items()) {
        SCOPED_TRACE(label);
        // Each entry maps a label to the arguments after the program path, so "fd" is put in front
        // to make a whole command line.
        Arguments arguments = {"fd"};
        for (const auto& argument : after_program_path) {
            arguments.push_back(argument);
        }
        EXPECT_EQ(parse_command_line(arguments), std::nullopt) << describe(arguments);
    }
}

// Names match without regard to letter case, and space and tab are trimmed around each entry.
// Repeats collapse to one, and the result is always in all_eight's order, whatever order the list
// was written in.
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

// Refused lists include empty or blank entries at any position, and "all" mixed with any other
// entry, itself included. Newline, carriage return and vertical tab are refused because only space
// and tab count as blanks. Misspelt names, other separators than the comma, and one bad entry
// among good ones are refused too.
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
