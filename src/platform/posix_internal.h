// What the POSIX sources of the platform share; included by them alone.
#pragma once

#include <cerrno>

#include "platform/result.h"
#include "platform/system_error.h"

namespace filedigest::platform {

inline Unexpected<ErrorCode> last_error() {
    return unexpected(static_cast<ErrorCode>(errno));
}

}  // namespace filedigest::platform
