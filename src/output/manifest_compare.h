// What a check of a tree found: each member that differs from its manifest, as hashdeep's audit
// tells them (changed, missing, added, moved), and those that could not be read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "output/manifest.h"

namespace filedigest::output {

enum class ChangeKind {
    changed,     // at the same path with other digests or of another type
    missing,     // recorded, no longer there
    added,       // there, not recorded
    moved,       // a missing file's size and digests found at an added path
    unreadable,  // could not be hashed now
    unrecorded,  // recorded as a failure, hashed now
};

struct TreeChange {
    ChangeKind kind;
    std::string path;      // bytes; for moved, where it was recorded
    std::string new_path;  // moved: where it is now
    std::string detail;    // changed: what differs; unreadable, unrecorded: the failure's line
};

struct TreeComparison {
    std::vector<TreeChange> changes;  // sorted by path
    std::size_t same = 0;             // members found as recorded
};

// How long before an earlier manifest was written a file must have been last written for an update
// to trust its size and modification time alone: a rewrite within a time stamp's granularity of
// the last write may keep both. Two seconds, the coarsest granularity of a common file system
// (FAT's); it also covers two file systems' clocks a little apart.
inline constexpr std::int64_t update_time_margin_seconds = 2;

// Whether an update may carry recorded (from a manifest file last written at manifest_written)
// over for a file listed now with size and modified, instead of hashing it again.
bool can_carry_over(const ManifestEntry& recorded, const Timestamp& manifest_written,
                    std::uint64_t size, const Timestamp& modified);

// current: the tree hashed now with recorded's header. Both sorted by path, as read or built.
TreeComparison compare_trees(const Manifest& recorded, const Manifest& current);

}  // namespace filedigest::output
