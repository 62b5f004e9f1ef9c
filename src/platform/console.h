// The process's console, the way the program talks to the people and scripts that run it: its
// command-line arguments, its standard streams, and writes that fail instead of ending the process
// by a signal. Only cli includes this header, so only cli prints.
// console_posix.cpp implements it for Linux, console_win32.cpp for Windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/system_error.h"

namespace filedigest::platform {

// Makes a write to a pipe without a reader, or past the file-size limit, fail with an error
// (EPIPE, EFBIG) instead of ending the process by a signal, so that such a run still ends with its
// own exit code and removes its temporary file. Called once at start; nothing to do on Windows.
void ignore_write_signals();

// The process's arguments in the core's text, element 0 the program path as typed. argc and argv
// are main's; a platform that splits its own command line may ignore them. Nothing when the
// system cannot provide the arguments.
std::optional<std::vector<std::string>> command_line_arguments(int argc, char** argv);

// Writes message and a line feed to the standard error stream in one piece; on Windows through the
// runtime's wide stream in its default state, flushed. A failed write is not reported: there is
// nowhere left to report it.
void write_standard_error_line(const std::string& message);

// Writes text to the standard error stream as it is, with no line feed added, as a line redrawn in
// place needs; on Windows as write_standard_error_line does. A failed write is not reported.
void write_standard_error(const std::string& text);

// Whether standard error reaches a terminal (on Windows, a console) that a person may be watching.
bool standard_error_is_terminal();

// Writes text as it is to the standard output stream: a companion program's answers (its usage,
// its version, filedigest-tree check's lines); filedigest itself never writes to it. On Windows,
// a console gets the text as UTF-16, and a pipe or a file its UTF-8 bytes unchanged, line feeds
// included, as a result document holds them. A failure comes with the code the system left.
OsResult<void> write_standard_output(const std::string& text);

}  // namespace filedigest::platform
