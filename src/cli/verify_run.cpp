/*
 * Runs the verify program from start to end: parse the command line, read the result document,
 * hash the input once with the algorithms it records, then compare. Each point of failure returns
 * its own exit code. Diagnostics go to standard error one line each, and only --help and --version
 * write an answer. The result must be read before hashing because it decides which algorithms are
 * computed.
 */
#include "cli/verify_run.h"

#include "cli/answer.h"
#include "cli/verify_options.h"
#include "hashing/hash_pass.h"
#include "platform/console.h"
#include "platform/terminal_text.h"

namespace filedigest::cli {
namespace {

// Many checks may share one standard error: each line starts with the file it is about, shown so
// that no byte of its name can reach the terminal as a command.
std::string about(const std::string& path, const std::string& message) {
    return platform::escape_for_terminal(path) + ": " + message;
}

// Help and version succeed only if their text was written; a failed write turns exit 0 into 5.
int answer(const std::string& text) {
    return write_answer(text) ? verify_matched : verify_answer_not_written;
}

}  // namespace

// Gives "<escaped path>: <display_name> differs: recorded R, computed C"; only the path passes
// through the terminal escaping.
std::string mismatch_line(const std::string& input_path, const output::DigestMismatch& mismatch) {
    return about(input_path, mismatch.display_name + " differs: recorded " + mismatch.recorded +
                                 ", computed " + mismatch.computed);
}

int run_verify(const std::vector<std::string>& arguments) {
    const std::optional<VerifyRequest> request = parse_verify_command_line(arguments);
    // A refused command line prints the usage line alone and exits 2.
    if (!request) {
        platform::write_standard_error_line(verify_usage());
        return verify_rejected;
    }
    if (request->action == VerifyAction::show_help) {
        return answer(verify_help());
    }
    if (request->action == VerifyAction::show_version) {
        return answer(verify_version());
    }
    const auto recorded = output::read_result_document(request->result_path);
    if (!recorded) {
        // The reader's message is printed as it is, without the input-path prefix.
        platform::write_standard_error_line(recorded.error().message);
        return verify_unreadable_result;
    }
    // Only the algorithms the result records are computed.
    const auto computed =
        hashing::hash_file(request->input_path, output::recorded_algorithms(*recorded));
    if (!computed) {
        platform::write_standard_error_line(about(request->input_path, computed.error().message));
        return verify_hashing_failed;
    }
    const std::vector<output::DigestMismatch> mismatches =
        output::compare_digests(*recorded, *computed);
    // Every differing digest is reported, not only the first, before the exit code is chosen.
    for (const output::DigestMismatch& mismatch : mismatches) {
        platform::write_standard_error_line(mismatch_line(request->input_path, mismatch));
    }
    return mismatches.empty() ? verify_matched : verify_differs;
}

}  // namespace filedigest::cli
