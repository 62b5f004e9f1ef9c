// Conversion between UTF-16, the text of the Windows interfaces, and the core's text, UTF-8 in a
// std::string. No system call: the same code is tested on every platform.
//
// UTF-16 from the system need not be well formed (a file name may hold a lone surrogate), and every
// name must come back to the system exactly as it came, so the UTF-8 side is generalized ("WTF-8"):
// a surrogate that is not part of a pair is written in the three-byte form that UTF-8 would give
// its code point. Well-formed UTF-16 gives plain UTF-8, so the core never sees a difference.
#pragma once

#include <string>
#include <string_view>

namespace filedigest::platform {

// Total: every sequence of code units has its text, and utf16_from_text gives the units back.
std::string text_from_utf16(std::u16string_view units);

// The inverse of text_from_utf16. Bytes that no UTF-16 could have produced (a stray continuation
// byte, a cut-off or overlong sequence, a value beyond U+10FFFF) become U+FFFD one byte at a time;
// a three-byte high surrogate followed by a three-byte low one gives the two units of the pair.
std::u16string utf16_from_text(std::string_view text);

}  // namespace filedigest::platform
