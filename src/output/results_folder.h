// Each file's own result document, in a folder that mirrors the tree: FOLDER/<path>.json, the
// document filedigest writes for that file, published in batches whose flushes are shared.
#pragma once

#include <string>
#include <vector>

#include "output/manifest.h"

namespace filedigest::output {

struct ResultFailure {
    std::string result_path;  // as the user names it: the folder as given, then "/<path>.json"
    std::string message;
};

// Publishes the result of every file entry of manifest below folder, making the folder and the
// mirror's folders as needed; each result is complete or the previous one, and durable once this
// returns. An entry that earlier (an --update's manifest, or null) holds unchanged keeps a result
// file that already holds its document. The failures in path order: a result that could not be
// published, or the folder itself.
std::vector<ResultFailure> publish_results(const std::string& folder, const Manifest& manifest,
                                           const Manifest* earlier);

}  // namespace filedigest::output
