// The command line's strict grammar. Both functions only answer yes or no: a rejected command line
// ends the run with exit code 2 and no message.
#pragma once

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

// arguments[0] is the program path and is not examined. On false, options is unspecified.
bool parse_command_line(const std::vector<std::string>& arguments, RunOptions& options);

// The value of "--algorithms". On false, algorithms is left as it was.
bool parse_algorithm_list(const std::string& value,
                          std::vector<hashing::HashAlgorithm>& algorithms);

}  // namespace filedigest::cli
