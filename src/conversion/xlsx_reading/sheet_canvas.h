#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "styles_part.h"

namespace tavrelon::xlsx_reading {

// The pixels of a sheet's used range, taken row by row as the sheet's rows arrive, in the
// order the sheet must store them (rows and cells ascending). Only the cells the sheet holds are
// kept, as runs of neighbouring cells; what lies between and beyond them, and rows the sheet
// leaves out, are filled in as their row or column style says when the rows are given out, once
// the width is known. Memory follows the cells the sheet holds, never more than the used range:
// three bytes a cell, eight a run and twelve a row, and a constant.
class SheetCanvas {
  public:
    // `column_fills` gives the fill of each column's style (no_fill past its end), and
    // `sheet_fill` that of the default format, for cells that have no style of their own.
    SheetCanvas(std::vector<FillColour> column_fills, FillColour sheet_fill);

    // Starts row `row` (from 0), later than every row before; `row_fill` is its style's fill
    // where the row has a style for its cells, else no_row_style.
    void start_row(std::uint32_t row, FillColour row_fill);

    // Adds the cell at `column` (from 0) of the current row, right of every cell before, filled
    // with `fill` (no_fill for none).
    void add_cell(std::uint32_t column, FillColour fill);

    // The fill of a cell with no style of its own in the current row at `column`.
    FillColour default_fill(std::uint32_t column) const;

    // Ends the last row; no more rows or cells come.
    void finish();

    // The used range: A1 to the last row and column holding a cell.
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }

    // Passes each row of the used range from the top, width() RGB pixels, to `take`.
    void emit(const std::function<void(const std::uint8_t* rgb_row)>& take) const;

    // Where a row has no style for its cells.
    static constexpr FillColour no_row_style = 0x2000000;

  private:
    struct Row {
        std::uint32_t row;
        std::uint32_t runs;
        FillColour fill;  // its style's fill, or no_row_style
    };
    // Neighbouring cells of a row, their pixels stored one after another.
    struct Run {
        std::uint32_t column;
        std::uint32_t cells;
    };

    void store_pending_run();
    void append(const std::uint8_t* bytes, std::size_t count);

    std::vector<FillColour> column_fills_;
    FillColour sheet_fill_;
    std::deque<Row> rows_;
    std::deque<Run> runs_;
    std::uint32_t pending_column_ = 0;   // where the current run starts
    std::vector<std::uint8_t> pending_;  // the current run's pixels, until it ends
    // The rows' pixels one after another, in blocks that never move.
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t used_in_last_block_ = 0;
    std::size_t width_ = 0;
    std::size_t height_ = 0;
};

}  // namespace tavrelon::xlsx_reading
