/*
 * Writes each document of a batch into a new file of its own in the target folder, registered with
 * its handle and name under the registration lock. flush_contents writes every file to disk and
 * closes it, and move_into_place replaces a target with one of them. A file never moved is deleted
 * when the batch is destroyed.
 */
#include "platform/batch_publish.h"

#include <span>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/win32_internal.h"

namespace filedigest::platform {
namespace {

// Bounds the handles a batch holds open until its flush.
constexpr std::size_t batch_files = 4096;

// One file of the batch: its handle until flush_contents closes it, the slot its registration
// returned, and whether move_into_place has put it at its target.
struct PendingFile {
    std::wstring name;
    FileHandle file;  // open until flushed
    std::size_t slot;
    bool moved = false;
};

}  // namespace

struct PublishBatch::State {
    std::wstring prefix;
    std::vector<PendingFile> files;
};

PublishBatch::PublishBatch(std::string prefix) : state_(std::make_unique<State>()) {
    state_->prefix = wide_from_text(prefix);
}

// The handle goes first: a file open without sharing cannot be deleted.
PublishBatch::~PublishBatch() {
    // Only files still under their own names are removed; a moved one is now its target.
    const RegistrationLocked locked;
    for (PendingFile& pending : state_->files) {
        if (!pending.moved) {
            pending.file.close();
            DeleteFileW(pending.name.c_str());
        }
    }
    clear_batch_files();
}

bool PublishBatch::full() const {
    return state_->files.size() >= batch_files;
}

Expected<std::size_t, BatchFileError> PublishBatch::add(const std::string& directory,
                                                        std::string_view document) {
    const std::wstring wide_directory = wide_from_text(directory);
    const RegistrationLocked locked;
    // make_own_named_file's open step stays open; every other failing step is reported as make.
    auto made = make_own_named_file(wide_directory, state_->prefix);
    if (!made) {
        const TemporaryFileError& error = made.error();
        return unexpected(BatchFileError{error.step == TemporaryFileError::Step::open
                                             ? BatchFileError::Step::open
                                             : BatchFileError::Step::make,
                                         error.code});
    }
    const std::size_t slot = register_batch_file(handle_of(made->file), made->name);
    // On a failed write the file is closed, deleted and unregistered, so the batch holds no
    // partial document.
    if (auto written = write_whole(made->file, document); !written) {
        made->file.close();
        DeleteFileW(made->name.c_str());
        unregister_batch_file(slot);
        return unexpected(BatchFileError{BatchFileError::Step::write, written.error()});
    }
    state_->files.push_back({std::move(made->name), std::move(made->file), slot});
    // The index that move_into_place takes.
    return state_->files.size() - 1;
}

OsResult<void> PublishBatch::flush_contents() {
    for (PendingFile& pending : state_->files) {
        const RegistrationLocked locked;
        // The first file that cannot be flushed ends the pass: files before it are closed, and it
        // and those after it stay open.
        if (auto flushed = flush_file(pending.file); !flushed) {
            return flushed;
        }
        pending.file.close();
        batch_file_closed(pending.slot);
    }
    return {};
}

// Copying is not allowed, so the replacement stays one step; written through, the move is on disk
// when the call returns.
OsResult<void> PublishBatch::move_into_place(std::size_t file, const std::string& target) {
    PendingFile& pending = state_->files[file];
    const std::wstring wide_target = wide_from_text(target);
    const RegistrationLocked locked;
    if (!MoveFileExW(pending.name.c_str(), wide_target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    // The registration goes only after a successful move; after a failure the file keeps its name
    // and is deleted with the batch.
    unregister_batch_file(pending.slot);
    pending.moved = true;
    return {};
}

OsResult<bool> make_folder(const std::string& path) {
    const std::wstring name = wide_from_text(path);
    if (CreateDirectoryW(name.c_str(), nullptr)) {
        return true;
    }
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // True for a new folder, false when the path already is a folder; an existing file there fails
    // with ERROR_ALREADY_EXISTS.
    if (code != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return unexpected(ErrorCode{code});
    }
    return false;
}

OsResult<void> flush_folder(const std::string&) {
    return {};
}

std::optional<FileHandle> open_file_of_size(const std::string& path, std::uint64_t size) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target.
    const HANDLE handle =
        CreateFileW(wide_from_text(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    FileHandle file = owned(handle);
    LARGE_INTEGER held{};
    // A pipe, a device, or a disk file of any other size gives nothing.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &held) ||
        static_cast<std::uint64_t>(held.QuadPart) != size) {
        return std::nullopt;
    }
    return file;
}

}  // namespace filedigest::platform
