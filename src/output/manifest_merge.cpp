#include "output/manifest_merge.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/terminal_text.h"

namespace filedigest::output {
namespace {

std::string quoted(const std::string& name) {
    return "\"" + platform::escape_for_terminal(name) + "\"";
}

// Why two shards cannot be parts of one record, or nothing.
std::optional<std::string> mismatch(const NamedManifest& first, const NamedManifest& other) {
    const ManifestHeader& a = first.manifest.header;
    const ManifestHeader& b = other.manifest.header;
    const std::string both = quoted(first.name) + " and " + quoted(other.name);
    if (a.shard->count != b.shard->count) {
        return both + " are shards of different counts (" + std::to_string(a.shard->count) +
               " and " + std::to_string(b.shard->count) + ")";
    }
    if (a.algorithms != b.algorithms) {
        return both + " record different algorithms";
    }
    if (a.hex_case != b.hex_case) {
        return both + " record their digests in different case";
    }
    if (a.shard->index == b.shard->index) {
        return "shard " + shard_name(*a.shard) + " is given twice: " + both;
    }
    return std::nullopt;
}

Result<void> check_parts(const std::vector<NamedManifest>& shards) {
    for (const NamedManifest& shard : shards) {
        if (!shard.manifest.header.shard) {
            return failure(quoted(shard.name) + " is not a shard manifest (it has no \"shard\")");
        }
    }
    for (std::size_t i = 0; i < shards.size(); ++i) {
        for (std::size_t j = i + 1; j < shards.size(); ++j) {
            if (const std::optional<std::string> why = mismatch(shards[i], shards[j])) {
                return failure(*why);
            }
        }
    }
    const std::uint32_t count = shards.front().manifest.header.shard->count;
    std::vector<bool> present(count);
    for (const NamedManifest& shard : shards) {
        present[shard.manifest.header.shard->index] = true;
    }
    const auto missing = std::find(present.begin(), present.end(), false);
    if (missing != present.end()) {
        const auto index = static_cast<std::uint32_t>(missing - present.begin());
        return failure("shard " + shard_name({index, count}) + " is missing");
    }
    return {};
}

}  // namespace

Result<Manifest> merge_shards(std::vector<NamedManifest> shards) {
    if (auto parts = check_parts(shards); !parts) {
        return unexpected(std::move(parts).error());
    }
    Manifest merged{shards.front().manifest.header, {}};
    merged.header.shard.reset();
    for (NamedManifest& shard : shards) {
        std::move(shard.manifest.entries.begin(), shard.manifest.entries.end(),
                  std::back_inserter(merged.entries));
    }
    std::sort(merged.entries.begin(), merged.entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    return merged;
}

}  // namespace filedigest::output
