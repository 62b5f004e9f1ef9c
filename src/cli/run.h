#pragma once

#include <string>
#include <vector>

namespace filedigest::cli {

enum ExitCode : int {
    exit_published = 0,
    exit_rejected = 2,
    exit_hashing_failed = 3,
    exit_not_published = 4,
};

// Carries one request from the command line to the published result; returns the exit code.
int run(const std::vector<std::string>& arguments);

}  // namespace filedigest::cli
