#include "platform/terminal_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/utf8.h"

namespace filedigest::platform {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// Characters that can move the cursor, end a line or reorder what follows on some terminals.
bool is_invisible_control(std::uint32_t code_point) {
    return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 ||
           code_point == 0x2029 || code_point == 0x200E || code_point == 0x200F ||
           (code_point >= 0x202A && code_point <= 0x202E) ||
           (code_point >= 0x2066 && code_point <= 0x2069);
}

void append_byte_escape(std::string& text, unsigned char byte) {
    text += "\\x";
    text += hex_digits[byte >> 4];
    text += hex_digits[byte & 15];
}

void append_code_point_escape(std::string& text, std::uint32_t code_point) {
    std::string digits;
    for (std::uint32_t rest = code_point; rest != 0 || digits.size() < 4; rest >>= 4) {
        digits.insert(digits.begin(), hex_digits[rest & 15]);
    }
    text += "\\u{" + digits + "}";
}

void append_ascii(std::string& text, unsigned char byte) {
    switch (byte) {
        case '\\':
            text += "\\\\";
            return;
        case '\t':
            text += "\\t";
            return;
        case '\n':
            text += "\\n";
            return;
        case '\r':
            text += "\\r";
            return;
        default:
            break;
    }
    if (byte < 0x20 || byte == 0x7F) {
        append_byte_escape(text, byte);
    } else {
        text += static_cast<char>(byte);
    }
}

}  // namespace

std::string escape_for_terminal(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[position]);
        if (byte < 0x80) {
            append_ascii(text, byte);
            ++position;
            continue;
        }
        const std::optional<Utf8Character> character =
            decode_utf8_character(bytes.substr(position));
        if (!character) {
            append_byte_escape(text, byte);
            ++position;
            continue;
        }
        if (is_invisible_control(character->code_point)) {
            append_code_point_escape(text, character->code_point);
        } else {
            text += bytes.substr(position, character->length);
        }
        position += character->length;
    }
    return text;
}

}  // namespace filedigest::platform
