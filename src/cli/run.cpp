#include "cli/run.h"

#include "cli/options.h"
#include "hashing/hash_pass.h"
#include "output/publish.h"
#include "output/result_document.h"
#include "platform/files.h"

namespace filedigest::cli {

int run(const std::vector<std::string>& arguments) {
    RunOptions options;
    if (!parse_command_line(arguments, options)) {
        return exit_rejected;
    }
    const hashing::HashPassResult pass = hashing::hash_file(options.input_path, options.algorithms);
    if (!pass.ok) {
        platform::write_standard_error_line(pass.error);
        return exit_hashing_failed;
    }
    const std::string document = output::build_result_document(pass.digests, options.hex_case);
    return output::publish_output(document, options.output_path) ? exit_published
                                                                 : exit_not_published;
}

}  // namespace filedigest::cli
