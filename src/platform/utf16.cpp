/*
 * Converts between UTF-16 code units and 8-bit text in a lenient form. text_from_utf16 joins each
 * adjacent high and low surrogate into one code point and writes any unpaired surrogate as its own
 * three-byte sequence, so every unit sequence yields text. utf16_from_text reads back exactly the
 * sequences that writer produces, splitting code points above U+FFFF into pairs again, and puts
 * U+FFFD in place of each byte that starts none. Text made by text_from_utf16 therefore reads back
 * to the units it came from.
 */
#include "platform/utf16.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace filedigest::platform {
namespace {

// Each byte that begins no accepted sequence costs exactly one of these, and the next byte is then
// tried as a lead.
constexpr char16_t replacement_character = 0xFFFD;

bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void append_code_point(std::string& text, char32_t code_point) {
    const auto byte = [&text](char32_t value) { text.push_back(static_cast<char>(value)); };
    if (code_point < 0x80) {
        byte(code_point);
    } else if (code_point < 0x800) {
        byte(0xC0 | (code_point >> 6));
        byte(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // Lone surrogates take this form too: that is the one generalization.
        byte(0xE0 | (code_point >> 12));
        byte(0x80 | ((code_point >> 6) & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    } else {
        // Four bytes for U+10000..U+10FFFF: U+1F600 gives F0 9F 98 80.
        byte(0xF0 | (code_point >> 18));
        byte(0x80 | ((code_point >> 12) & 0x3F));
        byte(0x80 | ((code_point >> 6) & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    }
}

void append_units(std::u16string& units, char32_t code_point) {
    if (code_point < 0x10000) {
        units.push_back(static_cast<char16_t>(code_point));
        return;
    }
    // U+1F600: offset 0xF600, high unit 0xD800 + 0x3D = D83D, low unit 0xDC00 + 0x200 = DE00.
    const char32_t offset = code_point - 0x10000;
    units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

// One encoded character: its code point and how many bytes it takes.
struct Sequence {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// The sequence starting at text[position], or nothing when these bytes are no sequence that
// text_from_utf16 writes. The ranges of the second byte exclude the overlong forms and everything
// beyond U+10FFFF; unlike strict UTF-8, ED A0..BF (surrogates) is allowed.
std::optional<Sequence> decode_sequence(std::string_view text, std::size_t position) {
    const auto byte_at = [&text](std::size_t index) {
        return static_cast<std::uint8_t>(text[index]);
    };
    const std::uint8_t lead = byte_at(position);
    // Only the second byte's range depends on the lead: after E0 it starts at A0 (nothing below
    // U+0800), after F0 at 90 (nothing below U+10000), after F4 it ends at 8F (nothing above
    // U+10FFFF). Leads C0, C1 and F5 and above are refused outright.
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    Sequence sequence;
    if (lead < 0x80) {
        return Sequence{lead, 1};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        sequence = {static_cast<char32_t>(lead & 0x1Fu), 2};
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        sequence = {static_cast<char32_t>(lead & 0x0Fu), 3};
        if (lead == 0xE0) {
            second_low = 0xA0;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        sequence = {static_cast<char32_t>(lead & 0x07u), 4};
        if (lead == 0xF0) {
            second_low = 0x90;
        } else if (lead == 0xF4) {
            second_high = 0x8F;
        }
    } else {
        return std::nullopt;
    }
    // The caller keeps position below the size, so this cannot wrap; a sequence cut off at the end
    // of the text fails as a whole, and only its lead becomes U+FFFD.
    if (text.size() - position < sequence.length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < sequence.length; ++i) {
        const std::uint8_t next = byte_at(position + i);
        const std::uint8_t low = i == 1 ? second_low : std::uint8_t{0x80};
        const std::uint8_t high = i == 1 ? second_high : std::uint8_t{0xBF};
        if (next < low || next > high) {
            return std::nullopt;
        }
        sequence.code_point = (sequence.code_point << 6) | (next & 0x3Fu);
    }
    return sequence;
}

}  // namespace

std::string text_from_utf16(std::u16string_view units) {
    std::string text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate
        // at the end, or one followed by anything other than a low surrogate, is written alone.
        if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            const char32_t low = units[++i];
            append_code_point(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            append_code_point(text, unit);
        }
    }
    return text;
}

std::u16string utf16_from_text(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        if (const auto sequence = decode_sequence(text, position)) {
            append_units(units, sequence->code_point);
            position += sequence->length;
        } else {
            units.push_back(replacement_character);
            ++position;
        }
    }
    return units;
}

}  // namespace filedigest::platform
