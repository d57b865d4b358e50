#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "colour_scales.h"
#include "merged_cells.h"
#include "sheet_canvas.h"
#include "zip_reader.h"

namespace tavrelon::xlsx_reading {

// A sheet part read into the formats and numbers of its cells, and its conditional formats.
struct SheetCells {
    SheetCanvas canvas;
    ConditionalFormats conditional_formats;
    MergedAreas merged_areas;
    // Cells of a type that holds numbers with a formula but no value stored for it (written by a
    // program that does not calculate): a spreadsheet application shows the number it works
    // out, which is not known here.
    std::uint64_t uncalculated_formulas = 0;
    // The rows at the top and the columns at the left that the sheet's first view keeps in
    // view (frozen panes): titles, such as a chart's numbers.
    std::uint32_t frozen_rows = 0;
    std::uint32_t frozen_columns = 0;
};

// Streams the worksheet part `part` into a canvas of its used range: each cell its own format,
// else its row's format where the row gives one for its cells, else its column's, else the
// default format; and the number of each cell that holds one (a value that is a finite decimal
// number, of a cell whose type is none or "n": no text, boolean, error or date stored as text);
// its conditional formats, colour scales kept to be drawn, others counted (a sqref that
// cannot be read leaves its rules undrawn, not the part damaged); and its merged areas (a
// reference that cannot be read is counted, not the part damaged). Needs nothing of the styles
// part, so the two can be read at once. Throws Error if the part is damaged, its rows or cells are
// out of order, a cell lies outside the sheet's 16,384 columns and 1,048,576 rows, or the used
// range passes limits::max_pixels: each found from the cell that shows it, before memory is set
// aside for it. Also fails when the part inflates far past what its cells need.
SheetCells read_sheet(ZipReader& zip, std::string_view part, const std::string& describe);

}  // namespace tavrelon::xlsx_reading
