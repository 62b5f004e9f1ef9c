// The command line of filedigest-tree: "record" or "check" with their options in any order, "merge"
// with its output and the shard manifests, or one of "--help" and "--version" alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hashing/catalogue.h"
#include "output/manifest.h"
#include "output/result_document.h"

namespace filedigest::cli {

enum class TreeAction { record, check, merge, show_help, show_version };

struct TreeRequest {
    TreeAction action = TreeAction::record;
    std::string root;
    std::string manifest_path;  // as given: no ending is added
    std::vector<hashing::HashAlgorithm> algorithms{hashing::HashAlgorithm::Sha256};  // record
    output::HexCase hex_case = output::HexCase::Lower;                               // record
    std::string earlier_manifest_path;              // record --update; empty without it
    std::string results_folder;                     // record --results; empty without it
    std::string list_path;                          // --list; empty without it
    bool quiet = false;                             // record and check
    std::optional<output::Shard> shard;             // record and check --shard K/N
    std::vector<std::string> shard_manifest_paths;  // merge: at least one
};

// "K/N": decimal, no sign or leading zero, N from 1 to the largest count, K below N.
std::optional<output::Shard> parse_shard(const std::string& text);

// arguments[0] is the program path and is not examined. Nothing when the command line is refused.
std::optional<TreeRequest> parse_tree_command_line(const std::vector<std::string>& arguments);

// The lines that tell the command line; without a final line feed.
std::string tree_usage();

// What --help prints, line feeds included.
std::string tree_help();

// What --version prints: the program's name and the package version, then a line feed.
std::string tree_version();

}  // namespace filedigest::cli
