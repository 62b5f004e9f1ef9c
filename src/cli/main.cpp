#include <string>
#include <vector>

#include "cli/run.h"

// The arguments pass through as the bytes the system gave: a path need not be valid UTF-8.
int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return filedigest::cli::run(arguments);
}
