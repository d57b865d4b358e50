#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "error.h"
#include "file_handle.h"

namespace tavrelon {

// Writing a file as a whole: the new content goes to a temporary file beside the target, which
// then replaces the target in one step, so that a failed or interrupted write leaves whatever
// was there before untouched. `describe` names the target in messages ("Excel文件“…”").
//
// The process keeps a list of the temporary files it has named and not yet moved into place.
// Creating, listing and moving one, and remove_temporary_files_and_exit(), take turns, so that
// an interrupted program leaves none behind, whatever moment the interrupt comes at.
//
// The parts that differ between systems are in file_replace_posix.cpp and
// file_replace_windows.cpp.

// The failure to write the file `describe` names, for `reason`: "无法写入" + describe + "：" +
// reason.
Error write_failure(const std::string& describe, const std::string& reason);

// Throws Error if the existing regular file `existing` holds what must not be replaced by the
// new content (a photo where a workbook is to go, say); returns if it may be replaced.
using ReplaceableContent = std::function<void(const std::filesystem::path& existing)>;

// A file to be written whole, checked in full once, when it is made, before any work is done
// for it. Through a symbolic link the file it points to is replaced, and the link stays.
class WholeFileTarget {
  public:
    // Finds the file that writing to `path` replaces (replaced_file) and checks that it can be
    // (check_replaceable). Throws Error naming it by `describe` if it cannot. What a file there
    // holds is left to check_content(), which `content` does.
    WholeFileTarget(const std::filesystem::path& path, std::string describe,
                    ReplaceableContent content = {});

    // Throws Error if a file is there now whose content may not be replaced, as `content`
    // tells.
    void check_content() const;

    // Writes the file whole: `write` fills a new temporary file beside it, created with
    // create_temporary_file(), which then moves over it (replace_with). What may have changed
    // during the work is looked at again before `write` and once more before the move, the
    // folder's probe aside (the temporary file tries the folder itself): where the link leads,
    // and whether what is there may be replaced (check_target, and the content check). Throws Error
    // naming the file; the earlier file is then untouched, unless the message says where the new
    // content, here called `new_content`
    // ("新的工作簿"), was kept because the system had already taken the earlier file away.
    void write(const std::string& new_content,
               const std::function<void(const std::filesystem::path& temporary)>& write) const;

  private:
    // The content check of the file now at `target`, if it is a regular file.
    void check_content_of(const std::filesystem::path& target) const;

    std::filesystem::path path_;
    std::string describe_;
    ReplaceableContent content_;
};

// The file that writing to `path` replaces: `path` itself or, for a symbolic link, the file it
// finally points to (which need not exist yet), so that the link stays a link.
std::filesystem::path replaced_file(const std::filesystem::path& path);

// The file a path finally means, to tell two spellings of one file apart from two files:
// symbolic links followed, made absolute and normal, and where the file system ignores case
// (Windows) in one case by the system's own Unicode table. The file need not exist.
std::filesystem::path file_identity(const std::filesystem::path& path);

// Throws Error unless a file can be created beside `target` and `target`, if it exists, is a
// regular file that its owner could write: a missing folder, a folder, device, pipe or socket in
// the target's place, a read-only or locked file, or a folder that cannot be written fails
// before any work is done.
void check_replaceable(const std::filesystem::path& target, const std::string& describe);

// check_replaceable() but for the folder's probe: the folder is there, and `target`, if it
// exists, is a regular file that its owner could write.
void check_target(const std::filesystem::path& target, const std::string& describe);

// The start of the names of this process's temporary files, ".tavrelon-<process id>-".
std::string temporary_name_prefix();

// A new temporary file name beside `target`, short whatever the target's own name is.
std::filesystem::path temporary_path_beside(const std::filesystem::path& target);

// Creates the temporary file `path` (a name from temporary_path_beside) for reading and
// writing, only if nothing is there yet, not even a symbolic link: readable by its owner alone
// on POSIX systems and hidden on Windows until replace_with() moves it into place. Once created
// it is on the process's list of temporary files, which an interrupt removes. Null on failure,
// with errno set.
FilePtr create_temporary_file(const std::filesystem::path& path);

// Flushes and closes a file written whole, with its content on the disk before it replaces
// another. Throws write_failure(describe, ...) if it cannot.
void close_durably(FilePtr file, const std::string& describe);

// Removes a temporary file that create_temporary_file() made and that is still on the list, and
// takes it off. A name whose creation failed, because something else was there, is left alone.
void discard_temporary_file(const std::filesystem::path& path) noexcept;

// What replace_with() did with the new file.
struct Replacement {
    // Empty when the new file took the target's place. Otherwise where it was kept instead,
    // because the system had taken the earlier target away and then failed to put the new file
    // there (Windows only): beside the target as NAME（新）.EXT, or under its temporary name.
    // It is then off the list of temporary files, the only copy left.
    std::filesystem::path kept;
    // Why it could not take the target's place, when it was kept.
    std::string reason;
};

// Moves the complete file `from` over `target` in one step and makes the change durable. The
// file takes an existing target's permissions (and owner, where allowed), otherwise those a new
// file gets; on Windows an existing target keeps its attributes and security, and a target
// that another program holds for a moment is retried for about a second. Throws Error if the
// target stays as it was; `from` is then still there.
Replacement replace_with(const std::filesystem::path& from, const std::filesystem::path& target,
                         const std::string& describe);

#ifdef _WIN32
// The two Windows calls that replace_with() makes to move a file, each returning 0 or the
// system's error code; tests give failing ones in their place.
class WindowsFileCalls {
  public:
    virtual ~WindowsFileCalls() = default;
    // ReplaceFileW without a backup name, merge errors ignored.
    virtual unsigned long replace_file(const std::filesystem::path& replaced,
                                       const std::filesystem::path& replacement) const;
    // MoveFileExW with write-through, over an existing `to` only if `replace_existing`.
    virtual unsigned long move_file(const std::filesystem::path& from,
                                    const std::filesystem::path& to, bool replace_existing) const;
};

// replace_with() through the given calls.
Replacement replace_with(const std::filesystem::path& from, const std::filesystem::path& target,
                         const std::string& describe, const WindowsFileCalls& calls);
#endif

// For a program being interrupted: removes every temporary file on the process's list, runs
// `last_words` and ends the process with `status`. Once it has begun, no temporary file is
// created, listed or moved any more, so none can appear after the removal.
[[noreturn]] void remove_temporary_files_and_exit(int status,
                                                  const std::function<void()>& last_words) noexcept;

}  // namespace tavrelon
