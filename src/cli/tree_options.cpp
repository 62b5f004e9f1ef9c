/*
 * Parses filedigest-tree's command line. The action word comes first, then options that
 * OptionReader accepts for that action, each once with a non-empty value; merge also takes bare
 * arguments as shard manifest paths, and record and check take a valueless --quiet. A request is
 * returned only when the action's required options are all there, while a lone --help or --version
 * becomes its own action. The file also holds the usage, help and version texts.
 */
#include "cli/tree_options.h"

#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

#include "cli/options.h"

namespace filedigest::cli {
namespace {

// One option with its value; false when it is not one the action takes, comes twice or has a value
// that is refused.
class OptionReader {
  public:
    explicit OptionReader(TreeRequest& request) : request_(request) {}

    bool take(const std::string& name, const std::string& value) {
        // An empty value is refused before the name is looked at. The name is entered in seen_
        // even when it turns out to be unknown, but the false return ends parsing, so that entry
        // is never used.
        if (value.empty() || !seen_.insert(name).second) {
            return false;
        }
        // --root, --shard and --list are refused for merge, and --manifest is taken for every
        // action. Any other name goes to the record-only options for record and is refused for
        // check and merge.
        if (name == "--root" && request_.action != TreeAction::merge) {
            request_.root = value;
            return true;
        }
        if (name == "--manifest") {
            request_.manifest_path = value;
            return true;
        }
        if (name == "--shard" && request_.action != TreeAction::merge) {
            // A refused shard still stores an empty optional, but the false return rejects the
            // whole command line.
            request_.shard = parse_shard(value);
            return request_.shard.has_value();
        }
        if (name == "--list" && request_.action != TreeAction::merge) {
            request_.list_path = value;
            return true;
        }
        if (request_.action == TreeAction::record) {
            return take_record_option(name, value);
        }
        return false;
    }

    // merge needs --manifest and at least one shard manifest; record and check need --root and
    // --manifest, and nothing else is required.
    bool complete() const {
        if (request_.action == TreeAction::merge) {
            return seen_.contains("--manifest") && !request_.shard_manifest_paths.empty();
        }
        return seen_.contains("--root") && seen_.contains("--manifest");
    }

  private:
    bool take_record_option(const std::string& name, const std::string& value) {
        if (name == "--algorithms") {
            std::optional<std::vector<hashing::HashAlgorithm>> algorithms =
                parse_algorithm_list(value);
            if (algorithms) {
                request_.algorithms = std::move(*algorithms);
            }
            return algorithms.has_value();
        }
        if (name == "--update") {
            request_.earlier_manifest_path = value;
            return true;
        }
        if (name == "--results") {
            request_.results_folder = value;
            return true;
        }
        if (name == "--case") {
            const std::optional<output::HexCase> hex_case = parse_case(value);
            if (hex_case) {
                request_.hex_case = *hex_case;
            }
            return hex_case.has_value();
        }
        return false;
    }

