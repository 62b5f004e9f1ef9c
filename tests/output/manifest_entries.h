// Manifest entries of the kinds with no digests, for the manifest tests.
#pragma once

#include <string>
#include <utility>

#include "output/manifest.h"

namespace filedigest::output {

inline ManifestEntry typed_entry(std::string path, EntryType type, std::string failure = {}) {
    ManifestEntry entry;
    entry.path = std::move(path);
    entry.type = type;
    entry.failure = std::move(failure);
    return entry;
}

}  // namespace filedigest::output
