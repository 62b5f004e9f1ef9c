#pragma once

#include <string>

#include "platform/files.h"

namespace filedigest::platform {

// "<context> failed", followed by ": " and the system's text for code when it has one.
std::string format_system_error(const std::string& context, ErrorCode code);

}  // namespace filedigest::platform
