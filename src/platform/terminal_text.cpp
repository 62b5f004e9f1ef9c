#include "platform/terminal_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace filedigest::platform {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

struct DecodedCharacter {
    std::uint32_t code_point;
    std::size_t length;
};

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The UTF-8 sequence at the start of bytes, when it is well formed: the shortest form of a code
// point up to U+10FFFF that is not a surrogate.
std::optional<DecodedCharacter> decode_utf8(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    std::uint32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length) {
        return std::nullopt;
    }
    std::uint32_t code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!is_continuation(byte)) {
            return std::nullopt;
        }
        code_point = code_point << 6 | (byte & 0x3F);
    }
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (code_point < smallest || code_point > 0x10FFFF || surrogate) {
        return std::nullopt;
    }
    return DecodedCharacter{code_point, length};
}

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
        std::size_t consumed = 1;
        if (byte < 0x80) {
            append_ascii(out, byte);
        } else if (const auto character = decode_utf8(bytes)) {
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
