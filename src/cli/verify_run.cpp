#include "cli/verify_run.h"

#include "cli/verify_options.h"
#include "hashing/hash_pass.h"
#include "platform/console.h"

namespace filedigest::cli {

std::string mismatch_line(const output::DigestMismatch& mismatch) {
    return mismatch.display_name + " differs: recorded " + mismatch.recorded + ", computed " +
           mismatch.computed;
}

int run_verify(const std::vector<std::string>& arguments) {
    const std::optional<VerifyRequest> request = parse_verify_command_line(arguments);
    if (!request) {
        platform::write_standard_error_line(verify_usage());
        return verify_rejected;
    }
    if (request->action == VerifyAction::show_help) {
        platform::write_standard_output(verify_help());
        return verify_matched;
    }
    if (request->action == VerifyAction::show_version) {
        platform::write_standard_output(verify_version());
        return verify_matched;
    }
    const auto recorded = output::read_result_document(request->result_path);
    if (!recorded) {
        platform::write_standard_error_line(recorded.error().message);
        return verify_unreadable_result;
    }
    const auto computed =
        hashing::hash_file(request->input_path, output::recorded_algorithms(*recorded));
    if (!computed) {
        platform::write_standard_error_line(computed.error().message);
        return verify_hashing_failed;
    }
    const std::vector<output::DigestMismatch> mismatches =
        output::compare_digests(*recorded, *computed);
    for (const output::DigestMismatch& mismatch : mismatches) {
        platform::write_standard_error_line(mismatch_line(mismatch));
    }
    return mismatches.empty() ? verify_matched : verify_differs;
}

}  // namespace filedigest::cli
