#include "output/publish.h"

#include <span>

#include "output/output_path.h"
#include "platform/failure_texts.h"
#include "platform/file_identity.h"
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

// The move replaces the name only: the input's content is lost when that name is its only one.
// Where either file cannot be asked about, the move gives its own answer.
bool would_replace_the_input(const std::string& final_path, const std::string& input_path) {
    const auto target = platform::identify_name(final_path);
    if (!target || target->link_count != 1) {
        return false;
    }
    const auto input = platform::identify_file(input_path);
    return input && input->identity == target->identity;
}

// Every failure after the temporary file was made leaves it to its owner, which removes it when
// this returns: before cli writes the failure line, so that a standard error that blocks or is
// gone can never keep the file alive. input_path: empty when no input must be kept from the move.
Result<void> publish_at(const std::string& document, const std::string& final_path,
                        const std::string& input_path) {
    const std::string directory = temporary_directory_for(final_path);

    // Refused before anything is made: a move onto a device could only fail, or reach it.
    if (auto usable = platform::check_not_a_device(final_path); !usable) {
        return failure(
            platform::format_system_error(platform::publish_output_context, usable.error()));
    }
    if (!input_path.empty() && would_replace_the_input(final_path, input_path)) {
        return failure(platform::output_is_input_text);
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

}  // namespace

Result<void> publish_output(const std::string& document, const std::string& output_path,
                            const std::string& input_path) {
    return publish_at(document, json_output_path(output_path), input_path);
}

Result<void> publish_document(const std::string& document, const std::string& final_path) {
    return publish_at(document, final_path, {});
}

}  // namespace filedigest::output
