/*
 * Carries one filedigest request through its stages: parse the command line, hash the input with
 * the chosen algorithms, build the result document in the chosen case, and publish it at the
 * output path, with the input path passed along. Each failing stage ends the run with its own exit
 * code; a rejected command line prints nothing.
 */
#include "cli/run.h"

#include "cli/options.h"
#include "hashing/hash_pass.h"
#include "output/publish.h"
#include "output/result_document.h"
#include "platform/console.h"

namespace filedigest::cli {
namespace {

// The one place that tells a failure: its line on standard error, then the run's exit code.
int report(const Failure& failure, ExitCode code) {
    // The failure's message is written as one line on standard error, and the code is handed back
    // unchanged for run to return.
    platform::write_standard_error_line(failure.message);
    return code;
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
    const std::optional<RunOptions> options = parse_command_line(arguments);
    if (!options) {
        return exit_rejected;
    }
    const auto digests = hashing::hash_file(options->input_path, options->algorithms);
    if (!digests) {
        return report(digests.error(), exit_hashing_failed);
    }
    const std::string document = output::build_result_document(*digests, options->hex_case);
    const auto published =
        output::publish_output(document, options->output_path, options->input_path);
    if (!published) {
        return report(published.error(), exit_not_published);
    }
    return exit_published;
}

}  // namespace filedigest::cli
