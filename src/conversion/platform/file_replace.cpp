#include "file_replace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

#include "file_replace_platform.h"
#include "path_text.h"

namespace tavrelon {

namespace {

std::filesystem::path temporary_name(const std::filesystem::path& target) {
    std::random_device random;
    const auto tag = std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFFF)(random);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(tag));
    // The target's own name is not part of it: any name the file system accepts for the
    // target leaves room for this one.
    // ASCII alone: read the same in every code page.
    return target.parent_path() / std::filesystem::path(temporary_name_prefix() + hex + ".tmp");
}

// A file can be created in the folder: tried for real, since permissions alone do not tell
// (a read-only file system, Windows access lists, a full quota). The probe is made and removed
// within one turn, so an interrupt never finds it.
void check_folder_writable(const std::filesystem::path& target, const std::string& describe) {
    TemporaryFiles& files = TemporaryFiles::of_process();
    const std::lock_guard turn(files.turn);
    const int error_number = try_creating(temporary_name(target));
    if (error_number != 0) {
        const std::filesystem::path folder = target.parent_path();
        cannot_write(describe, "不能在文件夹" + quoted_path(folder.empty() ? "." : folder) +
                                   "里新建文件：" + system_error_text(error_number));
    }
}

}  // namespace

TemporaryFiles& TemporaryFiles::of_process() {
    static TemporaryFiles files;
    return files;
}

Error write_failure(const std::string& describe, const std::string& reason) {
    return Error("无法写入" + describe + "：" + reason);
}

void cannot_write(const std::string& describe, const std::string& reason) {
    throw write_failure(describe, reason);
}

WholeFileTarget::WholeFileTarget(const std::filesystem::path& path, std::string describe,
                                 ReplaceableContent content)
    : path_(path), describe_(std::move(describe)), content_(std::move(content)) {
    check_replaceable(replaced_file(path_), describe_);
}

void WholeFileTarget::check_content() const {
    check_content_of(replaced_file(path_));
}

void WholeFileTarget::check_content_of(const std::filesystem::path& target) const {
    std::error_code error;
    if (content_ && std::filesystem::is_regular_file(target, error)) {
        content_(target);
    }
}

void WholeFileTarget::write(
    const std::string& new_content,
    const std::function<void(const std::filesystem::path& temporary)>& write) const {
    // A long conversion gives the user time to put a link, a pipe, a read-only file or another
    // kind of file where the earlier file was: none of them may be replaced by what was checked
    // before. Looked at before the writing, which may take the conversion's whole time (numbers
    // are made as they are written), and again once it is done, just before the move.
    const std::filesystem::path target = replaced_file(path_);
    check_target(target, describe_);
    check_content_of(target);
    const std::filesystem::path temporary = temporary_path_beside(target);
    Replacement done;
    try {
        write(temporary);
        check_target(target, describe_);
        check_content_of(target);
        done = replace_with(temporary, target, describe_);
    } catch (...) {
        // The earlier file is still in place: the unplaced one goes.
        discard_temporary_file(temporary);
        throw;
    }
    if (!done.kept.empty()) {
        cannot_write(describe_, done.reason + "；系统替换时已移走原来的文件，" + new_content +
                                    "保存在" + quoted_path(done.kept));
    }
}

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

std::filesystem::path file_identity(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(replaced_file(path), error);
    std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
    if (error) {
        resolved = file.lexically_normal();
    }
    return fold_case(resolved);
}

void check_replaceable(const std::filesystem::path& target, const std::string& describe) {
    check_target(target, describe);
    check_folder_writable(target, describe);
}

void check_target(const std::filesystem::path& target, const std::string& describe) {
    const std::filesystem::path folder = target.parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        cannot_write(describe, "文件夹" + quoted_path(folder) + "不存在");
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
    FilePtr file = create_private_file(path);
    if (file) {
        files.paths.insert(path);
    }
    return file;
}

void close_durably(FilePtr file, const std::string& describe) {
    if (std::fflush(file.get()) != 0 || !sync_file(file.get())) {
        cannot_write(describe, system_error_text(errno));
    }
    if (std::fclose(file.release()) != 0) {
        cannot_write(describe, system_error_text(errno));
    }
}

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
