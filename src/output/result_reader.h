// Reads back a result document that filedigest wrote, refusing anything it would not have written,
// and tells which recorded digests a new pass contradicts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hashing/hash_pass.h"
#include "output/result_document.h"
#include "platform/result.h"

namespace filedigest::output {

struct RecordedDigest {
    hashing::HashAlgorithm algorithm;
    std::string hex;  // as the document holds it
};

struct RecordedResult {
    std::vector<RecordedDigest> digests;  // canonical order, each algorithm once, never empty
    HexCase hex_case;  // Lower when no digest has a letter: both cases give the same text then
};

// No result document is longer: all eight digests take 622 bytes.
inline constexpr std::size_t longest_result_document = 622;
// A document that a transfer or an editor changed (a byte order mark, carriage returns, blanks,
// text after it) may be longer; up to this length the first change is named.
inline constexpr std::size_t longest_text_examined = 2 * longest_result_document;

// text must be exactly what build_result_document gives for some digests and case; the failure
// names the first thing that is not, with the document's names escaped for a terminal.
Result<RecordedResult> parse_result_document(std::string_view text);

// The document at json_output_path(path), as filedigest names the file it publishes. The failure
// names the file (escaped for a terminal) and what is wrong with it.
Result<RecordedResult> read_result_document(const std::string& path);

// The algorithms the document names, in its order: what a pass must compute to check it.
std::vector<hashing::HashAlgorithm> recorded_algorithms(const RecordedResult& recorded);

// The bytes behind the document's hex digits, in its order.
std::vector<hashing::AlgorithmDigest> recorded_digest_bytes(const RecordedResult& recorded);

struct DigestMismatch {
    std::string display_name;
    std::string recorded;
    std::string computed;  // in the document's case
};

// computed: one digest per recorded one, in the same order (a pass over recorded_algorithms).
// Empty when every digest matches.
std::vector<DigestMismatch> compare_digests(const RecordedResult& recorded,
                                            const std::vector<hashing::AlgorithmDigest>& computed);

}  // namespace filedigest::output
