#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "colour/rgb.h"
#include "colour_scales.h"

namespace tavrelon::xlsx_reading {

// Bound on the merged areas kept of a sheet, so that a small part cannot cost time or memory out
// of proportion to the sheet: far more than any sheet merges.
inline constexpr std::size_t max_merged_areas = 1 << 18;

// A sheet's merged areas as its mergeCell elements give them.
struct MergedAreas {
    std::vector<CellRange> areas;  // the first max_merged_areas, in the order the part lists them
    std::size_t unreadable = 0;    // references that cannot be read, or name no single area
    std::size_t past_bounds = 0;   // areas listed after the first max_merged_areas, not kept
};

// Adds the area of a mergeCell element, its `reference` ("B2:D4", null where it has none), to
// `merged`.
void add_merged_area(MergedAreas& merged, const char* reference);

// The range a sheet whose used range is `width` by `height` is drawn in: grown to hold each
// merged area whose top-left cell lies in it, since the area shows whole; as it is where the
// grown range would pass limits::max_pixels (nullopt then).
std::optional<std::pair<std::size_t, std::size_t>> range_with_merged_areas(
    const std::vector<CellRange>& areas, std::size_t width, std::size_t height);

// A sheet's merged areas drawn over its rows as spreadsheet applications show them: each area
// in the colour of its top-left cell, whatever its other cells hold.
class MergedCellPainter {
  public:
    // Takes the areas of a sheet drawn `width` by `height` pixels. Of areas that overlap (which
    // Excel refuses), the one whose top-left cell comes first, by rows and then columns, is
    // drawn, and between areas of the same top-left cell the one listed first; the others are
    // not (counted in overlapping()). Areas are then clipped to the drawn range: one whose
    // top-left cell lies outside it shows nothing there.
    MergedCellPainter(std::vector<CellRange> areas, std::size_t width, std::size_t height);

    // Takes the next row of the picture (width RGB pixels), rows from the top each once, and
    // gives it as drawn: `rgb_row` itself where no area crosses it, else a copy in which each
    // area's cells take the colour its top-left cell has, valid until the next call.
    const std::uint8_t* paint(const std::uint8_t* rgb_row);

    std::size_t overlapping() const { return overlapping_; }

  private:
    // An area crossing the row being drawn, and the colour of its top-left cell.
    struct Active {
        CellRange area;
        Rgb colour;
    };

    std::size_t width_;
    std::vector<CellRange> areas_;  // drawn, clipped, by their first row
    std::size_t next_ = 0;          // the first area not yet started
    std::vector<Active> active_;
    std::vector<std::uint8_t> row_;
    std::uint32_t row_number_ = 0;
    std::size_t overlapping_ = 0;
};

}  // namespace tavrelon::xlsx_reading
