#pragma once

#include <string>
#include <vector>

#include "output/result_reader.h"

namespace filedigest::cli {

enum VerifyExitCode : int {
    verify_matched = 0,
    verify_differs = 1,
    verify_rejected = 2,
    verify_hashing_failed = 3,
    verify_unreadable_result = 4,
    verify_answer_not_written = 5,  // --help or --version could not be written
};

// Reads the result, hashes the input with the algorithms it names, and compares; returns the exit
// code.
int run_verify(const std::vector<std::string>& arguments);

// The line on standard error for one digest of input_path that differs; without a line feed.
std::string mismatch_line(const std::string& input_path, const output::DigestMismatch& mismatch);

}  // namespace filedigest::cli
