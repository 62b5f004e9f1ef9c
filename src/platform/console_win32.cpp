#include "platform/console.h"

#include "platform/win32_internal.h"
// Needs the types of windows.h, so it comes after it.
#include <shellapi.h>

#include <cstdio>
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

// A failed write may leave the wide stream good and mark only the runtime's FILE underneath.
OsResult<void> write_standard_output(const std::string& text) {
    std::wcout << wide_from_text(text) << std::flush;
    if (!std::wcout || std::ferror(stdout) != 0) {
        return last_error();
    }
    return {};
}

}  // namespace filedigest::platform
