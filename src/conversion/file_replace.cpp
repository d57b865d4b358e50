#include "file_replace.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "error.h"
#include "file_handle.h"
#include "path_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include "windows_api.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrelon {

namespace {

[[noreturn]] void cannot_write(const std::string& describe, const std::string& reason) {
    throw Error("无法写入" + describe + "：" + reason);
}

unsigned long process_id() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// The temporary files this process has named and not yet moved into place, and the turn that
// creating, listing, moving and the interrupt's removal take. One list for the process, not
// one per workbook: an interrupt ends the whole process, and what reacts to it (a signal
// watcher, a console handler) cannot be handed a list.
struct TemporaryFiles {
    std::mutex turn;
    std::set<std::filesystem::path> paths;

    static TemporaryFiles& of_process() {
        static TemporaryFiles files;
        return files;
    }
};

std::filesystem::path temporary_name(const std::filesystem::path& target) {
    std::random_device random;
    const auto tag = std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFFF)(random);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(tag));
    // The target's own name is not part of it: any name the file system accepts for the
    // target leaves room for this one.
    return target.parent_path() / path_from_utf8(temporary_name_prefix() + hex + ".tmp");
}

#ifdef _WIN32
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
#else
// A new file readable and writable by its owner alone, unless something (a file, a link, even
// a dangling one) already has the name. -1 on failure, with errno set.
int create_private(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

// The process's file mode creation mask. /proc tells it without changing it; umask() can only
// read it by setting it, for every thread at once, so it is the fallback.
mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            const std::size_t digits = line.find_first_not_of(" \t", 6);
            unsigned mask = 0;
            if (digits != std::string::npos &&
                std::from_chars(line.data() + digits, line.data() + line.size(), mask, 8).ec ==
                    std::errc()) {
                return static_cast<mode_t>(mask & 0777);
            }
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
#endif

// A file can be created in the folder: tried for real, since permissions alone do not tell
// (a read-only file system, Windows access lists, a full quota). The probe is made and removed
// within one turn, so an interrupt never finds it.
void check_folder_writable(const std::filesystem::path& target, const std::string& describe) {
    TemporaryFiles& files = TemporaryFiles::of_process();
    const std::lock_guard turn(files.turn);
    const std::filesystem::path probe = temporary_name(target);
#ifdef _WIN32
    const HANDLE file = create_private(probe, FILE_FLAG_DELETE_ON_CLOSE);
    const bool created = file != INVALID_HANDLE_VALUE;
    const int error_number = errno;
    if (created) {
        CloseHandle(file);
    }
#else
    const int file = create_private(probe);
    const bool created = file >= 0;
    const int error_number = errno;
    if (created) {
        ::close(file);
        ::unlink(probe.c_str());
    }
#endif
    if (!created) {
        const std::filesystem::path folder = target.parent_path();
        cannot_write(describe, "不能在文件夹“" + path_to_utf8(folder.empty() ? "." : folder) +
                                   "”里新建文件：" + system_error_text(error_number));
    }
}

#ifdef _WIN32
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
#endif

}  // namespace

std::filesystem::path replaced_file(const std::filesystem::path& path) {
    std::filesystem::path file = path;
    std::error_code error;
    // A bounded number of links, as the system itself allows: a loop ends at its last name.
    for (int links = 0; links < 40 && std::filesystem::is_symlink(file, error); ++links) {
        const std::filesystem::path target = std::filesystem::read_symlink(file, error);
        if (error) {
            break;
        }
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file;
}

void check_replaceable(const std::filesystem::path& target, const std::string& describe) {
    const std::filesystem::path folder = target.parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        cannot_write(describe, "文件夹“" + path_to_utf8(folder) + "”不存在");
    }
    const auto status = std::filesystem::status(target, error);
    if (std::filesystem::is_directory(status)) {
        cannot_write(describe, "这是一个文件夹");
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        // A device, a pipe or a socket would be turned into a regular file by the rename (and
        // /dev/null, for root, would be gone); only files are replaced.
        cannot_write(describe, "这不是普通文件（而是设备、管道或套接字），只能替换普通文件");
    }
    if (std::filesystem::exists(status)) {
        // Opening for update changes nothing, but fails for a read-only file and, on Windows,
        // for one that a spreadsheet application holds open.
        FilePtr existing = open_file(target, "r+b");
        if (!existing) {
            const int error_number = errno;
            std::string reason = system_error_text(error_number);
            if (error_number == EACCES || error_number == EPERM) {
                reason += "（文件可能是只读的，或正被其他程序打开）";
            }
            cannot_write(describe, reason);
        }
    }
    check_folder_writable(target, describe);
}

