/*
 * Reads a result document back and accepts it only if it is byte for byte the text filedigest
 * would write for the digests it holds. read_result_document adds ".json" to the path and reads at
 * most one byte beyond longest_text_examined. parse_result_document refuses longer text, then
 * parse_document parses it with nlohmann's ordered_json and checks, in order: key order,
 * "result_schema", the digests under "data", their algorithm order, and a single letter case. It
 * then rebuilds the document and compares it with the text. Each failure names its reason, with
 * names from the document escaped. The accepted RecordedResult feeds recorded_algorithms,
 * recorded_digest_bytes and compare_digests.
 */
#include "output/result_reader.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "output/output_path.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/terminal_text.h"

namespace filedigest::output {
namespace {

using Json = nlohmann::ordered_json;
using hashing::HashAlgorithm;

// Names from the document may hold any byte: they reach a message escaped.
std::string in_quotes(std::string_view text) {
    return "\"" + platform::escape_for_terminal(text) + "\"";
}

// Exact, case-sensitive comparison with each table entry's display name; any other name gives
// nullopt.
std::optional<HashAlgorithm> algorithm_of_display_name(std::string_view name) {
    for (const hashing::AlgorithmInfo& info : hashing::algorithm_table) {
        if (info.display_name == name) {
            return info.id;
        }
    }
    return std::nullopt;
}

// The member names of object, in their order.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    // ordered_json keeps the members in the file's order, which the order check in check_keys
    // relies on.
    for (const auto& member : object.items()) {
        keys.push_back(member.key());
    }
    return keys;
}

// object must hold exactly the members expected, in that order; what of them is named where.
Result<void> check_keys(const Json& object, std::string_view where,
                        const std::vector<std::string>& expected) {
    if (!object.is_object()) {
        return failure(std::string(where) + " is not an object");
    }
    const std::vector<std::string> keys = keys_of(object);
    // Unexpected keys are reported first, then missing ones, so "out of order" appears only when
    // the sets match, as with "data" before "result_schema".
    for (const std::string& key : keys) {
        if (std::find(expected.begin(), expected.end(), key) == expected.end()) {
            return failure(std::string(where) + " has the unexpected key " + in_quotes(key));
        }
    }
    for (const std::string& key : expected) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            return failure(std::string(where) + " has no key " + in_quotes(key));
        }
    }
    if (keys != expected) {
        return failure(std::string(where) + " has its keys out of order");
    }
    return {};
}

enum class Letters { none, lower, upper, mixed };

