// Text from outside the program (a document's keys, a file's name) as it may reach a terminal: on
// one line, every byte visible, nothing a terminal would take as a command.
#pragma once

#include <string>
#include <string_view>

namespace filedigest::platform {

// bytes as visible text on one line, safe to show on a terminal. Printable ASCII stays, save the
// backslash, which is doubled; tab, line feed and carriage return become \t, \n and \r; other
// control bytes, and every byte outside a well-formed UTF-8 sequence, become \xHH; well-formed
// UTF-8 stays, except the C1 controls, the line and paragraph separators and the bidirectional
// controls, which become \u{HHHH}. Hex digits are upper case.
std::string escape_for_terminal(std::string_view bytes);

}  // namespace filedigest::platform
