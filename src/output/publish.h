// Puts the document at the output path in one move, so that the path never holds a partial one.
#pragma once

#include <string>

namespace filedigest::output {

inline constexpr char temporary_file_prefix[] = "sha";

// True: the final path (output_path with ".json" added when missing) holds exactly document.
// False: the final path is as it was, no temporary file is left (unless removing it failed), and
// one failure line has been written to standard error.
bool publish_output(const std::string& document, const std::string& output_path);

}  // namespace filedigest::output
