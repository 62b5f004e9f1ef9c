// Where the result goes: the ".json" ending, and the directory that receives the temporary file.
#pragma once

#include <string>

namespace filedigest::output {

// path unchanged when it ends in ".json" (ASCII case ignored), else path + ".json".
std::string json_output_path(const std::string& path);

// The directory part of path by this platform's grammar; may be empty (meaning ".").
std::string parent_directory(const std::string& path);

// The two grammars. POSIX: only '/' separates, and a run of leading slashes is the root. Windows:
// '\' and '/' both separate, with drive ("C:"), device ("\\?\", "\\.\", "\??\") and server
// ("\\server") roots.
std::string parent_directory_posix(const std::string& path);
std::string parent_directory_windows(const std::string& path);

}  // namespace filedigest::output
