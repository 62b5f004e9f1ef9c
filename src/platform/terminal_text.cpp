#include "platform/terminal_text.h"

#include <cstddef>
#include <cstdint>

#include "platform/utf8.h"

namespace filedigest::platform {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// Code points that move or end a line, or reorder the text around them, when shown as they are.
bool is_invisible_control(std::uint32_t code_point) {
    return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 ||
           code_point == 0x2029 || code_point == 0x200E || code_point == 0x200F ||
           (code_point >= 0x202A && code_point <= 0x202E) ||
           (code_point >= 0x2066 && code_point <= 0x2069);
}

void append_byte_escape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0xF];
}

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
    std::string digits;
    // Digits are prepended from the lowest, padding to at least four, so 0x85 gives "0085" and
    // 0x202E gives "202E".
    for (std::uint32_t rest = code_point; rest != 0 || digits.size() < 4; rest >>= 4) {
        digits.insert(digits.begin(), hex_digits[rest & 0xF]);
    }
    out += "\\u{" + digits + "}";
}

void append_ascii(std::string& out, unsigned char byte) {
    switch (byte) {
        case '\\':
            out += "\\\\";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    // Reached by every byte the switch lets through: the remaining C0 controls and DEL (0x7F) are
    // escaped, and everything else from 0x20 to 0x7E is printable.
    if (byte < 0x20 || byte == 0x7F) {
        append_byte_escape(out, byte);
    } else {
        out += static_cast<char>(byte);
    }
}

}  // namespace

std::string escape_for_terminal(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto byte = static_cast<unsigned char>(bytes[0]);
        // One byte unless a whole sequence decodes, so a lead byte with a broken sequence is
        // escaped alone and the bytes after it are examined afresh as possible leads or ASCII.
        std::size_t consumed = 1;
        if (byte < 0x80) {
            append_ascii(out, byte);
        } else if (const auto character = decode_utf8_character(bytes)) {
            consumed = character->length;
            if (is_invisible_control(character->code_point)) {
                append_code_point_escape(out, character->code_point);
            } else {
                out += bytes.substr(0, consumed);
            }
        } else {
            append_byte_escape(out, byte);
        }
        bytes.remove_prefix(consumed);
    }
    return out;
}

}  // namespace filedigest::platform
