#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrelon {

// The path named by UTF-8 text, exactly as typed; non-ASCII names work on every platform.
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of a path, for messages and for the window's fields.
std::string path_to_utf8(const std::filesystem::path& path);

// The root of a path by the rule of extension splitting for Windows paths: the text before the
// last "." of the last component ("\" and "/" both separate components), unless that dot is the
// component's first non-dot character; otherwise the whole text.
std::string_view path_root(std::string_view path);

// The workbook path used when the user names none: the picture path's root followed by ".xlsx".
std::string derived_workbook_path(std::string_view picture_path);

}  // namespace tavrelon
