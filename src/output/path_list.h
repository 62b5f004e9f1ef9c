// The paths a caller chose below a root: NUL-separated, as `find -print0` writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace filedigest::output {

// text: paths below the root, each ended by a NUL (the last may end with the text instead). Each
// must stay below the root as a manifest's paths do, and come once. Sorted by their bytes; the
// failure names the first path refused and its place in the list.
Result<std::vector<std::string>> parse_path_list(std::string_view text);

// The list in the file at path; the failure names the file.
Result<std::vector<std::string>> read_path_list(const std::string& path);

}  // namespace filedigest::output
