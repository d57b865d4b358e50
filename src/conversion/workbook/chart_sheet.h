#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "colour/rgb.h"

namespace tavrelon::xlsx {

class Workbook;
class Worksheet;

// A colour of a chart and its legend: its code, which its cells show, its name (maybe empty),
// its colour, the colour its code is written in on it, and the number of cells drawn in it.
struct ChartColour {
    std::string code;
    std::string name;
    Rgb rgb = 0;
    Rgb text = 0;
    std::uint64_t cells = 0;
};

// A picture as a chart's cells: `width` by `height`, each cell a place in a list of colours,
// row after row.
struct ChartCells {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> colours;
};

// How wide a text shows in a cell, in the widths of a digit: two for each East Asian wide
// character (Chinese, Japanese, Korean, full-width forms), one for any other.
std::size_t text_units(std::string_view utf8);

// The sizes and pages of a chart whose longest code is `code_units` wide (text_units()), whose
// picture is `height` cells high, with a thick line every `grid` cells.
struct ChartLayout {
    // A picture cell's side in screen pixels at 96 dots per inch: wide enough for the longest
    // code in the chart's font, and square.
    std::uint32_t cell_pixels = 0;
    // The width of column A, which numbers the rows, in pixels.
    std::uint32_t title_pixels = 0;
    // Printed on A4 upright at this percentage, and the picture's columns and rows each page
    // holds: whole blocks of `grid` where one block fits at a size whose codes can be read.
    int scale = 100;
    std::uint32_t columns_per_page = 0;
    std::uint32_t rows_per_page = 0;
};
ChartLayout chart_layout(std::size_t code_units, std::uint32_t height, std::uint32_t grid);

// The font of a chart's codes and numbers, in points.
inline constexpr double chart_font_points = 7;
// The most page breaks each way that Excel keeps.
inline constexpr std::size_t max_page_breaks = 1023;

// Draws `cells` as a chart on `sheet`, the workbook's sheet at `sheet_index` (from 0): each cell
// filled in its colour and holding its code as text, written in the colour's `text` colour; a
// thin border on every cell and a medium one every `grid` cells from the picture's top left and
// around it; the columns numbered along row 1 and the rows down column A, both frozen and
// printed on every page; A4 print setup with page breaks on the grid (chart_layout()). Picture
// cell (x, y) is sheet cell (y + 1, x + 1); cells must fit the sheet beside the numbers.
void write_chart(Workbook& book, Worksheet& sheet, std::uint32_t sheet_index,
                 const std::vector<ChartColour>& colours, const ChartCells& cells,
                 std::uint32_t grid);

}  // namespace tavrelon::xlsx
