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

// A shard's entry lines, each without the comma or line feed after it, in the order of its
// entries: the lines between its header and its last.
std::vector<std::string_view> entry_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = text.find('\n') + 1;
    for (std::size_t end = text.find('\n', start); end != std::string_view::npos;
         end = text.find('\n', start)) {
        const std::string_view line = text.substr(start, end - start);
        lines.push_back(line.ends_with(',') ? line.substr(0, line.size() - 1) : line);
        start = end + 1;
    }
    lines.pop_back();  // "]}"
    return lines;
}

// The shards' entry lines merged by path. A reader took each line only as its entry writes it,
// so that the lines need not be written again, and no path is in two shards.
std::string merged_text(const ManifestHeader& header, const std::vector<NamedManifest>& shards) {
    struct Next {
        const std::vector<ManifestEntry>* entries;
        std::vector<std::string_view> lines;
        std::size_t index;
        const std::string& path() const { return (*entries)[index].path; }
    };
    std::vector<Next> heap;
    std::size_t size = 0;
    std::size_t remaining = 0;
    for (const NamedManifest& shard : shards) {
        size += shard.text.size();
        remaining += shard.manifest.entries.size();
        if (!shard.manifest.entries.empty()) {
            heap.push_back({&shard.manifest.entries, entry_lines(shard.text), 0});
        }
    }
    const auto later = [](const Next& a, const Next& b) { return a.path() > b.path(); };
    std::make_heap(heap.begin(), heap.end(), later);
    std::string text = manifest_header_line(header) + "\n";
    text.reserve(size);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        Next& next = heap.back();
        text += next.lines[next.index];
        text += --remaining > 0 ? ",\n" : "\n";
        if (++next.index < next.entries->size()) {
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            heap.pop_back();
        }
    }
    text += "]}\n";
    return text;
}

}  // namespace

Result<std::string> merge_shards(const std::vector<NamedManifest>& shards) {
    if (auto parts = check_parts(shards); !parts) {
        return unexpected(std::move(parts).error());
    }
    ManifestHeader header = shards.front().manifest.header;
    header.shard.reset();
    return merged_text(header, shards);
}

}  // namespace filedigest::output
