// Replacing a file on Windows: a hidden temporary file, put in the target's place with
// ReplaceFileW (or moved there), retried while another program holds the target for a moment.
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "file_replace.h"
#include "file_replace_platform.h"
#include "windows_api.h"

namespace tavrelon {

namespace {

// errno for the Windows errors that creating a file meets, for messages made from errno.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}

// A new hidden file, opened for reading and writing, unless something (a file, a link) already
// has the name. No one else may open it, but it may be deleted while it is open: an interrupt
// removes it while the writer still holds it. INVALID_HANDLE_VALUE on failure, with errno set.
HANDLE create_private(const std::filesystem::path& path, DWORD flags = 0) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
    }
    return file;
}

void set_hidden(const std::filesystem::path& path, bool hidden) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    DWORD wanted =
        hidden ? attributes | FILE_ATTRIBUTE_HIDDEN : attributes & ~FILE_ATTRIBUTE_HIDDEN;
    if (wanted != attributes) {
        SetFileAttributesW(path.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted);
    }
}

bool is_transient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// ReplaceFileW's answers where the file system does not offer it (some network shares).
bool is_unsupported(DWORD error) {
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_INVALID_PARAMETER;
}

bool file_exists(const std::filesystem::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void pause_before_retry(int attempt) {
    if (attempt > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string windows_error_text(DWORD error) {
    return error_text(std::error_code(static_cast<int>(error), std::system_category()));
}

}  // namespace

unsigned long process_id() {
    return static_cast<unsigned long>(_getpid());
}

FilePtr create_private_file(const std::filesystem::path& path) {
    const HANDLE handle = create_private(path);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        DeleteFileW(path.c_str());
        errno = EMFILE;
        return nullptr;
    }
    FilePtr file(_fdopen(descriptor, "w+b"));
    if (!file) {
        const int error_number = errno;
        _close(descriptor);
        DeleteFileW(path.c_str());
        errno = error_number;
    }
    return file;
}

int try_creating(const std::filesystem::path& path) {
    const HANDLE file = create_private(path, FILE_FLAG_DELETE_ON_CLOSE);
    if (file == INVALID_HANDLE_VALUE) {
        return errno;
    }
    CloseHandle(file);
    return 0;
}

std::filesystem::path fold_case(const std::filesystem::path& path) {
    // Upper case by the system's own Unicode table, as NTFS compares names: Chinese, Cyrillic
    // and accented letters too, whatever the C library's locale.
    std::wstring folded = path.wstring();
    if (!folded.empty()) {
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.c_str(),
                      static_cast<int>(folded.size()), folded.data(),
                      static_cast<int>(folded.size()), nullptr, nullptr, 0);
    }
    return folded;
}

unsigned long WindowsFileCalls::replace_file(const std::filesystem::path& replaced,
                                             const std::filesystem::path& replacement) const {
    return ReplaceFileW(replaced.c_str(), replacement.c_str(), nullptr,
                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
               ? ERROR_SUCCESS
               : GetLastError();
}

unsigned long WindowsFileCalls::move_file(const std::filesystem::path& from,
                                          const std::filesystem::path& to,
                                          bool replace_existing) const {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace_existing ? MOVEFILE_REPLACE_EXISTING : 0);
    return MoveFileExW(from.c_str(), to.c_str(), flags) ? ERROR_SUCCESS : GetLastError();
}

Replacement replace_with(const std::filesystem::path& from, const std::filesystem::path& target,
                         const std::string& describe) {
    return replace_with(from, target, describe, WindowsFileCalls());
}

// ReplaceFileW keeps the replaced file's attributes, access list and creation time; a new file
// is moved into place. Explorer's preview, a virus scanner or a sync client may hold the target
// for a moment, so such refusals are retried for about a second. Without a backup name
// ReplaceFileW can fail after it has taken the earlier file away (ERROR_UNABLE_TO_MOVE_REPLACEMENT,
// or ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 with the earlier file under a name of the system's
// choosing): the new file is then the only copy left and is never thrown away.
Replacement replace_with(const std::filesystem::path& from, const std::filesystem::path& target,
                         const std::string& describe, const WindowsFileCalls& calls) {
    TemporaryFiles& files = TemporaryFiles::of_process();
    DWORD error = ERROR_SUCCESS;
    bool target_lost = false;
    for (int attempt = 0; attempt < 20 && !target_lost; ++attempt) {
        pause_before_retry(attempt);
        // One turn per attempt, none while waiting: an interrupt is not held up by the retries.
        const std::lock_guard turn(files.turn);
        // The new file shows like any other once in place; ReplaceFileW gives it the earlier
        // file's attributes anyway.
        set_hidden(from, false);
        const bool replacing = file_exists(target);
        error = replacing ? calls.replace_file(target, from) : calls.move_file(from, target, true);
        if (error != ERROR_SUCCESS && replacing && !file_exists(target)) {
            target_lost = true;
            // From now on the only copy: no interrupt removes it.
            files.paths.erase(from);
        } else if (error != ERROR_SUCCESS && replacing && is_unsupported(error)) {
            error = calls.move_file(from, target, true);
        }
        if (error == ERROR_SUCCESS) {
            files.paths.erase(from);
            return {};
        }
        if (!target_lost) {
            set_hidden(from, true);
            if (!is_transient(error)) {
                break;
            }
        }
    }
    if (!target_lost) {
        cannot_write(describe, windows_error_text(error));
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        pause_before_retry(attempt);
        error = calls.move_file(from, target, true);
        if (error == ERROR_SUCCESS) {
            return {};
        }
        if (!is_transient(error)) {
            break;
        }
    }
    // Kept under a name of its own, where the user finds it and no clean-up of temporary files
    // takes it.
    const std::filesystem::path kept =
        target.parent_path() / (target.stem().wstring() + L"（新）" + target.extension().wstring());
    const std::filesystem::path& where =
        calls.move_file(from, kept, false) == ERROR_SUCCESS ? kept : from;
    // Shown, whichever name it kept: ReplaceFileW may have given it the earlier file's
    // attributes, hidden among them.
    set_hidden(where, false);
    return {where, windows_error_text(error)};
}

}  // namespace tavrelon
