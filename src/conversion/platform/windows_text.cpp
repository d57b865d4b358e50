/*
 * Converts wide text to UTF-8 with two calls of one system function: the first measures, the
 * second fills.
 */
#include "windows_text.h"

#include "windows_api.h"

namespace tavrelon {

std::string utf8_from_wide(std::wstring_view text) {
    // WideCharToMultiByte treats a zero length as an error, so empty text returns early.
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace tavrelon
