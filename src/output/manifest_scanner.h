// Reading a manifest's entry lines without a JSON parser, for the many lines of a large manifest:
// the scanner takes a line only in the one form the writer gives it, so that what it takes is
// exactly the writer's text for the values it returns. The reader leaves every other line to its
// JSON parser, which refuses it and says why.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/manifest.h"

namespace filedigest::output {

// The inverse of escape_path for what it can give; nothing for any other escape (lower-case hex
// included).
std::optional<std::string> unescape_path(std::string_view escaped);

// A path as an entry's line holds it: its bytes in the line itself when its JSON string holds no
// escape, as most do, else the bytes the string stands for.
class ScannedPath {
  public:
    explicit ScannedPath(std::string_view in_line) : in_line_(in_line) {}
    explicit ScannedPath(std::string decoded) : decoded_(std::move(decoded)) {}

    bool in_line() const { return !decoded_; }
    std::string_view bytes() const { return decoded_ ? std::string_view(*decoded_) : in_line_; }
    std::string take() && { return decoded_ ? std::move(*decoded_) : std::string(in_line_); }

  private:
    std::string_view in_line_;
    std::optional<std::string> decoded_;
};

class LineCursor;

class EntryScanner {
  public:
    explicit EntryScanner(const ManifestHeader& header);

    // The entry whose line (without the comma after it) is exactly line, or nothing.
    std::optional<ManifestEntry> scan(std::string_view line) const;

    // The path of that entry alone, for a line scan takes, and nothing for any other: every other
    // value is held to its form as scan holds it, but not kept.
    std::optional<ScannedPath> scan_path(std::string_view line) const;

  private:
    struct DigestField {
        std::string before;  // the text between the previous digest (or "data":) and this one
        hashing::HashAlgorithm algorithm;
        std::size_t size;
    };

    // What follows the path, its values stored in entry when one is given.
    bool scan_after_path(LineCursor& cursor, ManifestEntry* entry) const;
    bool scan_file(LineCursor& cursor, ManifestEntry* entry) const;

    const char (&alphabet_)[17];
    std::vector<DigestField> digests_;
    std::string data_end_;
};

}  // namespace filedigest::output
