#include "platform/console.h"

#include "platform/win32_internal.h"
// Needs the types of windows.h, so it comes after it.
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <iostream>

namespace filedigest::platform {

void ignore_write_signals() {}

// The process's own command line, split by the system's rules; main's arguments are the
// runtime's reading of it, in the ANSI code page, and would lose what that cannot hold.
std::optional<std::vector<std::string>> command_line_arguments(int, char**) {
    int count = 0;
    const LocalBlock<LPWSTR> block(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!block) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const wchar_t* argument = block.get()[i];
        arguments.push_back(text_from_wide(argument, std::wcslen(argument)));
    }
    return arguments;
}

// No locale and no translation mode is set: the stream behaves as the runtime starts it, which
// includes its line-end translation in text mode.
void write_standard_error_line(const std::string& message) {
    std::wcerr << wide_from_text(message) << L'\n' << std::flush;
}

void write_standard_error(const std::string& text) {
    std::wcerr << wide_from_text(text) << std::flush;
}

bool standard_error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

OsResult<void> write_to_console(HANDLE console, const std::string& text) {
    const std::wstring wide = wide_from_text(text);
    std::size_t done = 0;
    while (done < wide.size()) {
        const auto count = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + done, count, &written, nullptr) || written == 0) {
            return last_error();
        }
        done += written;
    }
    return {};
}

OsResult<void> write_bytes(HANDLE output, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const auto count = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, MAXDWORD));
        DWORD written = 0;
        if (!WriteFile(output, text.data() + done, count, &written, nullptr) || written == 0) {
            return last_error();
        }
        done += written;
    }
    return {};
}

}  // namespace

// The runtime's wide stream would turn the text into the console's code page on its way to a pipe
// or a file, losing every character that page lacks; the bytes go there as they are instead.
OsResult<void> write_standard_output(const std::string& text) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr) {
        return unexpected(ErrorCode{ERROR_INVALID_HANDLE});
    }
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode)) {
        return write_to_console(output, text);
    }
    return write_bytes(output, text);
}

}  // namespace filedigest::platform
