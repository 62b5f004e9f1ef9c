#include "cli/options.h"

#include <bitset>

namespace filedigest::cli {
namespace {

using hashing::HashAlgorithm;

constexpr std::size_t algorithm_count = 8;

std::string trim_blanks(const std::string& token) {
    const auto first = token.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = token.find_last_not_of(" \t");
    return token.substr(first, last - first + 1);
}

bool parse_case(const std::string& value, output::HexCase& hex_case) {
    if (value == "lower") {
        hex_case = output::HexCase::Lower;
        return true;
    }
    if (value == "upper") {
        hex_case = output::HexCase::Upper;
        return true;
    }
    return false;
}

}  // namespace

bool parse_algorithm_list(const std::string& value, std::vector<HashAlgorithm>& algorithms) {
    std::bitset<algorithm_count> seen;
    bool all = false;
    std::size_t position = 0;
    for (std::size_t token_count = 0;; ++token_count) {
        const std::size_t comma =
            position < value.size() ? value.find(',', position) : std::string::npos;
        const std::string token = trim_blanks(
            value.substr(std::min(position, value.size()),
                         comma == std::string::npos ? std::string::npos : comma - position));
        if (token.empty()) {
            return false;
        }
        if (hashing::ascii_lower(token) == "all") {
            if (token_count != 0) {
                return false;
            }
            all = true;
        } else {
            HashAlgorithm algorithm{};
            if (all || !hashing::lookup_algorithm_name(token, algorithm)) {
                return false;
            }
            seen.set(static_cast<std::size_t>(algorithm));
        }
        if (comma == std::string::npos) {
            break;
        }
        position = comma + 1;
    }

    algorithms.clear();
    for (const HashAlgorithm algorithm : hashing::canonical_algorithm_order()) {
        if (all || seen.test(static_cast<std::size_t>(algorithm))) {
            algorithms.push_back(algorithm);
        }
    }
    return true;
}

bool parse_command_line(const std::vector<std::string>& arguments, RunOptions& options) {
    options.hex_case = output::HexCase::Lower;
    const std::size_t count = arguments.size();
    if (count < 5 || count % 2 == 0) {
        return false;
    }
    bool have_input = false;
    bool have_output = false;
    bool have_case = false;
    bool have_algorithms = false;
    for (std::size_t i = 1; i < count; i += 2) {
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        if (value.empty()) {
            return false;
        }
        if (name == "--input" && !have_input) {
            options.input_path = value;
            have_input = true;
        } else if (name == "--output" && !have_output) {
            options.output_path = value;
            have_output = true;
        } else if (name == "--case" && !have_case) {
            if (!parse_case(value, options.hex_case)) {
                return false;
            }
            have_case = true;
        } else if (name == "--algorithms" && !have_algorithms) {
            if (!parse_algorithm_list(value, options.algorithms)) {
                return false;
            }
            have_algorithms = true;
        } else {
            return false;
        }
    }
    if (!have_input || !have_output) {
        return false;
    }
    if (!have_algorithms) {
        options.algorithms = {HashAlgorithm::Sha256};
    }
    return true;
}

}  // namespace filedigest::cli
