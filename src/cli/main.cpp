/*
 * Ignores write signals first, then converts the arguments to strings; if that fails the run ends
 * as rejected, otherwise run decides the exit code.
 */
#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    filedigest::platform::ignore_write_signals();
    const std::optional<std::vector<std::string>> arguments =
        filedigest::platform::command_line_arguments(argc, argv);
    if (!arguments) {
        return filedigest::cli::exit_rejected;
    }
    return filedigest::cli::run(*arguments);
}