Letters letters_of(std::string_view hex) {
    // Every string reaching here has passed is_hex_digit, so a unit at or above 'a' is one of a–f.
    const bool lower = std::any_of(hex.begin(), hex.end(), [](char c) { return c >= 'a'; });
    const bool upper =
        std::any_of(hex.begin(), hex.end(), [](char c) { return c >= 'A' && c <= 'F'; });
    if (lower && upper) {
        return Letters::mixed;
    }
    // A string of decimal digits alone is Letters::none, which fits either case.
    return lower ? Letters::lower : upper ? Letters::upper : Letters::none;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One member: a display name to a hex string of exactly that algorithm's length.
Result<RecordedDigest> read_digest(const std::string& name, const Json& value) {
    const std::optional<HashAlgorithm> algorithm = algorithm_of_display_name(name);
    if (!algorithm) {
        return failure(in_quotes(name) + " is not an algorithm's name");
    }
    if (!value.is_string()) {
        return failure("the value of " + in_quotes(name) + " is not a string");
    }
    const std::string& hex = value.get_ref<const std::string&>();
    if (!std::all_of(hex.begin(), hex.end(), is_hex_digit)) {
        return failure("the value of " + in_quotes(name) + " is not hexadecimal");
    }
    // Two hex digits per digest byte: a digest_size of 32 needs 64 digits.
    const std::size_t digits = 2 * hashing::algorithm_info(*algorithm).digest_size;
    if (hex.size() != digits) {
        return failure("the value of " + in_quotes(name) + " has " + std::to_string(hex.size()) +
                       " hex digits, not " + std::to_string(digits));
    }
    return RecordedDigest{*algorithm, hex};
}

// The digests of "data": one member by itself, or two or more under "Hashes"/"value".
Result<std::vector<RecordedDigest>> read_digests(const Json& data) {
    // Both forms have one member, and the name "Hashes" selects the list form.
    if (!data.is_object() || data.size() != 1) {
        return failure("\"data\" is not an object of one member");
    }
    const std::string& name = data.begin().key();
    const Json& value = data.front();
    if (name != "Hashes") {
        auto digest = read_digest(name, value);
        if (!digest) {
            return unexpected(std::move(digest).error());
        }
        return std::vector<RecordedDigest>{std::move(*digest)};
    }
    if (auto keys = check_keys(value, "\"Hashes\"", {"value"}); !keys) {
        return unexpected(std::move(keys).error());
    }
    const Json& elements = value["value"];
    // A single digest is written without the "Hashes" wrapper, so a list of one is refused here
    // rather than left to fail the exact-text check.
    if (!elements.is_array() || elements.size() < 2) {
        return failure("\"value\" is not an array of two or more digests");
    }
    std::vector<RecordedDigest> digests;
    for (const Json& element : elements) {
        if (!element.is_object() || element.size() != 1) {
            return failure("an element of \"value\" is not an object of one member");
        }
        auto digest = read_digest(element.begin().key(), element.front());
        if (!digest) {
            return unexpected(std::move(digest).error());
        }
        digests.push_back(std::move(*digest));
    }
    return digests;
}

// Each algorithm at most once, in the order of the algorithm table, all in one case.
Result<HexCase> check_digest_set(const std::vector<RecordedDigest>& digests) {
    // Indexed by the algorithm's numeric value, so repeats are caught before the order check.
    std::bitset<hashing::algorithm_table.size()> seen;
    Letters case_so_far = Letters::none;
    for (std::size_t i = 0; i < digests.size(); ++i) {
        const HashAlgorithm algorithm = digests[i].algorithm;
        const std::string name = hashing::algorithm_display_name(algorithm);
        if (seen.test(static_cast<std::size_t>(algorithm))) {
            return failure(in_quotes(name) + " appears more than once");
        }
        seen.set(static_cast<std::size_t>(algorithm));
        // With repeats already refused, comparing only against the previous digest enforces
        // strictly ascending enumeration order.
        if (i > 0 && algorithm < digests[i - 1].algorithm) {
            return failure(in_quotes(name) + " comes after " +
                           in_quotes(hashing::algorithm_display_name(digests[i - 1].algorithm)) +
                           ", out of filedigest's order");
        }
        // The first digest with letters fixes the case, and digit-only digests fit either:
        // "0123…", "ab…", "CD…" fails at the third.
        const Letters letters = letters_of(digests[i].hex);
        if (letters == Letters::mixed ||
            (letters != Letters::none && case_so_far != Letters::none && letters != case_so_far)) {
            return failure("upper- and lower-case hex digits are mixed");
        }
        if (letters != Letters::none) {
            case_so_far = letters;
        }
    }
    // With no letters anywhere, either case rebuilds the same text, so Lower is taken.
    return case_so_far == Letters::upper ? HexCase::Upper : HexCase::Lower;
}

std::uint8_t nibble(char digit) {
    // Reached only with validated hex digits. OR-ing with 0x20 folds 'A'–'F' onto 'a'–'f': 'C'
    // (0x43) becomes 'c', giving 12.
    if (digit <= '9') {
        return static_cast<std::uint8_t>(digit - '0');
    }
    return static_cast<std::uint8_t>((digit | 0x20) - 'a' + 10);
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// What stands at offset in text, where written, the compact text, has another byte: the usual
// marks of a text-mode transfer or an editor, named so that nobody has to count bytes.
std::optional<std::string> what_stands_at(std::string_view text, std::size_t offset,
                                          std::string_view written) {
    // The caller has already returned when offset equals text.size(), so rest holds at least one
    // byte.
    const std::string_view rest = text.substr(offset);
    // All of written, final line feed included, matched and text goes on; the mismatch offset
    // cannot pass written.size().
    if (offset >= written.size()) {
        return rest.front() == '\n' ? "a second line feed" : "text after the document";
    }
    // Checked before the switch, since its first byte is none of the ones named there.
    if (rest.starts_with(byte_order_mark)) {
        return "a byte order mark";
    }
    switch (rest.front()) {
        case '\r':
            return "a carriage return";
        case ' ':
            return "a blank";
        case '\t':
            return "a tab";
        case '\n':
            return "a line feed";
        default:
            break;
    }
    // Here written holds its final line feed and text has something other than the whitespace
    // named above, as in "…}x".
    if (offset + 1 == written.size()) {
        return "text after the document";
    }
    return std::nullopt;
}

// Where text first departs from what filedigest writes for the same digests, and what is there;
// byte offsets count from 1, as cmp counts them.
Result<void> check_exact_text(std::string_view text, const RecordedResult& result) {
    // The digests and case both come from text, so any difference left is in layout: spacing, line
    // ends or trailing bytes.
    const std::string written =
        build_result_document(recorded_digest_bytes(result), result.hex_case);
    if (text == written) {
        return {};
    }
    const auto offset = static_cast<std::size_t>(
        std::mismatch(text.begin(), text.end(), written.begin(), written.end()).first -
        text.begin());
    // Text is a proper prefix of written. After a successful parse, only the final line feed can
    // be absent.
    if (offset == text.size()) {
        return failure("it does not end with its one line feed");
    }
    // The first differing byte at index 0 is reported as "byte 1".
    const std::string byte = "byte " + std::to_string(offset + 1);
    if (const auto what = what_stands_at(text, offset, written)) {
        return failure(*what + " at " + byte);
    }
    return failure(byte + " differs from the compact text filedigest writes");
}

// The JSON value of text, or when text goes on after a whole object, of that object: what follows
// it is then named by check_exact_text.
Json parse_leading_json(std::string_view text) {
    // Without exceptions, a failed parse gives a discarded value. Prefixes ending at each '}' are
    // tried from the left, so "{…}\n{…}" yields the first object, and the rest is then named "text
    // after the document".
    Json whole = Json::parse(text, nullptr, false);
    for (auto end = text.find('}'); whole.is_discarded() && end != std::string_view::npos;
         end = text.find('}', end + 1)) {
        Json leading = Json::parse(text.substr(0, end + 1), nullptr, false);
        if (!leading.is_discarded()) {
            return leading;
        }
    }
    return whole;
}

Result<RecordedResult> parse_document(std::string_view text) {
    // Tested first, so that an empty file is not reported as "not JSON".
    if (text.empty()) {
        return failure("the file is empty");
    }
    const Json document = parse_leading_json(text);
    if (document.is_discarded()) {
        return failure("it is not JSON");
    }
    if (auto keys = check_keys(document, "the document", {"result_schema", "data"}); !keys) {
        return unexpected(std::move(keys).error());
    }
    const Json& schema = document["result_schema"];
    // A non-integer such as 1.0 is refused even though it equals 1.
    if (!schema.is_number_integer() || schema.get<std::int64_t>() != 1) {
        return failure("\"result_schema\" is not 1");
    }
    auto digests = read_digests(document["data"]);
    if (!digests) {
        return unexpected(std::move(digests).error());
    }
    // The case found in the file is used to rebuild the text, so a file in either case can match
    // exactly.
    const auto hex_case = check_digest_set(*digests);
    if (!hex_case) {
        return unexpected(hex_case.error());
    }
    RecordedResult result{std::move(*digests), *hex_case};
    if (auto exact = check_exact_text(text, result); !exact) {
        return unexpected(std::move(exact).error());
    }
    return result;
}

// At most one byte more than is examined: enough to tell that a file is too long.
Result<std::string> read_head(const std::string& path) {
    const std::string context = "Read result " + platform::escape_for_terminal(path);
    const auto file = platform::open_for_reading(path);
    if (!file) {
        return failure(platform::format_system_error(context, file.error()));
    }
    // One byte more than the limit makes an overlong file come back longer than
    // longest_text_examined, so it is refused without reading the rest.
    std::array<unsigned char, longest_text_examined + 1> buffer{};
    std::size_t filled = 0;
    // A read may return fewer bytes than asked, so reading repeats until the buffer is full or a
    // read returns 0 at the end.
    while (filled < buffer.size()) {
        const auto count = platform::read_file(*file, std::span(buffer).subspan(filled));
        if (!count) {
            return failure(platform::format_system_error(context, count.error()));
        }
        if (*count == 0) {
            break;
        }
        filled += *count;
    }
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(filled));
}

}  // namespace