std::string temporary_name_prefix() {
    return ".tavrelon-" + std::to_string(process_id()) + "-";
}

std::filesystem::path temporary_path_beside(const std::filesystem::path& target) {
    TemporaryFiles& files = TemporaryFiles::of_process();
    const std::lock_guard turn(files.turn);
    return temporary_name(target);
}

FilePtr create_temporary_file(const std::filesystem::path& path) {
    TemporaryFiles& files = TemporaryFiles::of_process();
    const std::lock_guard turn(files.turn);
#ifdef _WIN32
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
        return nullptr;
    }
#else
    const int descriptor = create_private(path);
    if (descriptor < 0) {
        return nullptr;
    }
    FilePtr file(::fdopen(descriptor, "w+b"));
    if (!file) {
        const int error_number = errno;
        ::close(descriptor);
        ::unlink(path.c_str());
        errno = error_number;
        return nullptr;
    }
#endif
    files.paths.insert(path);
    return file;
}

#ifdef _WIN32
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

void replace_with(const std::filesystem::path& from, const std::filesystem::path& target,
                  const std::string& describe) {
    replace_with(from, target, describe, WindowsFileCalls());
}

// ReplaceFileW keeps the replaced file's attributes, access list and creation time; a new file
// is moved into place. Explorer's preview, a virus scanner or a sync client may hold the target
// for a moment, so such refusals are retried for about a second. Without a backup name
// ReplaceFileW can fail after it has taken the earlier file away (ERROR_UNABLE_TO_MOVE_REPLACEMENT,
// or ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 with the earlier file under a name of the system's
// choosing): the new file is then the only workbook left and is never thrown away.
void replace_with(const std::filesystem::path& from, const std::filesystem::path& target,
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
            return;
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
            return;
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
    cannot_write(describe, windows_error_text(error) +
                               "；系统替换时已移走原来的文件，新的工作簿保存在“" +
                               path_to_utf8(where) + "”");
}
#else
void replace_with(const std::filesystem::path& from, const std::filesystem::path& target,
                  const std::string& describe) {
    // The new file takes the place of the old one with the old one's permissions and, where we
    // may set it, its owner: a private workbook stays private. A new workbook gets the
    // permissions any new file gets. Until now the file was its owner's alone.
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    const mode_t mode = replacing ? existing.st_mode & 07777 : 0666 & ~process_umask();
    if (::chmod(from.c_str(), mode) != 0) {
        cannot_write(describe, system_error_text(errno));
    }
    if (replacing) {
        [[maybe_unused]] const int ignored =
            ::chown(from.c_str(), existing.st_uid, existing.st_gid);
    }
    {
        TemporaryFiles& files = TemporaryFiles::of_process();
        const std::lock_guard turn(files.turn);
        if (::rename(from.c_str(), target.c_str()) != 0) {
            cannot_write(describe, system_error_text(errno));
        }
        files.paths.erase(from);
    }
    // The rename is durable only once the folder itself is on disk.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}
#endif

void discard_temporary_file(const std::filesystem::path& path) noexcept {
    try {
        TemporaryFiles& files = TemporaryFiles::of_process();
        const std::lock_guard turn(files.turn);
        if (files.paths.erase(path) > 0) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } catch (...) {
    }
}

void remove_temporary_files_and_exit(int status, const std::function<void()>& last_words) noexcept {
    TemporaryFiles& files = TemporaryFiles::of_process();
    // Taken and never given back: whatever would create or move a temporary file waits here
    // until the process ends.
    files.turn.lock();
    try {
        for (const std::filesystem::path& path : files.paths) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        if (last_words) {
            last_words();
        }
    } catch (...) {
    }
    std::_Exit(status);
}

}  // namespace tavrelon
