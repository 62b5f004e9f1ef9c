#include "platform/temporary_file.h"

#include <array>
#include <atomic>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32_internal.h"

namespace filedigest::platform {
namespace {

// A console control event (Ctrl-C, Ctrl-Break, the window closed) is handled on a thread of its
// own while the run goes on. The handler and every step on a temporary file take turns through
// RegistrationLocked: a step under way ends first, then the handler goes before any further step
// and keeps the lock, so the run never touches a file it has removed, and the process ends when the
// handler returns.
struct BatchFile {
    HANDLE handle = INVALID_HANDLE_VALUE;  // while it is open
    std::wstring name;
    bool registered = false;
};

struct RegisteredFile {
    SRWLOCK lock = SRWLOCK_INIT;
    std::atomic<bool> interrupted = false;
    bool registered = false;
    HANDLE handle = INVALID_HANDLE_VALUE;  // the temporary file's own, while it is open
    std::wstring name;                     // of any length: "\\?\" names pass MAX_PATH
    std::vector<BatchFile> batch;          // a PublishBatch's files
};
RegisteredFile registered_file;

void close_and_delete(HANDLE handle, const std::wstring& name) {
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    DeleteFileW(name.c_str());
}

// The handle goes first: a file open without sharing cannot be deleted. FALSE hands the event on
// to the system's handler, which ends the process.
BOOL WINAPI remove_temporary_file(DWORD) {
    registered_file.interrupted = true;
    AcquireSRWLockExclusive(&registered_file.lock);
    if (registered_file.registered) {
        close_and_delete(registered_file.handle, registered_file.name);
        registered_file.registered = false;
    }
    for (BatchFile& file : registered_file.batch) {
        if (file.registered) {
            close_and_delete(file.handle, file.name);
            file.registered = false;
        }
    }
    return FALSE;
}

}  // namespace

RegistrationLocked::RegistrationLocked() {
    AcquireSRWLockExclusive(&registered_file.lock);
    if (registered_file.interrupted) {
        // The handler ends the process once it has the lock; this thread takes no more steps.
        ReleaseSRWLockExclusive(&registered_file.lock);
        Sleep(INFINITE);
    }
}

RegistrationLocked::~RegistrationLocked() {
    ReleaseSRWLockExclusive(&registered_file.lock);
}

std::size_t register_batch_file(HANDLE handle, const std::wstring& name) {
    registered_file.batch.push_back({handle, name, true});
    return registered_file.batch.size() - 1;
}

void batch_file_closed(std::size_t slot) {
    registered_file.batch[slot].handle = INVALID_HANDLE_VALUE;
}

void unregister_batch_file(std::size_t slot) {
    registered_file.batch[slot].registered = false;
}

void clear_batch_files() {
    registered_file.batch.clear();
}

InterruptCleanup::InterruptCleanup() {
    SetConsoleCtrlHandler(remove_temporary_file, TRUE);
}

InterruptCleanup::~InterruptCleanup() {
    if (installed_) {
        SetConsoleCtrlHandler(remove_temporary_file, FALSE);
    }
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : cleanup_(std::move(other.cleanup_)),
      file_(std::move(other.file_)),
      name_(std::exchange(other.name_, {})) {}

// The handle goes first: a file open without sharing cannot be deleted.
TemporaryFile::~TemporaryFile() {
    if (name_.empty()) {
        return;
    }
    const RegistrationLocked locked;
    file_.close();
    registered_file.handle = INVALID_HANDLE_VALUE;
    DeleteFileW(wide_from_text(name_).c_str());
    registered_file.registered = false;
}

OsResult<std::size_t> TemporaryFile::write(std::span<const char> data) {
    const RegistrationLocked locked;
    return write_file(file_, data);
}

void TemporaryFile::start_flush() {
    const RegistrationLocked locked;
    start_writing_back(file_);
}

OsResult<void> TemporaryFile::flush() {
    const RegistrationLocked locked;
    return flush_file(file_);
}

// The directory needs no flush of its own: with MOVEFILE_WRITE_THROUGH the move is on disk when
// the call returns. Copying is not allowed, so the replacement stays one step.
OsResult<void> TemporaryFile::move_over(const std::string& target, const std::string&) {
    const std::wstring wide_source = wide_from_text(name_);
    const std::wstring wide_target = wide_from_text(target);
    const RegistrationLocked locked;
    file_.close();
    registered_file.handle = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(wide_source.c_str(), wide_target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    registered_file.registered = false;
    name_.clear();
    return {};
}

namespace {

// GetTempFileNameW writes the directory, a separator and a name of up to 11 units into a buffer of
// MAX_PATH units, and documents a directory of at most MAX_PATH - 14 units for that. Not every
// implementation checks it (Wine's overran the buffer), so a longer one never reaches the call.
constexpr std::size_t longest_directory_for_system_names = MAX_PATH - 14;

// "\\?\" hands a path to the file system as it is, without the MAX_PATH limit: the one form in
// which a longer directory can be reached. Only a backslash separates in it.
constexpr std::wstring_view extended_length_prefix = LR"(\\?\)";

// Names of our own: enough collisions in a row to stop trying only in a directory full of them.
constexpr int own_name_attempts = 100;
constexpr int own_name_hex_digits = 10;

using MadeFile = MadeTemporaryFile;

Unexpected<TemporaryFileError> no_file_made() {
    return unexpected(TemporaryFileError{TemporaryFileError::Step::make});
}

// GetTempFileNameW with the unique number 0 picks a free name and makes the file empty; it is then
// opened for writing, without sharing: nobody else may read a half-written document or write
// into it.
Expected<MadeFile, TemporaryFileError> make_with_system_name(const std::wstring& directory,
                                                             const std::wstring& prefix) {
    std::array<wchar_t, MAX_PATH> buffer{};
    if (GetTempFileNameW(directory.c_str(), prefix.c_str(), 0, buffer.data()) == 0) {
        return no_file_made();
    }
    std::wstring name(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const ErrorCode code = GetLastError();
        DeleteFileW(name.c_str());
        return unexpected(TemporaryFileError{TemporaryFileError::Step::open, code});
    }
    return MadeFile{std::move(name), owned(handle)};
}

// Differs between runs, so that their names seldom meet; CREATE_NEW settles it when they do.
std::uint64_t first_unique_number() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^
           (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20);
}

std::wstring own_temporary_name(const std::wstring& directory, const std::wstring& prefix,
                                std::uint64_t number) {
    static constexpr wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring name = directory;
    if (!name.ends_with(L'\\')) {
        name += L'\\';
    }
    name += prefix;
    for (int digit = own_name_hex_digits - 1; digit >= 0; --digit) {
        name += digits[(number >> (4 * digit)) & 15];
    }
    return name + L".tmp";
}

// The name is made here, as GetTempFileNameW would make it but with more digits, and the file
// with it in one call that never opens an existing file; a name that is taken moves on to the
// next number.
Expected<MadeFile, TemporaryFileError> make_with_own_name(const std::wstring& directory,
                                                          const std::wstring& prefix) {
    std::uint64_t number = first_unique_number();
    for (int attempt = 0; attempt < own_name_attempts; ++attempt, ++number) {
        std::wstring name = own_temporary_name(directory, prefix, number);
        const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return MadeFile{std::move(name), owned(handle)};
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    return no_file_made();
}

// A directory too long for GetTempFileNameW is reached only in the "\\?\" form; in any other
// the system would refuse the path anyway, so nothing is tried.
Expected<MadeFile, TemporaryFileError> make_temporary_file(const std::wstring& directory,
                                                           const std::wstring& prefix) {
    if (directory.size() <= longest_directory_for_system_names) {
        return make_with_system_name(directory, prefix);
    }
    if (directory.starts_with(extended_length_prefix)) {
        return make_with_own_name(directory, prefix);
    }
    return no_file_made();
}

// A name below a device (\\.\NUL\x, \\?\GLOBALROOT\Device\Null\x) opens the device, which
// takes any name and "makes" it without complaint; the document goes only into a file of a
// file system.
bool is_file_system_file(const FileHandle& file) {
    return GetFileType(handle_of(file)) == FILE_TYPE_DISK;
}

}  // namespace

// The system resolves a reserved name to the device's own path, "\\.\" and the device's name with
// no directory; the same shape typed in that namespace names a device as well. A path the
// system cannot resolve is left to the calls that follow, which refuse it in their turn.
OsResult<void> check_not_a_device(const std::string& path) {
    constexpr std::wstring_view device_namespace = LR"(\\.\)";
    const std::optional<std::wstring> full = full_path_name(wide_from_text(path));
    if (full && full->starts_with(device_namespace) &&
        full->find_first_of(L"\\/", device_namespace.size()) == std::wstring::npos) {
        return unexpected(ErrorCode{ERROR_INVALID_NAME});
    }
    return {};
}

Expected<MadeTemporaryFile, TemporaryFileError> make_own_named_file(const std::wstring& directory,
                                                                    const std::wstring& prefix) {
    return make_with_own_name(directory, prefix);
}

// Made and registered under the lock, so that an interrupt finds either no file or a registered
// one. What opened a device is no file of ours: it is closed, and there is nothing to remove.
Expected<TemporaryFile, TemporaryFileError> create_temporary_file(const std::string& directory,
                                                                  const std::string& prefix) {
    const std::wstring wide_directory = wide_from_text(directory);
    const std::wstring wide_prefix = wide_from_text(prefix);
    InterruptCleanup cleanup;
    const RegistrationLocked locked;
    auto made = make_temporary_file(wide_directory, wide_prefix);
    if (!made) {
        return unexpected(made.error());
    }
    if (!is_file_system_file(made->file)) {
        return no_file_made();
    }
    registered_file.name = made->name;
    registered_file.handle = handle_of(made->file);
    registered_file.registered = true;
    std::string name = text_from_wide(made->name.data(), made->name.size());
    return TemporaryFile(std::move(cleanup), std::move(made->file), std::move(name));
}

}  // namespace filedigest::platform
