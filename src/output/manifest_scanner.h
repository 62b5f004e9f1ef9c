// Reading a manifest's entry lines without a JSON parser, for the many lines of a large manifest:
// the scanner takes a line only in the one form the writer gives it, so that what it takes is
// exactly the writer's text for the values it returns. The reader leaves every other line to its
// JSON parser, which refuses it and says why.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/manifest.h"

namespace filedigest::output {

// The inverse of escape_path for what it can give; nothing for any other escape (lower-case hex
// included).
std::optional<std::string> unescape_path(std::string_view escaped);

class LineCursor;

class EntryScanner {
  public:
    explicit EntryScanner(const ManifestHeader& header);

    // The entry whose line (without the comma after it) is exactly line, or nothing.
    std::optional<ManifestEntry> scan(std::string_view line) const;

  private:
    struct DigestField {
        std::string before;  // the text between the previous digest (or "data":) and this one
        hashing::HashAlgorithm algorithm;
        std::size_t size;
    };

    bool scan_file(LineCursor& cursor, ManifestEntry& entry) const;

    const char (&alphabet_)[17];
    std::vector<DigestField> digests_;
    std::string data_end_;
};

}  // namespace filedigest::output
