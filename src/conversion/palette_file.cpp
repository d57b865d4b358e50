#include "palette_file.h"

#include <cerrno>
#include <string>

#include "error.h"
#include "platform/file_handle.h"
#include "platform/path_text.h"

namespace tavrelon {

std::vector<PaletteColour> read_palette_file(const std::filesystem::path& path) {
    const std::string file = "调色板文件" + quoted_path(path);
    FilePtr handle = open_to_read(path, "调色板文件", "调色板");
    // Read in pieces up to one byte past the bound, so that a file growing meanwhile, or a
    // length the system cannot tell, is still held to it.
    std::string text;
    char piece[65536];
    while (text.size() <= max_palette_file_bytes) {
        const std::size_t read = std::fread(piece, 1, sizeof piece, handle.get());
        text.append(piece, read);
        if (read < sizeof piece) {
            if (std::ferror(handle.get()) != 0) {
                throw Error("无法读取" + file + "：" + system_error_text(errno));
            }
            break;
        }
    }
    if (text.size() > max_palette_file_bytes) {
        throw Error(file + "太大：超过了 " + std::to_string(max_palette_file_bytes >> 20) +
                    " MB，不像是调色板");
    }
    try {
        return parse_palette(text);
    } catch (const PaletteTextError& error) {
        if (error.line() == 0) {
            throw Error(file + error.what());
        }
        throw Error(file + "第 " + std::to_string(error.line()) + " 行：" + error.what());
    }
}

}  // namespace tavrelon
