#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tavrelon {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file by path with a C stdio mode; Unicode names work on Windows too. Null on failure,
// with errno set.
FilePtr open_file(const std::filesystem::path& path, const char* mode);

// Opens a file the user named, to read it whole: a regular file only, since a pipe or a device
// would be read for ever, or take another reader's data. Throws Error saying why not in the words
// `what` ("图片文件", "Excel文件") and `read_as` ("图片", "Excel文件"): the file is missing, a
// folder, no regular file, or the system refuses it.
FilePtr open_to_read(const std::filesystem::path& path, const std::string& what,
                     const std::string& read_as);

// Moves a file's position to a 64-bit offset, `whence` as for fseek; false on failure. Files
// past 2 GiB need this on Windows, where long is 32 bits.
bool seek_file(std::FILE* file, std::int64_t offset, int whence);

// A file's position as a 64-bit offset, or -1.
std::int64_t tell_file(std::FILE* file);

// Puts what the system holds of a file's written data on the disk; false on failure, with
// errno set. Flush the FILE's own buffer first.
bool sync_file(std::FILE* file);

// A file's first bytes, up to `count` (fewer for a shorter file); the file is read from its start
// and left at its start again.
std::vector<std::uint8_t> read_start(std::FILE* file, std::size_t count);

// A file's length in bytes, its position left where it was; -1 if it cannot be told.
std::int64_t file_length(std::FILE* file);

// The operating system's text for an errno value, as UTF-8.
std::string system_error_text(int error_number);

// The text of an error code, as UTF-8. On Windows the system's own texts are taken as UTF-16:
// the narrow ones come in the ANSI code page and would show as garbage in a Chinese log.
std::string error_text(const std::error_code& error);

}  // namespace tavrelon
