/*
 * Writes one result document for each file entry into a folder tree that mirrors the manifest's
 * paths. A file is skipped when its earlier entry matches and its document is already on disk.
 * publish_results makes and flushes the top folder, then ResultsPublisher makes the mirror
 * folders, parents first, and keeps each failed folder's message so every result below it fails
 * without a write. Documents go into a PublishBatch as temporary files beside their targets; when
 * the batch fills or the entries end, its contents are flushed, each file is renamed over its
 * target, and each folder a rename reached is flushed. Failures are gathered per result path and
 * returned sorted.
 */
#include "output/results_folder.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "output/output_path.h"
#include "output/publish.h"
#include "output/result_document.h"
#include "platform/batch_publish.h"
#include "platform/directory_walk.h"
#include "platform/failure_texts.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace filedigest::output {
namespace {

// Whether the regular file at path, its name not followed if it is a link, holds exactly bytes.
bool file_holds(const std::string& path, std::string_view bytes) {
    // A missing file, a link, a non-regular file or one of another size gives nothing, so only a
    // same-size file is read.
    const std::optional<platform::FileHandle> file =
        platform::open_file_of_size(path, bytes.size());
    if (!file) {
        return false;
    }
    std::string held(bytes.size(), '\0');
    std::size_t filled = 0;
    while (filled < held.size()) {
        const auto read = platform::read_file(
            *file, std::span(reinterpret_cast<unsigned char*>(held.data()) + filled,
                             held.size() - filled));
        // A read error, or a read of zero bytes because the file shrank after it was opened,
        // counts as not holding the bytes.
        if (!read || *read == 0) {
            return false;
        }
        filled += *read;
    }
    return held == bytes;
}

// The folder part of a path below the root; empty at the root.
std::string parent_of(const std::string& path) {
    // For example, "a/b/x" gives "a/b" and "x" gives "".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool unchanged_since(const ManifestEntry& entry, const Manifest* earlier) {
    if (earlier == nullptr) {
        return false;
    }
    // The binary search needs earlier's entries sorted by path. The whole entry must compare
    // equal, not just its path.
    const auto found = std::lower_bound(
        earlier->entries.begin(), earlier->entries.end(), entry.path,
        [](const ManifestEntry& held, const std::string& path) { return held.path < path; });
    return found != earlier->entries.end() && *found == entry;
}

std::string batch_file_failure(const platform::BatchFileError& error) {
    switch (error.step) {
        // A failed make carries no error code, so it gets the fixed text.
        case platform::BatchFileError::Step::make:
            return platform::temporary_file_text;
        case platform::BatchFileError::Step::open:
            return platform::format_system_error(platform::open_output_context, error.code);
        case platform::BatchFileError::Step::write:
            break;
    }
    return platform::format_system_error(platform::publish_output_context, error.code);
}

// A result written into the batch, waiting for its move.
struct PendingResult {
    std::string result_path;
    std::string target;
    std::string folder;  // below the root, as parent_of gives it
    // The number add returned, valid only within the batch that made it.
    std::size_t file;
};

class ResultsPublisher {
  public:
    ResultsPublisher(std::string folder, std::string location)
        : folder_(std::move(folder)), location_(std::move(location)) {}

    // The folders of the mirror, parents first; a folder that cannot be made fails every result
    // below it with its line.
    void make_mirror(const Manifest& manifest) {
        // A std::set iterates a prefix before its extensions, so "a" is made before "a/b" and a
        // child sees its parent's failure.
        std::set<std::string> folders;
        for (const ManifestEntry& entry : manifest.entries) {
            if (entry.type != EntryType::file) {
                continue;
            }
            // The loop stops at the first ancestor already held, since its own ancestors are held
            // too. For example, "a/b/x" adds "a/b" and "a"; "a/y" then stops at "a".
            for (std::string folder = parent_of(entry.path);
                 !folder.empty() && folders.insert(folder).second; folder = parent_of(folder)) {
            }
        }
        for (const std::string& folder : folders) {
            if (const auto failed = failed_folders_.find(parent_of(folder));
                failed != failed_folders_.end()) {
                failed_folders_.emplace(folder, failed->second);
                continue;
            }
            const auto made = platform::make_folder(location_of(folder));
            if (!made) {
                failed_folders_.emplace(folder, platform::format_system_error(
                                                    platform::make_folder_context, made.error()));
            } else if (*made) {
                // A newly made folder is durable only once its parent's entries are flushed. At
                // the top level parent_of gives "", which location_of maps to the root.
                folders_to_flush_.insert(parent_of(folder));
            }
        }
    }

    void publish(const Manifest& manifest, const Manifest* earlier) {
        for (const ManifestEntry& entry : manifest.entries) {
            if (entry.type == EntryType::file) {
                publish_entry(entry, manifest.header.hex_case, earlier);
            }
        }
        publish_batch();
        // Dropping the batch removes every temporary file that was never moved into place, such as
        // one whose move failed.
        batch_.reset();
    }

