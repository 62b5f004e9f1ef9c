#include "output/manifest_scanner.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/utf8.h"

namespace filedigest::output {
namespace {

// Each byte's value as a digit of alphabet, or no_digit: a look-up, for a manifest's digests
// hold most of its bytes.
using DigitValues = std::array<std::uint8_t, 256>;
constexpr std::uint8_t no_digit = 16;

constexpr DigitValues digit_values(const char (&alphabet)[17]) {
    DigitValues values{};
    values.fill(no_digit);
    for (std::uint8_t value = 0; value < 16; ++value) {
        values[static_cast<unsigned char>(alphabet[value])] = value;
    }
    return values;
}

constexpr DigitValues lower_values = digit_values("0123456789abcdef");
constexpr DigitValues upper_values = digit_values("0123456789ABCDEF");

const DigitValues& values_of(const char (&alphabet)[17]) {
    return alphabet[10] == 'a' ? lower_values : upper_values;
}

// The value of a digit of alphabet (upper- or lower-case hex), or nothing.
std::optional<int> digit_value(const char (&alphabet)[17], char digit) {
    const std::uint8_t value = values_of(alphabet)[static_cast<unsigned char>(digit)];
    return value == no_digit ? std::nullopt : std::optional<int>(value);
}

// A character of a JSON string written as an escape, and the escape's length after its backslash.
struct Escape {
    char character;
    std::size_t length;
};

// The letter of JSON's short escape for a control character, or nothing.
std::optional<char> short_escape(char c) {
    switch (c) {
        case '\b':
            return 'b';
        case '\t':
            return 't';
        case '\n':
            return 'n';
        case '\f':
            return 'f';
        case '\r':
            return 'r';
        default:
            return std::nullopt;
    }
}

// The escape that after (what follows a backslash) starts with, when it is the one form the writer
// gives its character: \" and \\, a short escape, or \u00 and two lower-case hex digits for any
// other control character.
std::optional<Escape> escape_at(std::string_view after) {
    if (after.empty()) {
        return std::nullopt;
    }
    if (after[0] == '"' || after[0] == '\\') {
        return Escape{after[0], 1};
    }
    for (char c = 0; c < 0x20; ++c) {
        if (short_escape(c) == after[0]) {
            return Escape{c, 1};
        }
    }
    if (!after.starts_with("u00") || after.size() < 5) {
        return std::nullopt;
    }
    const std::optional<int> high = digit_value(hex_alphabet(HexCase::Lower), after[3]);
    const std::optional<int> low = digit_value(hex_alphabet(HexCase::Lower), after[4]);
    if (!high || !low || *high > 1) {
        return std::nullopt;
    }
    const auto c = static_cast<char>(*high << 4 | *low);
    return short_escape(c) ? std::nullopt : std::optional(Escape{c, 5});
}

// The characters that text, as json_string_text takes it, stands for.
std::string json_string_value(std::string_view text) {
    std::string value;
    value.reserve(text.size());
    for (std::size_t slash = text.find('\\'); slash != std::string_view::npos;
         slash = text.find('\\')) {
        value += text.substr(0, slash);
        const std::optional<Escape> escape = escape_at(text.substr(slash + 1));
        value += escape->character;
        text.remove_prefix(slash + 1 + escape->length);
    }
    value += text;
    return value;
}

}  // namespace

// A cursor over one line that takes exactly what the writer puts at each place, or nothing.
class LineCursor {
  public:
    explicit LineCursor(std::string_view line) : rest_(line) {}

    bool at_end() const { return rest_.empty(); }

    bool take(std::string_view text) {
        if (!rest_.starts_with(text)) {
            return false;
        }
        rest_.remove_prefix(text.size());
        return true;
    }

    // Digits as std::to_string writes an unsigned number: no sign, no leading zero.
    std::optional<std::uint64_t> unsigned_number() {
        std::size_t length = 0;
        std::uint64_t value = 0;
        while (length < rest_.size() && rest_[length] >= '0' && rest_[length] <= '9') {
            const auto digit = static_cast<std::uint64_t>(rest_[length] - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                return std::nullopt;
            }
            value = value * 10 + digit;
            ++length;
        }
        if (length == 0 || (length > 1 && rest_[0] == '0')) {
            return std::nullopt;
        }
        rest_.remove_prefix(length);
        return value;
    }

