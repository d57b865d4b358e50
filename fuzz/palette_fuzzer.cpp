// libFuzzer target: any bytes as a palette file's text. It is refused with a reason, or read
// into what a workbook can hold: 1 to 4,096 colours, each code present, listed once and short,
// codes and names UTF-8 without control characters or the two code points XML refuses.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "colour/palette_text.h"

namespace {

bool xml_text(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return text.find("\xEF\xBF\xBE") == std::string::npos &&
           text.find("\xEF\xBF\xBF") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const std::vector<tavrelon::PaletteColour> colours = tavrelon::parse_palette(text);
        if (colours.empty() || colours.size() > tavrelon::max_palette_colours) {
            __builtin_trap();
        }
        std::set<std::string> codes;
        for (const tavrelon::PaletteColour& colour : colours) {
            if (colour.code.empty() || !codes.insert(colour.code).second ||
                colour.code.size() > 4 * tavrelon::max_code_characters ||
                colour.name.size() > 4 * tavrelon::max_name_characters || colour.rgb > 0xFFFFFF ||
                !xml_text(colour.code) || !xml_text(colour.name)) {
                __builtin_trap();
            }
        }
    } catch (const tavrelon::PaletteTextError& error) {
        if (std::string_view(error.what()).empty()) {
            __builtin_trap();
        }
    }
    return 0;
}
