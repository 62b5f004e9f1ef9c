// Bytes from a file name or an input file made safe to show on one line of a terminal. Pure text:
// no system call, the same on every platform.
#pragma once

#include <string>
#include <string_view>

namespace filedigest::platform {

// Printable ASCII and well-formed UTF-8 pass as they are; a backslash becomes "\\"; tab, line
// feed and carriage return become "\t", "\n", "\r"; any other control byte, and any byte outside
// a well-formed UTF-8 sequence, becomes "\xHH"; a C1 control, a line or paragraph separator or a
// bidirectional control becomes "\u{HHHH}". Hex digits are upper case.
std::string escape_for_terminal(std::string_view bytes);

}  // namespace filedigest::platform