    // As std::to_string writes a signed number: a minus sign before a number other than 0.
    std::optional<std::int64_t> signed_number() {
        const bool negative = take("-");
        const std::optional<std::uint64_t> magnitude = unsigned_number();
        constexpr auto largest =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (!magnitude || (negative && (*magnitude == 0 || *magnitude > largest + 1)) ||
            (!negative && *magnitude > largest)) {
            return std::nullopt;
        }
        return negative ? -static_cast<std::int64_t>(*magnitude - 1) - 1
                        : static_cast<std::int64_t>(*magnitude);
    }

    std::optional<Timestamp> time() {
        const std::optional<std::int64_t> seconds = take("[") ? signed_number() : std::nullopt;
        const std::optional<std::uint64_t> nanoseconds =
            seconds && take(",") ? unsigned_number() : std::nullopt;
        if (!nanoseconds || *nanoseconds > 999'999'999 || !take("]")) {
            return std::nullopt;
        }
        return Timestamp{*seconds, static_cast<std::int64_t>(*nanoseconds)};
    }

    // The text between the quotes of a JSON string as the writer escapes well-formed UTF-8, and
    // nothing else: the quote, the backslash and the control characters escaped, each in the one
    // form it is written in. An escape is ASCII and stands for ASCII, so that the text is
    // well-formed UTF-8 exactly when the string it stands for is.
    std::optional<std::string_view> json_string_text() {
        if (!take("\"")) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < rest_.size(); ++i) {
            const char c = rest_[i];
            if (c == '"') {
                const std::string_view text = rest_.substr(0, i);
                rest_.remove_prefix(i + 1);
                return platform::is_well_formed_utf8(text) ? std::optional(text) : std::nullopt;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return std::nullopt;
            }
            if (c == '\\') {
                const std::optional<Escape> escape = escape_at(rest_.substr(i + 1));
                if (!escape) {
                    return std::nullopt;
                }
                i += escape->length;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> json_string() {
        const std::optional<std::string_view> text = json_string_text();
        return text ? std::optional(json_string_value(*text)) : std::nullopt;
    }

    // size bytes in hex digits of alphabet, stored in digest when one is given.
    bool hex_digest(const char (&alphabet)[17], std::size_t size, hashing::Digest* digest) {
        if (rest_.size() < 2 * size) {
            return false;
        }
        const DigitValues& values = values_of(alphabet);
        if (digest != nullptr) {
            digest->resize(size);
        }
        // A digit's value has no bit of no_digit: one test for the whole digest, after it.
        std::uint8_t seen = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t high = values[static_cast<unsigned char>(rest_[2 * i])];
            const std::uint8_t low = values[static_cast<unsigned char>(rest_[2 * i + 1])];
            seen |= high | low;
            if (digest != nullptr) {
                (*digest)[i] = static_cast<std::uint8_t>(high << 4 | low);
            }
        }
        if ((seen & no_digit) != 0) {
            return false;
        }
        rest_.remove_prefix(2 * size);
        return true;
    }

  private:
    std::string_view rest_;
};

std::optional<std::string> unescape_path(std::string_view escaped) {
    const auto& upper = hex_alphabet(HexCase::Upper);
    std::string bytes;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            bytes += escaped[i];
            continue;
        }
        if (escaped.substr(i + 1, 1) == "\\") {
            bytes += '\\';
            i += 1;
            continue;
        }
        const std::optional<int> high = i + 3 < escaped.size() && escaped[i + 1] == 'x'
                                            ? digit_value(upper, escaped[i + 2])
                                            : std::nullopt;
        const std::optional<int> low = high ? digit_value(upper, escaped[i + 3]) : std::nullopt;
        if (!low) {
            return std::nullopt;
        }
        bytes += static_cast<char>(*high << 4 | *low);
        i += 3;
    }
    return bytes;
}

