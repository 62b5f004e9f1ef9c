// The companion program's command line: "--input FILE --result RESULT" in either order, or one of
// "--help" and "--version" alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace filedigest::cli {

enum class VerifyAction { verify, show_help, show_version };

struct VerifyRequest {
    VerifyAction action = VerifyAction::verify;
    std::string input_path;   // set for verify
    std::string result_path;  // set for verify, as typed: ".json" is added later when missing
};

// arguments[0] is the program path and is not examined. Nothing when the command line is refused.
std::optional<VerifyRequest> parse_verify_command_line(const std::vector<std::string>& arguments);

// The one line that tells the command line; without a line feed.
std::string verify_usage();

// What --help prints, line feeds included.
std::string verify_help();

// What --version prints: the program's name and the package version, then a line feed.
std::string verify_version();

}  // namespace filedigest::cli
