#include "output/publish.h"

#include <span>

#include "output/output_path.h"
#include "platform/failure_texts.h"
#include "platform/system_error.h"
#include "platform/temporary_file.h"

namespace filedigest::output {
namespace {

platform::OsResult<void> write_all(platform::TemporaryFile& file, const std::string& document) {
    std::span<const char> remaining(document);
    while (!remaining.empty()) {
        const auto written = file.write(remaining);
        if (!written) {
            return unexpected(written.error());
        }
        remaining = remaining.subspan(*written);
    }
    return {};
}

// The temporary file goes beside the final one, so that the move never crosses file systems.
std::string temporary_directory_for(const std::string& final_path) {
    std::string directory = parent_directory(final_path);
    return directory.empty() ? std::string(".") : directory;
}

// Write, flush and move: the steps whose failures all read publish_output_context.
platform::OsResult<void> store_and_move(platform::TemporaryFile& temporary,
                                        const std::string& document, const std::string& final_path,
                                        const std::string& directory) {
    if (auto written = write_all(temporary, document); !written) {
        return written;
    }
    if (auto flushed = temporary.flush(); !flushed) {
        return flushed;
    }
    return temporary.move_over(final_path, directory);
}

Unexpected<Failure> creation_failure(const platform::TemporaryFileError& error) {
    if (error.step == platform::TemporaryFileError::Step::open) {
        return failure(platform::format_system_error(platform::open_output_context, error.code));
    }
    return failure(platform::temporary_file_text);
}

}  // namespace

// Every failure after the temporary file was made leaves it to its owner, which removes it when
// this returns: before cli writes the failure line, so that a standard error that blocks or is
// gone can never keep the file alive.
Result<void> publish_document(const std::string& document, const std::string& final_path) {
    const std::string directory = temporary_directory_for(final_path);

    // Refused before anything is made: a move onto a device could only fail, or reach it.
    if (auto usable = platform::check_not_a_device(final_path); !usable) {
        return failure(
            platform::format_system_error(platform::publish_output_context, usable.error()));
    }
    auto temporary = platform::create_temporary_file(directory, temporary_file_prefix);
    if (!temporary) {
        return creation_failure(temporary.error());
    }
    if (auto stored = store_and_move(*temporary, document, final_path, directory); !stored) {
        return failure(
            platform::format_system_error(platform::publish_output_context, stored.error()));
    }
    return {};
}

Result<void> publish_output(const std::string& document, const std::string& output_path) {
    return publish_document(document, json_output_path(output_path));
}

}  // namespace filedigest::output
