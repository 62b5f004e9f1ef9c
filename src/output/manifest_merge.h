// The shard manifests of one tree brought together into the manifest a single record of the whole
// tree writes.
#pragma once

#include <string>
#include <vector>

#include "output/manifest.h"
#include "output/publish.h"
#include "platform/result.h"

namespace filedigest::output {

struct NamedManifest {
    std::string name;  // as the command line gave it, for the refusals' lines
    IndexedManifestFile manifest;
};

// The header of the whole tree's manifest when shards are every shard of one record, each once, in
// any order. The failure is one line: a manifest that is no shard, shards of different counts,
// algorithms or case, a shard given twice or missing. (An entry in the wrong shard, and so one in
// two shards, is refused by the reader already.)
Result<ManifestHeader> merged_header(const std::vector<NamedManifest>& shards);

// The text of the whole tree's manifest, header first: the shards' entry lines taken as they are,
// in path order. A reader took each line only as its entry writes it, so that the lines need not
// be written again.
void write_merged(const ManifestHeader& header, const std::vector<NamedManifest>& shards,
                  DocumentSink& sink);

}  // namespace filedigest::output
