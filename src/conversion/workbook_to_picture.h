#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrelon {

// A workbook drawn back into a picture.
struct DrawnWorkbook {
    std::size_t width = 0;   // pixels: the first sheet's columns from A to the last one used
    std::size_t height = 0;  // pixels: its rows from 1 to the last one used
    // Lines (each with its line break) about what the picture does not show, for the user's
    // error output: cells whose format, fill or colour is not in the workbook, drawn white (a
    // tint that is no number from -1 to 1 is left out), with how many cells each kind touched;
    // the sheet's conditional formats that are not drawn (all but colour scales, and colour
    // scales that cannot be read or whose colours are not in the workbook); and colour scales
    // left out for covering far more ranges or cells than the sheet has (see colour_scales.h).
    std::vector<std::string> warnings;
};

// Draws the first sheet of the workbook `workbook` (an .xlsx, told by its content: a zip
// archive holding xl/workbook.xml) into the PNG file `png`: one pixel per cell from A1 to the
// last row and column the sheet holds a cell for, in the colour of the cell's fill, white where
// it has none; 8-bit RGB. A cell holding a number within a colour scale's range takes the colour
// the scale gives its number instead, as spreadsheet applications show it: at or below the first
// point the first colour, at or above the last the last, between two points the mix of their
// colours in proportion, each component rounded; where several scales cover it, the one of the
// lowest priority number. The PNG is written whole to a temporary file beside it and then put
// in its place, as workbooks are (see file_replace.h). Throws Error, with nothing written, if
// the PNG cannot be written there, or the workbook is missing, encrypted, an old .xls, an .ods
// or another file that is no .xlsx, damaged, its first sheet is a chart or holds no cell, or
// its used range is past the sheet's limits or limits::max_pixels.
DrawnWorkbook draw_workbook(const std::filesystem::path& workbook,
                            const std::filesystem::path& png);

}  // namespace tavrelon
