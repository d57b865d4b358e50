/*
 * Wraps C stdio streams and system error texts so that callers see the same behaviour on Windows
 * and POSIX. Opening yields an owning handle, while the seeking, measuring and reading helpers
 * borrow a raw stream and leave closing it to its owner. The helpers that look at a file's start
 * or length are built on the two 64-bit position calls, so they need a stream that can seek.
 */
#include "file_handle.h"

#include <cerrno>
#include <system_error>

#include "error.h"
#include "path_text.h"

#ifdef _WIN32
#include <io.h>

#include "windows_api.h"
#include "windows_text.h"
#else
#include <unistd.h>
#endif

namespace tavrelon {

FilePtr open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    // Widens the mode character by character, which is enough because stdio modes such as "rb" are
    // plain ASCII.
    std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return FilePtr(::_wfopen(path.c_str(), wide_mode.c_str()));
#else
    return FilePtr(std::fopen(path.c_str(), mode));
#endif
}

FilePtr open_to_read(const std::filesystem::path& path, const std::string& what,
                     const std::string& read_as) {
    std::error_code status_error;
    const auto status = std::filesystem::status(path, status_error);
    if (!std::filesystem::exists(status)) {
        throw Error("找不到" + what + quoted_path(path));
    }
    if (std::filesystem::is_directory(status)) {
        throw Error(quoted_path(path) + "是一个文件夹，不是" + what);
    }
    // Checked before opening, since opening a pipe to read can block until a writer appears. The
    // status follows symbolic links, so a link to a regular file passes.
    if (!std::filesystem::is_regular_file(status)) {
        throw Error(quoted_path(path) + "不是普通文件（可能是管道或设备），不能作为" + read_as +
                    "读取");
    }
    FilePtr file = open_file(path, "rb");
    if (!file) {
        throw Error("无法打开" + what + quoted_path(path) + "：" + system_error_text(errno));
    }
    return file;
}

bool seek_file(std::FILE* file, std::int64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(file, offset, whence) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

std::int64_t tell_file(std::FILE* file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return ftello(file);
#endif
}

bool sync_file(std::FILE* file) {
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

std::vector<std::uint8_t> read_start(std::FILE* file, std::size_t count) {
    std::vector<std::uint8_t> start(count);
    if (!seek_file(file, 0, SEEK_SET)) {
        return {};
    }
    // With an item size of 1, fread returns the bytes read: a 3-byte file asked for 8 gives a
    // vector of 3.
    start.resize(std::fread(start.data(), 1, count, file));
    seek_file(file, 0, SEEK_SET);
    return start;
}

std::int64_t file_length(std::FILE* file) {
    const std::int64_t here = tell_file(file);
    if (here < 0 || !seek_file(file, 0, SEEK_END)) {
        return -1;
    }
    const std::int64_t length = tell_file(file);
    // If the old position cannot be restored, the length is withheld too, as the caller would read
    // on from the wrong place.
    return seek_file(file, here, SEEK_SET) ? length : -1;
}

std::string system_error_text(int error_number) {
    return std::generic_category().message(error_number);
}

std::string error_text(const std::error_code& error) {
#ifdef _WIN32
    if (error.category() == std::system_category()) {
        wchar_t* wide = nullptr;
        // The system allocates the buffer and stores its address in wide, hence the cast and the
        // LocalFree, which accepts null after a failure. Inserts such as %1 stay as they are
        // because no arguments are passed.
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(error.value()), 0,
                           reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
        std::string text = length > 0 ? utf8_from_wide(std::wstring_view(wide, length)) : "";
        LocalFree(wide);
        // The system's texts end in a line break, which a message does not want.
        while (!text.empty() &&
               (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
            text.pop_back();
        }
        if (!text.empty()) {
            return text;
        }
        return "错误 " + std::to_string(error.value());
    }
#endif
    return error.message();
}

}  // namespace tavrelon
