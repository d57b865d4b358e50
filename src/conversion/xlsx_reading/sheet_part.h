#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sheet_canvas.h"
#include "styles_part.h"
#include "zip_reader.h"

namespace tavrelon::xlsx_reading {

// A sheet part read into pixels.
struct SheetPixels {
    SheetCanvas canvas;
    bool conditional_formats = false;  // the sheet has conditional formats, which are not drawn
};

// Streams the worksheet part `part` into a canvas of its used range: each cell the fill of its
// own format, else of its row's format where the row has one for its cells, else of its
// column's, else of the default format; `format_fills` gives each format's fill. Throws Error
// if the part is damaged, its rows or cells are out of order, a cell lies outside the sheet's
// 16,384 columns and 1,048,576 rows, or the used range passes Picture::max_pixels: each found
// from the cell that shows it, before memory is set aside for it. Also fails when the part
// inflates far past what its cells need.
SheetPixels read_sheet(ZipReader& zip, std::string_view part,
                       const std::vector<FillColour>& format_fills, const std::string& describe);

}  // namespace tavrelon::xlsx_reading
