// The paths a caller chose below a root: NUL-separated, as `find -print0` writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace filedigest::output {

// text: paths below the root, each ended by a NUL (the last may end with the text instead). Each
// must stay below the root as a manifest's paths do, and come once. Sorted by their bytes; the
// failure names the first path refused and its place in the list.
Result<std::vector<std::string>> parse_path_list(std::string_view text);

// The largest list read: far beyond any real one (ten million paths of a hundred bytes), and
// small enough that a file that never ends, such as a device, is refused instead of filling the
// memory.
inline constexpr std::uint64_t max_path_list_size = std::uint64_t{1} << 30;

// The list in the file at path, which must be a regular file or a pipe (read to its end) of at
// most max_path_list_size bytes; the failure names the file.
Result<std::vector<std::string>> read_path_list(const std::string& path);

}  // namespace filedigest::output
