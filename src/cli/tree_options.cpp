#include "cli/tree_options.h"

#include <set>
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
        if (value.empty() || !seen_.insert(name).second) {
            return false;
        }
        if (name == "--root") {
            request_.root = value;
            return true;
        }
        if (name == "--manifest") {
            request_.manifest_path = value;
            return true;
        }
        if (name == "--list") {
            request_.list_path = value;
            return true;
        }
        if (request_.action == TreeAction::record) {
            return take_record_option(name, value);
        }
        return false;
    }

    bool complete() const { return seen_.contains("--root") && seen_.contains("--manifest"); }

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

}  // namespace

std::optional<TreeRequest> parse_tree_command_line(const std::vector<std::string>& arguments) {
    TreeRequest request;
    if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "--version")) {
        request.action =
            arguments[1] == "--help" ? TreeAction::show_help : TreeAction::show_version;
        return request;
    }
    if (arguments.size() < 2 || (arguments[1] != "record" && arguments[1] != "check")) {
        return std::nullopt;
    }
    request.action = arguments[1] == "record" ? TreeAction::record : TreeAction::check;
    OptionReader reader(request);
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (request.action == TreeAction::check && name == "--quiet" && !request.quiet) {
            request.quiet = true;
            continue;
        }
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

std::string tree_usage() {
    return "usage: filedigest-tree record --root DIR --manifest FILE [--algorithms LIST]\n"
           "                              [--case lower|upper] [--update OLD_MANIFEST] [--list "
           "FILE]\n"
           "       filedigest-tree check --root DIR --manifest FILE [--quiet] [--list FILE]\n"
           "       filedigest-tree --help | --version";
}

std::string tree_help() {
    return tree_usage() + R"(
record hashes every regular file below DIR once, as filedigest would, and publishes one manifest
at FILE (as given): the algorithms, the case, and per member its path, size, modification time and
digests; links are recorded as links, never followed, and FIFOs, sockets and devices as special
files, never opened. With --update, a file whose size and modification time are those that
OLD_MANIFEST holds, and that was last written well before that record began, is carried over
instead of hashed again. With --list, only the paths below DIR that FILE lists (each ended by a
NUL, as find -print0 writes them) are recorded or checked; a path outside DIR or given twice is
refused with 2.
check hashes the tree below DIR again with the manifest's algorithms and writes one line per
member that changed, is missing, was added, moved or could not be read on standard output, then a
summary on standard error; --quiet writes neither.
Exit codes: 0 done, and (check) every member as recorded; 1 (check) differences; 2 the command
line is wrong; 3 some files could not be hashed; 4 a manifest could not be written or read; 5
standard output could not take the answer.
)";
}

std::string tree_version() {
    return std::string("filedigest-tree ") + FILEDIGEST_VERSION + "\n";
}

}  // namespace filedigest::cli
