#include "output/manifest_merge.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal_text.h"

namespace filedigest::output {
namespace {

std::string quoted(const std::string& name) {
    return "\"" + platform::escape_for_terminal(name) + "\"";
}

// Why two shards cannot be parts of one record, or nothing.
std::optional<std::string> mismatch(const NamedManifest& first, const NamedManifest& other) {
    const ManifestHeader& a = first.manifest.index.header;
    const ManifestHeader& b = other.manifest.index.header;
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
        if (!shard.manifest.index.header.shard) {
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
    const std::uint32_t count = shards.front().manifest.index.header.shard->count;
    std::vector<bool> present(count);
    for (const NamedManifest& shard : shards) {
        present[shard.manifest.index.header.shard->index] = true;
    }
    const auto missing = std::find(present.begin(), present.end(), false);
    if (missing != present.end()) {
        const auto index = static_cast<std::uint32_t>(missing - present.begin());
        return failure("shard " + shard_name({index, count}) + " is missing");
    }
    return {};
}

// The next entry of one shard, by path.
class ShardCursor {
  public:
    explicit ShardCursor(const IndexedManifestFile& shard) : shard_(&shard) { settle(); }

    bool at_end() const { return next_ == shard_->index.entries.size(); }
    std::string_view path() const { return path_; }
    std::string_view line() const {
        return shard_->index.line(shard_->text, shard_->index.entries[next_]);
    }
    void advance() {
        ++next_;
        settle();
    }

  private:
    void settle() {
        if (!at_end()) {
            path_ = shard_->index.path(shard_->text, shard_->index.entries[next_]);
        }
    }

    const IndexedManifestFile* shard_;
    std::size_t next_ = 0;
    std::string_view path_;  // of the next entry, looked up once for the many comparisons
};

}  // namespace

Result<ManifestHeader> merged_header(const std::vector<NamedManifest>& shards) {
    if (auto parts = check_parts(shards); !parts) {
        return unexpected(std::move(parts).error());
    }
    ManifestHeader header = shards.front().manifest.index.header;
    header.shard.reset();
    return header;
}

void write_merged(const ManifestHeader& header, const std::vector<NamedManifest>& shards,
                  DocumentSink& sink) {
    std::vector<ShardCursor> heap;
    std::size_t remaining = 0;
    for (const NamedManifest& shard : shards) {
        remaining += shard.manifest.index.entries.size();
        if (!shard.manifest.index.entries.empty()) {
            heap.emplace_back(shard.manifest);
        }
    }
    const auto later = [](const ShardCursor& a, const ShardCursor& b) {
        return a.path() > b.path();
    };
    std::make_heap(heap.begin(), heap.end(), later);
    sink.append(manifest_header_line(header));
    sink.append("\n");
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        ShardCursor& next = heap.back();
        sink.append(next.line());
        sink.append(--remaining > 0 ? ",\n" : "\n");
        next.advance();
        if (!next.at_end()) {
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            heap.pop_back();
        }
    }
    sink.append("]}\n");
}

}  // namespace filedigest::output
