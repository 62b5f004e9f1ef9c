/*
 * Tests parse_verify_command_line and the verify tool's fixed texts. A verify command line is
 * --input and --result once each in either order, or --help or --version alone; every other form
 * is refused.
 */
#include "cli/verify_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/verify_run.h"

namespace filedigest::cli {
namespace {

using Arguments = std::vector<std::string>;

TEST(ParseVerifyCommandLine, AcceptsTheTwoPairsInEitherOrderAndTheTwoQuestions) {
    const struct {
        Arguments arguments;
        VerifyAction action;
        std::string input;
        std::string result;
    } cases[] = {
        {{"v", "--input", "in", "--result", "r"}, VerifyAction::verify, "in", "r"},
        {{"v", "--result", "r.JSON", "--input", "--input"},
         VerifyAction::verify,
         "--input",
         "r.JSON"},
        {{"v", "--help"}, VerifyAction::show_help, "", ""},
        {{"v", "--version"}, VerifyAction::show_version, "", ""},
    };
    for (const auto& c : cases) {
        const auto request = parse_verify_command_line(c.arguments);
        ASSERT_TRUE(request) << c.arguments[1];
        EXPECT_EQ(request->action, c.action);
        EXPECT_EQ(request->input_path, c.input);
        EXPECT_EQ(request->result_path, c.result);
    }
}

TEST(ParseVerifyCommandLine, RefusesEveryOtherForm) {
    // Refused forms cover a missing, repeated or valueless flag, an empty input path, unknown or
    // "=" forms, and --help or --version with anything after them.
    const Arguments refused[] = {
        {"v"},
        {"v", "--input", "in"},
        {"v", "--input", "in", "--result"},
        {"v", "--input", "in", "--input", "r"},
        {"v", "--result", "r", "--result", "r"},
        {"v", "--input", "", "--result", "r"},
        {"v", "--input", "in", "--output", "r"},
        {"v", "--input=in", "--result=r"},
        {"v", "--input", "in", "--result", "r", "--algorithms", "crc32"},
        {"v", "--help", "--version"},
        {"v", "--input", "in", "--result", "r", "--help"},
        {"v", "-h"},
        {"v", "--HELP"},
        {"v", "--version", "x"},
    };
    for (const auto& arguments : refused) {
        EXPECT_FALSE(parse_verify_command_line(arguments)) << arguments.size();
    }
}

TEST(VerifyTexts, OneLineEachWithThePackageVersion) {
    EXPECT_EQ(verify_usage(), "usage: filedigest-verify --input FILE --result RESULT");
    EXPECT_EQ(verify_version(), std::string("filedigest-verify ") + FILEDIGEST_TEST_VERSION + "\n");
    // rfind from position 0 only matches at the start, so this checks that the help text begins
    // with the usage line and a newline.
    EXPECT_EQ(verify_help().rfind(verify_usage() + "\n", 0), 0u);
    // The second field prints after "recorded" and the third after "computed"; the file name is
    // escaped as in the tree tool's change lines.
    EXPECT_EQ(mismatch_line("in\x1B[2J\n.bin", {"CRC32", "352441c2", "00000000"}),
              "in\\x1B[2J\\n.bin: CRC32 differs: recorded 352441c2, computed 00000000");
}

}  // namespace
}  // namespace filedigest::cli
