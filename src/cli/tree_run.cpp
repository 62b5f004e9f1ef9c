/*
 * Carries out filedigest-tree. run_tree parses the command line and hands the request to record,
 * check or merge, or writes help or the version. Record and check share hash_tree. It walks the
 * tree, or describes the --list paths, and feeds each member to TreeEntries, which makes its
 * manifest entry and passes regular files on for hashing while listing continues. Afterwards it
 * fills in digests and sorts entries by path. Record publishes per-file results and then the
 * manifest. Check compares the recorded manifest, cut down to the same list and shard, with a
 * fresh one. Merge joins shard manifests. Each returns a TreeExitCode.
 */
#include "cli/tree_run.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "cli/answer.h"
#include "cli/tree_options.h"
#include "cli/tree_progress.h"
#include "hashing/tree_pass.h"
#include "output/manifest.h"
#include "output/manifest_merge.h"
#include "output/path_list.h"
#include "output/publish.h"
#include "output/results_folder.h"
#include "platform/console.h"
#include "platform/directory_walk.h"
#include "platform/failure_texts.h"
#include "platform/system_error.h"
#include "platform/terminal_text.h"

namespace filedigest::cli {
namespace {

using output::EntryType;
using output::ManifestEntry;

// Besides the manifest, it keeps the manifest path and the results folder relative to the root
// when they lie inside it. TreeEntries skips them, and say_left_out reports them.
struct HashedTree {
    output::Manifest manifest;
    std::optional<std::string> manifest_left_out;  // the manifest's path below the root
    std::optional<std::string> results_left_out;   // the results folder's path below the root
};

// A failure's line as the manifest keeps it: the system's own closing line break dropped.
std::string failure_line(std::string message) {
    // An empty message, or one made only of line breaks, makes find_last_not_of return npos; npos
    // + 1 wraps to 0, so everything is erased. "Access denied\r\n" becomes "Access denied".
    message.erase(message.find_last_not_of("\r\n") + 1);
    return message;
}

bool in_shard(const std::string& path, const std::optional<output::Shard>& shard) {
    // With no shard every path counts. Otherwise shard_of must map the path, under the shard's
    // count, to the shard's index.
    return !shard || output::shard_of(path, shard->count) == shard->index;
}

// Which members count: the whole tree below the root, or only the paths of --list.
struct Selection {
    const std::vector<std::string>* listed = nullptr;  // sorted; null: the whole tree
    bool absent_fails = false;   // a listed path that names nothing: a failure, or left out
    std::string results_folder;  // record --results: nothing below it counts; empty without it
};

// The folder's path below root, when it is there; a trailing separator would leave it no name.
std::optional<std::string> folder_below(const std::string& root, std::string folder) {
    // Strips trailing separators but keeps one character, so "out/" becomes "out" and "/" stays
    // "/". An empty folder means no --results and yields nothing.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) {
        folder.pop_back();
    }
    return folder.empty() ? std::nullopt : platform::path_below(root, folder);
}

bool is_below(const std::string& path, const std::optional<std::string>& folder) {
    // Matches the folder itself or a path continuing it after '/', so "out" covers "out/a" but not
    // "output".
    return folder &&
           (path == *folder || (path.starts_with(*folder) && path.size() > folder->size() &&
                                path[folder->size()] == '/'));
}

// context: the words for a member that could not be read.
ManifestEntry entry_for(const platform::WalkMember& member, const char* context) {
    ManifestEntry entry;
    entry.path = member.path;
    // Only regular files carry size and modification time. Links and special members keep just
    // their type. Unreadable and absent members become failed entries whose text is the system
    // error worded with context.
    switch (member.type) {
        case platform::MemberType::file:
            entry.size = member.size;
            entry.modified = {member.modified_seconds, member.modified_nanoseconds};
            break;
        case platform::MemberType::link:
            entry.type = EntryType::link;
            break;
        case platform::MemberType::special:
            entry.type = EntryType::special;
            break;
        case platform::MemberType::unreadable:
        case platform::MemberType::absent:
            entry.type = EntryType::failed;
            entry.failure = failure_line(platform::format_system_error(context, member.error));
            break;
    }
    return entry;
}

// The entry of earlier at path whose digests may stand for the file listed as member, or nothing.
const ManifestEntry* carried_over(const output::ManifestFile* earlier,
                                  const platform::WalkMember& member) {
    if (earlier == nullptr) {
        return nullptr;
    }
    const std::vector<ManifestEntry>& entries = earlier->manifest.entries;
    // A binary search, which relies on the earlier manifest's entries being sorted by path.
    const auto found = std::lower_bound(
        entries.begin(), entries.end(), member.path,
        [](const ManifestEntry& entry, const std::string& path) { return entry.path < path; });
    const output::Timestamp modified{member.modified_seconds, member.modified_nanoseconds};
    // The digests are reused only on an exact path match, and only when can_carry_over accepts the
    // entry against the earlier manifest's writing time and the member's current size and
    // modification time.
    if (found == entries.end() || found->path != member.path ||
        !output::can_carry_over(*found, earlier->written, member.size, modified)) {
        return nullptr;
    }
    return &*found;
}

// What a record keeps of the tree as its members are found: each member's entry, and the files to
// hash handed on at once.
class TreeEntries {
  public:
    TreeEntries(HashedTree& hashed, const output::ManifestFile* earlier,
                const char* unreadable_context, bool absent_fails)
        : hashed_(hashed),
          earlier_(earlier),
          unreadable_context_(unreadable_context),
          absent_fails_(absent_fails) {}

