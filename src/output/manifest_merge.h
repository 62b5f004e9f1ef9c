// The shard manifests of one tree brought together into the manifest a single record of the whole
// tree writes.
#pragma once

#include <string>
#include <vector>

#include "output/manifest.h"
#include "platform/result.h"

namespace filedigest::output {

struct NamedManifest {
    std::string name;  // as the command line gave it, for the refusals' lines
    Manifest manifest;
    std::string text;  // as read, which made manifest: each entry's line is its writer's text
};

// Every shard of one record, each once, in any order: the text of the whole tree's manifest, the
// shards' entry lines taken as they are, in path order. The failure is one
// line: a manifest that is no shard, shards of different counts, algorithms or case, a shard given
// twice or missing. (An entry in the wrong shard, and so one in two shards, is refused by the
// reader already.)
Result<std::string> merge_shards(const std::vector<NamedManifest>& shards);

}  // namespace filedigest::output
