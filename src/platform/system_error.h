// What a failed system call left behind, and its wording: the code, the system's own text for it,
// and the one-line message built from both. system_error_posix.cpp and system_error_win32.cpp ask
// the system for the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"

namespace filedigest::platform {

// What a failed call left behind: errno on POSIX, a Win32 error code (GetLastError) on Windows,
// read right after the failing call, before any other OS call.
using ErrorCode = std::uint32_t;

template <typename T>
using OsResult = Expected<T, ErrorCode>;

// The system's description of an error code as the system words it (on Windows with its own
// closing CR LF), or nothing when it has none.
std::optional<std::string> system_error_text(ErrorCode code);

// "<context> failed", followed by ": " and the system's text for code when it has one.
std::string format_system_error(const std::string& context, ErrorCode code);

}  // namespace filedigest::platform
