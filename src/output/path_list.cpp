#include "output/path_list.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "hashing/pass_parameters.h"
#include "output/manifest.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/terminal_text.h"

namespace filedigest::output {
namespace {

std::string path_named(std::size_t place, const std::string& path) {
    return "path " + std::to_string(place) + " (\"" + platform::escape_for_terminal(path) + "\")";
}

// The whole text of the list at path, shown as shown in a failure: a regular file or a pipe, of at
// most max_path_list_size bytes, read no further than that even when it grows meanwhile.
Result<std::string> read_list_text(const std::string& path, const std::string& shown) {
    const std::string context = "Read list " + shown;
    auto input = platform::open_input_without_waiting(path);
    if (!input) {
        return failure(platform::format_system_error(context, input.error()));
    }
    if (!input->regular && !input->pipe) {
        return failure(shown + ": neither a regular file nor a pipe");
    }
    if (input->pipe) {
        // As a reader of a pipe would, such as --list <(find . -print0): opened again to wait for
        // a FIFO's writer, so that a list not yet written is not taken for an empty one.
        auto waiting = platform::open_for_reading(path);
        if (!waiting) {
            return failure(platform::format_system_error(context, waiting.error()));
        }
        input->file = std::move(*waiting);
    }
    const std::string too_large = shown + ": larger than " +
                                  std::to_string(max_path_list_size >> 30) +
                                  " GiB, more than any list of paths";
    if (input->size > max_path_list_size) {
        return failure(too_large);
    }
    std::string text;
    std::vector<unsigned char> buffer(hashing::hash_block_size);
    for (;;) {
        const auto count = platform::read_file(input->file, buffer);
        if (!count) {
            return failure(platform::format_system_error(context, count.error()));
        }
        if (*count == 0) {
            return text;
        }
        text.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
        if (text.size() > max_path_list_size) {
            return failure(too_large);
        }
    }
}

}  // namespace

Result<std::vector<std::string>> parse_path_list(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        std::string path(text.substr(start, end - start));
        if (const std::optional<std::string> fault = path_fault(path)) {
            return failure(path_named(paths.size() + 1, path) + " " + *fault);
        }
        paths.push_back(std::move(path));
        start = end + 1;
    }
    std::vector<std::string> sorted = paths;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end()) {
        const auto place = std::find(paths.begin(), paths.end(), *twice) - paths.begin();
        return failure(path_named(static_cast<std::size_t>(place) + 1, *twice) + " is given twice");
    }
    return sorted;
}

Result<std::vector<std::string>> read_path_list(const std::string& path) {
    const std::string shown = platform::escape_for_terminal(path);
    auto text = read_list_text(path, shown);
    if (!text) {
        return unexpected(std::move(text).error());
    }
    auto paths = parse_path_list(*text);
    if (!paths) {
        return failure(shown + ": " + std::move(paths).error().message);
    }
    return paths;
}

}  // namespace filedigest::output
