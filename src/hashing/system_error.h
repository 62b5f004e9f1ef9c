#pragma once

#include <string>

#include "platform/files.h"

namespace filedigest::hashing {

// "<context> failed", followed by ": " and the system's text for code when it has one.
std::string format_system_error(const std::string& context, platform::ErrorCode code);

}  // namespace filedigest::hashing