    void add(const platform::WalkMember& member, const hashing::TreeFileFound& hash) {
        // The shard test matters for --list, whose members are not filtered by the walk's shard
        // filter. Absent members are dropped unless absent_fails is set, which record sets and
        // check does not.
        const bool left_out = (member.type == platform::MemberType::absent && !absent_fails_) ||
                              !in_shard(member.path, hashed_.manifest.header.shard);
        // Comparing with an empty optional is false, so nothing is skipped when the manifest lies
        // outside the root.
        if (left_out || member.path == hashed_.manifest_left_out ||
            is_below(member.path, hashed_.results_left_out)) {
            return;
        }
        std::vector<ManifestEntry>& entries = hashed_.manifest.entries;
        // The entry is added before hashing. take_digests later reaches it by index, which stays
        // valid because entries only grow here and are sorted after take_digests.
        entries.push_back(entry_for(member, unreadable_context_));
        if (member.type != platform::MemberType::file) {
            return;
        }
        // Carried-over files are neither counted in listed_ nor handed on, so progress measures
        // only the files actually hashed.
        if (const ManifestEntry* recorded = carried_over(earlier_, member)) {
            entries.back().digests = recorded->digests;
            return;
        }
        file_entries_.push_back(entries.size() - 1);
        listed_.files += 1;
        listed_.bytes += member.size;
        // Handing the file on at once lets hashing overlap with the rest of the listing.
        hash({member.path, member.size, member.identity});
    }

    const hashing::TreeCounts& listed() const { return listed_; }

    // Each hashed file's digests, or its failure, in the order the files were handed on.
    void take_digests(std::vector<hashing::FileDigests> digests) {
        // Result i belongs to the i-th file handed on. A failed result turns its entry into a
        // failed one, with the message trimmed of its line break.
        for (std::size_t i = 0; i < digests.size(); ++i) {
            ManifestEntry& entry = hashed_.manifest.entries[file_entries_[i]];
            if (digests[i]) {
                entry.digests = std::move(*digests[i]);
            } else {
                entry.type = EntryType::failed;
                entry.failure = failure_line(std::move(digests[i].error().message));
            }
        }
    }

