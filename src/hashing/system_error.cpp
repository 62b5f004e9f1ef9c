/*
 * Builds a failure message, the context followed by " failed", adding ": " and the system's text
 * for the code when there is one.
 */
#include "hashing/system_error.h"

namespace filedigest::hashing {

std::string format_system_error(const std::string& context, platform::ErrorCode code) {
    std::string message = context + " failed";
    if (const auto text = platform::system_error_text(code)) {
        message += ": ";
        message += *text;
    }
    return message;
}

}  // namespace filedigest::hashing
