/*
 * Lowers each ASCII capital by adding the fixed distance between 'a' and 'A'.
 */
#include "platform/ascii.h"

namespace filedigest::platform {

std::string ascii_lower(std::string text) {
    for (char& unit : text) {
        if (unit >= 'A' && unit <= 'Z') {
            unit = static_cast<char>(unit + ('a' - 'A'));
        }
    }
    return text;
}

}  // namespace filedigest::platform
