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
};

// Every shard of one record, each once, in any order: the whole tree's manifest. The failure is one
// line: a manifest that is no shard, shards of different counts, algorithms or case, a shard given
// twice or missing. (An entry in the wrong shard, and so one in two shards, is refused by the
// reader already.)
Result<Manifest> merge_shards(std::vector<NamedManifest> shards);

}  // namespace filedigest::output
