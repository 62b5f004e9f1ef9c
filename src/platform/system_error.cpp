/*
 * Builds the one-line failure message: the context and "failed", with the system's text appended
 * only when there is one.
 */
#include "platform/system_error.h"

namespace filedigest::platform {

std::string format_system_error(const std::string& context, ErrorCode code) {
    std::string message = context + " failed";
    if (const auto text = system_error_text(code)) {
        message += ": ";
        message += *text;
    }
    return message;
}

}  // namespace filedigest::platform
