/*
 * Words an errno value with glibc's strerrordesc_np, which returns an untranslated description, or
 * null for an unknown code.
 */
#include "platform/system_error.h"

#include <cstring>

namespace filedigest::platform {

std::optional<std::string> system_error_text(ErrorCode code) {
    const char* text = strerrordesc_np(static_cast<int>(code));
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

}  // namespace filedigest::platform
