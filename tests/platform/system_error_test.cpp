#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace filedigest::platform {
namespace {

// The system's own description of an error number, as the message must carry it unchanged.
std::string system_text(int code) {
    const char* text = strerrordesc_np(code);
    return text == nullptr ? std::string() : std::string(text);
}

// The context is copied unchanged, blanks and capitals included, and the same code gives the same
// text whatever the context; a code the system has no text for gives the context and " failed".
TEST(FormatSystemError, ContextFailedAndTheSystemsText) {
    constexpr int unknown = 100000;
    ASSERT_EQ(strerrordesc_np(unknown), nullptr);
    const struct {
        const char* context;
        int code;
        std::string expected;
    } cases[] = {
        {"CreateFileW", ENOENT, "CreateFileW failed: " + system_text(ENOENT)},
        {"CreateFileW", EACCES, "CreateFileW failed: " + system_text(EACCES)},
        {"Read file metadata", EISDIR, "Read file metadata failed: " + system_text(EISDIR)},
        {"ReadFile", EIO, "ReadFile failed: " + system_text(EIO)},
        {"CreateFileW for output", ENOENT, "CreateFileW for output failed: " + system_text(ENOENT)},
        {"Publish output", ENOSPC, "Publish output failed: " + system_text(ENOSPC)},
        {"Publish output", ENOENT, "Publish output failed: " + system_text(ENOENT)},
        {"  odd  Context\t", ENOENT, "  odd  Context\t failed: " + system_text(ENOENT)},
        {"", ENOENT, " failed: " + system_text(ENOENT)},
        {"ReadFile", unknown, "ReadFile failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.context) + " " + std::to_string(c.code));
        EXPECT_EQ(format_system_error(c.context, static_cast<ErrorCode>(c.code)), c.expected);
    }
}

}  // namespace
}  // namespace filedigest::platform