Result<RecordedResult> parse_result_document(std::string_view text) {
    if (text.size() > longest_text_examined) {
        return failure("not a result document: it is longer than " +
                       std::to_string(longest_text_examined) + " bytes");
    }
    auto result = parse_document(text);
    if (!result) {
        return failure("not a result document: " + std::move(result).error().message);
    }
    return result;
}

Result<RecordedResult> read_result_document(const std::string& path) {
    // The same ending rule as when publishing, so "r" reads "r.json".
    const std::string final_path = json_output_path(path);
    const auto text = read_head(final_path);
    if (!text) {
        return unexpected(text.error());
    }
    auto result = parse_result_document(*text);
    if (!result) {
        return failure(platform::escape_for_terminal(final_path) + ": " +
                       std::move(result).error().message);
    }
    return result;
}

std::vector<HashAlgorithm> recorded_algorithms(const RecordedResult& recorded) {
    std::vector<HashAlgorithm> algorithms;
    for (const RecordedDigest& digest : recorded.digests) {
        algorithms.push_back(digest.algorithm);
    }
    return algorithms;
}

std::vector<hashing::AlgorithmDigest> recorded_digest_bytes(const RecordedResult& recorded) {
    std::vector<hashing::AlgorithmDigest> bytes;
    for (const RecordedDigest& digest : recorded.digests) {
        hashing::Digest value;
        // The hex is of even length, as read_digest checked, so each pair of digits makes one
        // byte.
        for (std::size_t i = 0; i + 1 < digest.hex.size(); i += 2) {
            value.push_back(
                static_cast<std::uint8_t>(nibble(digest.hex[i]) << 4 | nibble(digest.hex[i + 1])));
        }
        bytes.push_back({digest.algorithm, std::move(value)});
    }
    return bytes;
}

// computed is read by index: it must hold at least as many digests as recorded, in the same order.
std::vector<DigestMismatch> compare_digests(const RecordedResult& recorded,
                                            const std::vector<hashing::AlgorithmDigest>& computed) {
    const auto& alphabet = hex_alphabet(recorded.hex_case);
    std::vector<DigestMismatch> mismatches;
    for (std::size_t i = 0; i < recorded.digests.size(); ++i) {
        const RecordedDigest& expected = recorded.digests[i];
        // Re-encoded in the recorded case, so that a plain string comparison matches an uppercase
        // file against uppercase digits.
        std::string actual = to_hex(alphabet, computed[i].digest);
        if (actual != expected.hex) {
            mismatches.push_back({hashing::algorithm_display_name(expected.algorithm), expected.hex,
                                  std::move(actual)});
        }
    }
    return mismatches;
}

}  // namespace filedigest::output
