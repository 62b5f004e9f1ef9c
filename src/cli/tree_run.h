#pragma once

#include <string>
#include <vector>

#include "output/manifest_compare.h"

namespace filedigest::cli {

enum TreeExitCode : int {
    tree_done = 0,
    tree_differs = 1,
    tree_rejected = 2,
    tree_files_failed = 3,
    tree_manifest_failed = 4,
    tree_answer_not_written = 5,  // standard output could not take the answer
};

// Records or checks one tree as the command line asks; returns the exit code.
int run_tree(const std::vector<std::string>& arguments);

// The line on standard output for one change, fields separated by tabs, every byte of a path or a
// failure escaped for the terminal; without a line feed.
std::string change_line(const output::TreeChange& change);

}  // namespace filedigest::cli
