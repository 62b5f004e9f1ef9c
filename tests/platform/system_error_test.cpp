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

TEST(FormatSystemError, KnownCodeAppendsTheSystemText) {
    for (const int code : {ENOENT, EACCES, EISDIR, ENOSPC, EIO}) {
        SCOPED_TRACE(code);
        const std::string text = system_text(code);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(format_system_error("CreateFileW", static_cast<ErrorCode>(code)),
                  "CreateFileW failed: " + text);
    }
}

TEST(FormatSystemError, UnknownCodeGivesContextAndFailedOnly) {
    constexpr ErrorCode unknown = 100000;
    ASSERT_EQ(strerrordesc_np(static_cast<int>(unknown)), nullptr);
    const std::string message = format_system_error("ReadFile", unknown);
    EXPECT_EQ(message, "ReadFile failed");
    EXPECT_EQ(message.size(), 15u);
}

TEST(FormatSystemError, ContextIsCopiedUnchangedAndTheCodeTextIsShared) {
    const std::string tail = " failed: " + system_text(ENOENT);
    const auto code = static_cast<ErrorCode>(ENOENT);
    for (const char* context :
         {"CreateFileW", "Read file metadata", "ReadFile", "CreateFileW for output",
          "Publish output", "  odd  Context\t", ""}) {
        SCOPED_TRACE(context);
        EXPECT_EQ(format_system_error(context, code), context + tail);
    }
    const std::string output_message = format_system_error("CreateFileW for output", code);
    EXPECT_EQ(output_message.substr(0, 22), "CreateFileW for output");
    EXPECT_EQ(output_message.substr(22, 9), " failed: ");
}

}  // namespace
}  // namespace filedigest::platform
