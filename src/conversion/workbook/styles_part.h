#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "colour_reference.h"
#include "zip_reader.h"

namespace tavrelon::xlsx_reading {

// A cell format's fill as one colour: an Rgb, or no_fill where the cell shows none.
using FillColour = std::uint32_t;
inline constexpr FillColour no_fill = 0x1000000;

// A cell format's fill colour, and the references on the way to it that point nowhere.
struct FormatFill {
    FillColour colour = no_fill;
    Dangling dangling = 0;
};

// The fills of a styles part's cell formats, and how many formats and fills it lists, for
// messages; with the theme and palette that name its colours, for colours found elsewhere in the
// workbook (conditional formats), and which of its differential formats (what conditional
// formats apply) set a fill.
struct FormatFills {
    std::vector<FormatFill> formats;  // by format number; the default format 0 at least
    std::size_t formats_listed = 0;
    std::size_t fills_listed = 0;
    ColourContext colours;
    std::vector<bool> differential_fills;  // by differential format number (dxfs)
};

// The fill colour of each cell format (cellXfs) of the styles part `part`, by format number:
// a solid pattern's foreground colour; another pattern's foreground and background mixed in
// the share of the cell each covers; a gradient's mean colour across the cell, a path
// gradient's over the rectangles it grows in. Colours are resolved with the theme and with the
// part's own palette (indexedColors) where it has one. A fill that a format's reference does not
// find is no fill, and a colour that a reference does not find is white, as a cell without a
// fill; both are marked. A differential format sets a fill if it holds a fill element, whatever
// that holds. Only the default format, without a fill, where the part is missing. Throws Error
// if the part is damaged or lists fills or formats (or differential ones) by the hundred
// thousand, past any workbook.
FormatFills read_format_fills(ZipReader& zip, std::string_view part, const ThemeColours& theme,
                              const std::string& describe);

// The share of a cell that a pattern's foreground covers, from 0 to 1: 1 for solid, 0.125
// for gray125, 0 for none. Patterns we do not know count as solid.
double foreground_share(std::string_view pattern);

}  // namespace tavrelon::xlsx_reading
