/*
 * Turns the verify program's argument vector into a VerifyRequest and supplies the fixed usage,
 * help and version texts that run_verify prints. Parsing accepts exactly three shapes and returns
 * nothing for anything else, leaving the caller to print the usage line.
 */
#include "cli/verify_options.h"

namespace filedigest::cli {

std::optional<VerifyRequest> parse_verify_command_line(const std::vector<std::string>& arguments) {
    // --help and --version count only as the sole argument; next to other arguments they reach the
    // pair loop as unknown names and are refused.
    if (arguments.size() == 2 && arguments[1] == "--help") {
        return VerifyRequest{VerifyAction::show_help, {}, {}};
    }
    if (arguments.size() == 2 && arguments[1] == "--version") {
        return VerifyRequest{VerifyAction::show_version, {}, {}};
    }
    // Five elements means the program path plus two name/value pairs; any other count is refused.
    if (arguments.size() != 5) {
        return std::nullopt;
    }
    VerifyRequest request;
    // Visits indices 1 and 3, so i + 1 is at most 4 and always in range.
    for (std::size_t i = 1; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        std::string* target = name == "--input"    ? &request.input_path
                              : name == "--result" ? &request.result_path
                                                   : nullptr;
        // Refuses an unknown name, a name given twice (for "--input a --input b" the field is
        // already set on the second pass), and an empty value. Two accepted pairs must therefore
        // have set both paths.
        if (target == nullptr || !target->empty() || value.empty()) {
            return std::nullopt;
        }
        *target = value;
    }
    return request;
}

std::string verify_usage() {
    return "usage: filedigest-verify --input FILE --result RESULT";
}

std::string verify_help() {
    return verify_usage() +
           "\n"
           "Hashes FILE once with the algorithms that the result document RESULT names (\".json\"\n"
           "is added to RESULT unless it ends so, as filedigest does) and compares the digests.\n"
           "Exit codes: 0 every digest matches; 1 a digest differs (one line each on standard\n"
           "error); 2 the command line is wrong; 3 FILE cannot be hashed; 4 RESULT cannot be read\n"
           "or is not a result document that filedigest writes; 5 this answer cannot be written.\n";
}

// The std::string on the left makes each + a string concatenation.
std::string verify_version() {
    return std::string("filedigest-verify ") + FILEDIGEST_VERSION + "\n";
}

}  // namespace filedigest::cli
