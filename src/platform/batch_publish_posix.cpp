#include "platform/batch_publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/posix_internal.h"

namespace filedigest::platform {
namespace {

struct PendingFile {
    std::string name;
    std::size_t slot;
    bool moved = false;
};

Unexpected<BatchFileError> not_made() {
    return unexpected(BatchFileError{BatchFileError::Step::make});
}

struct MadeFile {
    std::string name;
    FileHandle file;
    std::size_t slot;
};

// O_EXCL makes the file or fails, and never follows a link put in the name's place; the name is
// held by the interrupt cleanup before the file exists, and live from the moment it does.
Expected<MadeFile, BatchFileError> make_file(const std::string& directory,
                                             const std::string& prefix) {
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = join_path(directory, prefix + unique_suffix() + ".tmp");
        const CleanupSignalsBlocked blocked;
        const std::optional<std::size_t> slot = hold_batch_name(name);
        if (!slot) {
            break;
        }
        // Mode 0666 under the umask: the published file gets the bits of any newly made file.
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            set_batch_name_live(*slot, true);
            return MadeFile{std::move(name), FileHandle(descriptor), *slot};
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return not_made();
}

}  // namespace

// One open folder per file system the batch writes to, opened before any file of the batch is
// written there: syncfs reports a failed write-back since its descriptor was opened.
struct PublishBatch::State {
    std::string prefix;
    std::vector<PendingFile> files;
    std::vector<dev_t> devices;
    std::vector<FileHandle> file_systems;
    std::string last_directory;

    // The file system of directory is among those the batch will flush.
    bool note_file_system(const std::string& directory) {
        if (directory == last_directory) {
            return true;
        }
        struct stat status {};
        if (stat(directory.c_str(), &status) != 0) {
            return false;
        }
        if (std::find(devices.begin(), devices.end(), status.st_dev) == devices.end()) {
            const int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (descriptor < 0) {
                return false;
            }
            devices.push_back(status.st_dev);
            file_systems.emplace_back(descriptor);
        }
        last_directory = directory;
        return true;
    }
};

PublishBatch::PublishBatch(std::string prefix) : state_(std::make_unique<State>()) {
    state_->prefix = std::move(prefix);
}

PublishBatch::~PublishBatch() {
    const CleanupSignalsBlocked blocked;
    for (const PendingFile& file : state_->files) {
        if (!file.moved) {
            unlink(file.name.c_str());
            set_batch_name_live(file.slot, false);
        }
    }
    clear_batch_names();
}

// The table changes only on this thread.
bool PublishBatch::full() const {
    return !batch_names_have_room();
}

// The descriptor is closed once the document is written: the flush is the file system's, so
// no batch holds more descriptors open than the few folders it flushes.
Expected<std::size_t, BatchFileError> PublishBatch::add(const std::string& directory,
                                                        std::string_view document) {
    if (!state_->note_file_system(directory)) {
        return not_made();
    }
    auto made = make_file(directory, state_->prefix);
    if (!made) {
        return unexpected(made.error());
    }
    if (auto written = write_whole(made->file, document); !written) {
        const CleanupSignalsBlocked blocked;
        unlink(made->name.c_str());
        set_batch_name_live(made->slot, false);
        return unexpected(BatchFileError{BatchFileError::Step::write, written.error()});
    }
    state_->files.push_back({std::move(made->name), made->slot});
    return state_->files.size() - 1;
}

OsResult<void> PublishBatch::flush_contents() {
    for (const FileHandle& file_system : state_->file_systems) {
        if (syncfs(static_cast<int>(file_system.native())) != 0) {
            return last_error();
        }
    }
    return {};
}

// Once the name is the result's, no handler may remove it.
OsResult<void> PublishBatch::move_into_place(std::size_t file, const std::string& target) {
    PendingFile& pending = state_->files[file];
    const CleanupSignalsBlocked blocked;
    if (rename(pending.name.c_str(), target.c_str()) != 0) {
        return last_error();
    }
    set_batch_name_live(pending.slot, false);
    pending.moved = true;
    return {};
}

OsResult<bool> make_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        return last_error();
    }
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return last_error();
    }
    if (!S_ISDIR(status.st_mode)) {
        return unexpected(ErrorCode{ENOTDIR});
    }
    return false;
}

OsResult<void> flush_folder(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return last_error();
    }
    return flush_file(FileHandle(descriptor));
}

std::optional<FileHandle> open_file_of_size(const std::string& path, std::uint64_t size) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    FileHandle file(descriptor);
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != size) {
        return std::nullopt;
    }
    return file;
}

}  // namespace filedigest::platform
