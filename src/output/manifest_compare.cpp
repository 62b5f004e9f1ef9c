#include "output/manifest_compare.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace filedigest::output {
namespace {

std::string type_words(const ManifestEntry& entry) {
    switch (entry.type) {
        case EntryType::file:
            return "a file";
        case EntryType::failed:
            return "a file that could not be hashed";
        case EntryType::link:
            return "a link";
        case EntryType::special:
            return "a special file";
    }
    return {};
}

// One clause per digest that differs, in the header's order and case.
std::string digest_differences(const ManifestEntry& recorded, const ManifestEntry& current,
                               HexCase hex_case) {
    const auto& alphabet = hex_alphabet(hex_case);
    std::string detail;
    for (std::size_t i = 0; i < recorded.digests.size(); ++i) {
        if (recorded.digests[i].digest == current.digests[i].digest) {
            continue;
        }
        detail += (detail.empty() ? "" : "; ") +
                  hashing::algorithm_display_name(recorded.digests[i].algorithm) +
                  " differs: recorded " + to_hex(alphabet, recorded.digests[i].digest) +
                  ", computed " + to_hex(alphabet, current.digests[i].digest);
    }
    if (detail.empty() && recorded.size != current.size) {
        detail = "size differs: recorded " + std::to_string(recorded.size) + ", now " +
                 std::to_string(current.size);
    }
    return detail;
}

// The change between two entries at one path; nothing when they agree.
std::optional<TreeChange> change_at(const ManifestEntry& recorded, const ManifestEntry& current,
                                    HexCase hex_case) {
    if (current.type == EntryType::failed) {
        return TreeChange{ChangeKind::unreadable, current.path, {}, current.failure};
    }
    if (recorded.type == EntryType::failed) {
        return TreeChange{ChangeKind::unrecorded, current.path, {}, recorded.failure};
    }
    if (recorded.type != current.type) {
        return TreeChange{ChangeKind::changed,
                          current.path,
                          {},
                          "recorded as " + type_words(recorded) + ", now " + type_words(current)};
    }
    if (recorded.type != EntryType::file) {
        return std::nullopt;
    }
    std::string detail = digest_differences(recorded, current, hex_case);
    if (detail.empty()) {
        return std::nullopt;
    }
    return TreeChange{ChangeKind::changed, current.path, {}, std::move(detail)};
}

// What identifies a file's content in a move: its size and every digest.
using ContentKey = std::pair<std::uint64_t, std::vector<hashing::AlgorithmDigest>>;

struct DigestOrder {
    bool operator()(const ContentKey& a, const ContentKey& b) const {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return std::lexicographical_compare(
            a.second.begin(), a.second.end(), b.second.begin(), b.second.end(),
            [](const auto& x, const auto& y) { return x.digest < y.digest; });
    }
};

// Pairs each missing file with an added one of the same content, in path order; the rest stay
// missing and added.
void find_moves(std::vector<TreeChange>& changes, const std::vector<const ManifestEntry*>& missing,
                const std::vector<const ManifestEntry*>& added) {
    std::map<ContentKey, std::vector<const ManifestEntry*>, DigestOrder> added_by_content;
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        added_by_content[{(*it)->size, (*it)->digests}].push_back(*it);
    }
    std::vector<const ManifestEntry*> moved_to;
    for (const ManifestEntry* gone : missing) {
        auto found = added_by_content.find({gone->size, gone->digests});
        if (found == added_by_content.end() || found->second.empty()) {
            changes.push_back({ChangeKind::missing, gone->path, {}, {}});
            continue;
        }
        changes.push_back({ChangeKind::moved, gone->path, found->second.back()->path, {}});
        moved_to.push_back(found->second.back());
        found->second.pop_back();
    }
    for (const ManifestEntry* new_file : added) {
        if (std::find(moved_to.begin(), moved_to.end(), new_file) == moved_to.end()) {
            changes.push_back({ChangeKind::added, new_file->path, {}, {}});
        }
    }
}

}  // namespace

// The manifest's own modification time stands for when its record began: the file is published
// after every member was listed and read, so it is the later of the two, and trusting only what
// was written well before it re-hashes every file the start would have had re-hashed, and maybe
// more. A copy that does not keep the time is later still, which only re-hashes more.
bool can_carry_over(const ManifestEntry& recorded, const Timestamp& manifest_written,
                    std::uint64_t size, const Timestamp& modified) {
    // A file may carry any time, set by anyone: the earliest ones trust nothing.
    constexpr std::int64_t earliest_written =
        std::numeric_limits<std::int64_t>::min() + update_time_margin_seconds;
    const Timestamp trusted_before{
        std::max(manifest_written.seconds, earliest_written) - update_time_margin_seconds,
        manifest_written.nanoseconds};
    return recorded.type == EntryType::file && recorded.size == size &&
           recorded.modified == modified && modified < trusted_before;
}

TreeComparison compare_trees(const Manifest& recorded, const Manifest& current) {
    TreeComparison comparison;
    std::vector<const ManifestEntry*> missing_files;
    std::vector<const ManifestEntry*> added_files;
    auto old_entry = recorded.entries.begin();
    auto new_entry = current.entries.begin();
    while (old_entry != recorded.entries.end() || new_entry != current.entries.end()) {
        const bool only_old =
            new_entry == current.entries.end() ||
            (old_entry != recorded.entries.end() && old_entry->path < new_entry->path);
        const bool only_new =
            !only_old && (old_entry == recorded.entries.end() || new_entry->path < old_entry->path);
        if (only_old) {
            if (old_entry->type == EntryType::file) {
                missing_files.push_back(&*old_entry);
            } else {
                comparison.changes.push_back({ChangeKind::missing, old_entry->path, {}, {}});
            }
            ++old_entry;
        } else if (only_new) {
            if (new_entry->type == EntryType::file) {
                added_files.push_back(&*new_entry);
            } else if (new_entry->type == EntryType::failed) {
                comparison.changes.push_back(
                    {ChangeKind::unreadable, new_entry->path, {}, new_entry->failure});
            } else {
                comparison.changes.push_back({ChangeKind::added, new_entry->path, {}, {}});
            }
            ++new_entry;
        } else {
            if (auto change = change_at(*old_entry, *new_entry, recorded.header.hex_case)) {
                comparison.changes.push_back(std::move(*change));
            } else {
                ++comparison.same;
            }
            ++old_entry;
            ++new_entry;
        }
    }
    find_moves(comparison.changes, missing_files, added_files);
    std::stable_sort(comparison.changes.begin(), comparison.changes.end(),
                     [](const TreeChange& a, const TreeChange& b) { return a.path < b.path; });
    return comparison;
}

}  // namespace filedigest::output
