#include "platform/console.h"

#include <signal.h>
#include <unistd.h>
#include <cerrno>

#include "platform/posix_internal.h"

namespace filedigest::platform {
namespace {

// Writes all of text, continuing short writes; stops at the first failure.
OsResult<void> write_whole(int descriptor, const std::string& text) {
    const char* position = text.data();
    std::size_t remaining = text.size();
    while (remaining > 0) {
        const ssize_t result = write(descriptor, position, remaining);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0) {
            return last_error();
        }
        if (result == 0) {
            return unexpected(ErrorCode{EIO});
        }
        position += result;
        remaining -= static_cast<std::size_t>(result);
    }
    return {};
}

}  // namespace

void ignore_write_signals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

// The bytes the system gave, unchanged: a path need not be valid UTF-8.
std::optional<std::vector<std::string>> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void write_standard_error_line(const std::string& message) {
    std::string text;
    text.reserve(message.size() + 1);
    text.append(message).push_back('\n');
    // Nowhere is left to report a failure of the error stream itself.
    static_cast<void>(write_whole(STDERR_FILENO, text));
}

void write_standard_error(const std::string& text) {
    static_cast<void>(write_whole(STDERR_FILENO, text));
}

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

OsResult<void> write_standard_output(const std::string& text) {
    return write_whole(STDOUT_FILENO, text);
}

}  // namespace filedigest::platform
