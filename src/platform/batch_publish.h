// Many small files published at once, each as a single result is (complete or the previous one,
// durable once published), with the flushes batched: on Linux the file system is flushed once for
// every temporary file of a batch and each folder once after the moves; on Windows each file is
// flushed and moved with the move written through. batch_publish_posix.cpp and
// batch_publish_win32.cpp implement it; the order of the steps is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/result.h"
#include "platform/system_error.h"
#include "platform/temporary_file.h"

namespace filedigest::platform {

// Why add gave no file: it could not be made or opened (as create_temporary_file fails), or it
// could not be written (code), and has been removed again.
struct BatchFileError {
    enum class Step { make, open, write };
    Step step;
    ErrorCode code = 0;  // of the failed open or write
};

// The temporary files of one batch. While it lives, an interrupt removes every one of them that has
// not been moved into place (the interrupt cleanup holds them all); dropping it removes them too.
// Not for several threads.
class PublishBatch {
  public:
    explicit PublishBatch(std::string prefix);
    PublishBatch(const PublishBatch&) = delete;
    PublishBatch& operator=(const PublishBatch&) = delete;
    ~PublishBatch();

    // No further file can be added: the batch is at the size the interrupt cleanup can hold.
    bool full() const;

    // A new temporary file in directory, named prefix plus a unique part, holding document; its
    // number in this batch.
    Expected<std::size_t, BatchFileError> add(const std::string& directory,
                                              std::string_view document);

    // Every file added is on stable storage when it returns (Linux: each file system they are on
    // flushed once; Windows: each file flushed).
    OsResult<void> flush_contents();

    // Moves file over target in one step, replacing what was there, never copying; on Windows
    // written through. A folder's entry is durable only once flush_folder has flushed it.
    OsResult<void> move_into_place(std::size_t file, const std::string& target);

  private:
    struct State;
    InterruptCleanup cleanup_;
    std::unique_ptr<State> state_;
};

// Makes the folder at path (its parent must exist); true when it was made, false when a folder
// was there already. Anything else in the way fails.
OsResult<bool> make_folder(const std::string& path);

// Flushes the folder's entries, so that the moves into it are durable (Linux); nothing on Windows,
// where the moves are written through.
OsResult<void> flush_folder(const std::string& path);

// The regular file at path opened for reading, its name not followed if it is a link, when it
// holds exactly size bytes; nothing otherwise.
std::optional<FileHandle> open_file_of_size(const std::string& path, std::uint64_t size);

}  // namespace filedigest::platform
