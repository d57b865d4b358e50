#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rgb.h"

namespace tavrelon {

// A colour of a palette file: its code (what a chart's cells show), its name (what the legend
// adds, maybe empty) and its colour.
struct PaletteColour {
    std::string code;
    std::string name;
    Rgb rgb = 0;

    bool operator==(const PaletteColour&) const = default;
};

// The most colours a palette file may hold, and the longest code and name, in characters.
inline constexpr std::size_t max_palette_colours = 4096;
inline constexpr std::size_t max_code_characters = 32;
inline constexpr std::size_t max_name_characters = 255;

// Why a palette's text cannot be read: in Chinese, with the line (from 1) that shows it, or 0
// for the text as a whole.
class PaletteTextError : public std::runtime_error {
  public:
    PaletteTextError(std::size_t line, const std::string& reason)
        : std::runtime_error(reason), line_(line) {}
    std::size_t line() const { return line_; }

  private:
    std::size_t line_;
};

// The colours of a palette file's text, in the order listed. UTF-8, with or without a byte
// order mark, lines ending in LF, CR LF or CR. Three kinds, told by the text:
//   - a GIMP palette, starting "GIMP Palette": "R G B name" lines (name optional), besides its
//     Name and Columns lines and # comments; codes 1, 2, 3... in the order listed;
//   - CSV: "code,name,R,G,B" or "code,name,#RRGGBB" lines, separated by commas or, if the first
//     line holds a tab, by tabs; a field may be quoted ("..", with "" for a quote); a first line
//     whose colour is no number and no #, such as "code,name,R,G,B", is a header; further fields
//     are ignored;
//   - one "#RRGGBB" a line: codes 1, 2, 3... and no names.
// Blank lines are skipped everywhere. Throws PaletteTextError for text that is no palette: not
// UTF-8 (or UTF-16), no colours, more than max_palette_colours, a line with too few fields, a
// component past 255 or no whole number, a colour that is not # and six hexadecimal digits, an
// empty code, a code listed twice, a code or name too long or holding control characters.
std::vector<PaletteColour> parse_palette(std::string_view text);

}  // namespace tavrelon
