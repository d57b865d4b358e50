#include "path_text.h"

namespace tavrelon {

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

std::string_view path_root(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    const std::size_t component = separator == std::string_view::npos ? 0 : separator + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < component) {
        return path;
    }
    const std::string_view stem = path.substr(component, dot - component);
    if (stem.find_first_not_of('.') == std::string_view::npos) {
        return path;  // ".png" or "..png": a leading dot starts a name, not an extension
    }
    return path.substr(0, dot);
}

std::string derived_workbook_path(std::string_view picture_path) {
    std::string result(path_root(picture_path));
    result += ".xlsx";
    return result;
}

}  // namespace tavrelon
