#include "file_replace.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>
#include <thread>

#include "error.h"
#include "file_handle.h"
#include "path_text.h"

#ifdef _WIN32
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

// A file can be created in the folder: tried for real, since permissions alone do not tell
// (a read-only file system, Windows access lists, a full quota).
void check_folder_writable(const std::filesystem::path& target, const std::string& describe) {
    const std::filesystem::path probe = temporary_path_beside(target);
    FilePtr file = open_file(probe, "wb");
    if (!file) {
        const int error_number = errno;
        const std::filesystem::path folder = target.parent_path();
        cannot_write(describe, "不能在文件夹“" + path_to_utf8(folder.empty() ? "." : folder) +
                                   "”里新建文件：" + system_error_text(error_number));
    }
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
}

#ifdef _WIN32
bool is_transient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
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
    std::random_device random;
    const auto tag = std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFFF)(random);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(tag));
    // The target's own name is not part of it: any name the file system accepts for the
    // target leaves room for this one.
    return target.parent_path() / path_from_utf8(temporary_name_prefix() + hex + ".tmp");
}

#ifdef _WIN32
// ReplaceFileW keeps the replaced file's attributes, access list and creation time; a new file
// is moved into place. Explorer's preview, a virus scanner or a sync client may hold the target
// for a moment, so such refusals are retried for about a second.
void replace_with(const std::filesystem::path& from, const std::filesystem::path& target,
                  const std::string& describe) {
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const bool exists = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
        const BOOL moved = exists ? ReplaceFileW(target.c_str(), from.c_str(), nullptr,
                                                 REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                  : MoveFileExW(from.c_str(), target.c_str(),
                                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (moved) {
            return;
        }
        error = GetLastError();
        if (!is_transient(error)) {
            break;
        }
    }
    cannot_write(describe,
                 error_text(std::error_code(static_cast<int>(error), std::system_category())));
}
#else
void replace_with(const std::filesystem::path& from, const std::filesystem::path& target,
                  const std::string& describe) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        // The new file takes the place of the old one with the old one's permissions and, where
        // we may set it, its owner: a private workbook stays private.
        if (::chmod(from.c_str(), existing.st_mode & 07777) != 0) {
            cannot_write(describe, system_error_text(errno));
        }
        [[maybe_unused]] const int ignored =
            ::chown(from.c_str(), existing.st_uid, existing.st_gid);
    }
    if (::rename(from.c_str(), target.c_str()) != 0) {
        cannot_write(describe, system_error_text(errno));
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

void remove_temporary_files(const std::filesystem::path& folder) noexcept {
    try {
        const std::string prefix = temporary_name_prefix();
        std::error_code error;
        const std::filesystem::path where = folder.empty() ? "." : folder;
        for (const auto& entry : std::filesystem::directory_iterator(where, error)) {
            const std::string name = path_to_utf8(entry.path().filename());
            if (name.starts_with(prefix) && name.ends_with(".tmp")) {
                std::filesystem::remove(entry.path(), error);
            }
        }
    } catch (...) {
    }
}

}  // namespace tavrelon
