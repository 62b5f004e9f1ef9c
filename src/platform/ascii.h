#pragma once

#include <string>

namespace filedigest::platform {

// A to Z lowered; every other byte, non-ASCII letters included, unchanged. No locale is consulted,
// so the result is the same wherever the program runs.
std::string ascii_lower(std::string text);

}  // namespace filedigest::platform
