/*
 * Parses filedigest's strict command line, name and value pairs after the program path with each
 * name at most once, and the values of --case and --algorithms, which the tree program's parser
 * reuses. Any deviation yields nothing, with no reason attached. An algorithm list comes back in
 * catalogue order with each algorithm once.
 */
#include "cli/options.h"

#include <bitset>
#include <utility>

#include "platform/ascii.h"

namespace filedigest::cli {
namespace {

using hashing::HashAlgorithm;

// Only spaces and tabs are trimmed; a token of nothing but blanks becomes empty, which the caller
// refuses.
std::string trim_blanks(const std::string& token) {
    const auto first = token.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = token.find_last_not_of(" \t");
    return token.substr(first, last - first + 1);
}

}  // namespace

std::optional<output::HexCase> parse_case(const std::string& value) {
    if (value == "lower") {
        return output::HexCase::Lower;
    }
    if (value == "upper") {
        return output::HexCase::Upper;
    }
    return std::nullopt;
}

std::optional<std::vector<HashAlgorithm>> parse_algorithm_list(const std::string& value) {
    // Marks each named algorithm by its enum value, so a name given twice is kept once.
    std::bitset<hashing::algorithm_table.size()> seen;
    bool all = false;
    std::size_t position = 0;
    for (std::size_t token_count = 0;; ++token_count) {
        // After a trailing comma, position equals value.size(), so the substring is empty and
        // refused. "sha256,", ",sha256", "a,,b" and an empty value are all rejected.
        const std::size_t comma =
            position < value.size() ? value.find(',', position) : std::string::npos;
        const std::string token = trim_blanks(
            value.substr(std::min(position, value.size()),
                         comma == std::string::npos ? std::string::npos : comma - position));
        if (token.empty()) {
            return std::nullopt;
        }
        // "all" is matched in any letter case and only as the sole token. In "all,sha256" the
        // second token fails because all is set; in "sha256,all" the second token fails because
        // token_count is 1.
        if (platform::ascii_lower(token) == "all") {
            if (token_count != 0) {
                return std::nullopt;
            }
            all = true;
        } else {
            if (all) {
                return std::nullopt;
            }
            const std::optional<HashAlgorithm> algorithm = hashing::lookup_algorithm_name(token);
            if (!algorithm) {
                return std::nullopt;
            }
            seen.set(static_cast<std::size_t>(*algorithm));
        }
        if (comma == std::string::npos) {
            break;
        }
        position = comma + 1;
    }

    std::vector<HashAlgorithm> algorithms;
    // Walking the table rather than the input gives the canonical order, so two lists that name
    // the same algorithms in different orders give the same vector.
    for (const hashing::AlgorithmInfo& algorithm : hashing::algorithm_table) {
        if (all || seen.test(static_cast<std::size_t>(algorithm.id))) {
            algorithms.push_back(algorithm.id);
        }
    }
    return algorithms;
}

std::optional<RunOptions> parse_command_line(const std::vector<std::string>& arguments) {
    const std::size_t count = arguments.size();
    // The count includes the program path. Five is the program plus the two required pairs, and an
    // even count would leave a name without its value; with all four options given, the count is
    // nine.
    if (count < 5 || count % 2 == 0) {
        return std::nullopt;
    }
    RunOptions options;
    bool have_input = false;
    bool have_output = false;
    bool have_case = false;
    bool have_algorithms = false;
    for (std::size_t i = 1; i < count; i += 2) {
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        if (value.empty()) {
            return std::nullopt;
        }
        // A name seen before fails its have_ test and falls to the final else, so a repeated
        // option rejects the whole line just as an unknown one does.
        if (name == "--input" && !have_input) {
            options.input_path = value;
            have_input = true;
        } else if (name == "--output" && !have_output) {
            options.output_path = value;
            have_output = true;
        } else if (name == "--case" && !have_case) {
            const std::optional<output::HexCase> hex_case = parse_case(value);
            if (!hex_case) {
                return std::nullopt;
            }
            options.hex_case = *hex_case;
            have_case = true;
        } else if (name == "--algorithms" && !have_algorithms) {
            std::optional<std::vector<HashAlgorithm>> algorithms = parse_algorithm_list(value);
            if (!algorithms) {
                return std::nullopt;
            }
            options.algorithms = std::move(*algorithms);
            have_algorithms = true;
        } else {
            return std::nullopt;
        }
    }
    if (!have_input || !have_output) {
        return std::nullopt;
    }
    if (!have_algorithms) {
        // Without --algorithms the run uses SHA-256 alone, which keeps the never-empty rule.
        options.algorithms = {HashAlgorithm::Sha256};
    }
    return options;
}

}  // namespace filedigest::cli
