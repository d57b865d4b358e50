/*
 * Opens C streams by path and words errno values for messages.
 */
#include "file_handle.h"

#include <cerrno>
#include <system_error>

namespace tavrelon {

FilePtr open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    // Widening char by char suffices for ASCII modes such as "r+b".
    std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return FilePtr(::_wfopen(path.c_str(), wide_mode.c_str()));
#else
    return FilePtr(std::fopen(path.c_str(), mode));
#endif
}

std::string system_error_text(int error_number) {
    // Reads the number as an errno value, not a GetLastError code.
    return std::generic_category().message(error_number);
}

}  // namespace tavrelon
