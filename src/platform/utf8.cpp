/*
 * Decides whether bytes are well-formed UTF-8, one character at a time. lead_byte reads the
 * sequence length, payload bits and least allowed code point from the first byte.
 * decode_utf8_character folds in six bits per continuation byte and refuses overlong, surrogate
 * and out-of-range results, and is_well_formed_utf8 walks the whole view through it.
 */
#include "platform/utf8.h"

namespace filedigest::platform {
namespace {

struct LeadByte {
    std::size_t length;
    std::uint32_t bits;
    std::uint32_t smallest;  // the shortest form's least code point
};

std::optional<LeadByte> lead_byte(unsigned char byte) {
    if (byte < 0x80) {
        return LeadByte{1, byte, 0};
    }
    // 0xC0 and 0xC1 are left out because every two-byte form they start is below 0x80. 0xF5 up is
    // left out because those bytes start values above U+10FFFF, and 0x80 to 0xBF start nothing.
    if (byte >= 0xC2 && byte <= 0xDF) {
        return LeadByte{2, byte & 0x1Fu, 0x80};
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        return LeadByte{3, byte & 0x0Fu, 0x800};
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        return LeadByte{4, byte & 0x07u, 0x10000};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Utf8Character> decode_utf8_character(std::string_view bytes) {
    const std::optional<LeadByte> lead = lead_byte(static_cast<unsigned char>(bytes[0]));
    // bytes[0] is read unchecked, so bytes must be non-empty; a sequence cut short by the view's
    // end is refused here.
    if (!lead || bytes.size() < lead->length) {
        return std::nullopt;
    }
    std::uint32_t code_point = lead->bits;
    for (std::size_t i = 1; i < lead->length; ++i) {
        const auto continuation = static_cast<unsigned char>(bytes[i]);
        if ((continuation & 0xC0u) != 0x80u) {
            return std::nullopt;
        }
        code_point = code_point << 6 | (continuation & 0x3Fu);
    }
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    // For example, E0 80 80 folds to 0, below smallest 0x800; ED A0 80 gives surrogate 0xD800; F4
    // 90 80 80 gives 0x110000.
    if (code_point < lead->smallest || code_point > 0x10FFFF || surrogate) {
        return std::nullopt;
    }
    return Utf8Character{code_point, lead->length};
}

bool is_well_formed_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        // Most names are ASCII, and a shard's walk asks this of every name in the tree.
        if (static_cast<unsigned char>(bytes.front()) < 0x80) {
            bytes.remove_prefix(1);
            continue;
        }
        const std::optional<Utf8Character> character = decode_utf8_character(bytes);
        if (!character) {
            return false;
        }
        bytes.remove_prefix(character->length);
    }
    return true;
}

}  // namespace filedigest::platform
