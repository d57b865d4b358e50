#pragma once

#include <vector>

#include "chart_sheet.h"

namespace tavrelon::xlsx {

class Workbook;

// The name of the legend sheet.
inline constexpr const char* legend_sheet_name = "图例";

// Adds the legend sheet after the others: under a heading row, one row for each of `colours`
// that has cells, most cells first (the one listed first of equal counts), with a cell filled
// in the colour, its code, its name, its #RRGGBB, its count of cells and its share of all of
// them; then a total row. The heading stays in view when the rows scroll.
void write_legend(Workbook& book, const std::vector<ChartColour>& colours);

}  // namespace tavrelon::xlsx
