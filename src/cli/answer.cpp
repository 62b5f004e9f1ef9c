/*
 * Writes a companion program's answer to standard output; if the write fails, it reports the
 * system error, labelled as standard output's, on standard error and returns false.
 */
#include "cli/answer.h"

#include "platform/console.h"
#include "platform/failure_texts.h"
#include "platform/system_error.h"

namespace filedigest::cli {

bool write_answer(const std::string& text) {
    if (const auto written = platform::write_standard_output(text); !written) {
        platform::write_standard_error_line(
            platform::format_system_error(platform::standard_output_context, written.error()));
        return false;
    }
    return true;
}

}  // namespace filedigest::cli
