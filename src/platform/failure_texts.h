// The tool's documented words for its failures (the man page's EXIT STATUS), each defined once and
// the same on every platform. The contexts name the Windows calls whose failures they report, and
// the SHA-2 texts name the Windows provider, on Linux too, where the failed call was another: a
// script that matches a failure line sees the same words from every build, so "ReadFile" on Linux
// is intended. Change one only with the documentation.
#pragma once

namespace filedigest::platform {

// Contexts of format_system_error: "<context> failed: <the system's text>".
inline constexpr char open_input_context[] = "CreateFileW";
inline constexpr char input_metadata_context[] = "Read file metadata";
inline constexpr char read_input_context[] = "ReadFile";
inline constexpr char open_output_context[] = "CreateFileW for output";
inline constexpr char publish_output_context[] = "Publish output";
inline constexpr char list_folder_context[] = "List folder";
inline constexpr char make_folder_context[] = "CreateDirectoryW";
inline constexpr char standard_output_context[] = "Write standard output";

// Whole failure lines.
inline constexpr char input_changed_text[] = "Input file changed while hashing";
// filedigest-tree: the name listed reaches another file, or no regular file, when it is opened.
inline constexpr char input_replaced_text[] = "Input file replaced since its folder was listed";
inline constexpr char temporary_file_text[] = "failed to create temporary output file";
inline constexpr char output_is_input_text[] = "output file is the input file";
inline constexpr char unknown_algorithm_text[] = "Unknown hash algorithm";
inline constexpr char sha2_set_up_text[] = "Windows CNG initialization failed for ";  // + its name
inline constexpr char sha2_hashing_text[] = "Windows CNG hashing failed";
inline constexpr char sha2_finalization_text[] = "Windows CNG finalization failed";
inline constexpr char xxhash_set_up_text[] = "xxHash initialization failed";
inline constexpr char xxhash_update_text[] = "xxHash streaming failed";

}  // namespace filedigest::platform
