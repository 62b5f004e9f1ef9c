#include "output/publish.h"

#include <cstdint>

#include "hashing/system_error.h"
#include "output/output_path.h"
#include "platform/files.h"

namespace filedigest::output {
namespace {

bool report(const std::string& message) {
    platform::write_standard_error_line(message);
    return false;
}

bool report_and_remove(const std::string& message, const std::string& temporary_path) {
    report(message);
    platform::delete_file(temporary_path);
    return false;
}

bool write_all(const platform::FileHandle& file, const std::string& document,
               platform::ErrorCode& code) {
    const char* position = document.data();
    auto remaining = static_cast<std::uint32_t>(document.size());
    while (remaining != 0) {
        std::uint32_t written = 0;
        if (!platform::write_file(file, position, remaining, written, code)) {
            return false;
        }
        position += written;
        remaining -= written;
    }
    return true;
}

// The temporary file goes beside the final one, so that the move never crosses file systems.
std::string temporary_directory_for(const std::string& final_path) {
    std::string directory = parent_directory(final_path);
    return directory.empty() ? std::string(".") : directory;
}

}  // namespace

bool publish_output(const std::string& document, const std::string& output_path) {
    const std::string final_path = json_output_path(output_path);
    const std::string directory = temporary_directory_for(final_path);

    std::string temporary_path;
    if (!platform::create_unique_file(directory, temporary_file_prefix, temporary_path)) {
        return report("failed to create temporary output file");
    }

    platform::FileHandle file;
    platform::ErrorCode code = 0;
    if (!platform::open_for_writing(temporary_path, file, code)) {
        return report_and_remove(hashing::format_system_error("CreateFileW for output", code),
                                 temporary_path);
    }

    const bool stored = write_all(file, document, code) && platform::flush_file(file, code);
    file.close();
    if (stored && platform::move_file_replacing(temporary_path, final_path, directory, code)) {
        return true;
    }
    return report_and_remove(hashing::format_system_error("Publish output", code), temporary_path);
}

}  // namespace filedigest::output
