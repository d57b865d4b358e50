#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrelon {

// Paths keep their type through the core; these turn them into text and back at its edges: the
// command line, the window's fields, and messages.

// The path named by UTF-8 text, exactly as typed; non-ASCII names work on every platform.
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of a path, exactly as it was given.
std::string path_to_utf8(const std::filesystem::path& path);

// A file named in a message: its path's UTF-8 text between Chinese quotation marks, “…”.
std::string quoted_path(const std::filesystem::path& path);

// The root of a path by the rule of extension splitting for Windows paths: the path before the
// last "." of its last component ("\" and "/" both separate components), unless that dot is the
// component's first non-dot character; otherwise the whole path.
std::filesystem::path path_root(const std::filesystem::path& path);

// The workbook path used when the user names none: the picture path's root followed by ".xlsx".
std::filesystem::path derived_workbook_path(const std::filesystem::path& picture_path);

}  // namespace tavrelon
