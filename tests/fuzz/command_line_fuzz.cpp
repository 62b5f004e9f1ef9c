// Arbitrary argument vectors into the option parser. The input is split at NUL bytes, which no real
// argument can hold, so every piece is one argument and the first is the program path. Whatever
// the parser accepts must be a request the rest of the tool can carry out as it stands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "hashing/catalogue.h"

namespace {

using filedigest::cli::RunOptions;
using filedigest::hashing::HashAlgorithm;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::size_t canonical_rank(HashAlgorithm algorithm) {
    const auto& table = filedigest::hashing::algorithm_table;
    for (std::size_t rank = 0; rank < table.size(); ++rank) {
        if (table[rank].id == algorithm) {
            return rank;
        }
    }
    std::abort();
}

// Non-empty, every id a known one, strictly ascending in the canonical order (so no repeats).
void require_canonical_set(const std::vector<HashAlgorithm>& algorithms) {
    require(!algorithms.empty());
    for (std::size_t i = 0; i < algorithms.size(); ++i) {
        const std::size_t rank = canonical_rank(algorithms[i]);
        require(i == 0 || canonical_rank(algorithms[i - 1]) < rank);
    }
}

// The value given after name, when name appears at an option position.
const std::string* value_of(const std::vector<std::string>& arguments, const std::string& name) {
    for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == name) {
            return &arguments[i + 1];
        }
    }
    return nullptr;
}

void check_command_line(const std::vector<std::string>& arguments) {
    const std::optional<RunOptions> parsed = filedigest::cli::parse_command_line(arguments);
    if (!parsed) {
        return;
    }
    const RunOptions& options = *parsed;
    require(arguments.size() >= 5 && arguments.size() % 2 == 1);
    require(!options.input_path.empty() && !options.output_path.empty());
    require(options.hex_case == filedigest::output::HexCase::Lower ||
            options.hex_case == filedigest::output::HexCase::Upper);
    require_canonical_set(options.algorithms);

    const std::string* input = value_of(arguments, "--input");
    const std::string* output = value_of(arguments, "--output");
    require(input != nullptr && *input == options.input_path);
    require(output != nullptr && *output == options.output_path);
    const std::string* hex_case = value_of(arguments, "--case");
    require((options.hex_case == filedigest::output::HexCase::Upper) ==
            (hex_case != nullptr && *hex_case == "upper"));
    if (value_of(arguments, "--algorithms") == nullptr) {
        require(options.algorithms == std::vector<HashAlgorithm>{HashAlgorithm::Sha256});
    }

    // The same arguments give the same request.
    const std::optional<RunOptions> again = filedigest::cli::parse_command_line(arguments);
    require(again.has_value());
    require(again->input_path == options.input_path && again->output_path == options.output_path &&
            again->hex_case == options.hex_case && again->algorithms == options.algorithms);
}

// Every piece is also tried as an algorithm list on its own, so that the list grammar is reached
// without the fuzzer first having to build a whole valid command line around it.
void check_algorithm_list(const std::string& value) {
    if (const auto algorithms = filedigest::cli::parse_algorithm_list(value)) {
        require_canonical_set(*algorithms);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    if (size != 0) {
        const char* text = reinterpret_cast<const char*>(data);
        std::size_t start = 0;
        for (std::size_t i = 0; i <= size; ++i) {
            if (i == size || text[i] == '\0') {
                arguments.emplace_back(text + start, i - start);
                start = i + 1;
            }
        }
    }
    check_command_line(arguments);
    for (const std::string& argument : arguments) {
        check_algorithm_list(argument);
    }
    return 0;
}
