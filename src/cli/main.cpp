#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    if (!filedigest::platform::command_line_arguments(argc, argv, arguments)) {
        return filedigest::cli::exit_rejected;
    }
    return filedigest::cli::run(arguments);
}
