#pragma once

#include <filesystem>
#include <string>

namespace tavrelon {

// Writing a file as a whole: the new content goes to a temporary file beside the target, which
// then replaces the target in one step, so that a failed or interrupted write leaves whatever
// was there before untouched. `describe` names the target in messages ("Excel文件“…”").

// The file that writing to `path` replaces: `path` itself or, for a symbolic link, the file it
// finally points to (which need not exist yet), so that the link stays a link.
std::filesystem::path replaced_file(const std::filesystem::path& path);

// Throws Error unless a file can be created beside `target` and `target`, if it exists, is a
// file that its owner could write: a missing folder, a folder in the target's place, a
// read-only or locked file, or a folder that cannot be written fails before any work is done.
void check_replaceable(const std::filesystem::path& target, const std::string& describe);

// The start of the names of this process's temporary files, ".tavrelon-<process id>-".
std::string temporary_name_prefix();

// A new temporary file name beside `target`, short whatever the target's own name is.
std::filesystem::path temporary_path_beside(const std::filesystem::path& target);

// Moves the complete file `from` over `target` in one step and makes the change durable. An
// existing target keeps its permissions (on Windows also its attributes and security); on
// Windows a target that another program holds for a moment is retried for about a second.
// Throws Error; `from` is then still there.
void replace_with(const std::filesystem::path& from, const std::filesystem::path& target,
                  const std::string& describe);

// Removes the temporary files that this process has left in `folder`; for a program that is
// being interrupted. Ignores every failure.
void remove_temporary_files(const std::filesystem::path& folder) noexcept;

}  // namespace tavrelon
