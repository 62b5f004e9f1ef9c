// Well-formed UTF-8 as the core's text checks it: shortest form, no surrogate, at most U+10FFFF.
// No system call: the same code on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace filedigest::platform {

struct Utf8Character {
    std::uint32_t code_point;
    std::size_t length;  // in bytes, 1 to 4
};

// The well-formed character at the front of bytes (non-empty), or nothing when its first byte
// starts none.
std::optional<Utf8Character> decode_utf8_character(std::string_view bytes);

bool is_well_formed_utf8(std::string_view bytes);

}  // namespace filedigest::platform
