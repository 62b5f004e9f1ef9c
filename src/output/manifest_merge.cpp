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

// Which shard holds the least next path, kept as a tree of the losers of each match between two
// shards' next paths: when the winner moves on, only the matches on its way to the top are played
// again, one comparison for each level (three for eight shards, where a heap takes about twice as
// many). No path is in two shards, so no match is a draw.
class LeastPath {
  public:
    explicit LeastPath(std::vector<ShardCursor>& cursors)
        : cursors_(cursors), losers_(cursors.size()) {
        const std::size_t count = cursors.size();
        // Node n plays the winners of nodes 2n and 2n + 1; node count + i is shard i itself.
        std::vector<std::size_t> winners(2 * count);
        for (std::size_t node = 2 * count; node-- > 1;) {
            if (node >= count) {
                winners[node] = node - count;
                continue;
            }
            const std::size_t left = winners[2 * node];
            const std::size_t right = winners[2 * node + 1];
            winners[node] = before(left, right) ? left : right;
            losers_[node] = winners[node] == left ? right : left;
        }
        winner_ = count > 0 ? winners[1] : 0;
    }

    // The shard whose next entry comes first: one at its end only when every one is.
    ShardCursor& least() { return cursors_[winner_]; }

    // After least() has moved on.
    void replay() {
        std::size_t winner = winner_;
        for (std::size_t node = (cursors_.size() + winner) / 2; node >= 1; node /= 2) {
            if (before(losers_[node], winner)) {
                std::swap(losers_[node], winner);
            }
        }
        winner_ = winner;
    }

  private:
    // A shard at its end comes after every other.
    bool before(std::size_t a, std::size_t b) const {
        return !cursors_[a].at_end() &&
               (cursors_[b].at_end() || cursors_[a].path() < cursors_[b].path());
    }

    std::vector<ShardCursor>& cursors_;
    std::vector<std::size_t> losers_;  // of node n's match, for n from 1; node 0 unused
    std::size_t winner_ = 0;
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
    std::vector<ShardCursor> cursors;
    std::size_t remaining = 0;
    for (const NamedManifest& shard : shards) {
        remaining += shard.manifest.index.entries.size();
        cursors.emplace_back(shard.manifest);
    }
    sink.append(manifest_header_line(header));
    sink.append("\n");
    for (LeastPath order(cursors); remaining > 0; order.replay()) {
        ShardCursor& next = order.least();
        sink.append(next.line());
        sink.append(--remaining > 0 ? ",\n" : "\n");
        next.advance();
    }
    sink.append("]}\n");
}

}  // namespace filedigest::output