namespace {

void store_type(ManifestEntry* entry, EntryType type) {
    if (entry != nullptr) {
        entry->type = type;
    }
}

// The path under "path" when it is well-formed UTF-8, else under "escaped_path" in the form
// escape_path gives it.
std::optional<ScannedPath> scan_path_member(LineCursor& cursor) {
    if (cursor.take(R"({"path":)")) {
        const std::optional<std::string_view> text = cursor.json_string_text();
        if (!text) {
            return std::nullopt;
        }
        return text->find('\\') == std::string_view::npos ? ScannedPath(*text)
                                                          : ScannedPath(json_string_value(*text));
    }
    if (!cursor.take(R"({"escaped_path":)")) {
        return std::nullopt;
    }
    const std::optional<std::string> stored = cursor.json_string();
    std::optional<std::string> path = stored ? unescape_path(*stored) : std::nullopt;
    if (!path || platform::is_well_formed_utf8(*path) || escape_path(*path) != *stored) {
        return std::nullopt;
    }
    return ScannedPath(std::move(*path));
}

}  // namespace

EntryScanner::EntryScanner(const ManifestHeader& header)
    : alphabet_(hex_alphabet(header.hex_case)) {
    const bool several = header.algorithms.size() > 1;
    std::string before = several ? R"({"Hashes":{"value":[{")" : R"({")";
    for (const hashing::HashAlgorithm algorithm : header.algorithms) {
        const hashing::AlgorithmInfo& info = hashing::algorithm_info(algorithm);
        digests_.push_back(
            {before + std::string(info.display_name) + R"(":")", algorithm, info.digest_size});
        before = R"("},{")";
    }
    data_end_ = several ? R"("}]}})" : R"("})";
}

std::optional<ManifestEntry> EntryScanner::scan(std::string_view line) const {
    LineCursor cursor(line);
    std::optional<ScannedPath> path = scan_path_member(cursor);
    ManifestEntry entry;
    if (!path || !scan_after_path(cursor, &entry)) {
        return std::nullopt;
    }
    entry.path = std::move(*path).take();
    return entry;
}

std::optional<ScannedPath> EntryScanner::scan_path(std::string_view line) const {
    LineCursor cursor(line);
    std::optional<ScannedPath> path = scan_path_member(cursor);
    if (!path || !scan_after_path(cursor, nullptr)) {
        return std::nullopt;
    }
    return path;
}

bool EntryScanner::scan_after_path(LineCursor& cursor, ManifestEntry* entry) const {
    if (cursor.take(R"(,"type":"link"})")) {
        store_type(entry, EntryType::link);
    } else if (cursor.take(R"(,"type":"special"})")) {
        store_type(entry, EntryType::special);
    } else if (cursor.take(R"(,"failure":)")) {
        const std::optional<std::string_view> failure = cursor.json_string_text();
        if (!failure || !cursor.take("}")) {
            return false;
        }
        if (entry != nullptr) {
            entry->type = EntryType::failed;
            entry->failure = json_string_value(*failure);
        }
    } else if (!scan_file(cursor, entry)) {
        return false;
    }
    return cursor.at_end();
}

bool EntryScanner::scan_file(LineCursor& cursor, ManifestEntry* entry) const {
    const std::optional<std::uint64_t> size =
        cursor.take(R"(,"size":)") ? cursor.unsigned_number() : std::nullopt;
    const std::optional<Timestamp> modified =
        size && cursor.take(R"(,"modified":)") ? cursor.time() : std::nullopt;
    if (!modified || !cursor.take(R"(,"data":)")) {
        return false;
    }
    if (entry != nullptr) {
        entry->size = *size;
        entry->modified = *modified;
        entry->digests.reserve(digests_.size());
    }
    for (const DigestField& field : digests_) {
        hashing::Digest* bytes = nullptr;
        if (entry != nullptr) {
            entry->digests.push_back({field.algorithm, {}});
            bytes = &entry->digests.back().digest;
        }
        if (!cursor.take(field.before) || !cursor.hex_digest(alphabet_, field.size, bytes)) {
            return false;
        }
    }
    return cursor.take(data_end_) && cursor.take("}");
}

}  // namespace filedigest::output