    std::vector<ResultFailure> failures() {
        // Because the failures are moved out, this is meant to be called once, after publish.
        std::sort(failures_.begin(), failures_.end(),
                  [](const ResultFailure& a, const ResultFailure& b) {
                      return a.result_path < b.result_path;
                  });
        return std::move(failures_);
    }

  private:
    std::string location_of(const std::string& below) const {
        // "" stands for the root itself, so no member is joined to it.
        return below.empty() ? location_ : platform::member_location(location_, below);
    }

    void fail(std::string result_path, std::string message) {
        failures_.push_back({std::move(result_path), std::move(message)});
    }

    void publish_entry(const ManifestEntry& entry, HexCase hex_case, const Manifest* earlier) {
        std::string result_path = folder_ + "/" + entry.path + ".json";
        const std::string folder = parent_of(entry.path);
        if (const auto failed = failed_folders_.find(folder); failed != failed_folders_.end()) {
            fail(std::move(result_path), failed->second);
            return;
        }
        const std::string document = build_result_document(entry.digests, hex_case);
        std::string target = location_of(entry.path + ".json");
        // A matching earlier entry alone is not enough: the result file may have been removed or
        // edited since then.
        if (unchanged_since(entry, earlier) && file_holds(target, document)) {
            return;
        }
        // A full batch is published first. emplace destroys the old batch, which removes its
        // unmoved temporary files, and then starts an empty one.
        if (batch_->full()) {
            publish_batch();
            batch_.emplace(temporary_file_prefix);
        }
        // The temporary file sits in the target's own folder, so the later move is a rename within
        // one folder.
        const auto added = batch_->add(location_of(folder), document);
        if (!added) {
            fail(std::move(result_path), batch_file_failure(added.error()));
            return;
        }
        pending_.push_back({std::move(result_path), std::move(target), folder, *added});
    }

    // Every file of the batch flushed at once, then each moved, then each folder a move reached
    // flushed once; a folder that cannot be flushed fails the results moved into it, as a result
    // whose move is not durable.
    void publish_batch() {
        if (auto flushed = batch_->flush_contents(); !flushed) {
            // When the flush fails, nothing is moved: every result in this batch fails with the
            // same code.
            fail_pending(flushed.error());
        } else {
            move_pending();
        }
        // File numbers belong to this batch only, so the pending list must not carry over to the
        // next one.
        pending_.clear();
    }

    void fail_pending(platform::ErrorCode code) {
        for (PendingResult& pending : pending_) {
            fail(std::move(pending.result_path),
                 platform::format_system_error(platform::publish_output_context, code));
        }
    }

    void move_pending() {
        std::vector<PendingResult*> moved;
        for (PendingResult& pending : pending_) {
            // A failed move leaves the temporary file for the batch to remove; the previous result
            // stays in place.
            if (auto placed = batch_->move_into_place(pending.file, pending.target); !placed) {
                fail(std::move(pending.result_path),
                     platform::format_system_error(platform::publish_output_context,
                                                   placed.error()));
                continue;
            }
            folders_to_flush_.insert(pending.folder);
            moved.push_back(&pending);
        }
        // This set also holds the parents of folders that make_mirror made, so those are flushed
        // with the first batch that reaches this step.
        for (const std::string& folder : folders_to_flush_) {
            if (auto flushed = platform::flush_folder(location_of(folder)); !flushed) {
                // Each folder is in the set once and each moved result is listed once, so a result
                // fails at most once here.
                for (PendingResult* pending : moved) {
                    if (pending->folder == folder) {
                        fail(std::move(pending->result_path),
                             platform::format_system_error(platform::publish_output_context,
                                                           flushed.error()));
                    }
                }
            }
        }
        // Cleared so the next batch flushes only the folders its own moves reach.
        folders_to_flush_.clear();
    }

    std::string folder_;                                 // as given
    std::string location_;                               // as member_location joins to it
    std::map<std::string, std::string> failed_folders_;  // below the root: the failure's line
    std::set<std::string> folders_to_flush_;             // below the root
    std::optional<platform::PublishBatch> batch_{std::in_place, temporary_file_prefix};
    std::vector<PendingResult> pending_;
    std::vector<ResultFailure> failures_;
};

}  // namespace

std::vector<ResultFailure> publish_results(const std::string& folder, const Manifest& manifest,
                                           const Manifest* earlier) {
    const auto location = platform::folder_location(folder);
    if (!location) {
        return {{folder,
                 platform::format_system_error(platform::make_folder_context, location.error())}};
    }
    const auto made = platform::make_folder(*location);
    if (!made) {
        return {
            {folder, platform::format_system_error(platform::make_folder_context, made.error())}};
    }
    if (*made) {
        // A folder made is durable once its parent's entries are.
        const std::string parent = parent_directory(*location);
        // A location with no parent part refers to the current directory, whose entries are
        // flushed as ".".
        if (auto flushed = platform::flush_folder(parent.empty() ? "." : parent); !flushed) {
            return {{folder, platform::format_system_error(platform::publish_output_context,
                                                           flushed.error())}};
        }
    }
    ResultsPublisher publisher(folder, *location);
    publisher.make_mirror(manifest);
    publisher.publish(manifest, earlier);
    return publisher.failures();
}

}  // namespace filedigest::output
