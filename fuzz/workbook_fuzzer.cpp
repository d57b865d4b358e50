// libFuzzer target: any bytes as a workbook, drawn back into a PNG. Only the converter's own
// failure (Error) may come out; anything else, and every memory or undefined-behaviour fault,
// is a finding. The drawn picture is read back and must be as large as the drawing says.
//
// Mutations of a zip archive mostly break its CRCs, which stops the reader before the parts'
// XML; so an input starting with "X" is taken as the sheet, styles and theme parts themselves,
// separated by NUL bytes, and packed into a workbook here.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "picture/picture.h"
#include "support/workbook_fixtures.h"
#include "workbook_to_picture.h"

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

// The parts after the "X": sheet, styles and theme, in place of a hand-made workbook's.
void write_parts(const std::filesystem::path& workbook, std::string_view parts) {
    tavrelon::testing::HandMadeWorkbook hand_made;
    hand_made.sheet = "<sheetData/>";
    hand_made.styles = "<cellXfs><xf/></cellXfs>";
    hand_made.theme = "<theme/>";
    std::vector<tavrelon::testing::ZipPart> zip = tavrelon::testing::workbook_parts(hand_made);
    const char* names[] = {"xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/theme/theme1.xml"};
    for (const char* name : names) {
        const std::size_t end = std::min(parts.find('\0'), parts.size());
        for (auto& part : zip) {
            if (part.name == name) {
                part.bytes = parts.substr(0, end);
            }
        }
        parts.remove_prefix(std::min(end + 1, parts.size()));
    }
    tavrelon::testing::write_zip(workbook, zip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path workbook = scratch(".xlsx");
    const std::filesystem::path png = scratch(".png");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.starts_with('X')) {
        write_parts(workbook, input.substr(1));
    } else {
        std::ofstream out(workbook, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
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
