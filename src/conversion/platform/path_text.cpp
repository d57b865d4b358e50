#include "path_text.h"

namespace tavrelon {

namespace {

// The rule on the path's own characters, which are wide on Windows: every character it looks
// for is ASCII.
template <typename Char>
std::basic_string_view<Char> root_of(std::basic_string_view<Char> path) {
    constexpr Char separators[] = {Char('\\'), Char('/'), Char('\0')};
    const std::size_t separator = path.find_last_of(separators);
    const std::size_t component = separator == path.npos ? 0 : separator + 1;
    const std::size_t dot = path.rfind(Char('.'));
    if (dot == path.npos || dot < component) {
        return path;
    }
    const std::basic_string_view<Char> stem = path.substr(component, dot - component);
    if (stem.find_first_not_of(Char('.')) == stem.npos) {
        return path;  // ".png" or "..png": a leading dot starts a name, not an extension
    }
    return path.substr(0, dot);
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    // char8_t text is taken as UTF-8 by std::filesystem on every platform, unlike char text,
    // which Windows would read in the ANSI code page.
    std::u8string utf8(text.begin(), text.end());
    return std::filesystem::path(utf8);
}

std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::string quoted_path(const std::filesystem::path& path) {
    return "“" + path_to_utf8(path) + "”";
}

std::filesystem::path path_root(const std::filesystem::path& path) {
    using Char = std::filesystem::path::value_type;
    return std::filesystem::path(root_of(std::basic_string_view<Char>(path.native())));
}

std::filesystem::path derived_workbook_path(const std::filesystem::path& picture_path) {
    std::filesystem::path workbook = path_root(picture_path);
    workbook += ".xlsx";
    return workbook;
}

}  // namespace tavrelon