  private:
    HashedTree& hashed_;
    const output::ManifestFile* earlier_;
    const char* unreadable_context_;
    bool absent_fails_;
    std::vector<std::size_t> file_entries_;  // the entry of each file handed on, in that order
    hashing::TreeCounts listed_;
};

// Every member below root that selection takes (of header's shard alone, when it names one), each
// regular file hashed with header's algorithms (or its digests carried over from earlier, when
// given), sorted by path; the manifest itself left out when it is below root. A walk's files are
// hashed while it goes on.
Result<HashedTree> hash_tree(const std::string& root, const std::string& manifest_path,
                             const output::ManifestHeader& header, const Selection& selection,
                             TreeProgressLine& progress,
                             const output::ManifestFile* earlier = nullptr) {
    // Used both for failing to open the root or describe the --list paths and for a walk that
    // fails midway; either way the message names the escaped root.
    const auto cannot_list = [&root](platform::ErrorCode code) {
        return failure(platform::format_system_error(
            std::string(platform::list_folder_context) + " " + platform::escape_for_terminal(root),
            code));
    };
    auto tree = selection.listed ? platform::describe_members(root, *selection.listed)
                                 : platform::open_walk_root(root);
    if (!tree) {
        return cannot_list(tree.error());
    }
    HashedTree hashed{{header, {}},
                      platform::path_below(root, manifest_path),
                      folder_below(root, selection.results_folder)};
    TreeEntries entries(
        hashed, earlier,
        selection.listed ? platform::input_metadata_context : platform::list_folder_context,
        selection.absent_fails);
    // During a whole-tree walk this filter drops other shards' members. Without a shard, an empty
    // MemberFilter is passed.
    const platform::MemberFilter in_this_shard =
        header.shard ? [&header](const std::string& path) { return in_shard(path, header.shard); }
                     : platform::MemberFilter();
    platform::OsResult<void> listed;
    // hash_tree_files runs this listing and hashes the files handed on while it runs. A walk
    // failure is kept in listed rather than stopping the hashing, and is checked only afterwards.
    const hashing::TreeListing listing = [&](const hashing::TreeFileFound& hash) {
        if (selection.listed) {
            for (const platform::WalkMember& member : tree->members) {
                entries.add(member, hash);
            }
        } else {
            listed = platform::list_members(
                *tree, in_this_shard,
                [&](platform::WalkMember&& member) { entries.add(member, hash); });
        }
        // Only now are the totals known; until then show prints "time left unknown".
        progress.listed(entries.listed());
    };
    std::vector<hashing::FileDigests> digests = hashing::hash_tree_files(
        *tree, listing, header.algorithms,
        [&progress](const hashing::TreeCounts& counts) { progress.show(counts); });
    // Erased before any message, so error lines start at the beginning of a line.
    progress.erase();
    // A failed walk discards all digests, and the whole run fails.
    if (!listed) {
        return cannot_list(listed.error());
    }
    entries.take_digests(std::move(digests));
    // Sorting must come after take_digests, whose entry indices refer to the unsorted order.
    std::sort(hashed.manifest.entries.begin(), hashed.manifest.entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    return hashed;
}

void say_left_out(const HashedTree& hashed) {
    if (hashed.manifest_left_out) {
        platform::write_standard_error_line(
            "The manifest is inside the tree and left out: " +
            platform::escape_for_terminal(*hashed.manifest_left_out));
    }
    if (hashed.results_left_out) {
        platform::write_standard_error_line(
            "The results folder is inside the tree and left out: " +
            platform::escape_for_terminal(*hashed.results_left_out));
    }
}

// Each file's result under --results, a line for each that could not be published; false when
// any could not.
bool publish_results(const TreeRequest& request, const output::Manifest& manifest,
                     const output::Manifest* earlier) {
    // Without --results nothing is published, and the step counts as done.
    if (request.results_folder.empty()) {
        return true;
    }
    const std::vector<output::ResultFailure> failures =
        output::publish_results(request.results_folder, manifest, earlier);
    for (const output::ResultFailure& unpublished : failures) {
        platform::write_standard_error_line(
            platform::escape_for_terminal(unpublished.result_path) + ": " +
            platform::escape_for_terminal(failure_line(unpublished.message)));
    }
    return failures.empty();
}

// Nothing when a manifest of shard recorded may be taken by a run of shard asked: the same shard,
// or the whole tree's manifest for any shard; else the refusal's line.
std::optional<std::string> shard_refusal(const std::string& manifest_path,
                                         const std::optional<output::Shard>& recorded,
                                         const std::optional<output::Shard>& asked) {
    // A whole-tree manifest is accepted by any run; a shard's manifest only by a run of that same
    // shard. Recorded 1/4 with no --shard is refused, while recorded 1/4 with --shard 1/4 is
    // accepted.
    if (!recorded || recorded == asked) {
        return std::nullopt;
    }
    return platform::escape_for_terminal(manifest_path) + " is the manifest of shard " +
           output::shard_name(*recorded) + ": it is taken only with --shard " +
           output::shard_name(*recorded);
}

// The manifest that --update names, when its algorithms and case are those asked for: any other
// holds no digest this record can use.
Result<std::optional<output::ManifestFile>> earlier_manifest(const TreeRequest& request,
                                                             const output::ManifestHeader& header) {
    if (request.earlier_manifest_path.empty()) {
        return std::optional<output::ManifestFile>();
    }
    auto earlier = output::read_manifest_file(request.earlier_manifest_path);
    if (!earlier) {
        return unexpected(std::move(earlier).error());
    }
    const output::ManifestHeader& recorded = earlier->manifest.header;
    if (const auto refused =
            shard_refusal(request.earlier_manifest_path, recorded.shard, request.shard)) {
        return failure(*refused);
    }
    // A mismatch is not an error: the record goes on without an earlier manifest and hashes every
    // file.
    if (recorded.algorithms != header.algorithms || recorded.hex_case != header.hex_case) {
        return std::optional<output::ManifestFile>();
    }
    earlier->text = std::string();  // its entries are all the record needs
    return std::optional<output::ManifestFile>(std::move(*earlier));
}

// The paths of --list, sorted; nothing without it.
Result<std::optional<std::vector<std::string>>> listed_paths(const TreeRequest& request) {
    if (request.list_path.empty()) {
        return std::optional<std::vector<std::string>>();
    }
    auto paths = output::read_path_list(request.list_path);
    if (!paths) {
        return unexpected(std::move(paths).error());
    }
    return std::optional<std::vector<std::string>>(std::move(*paths));
}

const std::vector<std::string>* listed_or_null(
    const std::optional<std::vector<std::string>>& listed) {
    return listed ? &*listed : nullptr;
}

// Exit codes: an unreadable --list gives tree_rejected; an unusable --update manifest or a failed
// publication gives tree_manifest_failed; a failed walk or any failed entry gives
// tree_files_failed. Manifest failures outrank file failures.
int record(const TreeRequest& request) {
    const auto listed = listed_paths(request);
    if (!listed) {
        platform::write_standard_error_line(listed.error().message);
        return tree_rejected;
    }
    const output::ManifestHeader header{request.algorithms, request.hex_case, request.shard};
    const auto earlier = earlier_manifest(request, header);
    if (!earlier) {
        platform::write_standard_error_line(earlier.error().message);
        return tree_manifest_failed;
    }
    const output::ManifestFile* earlier_or_null = *earlier ? &**earlier : nullptr;
    TreeProgressLine progress(!request.quiet);
    auto hashed = hash_tree(request.root, request.manifest_path, header,
                            Selection{listed_or_null(*listed), true, request.results_folder},
                            progress, earlier_or_null);
    if (!hashed) {
        platform::write_standard_error_line(hashed.error().message);
        return tree_files_failed;
    }
    say_left_out(*hashed);
    bool some_failed = false;
    for (const ManifestEntry& entry : hashed->manifest.entries) {
        if (entry.type == EntryType::failed) {
            some_failed = true;
            platform::write_standard_error_line(platform::escape_for_terminal(entry.path) + ": " +
                                                platform::escape_for_terminal(entry.failure));
        }
    }
    // The results go first: a manifest newer than them says that they are all published.
    const bool results_published = publish_results(
        request, hashed->manifest, earlier_or_null ? &earlier_or_null->manifest : nullptr);
    const std::string text = output::build_manifest(hashed->manifest);
    if (auto published = output::publish_document(text, request.manifest_path); !published) {
        platform::write_standard_error_line(published.error().message);
        return tree_manifest_failed;
    }
    // A results failure is returned only after the manifest has been written, so the manifest is
    // still published.
    if (!results_published) {
        return tree_manifest_failed;
    }
    return some_failed ? tree_files_failed : tree_done;
}

// Every shard's index is read before anything is written, so one unreadable shard stops the merge
// with no output. merged_header decides whether the shards fit together. write_merged then streams
// the merged document into the sink that publish_document supplies.
int merge(const TreeRequest& request) {
    std::vector<output::NamedManifest> shards;
    for (const std::string& path : request.shard_manifest_paths) {
        auto shard = output::read_manifest_index(path);
        if (!shard) {
            platform::write_standard_error_line(shard.error().message);
            return tree_manifest_failed;
        }
        shards.push_back({path, std::move(*shard)});
    }
    const auto header = output::merged_header(shards);
    if (!header) {
        platform::write_standard_error_line("Cannot merge: " + header.error().message);
        return tree_manifest_failed;
    }
    const auto write = [&](output::DocumentSink& sink) {
        output::write_merged(*header, shards, sink);
    };
    if (auto published = output::publish_document(write, request.manifest_path); !published) {
        platform::write_standard_error_line(published.error().message);
        return tree_manifest_failed;
    }
    return tree_done;
}

std::string kind_word(output::ChangeKind kind) {
    switch (kind) {
        case output::ChangeKind::changed:
            return "changed";
        case output::ChangeKind::missing:
            return "missing";
        case output::ChangeKind::added:
            return "added";
        case output::ChangeKind::moved:
            return "moved";
        case output::ChangeKind::unreadable:
            return "unreadable";
        case output::ChangeKind::unrecorded:
            return "unrecorded";
    }
    // Reached only for a value outside the listed kinds, giving an empty word.
    return {};
}

std::string summary_line(const output::TreeComparison& comparison) {
    constexpr output::ChangeKind kinds[] = {
        output::ChangeKind::changed,    output::ChangeKind::missing,
        output::ChangeKind::added,      output::ChangeKind::moved,
        output::ChangeKind::unreadable, output::ChangeKind::unrecorded};
    // Always names all six kinds, zeros included, for example "12 as recorded, 1 changed, 0
    // missing, 2 added, 0 moved, 0 unreadable, 0 unrecorded".
    std::string line = std::to_string(comparison.same) + " as recorded";
    for (const output::ChangeKind kind : kinds) {
        const auto count =
            std::count_if(comparison.changes.begin(), comparison.changes.end(),
                          [kind](const auto& change) { return change.kind == kind; });
        line += ", " + std::to_string(count) + " " + kind_word(kind);
    }
    return line;
}

// The recorded entries that count: with --list, those of the listed paths alone; with --shard,
// those of the shard alone.
output::Manifest counted_entries(output::Manifest recorded, const std::vector<std::string>* listed,
                                 const std::optional<output::Shard>& shard) {
    // Drops entries that are not among the sorted --list paths, found by binary search, or not in
    // the asked shard.
    std::erase_if(recorded.entries, [listed, &shard](const ManifestEntry& entry) {
        return (listed != nullptr &&
                !std::binary_search(listed->begin(), listed->end(), entry.path)) ||
               !in_shard(entry.path, shard);
    });
    // Setting the header's shard to the asked one makes check's hash_tree hash only that shard,
    // even when the recorded manifest covers the whole tree.
    recorded.header.shard = shard;
    return recorded;
}

int check(const TreeRequest& request) {
    const auto listed = listed_paths(request);
    if (!listed) {
        platform::write_standard_error_line(listed.error().message);
        return tree_rejected;
    }
    auto read = output::read_manifest(request.manifest_path);
    if (!read) {
        platform::write_standard_error_line(read.error().message);
        return tree_manifest_failed;
    }
    if (const auto refused =
            shard_refusal(request.manifest_path, read->header.shard, request.shard)) {
        platform::write_standard_error_line(*refused);
        return tree_manifest_failed;
    }
    const output::Manifest recorded =
        counted_entries(std::move(*read), listed_or_null(*listed), request.shard);
    TreeProgressLine progress(!request.quiet);
    // absent_fails is false, so listed paths that name nothing leave no entry. No earlier manifest
    // is given, so every file is hashed afresh.
    const auto hashed = hash_tree(request.root, request.manifest_path, recorded.header,
                                  Selection{listed_or_null(*listed), false, {}}, progress);
    if (!hashed) {
        platform::write_standard_error_line(hashed.error().message);
        return tree_files_failed;
    }
    const output::TreeComparison comparison = output::compare_trees(recorded, hashed->manifest);
    // --quiet suppresses the change lines, the left-out notes and the summary, but not the exit
    // code.
    if (!request.quiet) {
        say_left_out(*hashed);
        std::string lines;
        for (const output::TreeChange& change : comparison.changes) {
            lines += change_line(change) + "\n";
        }
        if (!write_answer(lines)) {
            return tree_answer_not_written;
        }
        platform::write_standard_error_line(summary_line(comparison));
    }
    const bool unreadable = std::any_of(
        comparison.changes.begin(), comparison.changes.end(),
        [](const auto& change) { return change.kind == output::ChangeKind::unreadable; });
    // An unreadable file outranks other changes and yields tree_files_failed. tree_done needs no
    // change at all; otherwise the result is tree_differs.
    if (unreadable) {
        return tree_files_failed;
    }
    return comparison.changes.empty() ? tree_done : tree_differs;
}

}  // namespace

std::string change_line(const output::TreeChange& change) {
    // Fields are the kind word and the path; a move adds the new path, and a non-empty detail
    // comes last.
    std::string line = kind_word(change.kind) + "\t" + platform::escape_for_terminal(change.path);
    if (change.kind == output::ChangeKind::moved) {
        line += "\t" + platform::escape_for_terminal(change.new_path);
    }
    if (!change.detail.empty()) {
        line += "\t" + platform::escape_for_terminal(change.detail);
    }
    return line;
}

int run_tree(const std::vector<std::string>& arguments) {
    const std::optional<TreeRequest> request = parse_tree_command_line(arguments);
    if (!request) {
        // A refused command line prints the usage on standard error and exits with tree_rejected.
        platform::write_standard_error_line(tree_usage());
        return tree_rejected;
    }
    switch (request->action) {
        case TreeAction::show_help:
            return write_answer(tree_help()) ? tree_done : tree_answer_not_written;
        case TreeAction::show_version:
            return write_answer(tree_version()) ? tree_done : tree_answer_not_written;
        case TreeAction::record:
            return record(*request);
        case TreeAction::check:
            return check(*request);
        case TreeAction::merge:
            return merge(*request);
    }
    // Reached only for an action value outside the enumeration.
    return tree_rejected;
}

}  // namespace filedigest::cli
