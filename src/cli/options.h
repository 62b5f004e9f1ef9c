// The command line's strict grammar. A rejection carries no reason: it ends the run with exit code
// 2 and no message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hashing/catalogue.h"
#include "output/result_document.h"

namespace filedigest::cli {

struct RunOptions {
    std::string input_path;
    std::string output_path;
    output::HexCase hex_case = output::HexCase::Lower;
    std::vector<hashing::HashAlgorithm> algorithms;  // canonical order, no repeats, never empty
};

// arguments[0] is the program path and is not examined. Nothing when the command line is rejected.
std::optional<RunOptions> parse_command_line(const std::vector<std::string>& arguments);

// The value of "--case", or nothing when it is rejected.
std::optional<output::HexCase> parse_case(const std::string& value);

// The value of "--algorithms", or nothing when it is rejected.
std::optional<std::vector<hashing::HashAlgorithm>> parse_algorithm_list(const std::string& value);

}  // namespace filedigest::cli
