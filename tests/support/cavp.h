// A reader for NIST's CAVP hash response files (.rsp): the Len / Msg / MD records of the ShortMsg
// and LongMsg sets. Len is the message length in bits, Msg and MD are hex; a zero-length message
// is written "Msg = 00". Only whole-byte messages are accepted, which is all these sets hold.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace filedigest::cavp {

struct Record {
    std::size_t length_bits = 0;
    std::vector<std::uint8_t> message;
    std::vector<std::uint8_t> digest;
};

// The directory the build points at, joined with a file's path inside it
// ("SHA3/SHA3_256ShortMsg.rsp").
inline std::string vector_path(std::string_view relative) {
    return std::string(FILEDIGEST_CAVP_DIR) + "/" + std::string(relative);
}

inline std::optional<std::vector<std::uint8_t>> bytes_from_hex(std::string_view hex) {
    const auto nibble = [](char digit) -> int {
        if (digit >= '0' && digit <= '9') {
            return digit - '0';
        }
        if (digit >= 'a' && digit <= 'f') {
            return digit - 'a' + 10;
        }
        if (digit >= 'A' && digit <= 'F') {
            return digit - 'A' + 10;
        }
        return -1;
    };
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

inline std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

namespace detail {

inline std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace detail

// Reads every record of the file in order. On false, error says which line was refused and why.
// Comment lines ("#"), section headers ("[L = 32]") and blank lines are skipped; a record is
// complete when its MD line arrives, and must have had a Len and a Msg line before it.
inline bool read_file(const std::string& path, std::vector<Record>& records, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    records.clear();
    // The record being read: its Len, then its Msg, each absent until its line has been seen.
    bool have_length = false;
    bool have_message = false;
    Record record;
    std::string line;
    std::size_t line_number = 0;
    const auto refuse = [&](const std::string& why) {
        error = path + ":" + std::to_string(line_number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++line_number;
        const std::string_view text = detail::trim(line);
        if (text.empty() || text.front() == '#' || text.front() == '[') {
            continue;
        }
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            return refuse("no '=' in a record line");
        }
        const std::string_view key = detail::trim(text.substr(0, equals));
        const std::string_view value = detail::trim(text.substr(equals + 1));
        if (key == "Len") {
            if (have_length) {
                return refuse("Len before the previous record ended");
            }
            std::size_t bits = 0;
            for (const char digit : value) {
                if (digit < '0' || digit > '9') {
                    return refuse("Len is not a decimal number");
                }
                bits = bits * 10 + static_cast<std::size_t>(digit - '0');
            }
            if (value.empty() || bits % 8 != 0) {
                return refuse("Len is not a whole number of bytes");
            }
            record.length_bits = bits;
            have_length = true;
        } else if (key == "Msg") {
            if (!have_length || have_message) {
                return refuse("Msg without its own Len");
            }
            std::optional<std::vector<std::uint8_t>> message = bytes_from_hex(value);
            if (!message) {
                return refuse("Msg is not hex");
            }
            if (record.length_bits == 0) {
                if (*message != std::vector<std::uint8_t>{0x00}) {
                    return refuse("an empty message must be written as 00");
                }
                message->clear();
            }
            if (message->size() * 8 != record.length_bits) {
                return refuse("Msg length does not match Len");
            }
            record.message = std::move(*message);
            have_message = true;
        } else if (key == "MD") {
            if (!have_message) {
                return refuse("MD without Len and Msg");
            }
            std::optional<std::vector<std::uint8_t>> digest = bytes_from_hex(value);
            if (!digest || digest->empty()) {
                return refuse("MD is not hex");
            }
            record.digest = std::move(*digest);
            records.push_back(std::move(record));
            record = Record{};
            have_length = false;
            have_message = false;
        } else {
            return refuse("unknown key " + std::string(key));
        }
    }
    if (have_length) {
        ++line_number;
        return refuse("the last record has no MD");
    }
    if (records.empty()) {
        error = path + ": no records";
        return false;
    }
    return true;
}

// The records of several files of the directory the build points at, one file after another.
inline bool read_files(std::initializer_list<std::string_view> relative_paths,
                       std::vector<Record>& records, std::string& error) {
    records.clear();
    for (const std::string_view relative : relative_paths) {
        std::vector<Record> from_file;
        if (!read_file(vector_path(relative), from_file, error)) {
            return false;
        }
        records.insert(records.end(), from_file.begin(), from_file.end());
    }
    return true;
}

// Runs every record's message through digest_of (message bytes -> digest bytes) and fails the
// current test with the first few mismatches and their count.
template <typename DigestOf>
void expect_every_record(const std::vector<Record>& records, DigestOf digest_of) {
    std::size_t mismatches = 0;
    for (const Record& record : records) {
        const std::vector<std::uint8_t> digest = digest_of(record.message);
        if (digest != record.digest && ++mismatches <= 3) {
            ADD_FAILURE() << "Len = " << record.length_bits << ": got " << hex_of(digest)
                          << ", expected " << hex_of(record.digest);
        }
    }
    EXPECT_EQ(mismatches, 0u) << "records that gave the wrong digest, of " << records.size();
}

}  // namespace filedigest::cavp
