#pragma once

// Text as the Windows API gives it; Windows builds only.

#include <string>
#include <string_view>

namespace tavrelon {

// UTF-16 text of the Windows API as UTF-8.
std::string utf8_from_wide(std::wstring_view text);

}  // namespace tavrelon