    TreeRequest& request_;
    std::set<std::string> seen_;
};

std::optional<TreeAction> action_named(const std::string& name) {
    if (name == "record") {
        return TreeAction::record;
    }
    if (name == "check") {
        return TreeAction::check;
    }
    if (name == "merge") {
        return TreeAction::merge;
    }
    return std::nullopt;
}

// A decimal number from 0 to max_shard_count, written as C++ would print it.
std::optional<std::uint32_t> shard_number(std::string_view text) {
    // At most seven digits keeps the running value below 10,000,000, well inside 32 bits, before
    // it is compared with max_shard_count. A leading zero is refused except for "0" itself, so
    // "07" fails, as do signs and blanks.
    if (text.empty() || text.size() > 7 || (text.size() > 1 && text.front() == '0') ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const char digit : text) {
        number = number * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    return number <= output::max_shard_count ? std::optional(number) : std::nullopt;
}

}  // namespace

std::optional<output::Shard> parse_shard(const std::string& text) {
    // The split is at the first slash, so "1/2/3" fails because "2/3" is not a number. The index
    // must be below the count: "0/1" is accepted, while "2/2" and any count of 0 are refused.
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> index =
        shard_number(std::string_view(text).substr(0, slash));
    const std::optional<std::uint32_t> count =
        shard_number(std::string_view(text).substr(slash + 1));
    if (!index || !count || *index >= *count) {
        return std::nullopt;
    }
    return output::Shard{*index, *count};
}

std::optional<TreeRequest> parse_tree_command_line(const std::vector<std::string>& arguments) {
    TreeRequest request;
    // --help and --version count only as the sole argument; beside anything else they are unknown
    // names.
    if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "--version")) {
        request.action =
            arguments[1] == "--help" ? TreeAction::show_help : TreeAction::show_version;
        return request;
    }
    const std::optional<TreeAction> action =
        arguments.size() < 2 ? std::nullopt : action_named(arguments[1]);
    if (!action) {
        return std::nullopt;
    }
    request.action = *action;
    OptionReader reader(request);
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        // A second --quiet is not skipped here; it reaches reader.take, which refuses it, as it
        // does a --quiet given to merge.
        if (request.action != TreeAction::merge && name == "--quiet" && !request.quiet) {
            request.quiet = true;
            continue;
        }
        // For merge, any argument not starting with '-' is a shard manifest, before or after the
        // options. Option values never get here, because the ++i below steps over them.
        if (request.action == TreeAction::merge && !name.starts_with("-")) {
            request.shard_manifest_paths.push_back(name);
            continue;
        }
        // A name in last place has no value and rejects the line; after a value is taken, ++i
        // skips it.
        if (i + 1 == arguments.size() || !reader.take(name, arguments[i + 1])) {
            return std::nullopt;
        }
        ++i;
    }
    if (!reader.complete()) {
        return std::nullopt;
    }
    return request;
}

// The text ends without a newline; the help text appends its own.
std::string tree_usage() {
    return "usage: filedigest-tree record --root DIR --manifest FILE [--algorithms LIST]\n"
           "                              [--case lower|upper] [--results DIR] [--quiet]\n"
           "                              [--update OLD_MANIFEST] [--list FILE] [--shard K/N]\n"
           "       filedigest-tree check --root DIR --manifest FILE [--quiet] [--list FILE]\n"
           "                             [--shard K/N]\n"
           "       filedigest-tree merge --manifest FILE SHARD_MANIFEST...\n"
           "       filedigest-tree --help | --version";
}

std::string tree_help() {
    // The raw string starts with a newline, so the description begins on the line after the usage.
    return tree_usage() + R"(
record hashes every regular file below DIR once, as filedigest would, and publishes one manifest
at FILE (as given): the algorithms, the case, and per member its path, size, modification time and
digests; links are recorded as links, never followed, and FIFOs, sockets and devices as special
files, never opened. With --results, each file's own result document, as filedigest writes it,
is also published in the folder it names, at <path>.json, the mirror's folders made as needed.
With --update, a file whose size and modification time are those that OLD_MANIFEST holds, and
that was last written well before OLD_MANIFEST was, is carried over instead of hashed again (its
result rewritten only when missing or different). With --list, only the paths below DIR that FILE
lists (each ended by a NUL, as find -print0 writes them) are recorded or checked; a path outside
DIR or given twice is refused with 2.
check hashes the tree below DIR again with the manifest's algorithms and writes one line per
member that changed, is missing, was added, moved or could not be read on standard output, then a
summary on standard error; --quiet writes neither.
While a tree takes more than a moment, record and check show their progress on standard error
when it is a terminal: files and bytes done out of those listed, the rate and the time left;
--quiet shows none (record still reports the files it could not hash).
With --shard K/N, record and check take only the members whose stored path falls in shard K of N
(K from 0), so that N runs, one per task of a job array, cover the tree once; a shard's manifest
is checked and updated only with the same --shard. merge brings the N shard manifests together
into FILE, the manifest one record of the whole tree writes.
Exit codes: 0 done, and (check) every member as recorded; 1 (check) differences; 2 the command
line is wrong; 3 some files could not be hashed; 4 a manifest or a file's result could not be
written, or a manifest read, or (merge) the shards do not make one whole record; 5 standard output
could not take the answer.
)";
}

std::string tree_version() {
    // FILEDIGEST_VERSION has to be defined when this compiles, as something a std::string can be
    // extended with; the line ends with a newline.
    return std::string("filedigest-tree ") + FILEDIGEST_VERSION + "\n";
}

}  // namespace filedigest::cli
