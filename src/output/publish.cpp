#include "output/publish.h"

#include <span>
#include <string_view>

#include "output/output_path.h"
#include "platform/failure_texts.h"
#include "platform/file_identity.h"
#include "platform/system_error.h"
#include "platform/temporary_file.h"

namespace filedigest::output {
namespace {

platform::OsResult<void> write_all(platform::TemporaryFile& file, std::string_view text) {
    std::span<const char> remaining(text);
    while (!remaining.empty()) {
        const auto written = file.write(remaining);
        if (!written) {
            return unexpected(written.error());
        }
        remaining = remaining.subspan(*written);
    }
    return {};
}

// Each block is written as it comes, and the blocks before it start on their way to the disk
// while it is made, for the flush to wait for less; a document of one block, as every result is,
// is left to the flush alone. After a failed write the rest is dropped: the failure is what the
// publishing reports.
class TemporaryFileSink final : public DocumentSink {
  public:
    explicit TemporaryFileSink(platform::TemporaryFile& file) : file_(file) {}

    platform::OsResult<void> status() const { return status_; }

  private:
    void take_block(std::string_view block) override {
        if (!status_) {
            return;
        }
        if (written_any_) {
            file_.start_flush();
        }
        status_ = write_all(file_, block);
        written_any_ = true;
    }

    platform::TemporaryFile& file_;
    platform::OsResult<void> status_;
    bool written_any_ = false;
};

// The temporary file goes beside the final one, so that the move never crosses file systems.
std::string temporary_directory_for(const std::string& final_path) {
    std::string directory = parent_directory(final_path);
    return directory.empty() ? std::string(".") : directory;
}

// Write, flush and move: the steps whose failures all read publish_output_context.
platform::OsResult<void> store_and_move(platform::TemporaryFile& temporary,
                                        const DocumentWriter& write, const std::string& final_path,
                                        const std::string& directory) {
    TemporaryFileSink sink(temporary);
    write(sink);
    sink.finish();
    if (auto written = sink.status(); !written) {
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
Result<void> publish_at(const DocumentWriter& write, const std::string& final_path,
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
    if (auto stored = store_and_move(*temporary, write, final_path, directory); !stored) {
        return failure(
            platform::format_system_error(platform::publish_output_context, stored.error()));
    }
    return {};
}

DocumentWriter whole(const std::string& document) {
    return [&document](DocumentSink& sink) { sink.append(document); };
}

}  // namespace

Result<void> publish_output(const std::string& document, const std::string& output_path,
                            const std::string& input_path) {
    return publish_at(whole(document), json_output_path(output_path), input_path);
}

Result<void> publish_document(const std::string& document, const std::string& final_path) {
    return publish_at(whole(document), final_path, {});
}

Result<void> publish_document(const DocumentWriter& write, const std::string& final_path) {
    return publish_at(write, final_path, {});
}

}  // namespace filedigest::output
