// libFuzzer target: any bytes as a workbook, drawn back into a PNG. Only the converter's own
// failure (Error) may come out; anything else, and every memory or undefined-behaviour fault,
// is a finding. The drawn picture is read back and must be as large as the drawing says.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "error.h"
#include "picture/picture.h"
#include "workbook_drawing.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

std::filesystem::path scratch(const char* name) {
    return std::filesystem::temp_directory_path() /
           ("tavrelon-workbook-fuzz-" + std::to_string(getpid()) + name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path workbook = scratch(".xlsx");
    const std::filesystem::path png = scratch(".png");
    {
        std::ofstream out(workbook, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::error_code ignored;
    std::filesystem::remove(png, ignored);
    try {
        const tavrelon::DrawnWorkbook drawn = tavrelon::draw_workbook(workbook, png);
        tavrelon::Picture picture = tavrelon::Picture::open(png);
        if (picture.width() != drawn.width || picture.height() != drawn.height ||
            picture.components() != 3 || drawn.width == 0 || drawn.height == 0) {
            __builtin_trap();
        }
    } catch (const tavrelon::Error&) {
        // A failed drawing leaves no picture behind.
        if (std::filesystem::exists(png, ignored)) {
            __builtin_trap();
        }
    }
    return 0;
}
