#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "styles_part.h"

namespace tavrelon::xlsx_reading {

// A cell format's number as a canvas keeps it, in three bytes: numbers past them all become
// unknown_format, which no styles part has (it lists fewer formats) and so shows no fill.
using FormatNumber = std::uint32_t;
inline constexpr FormatNumber unknown_format = 0xFFFFFF;

// How many cells were drawn with each kind of reference pointing nowhere (see Dangling), by
// the kind's bit: [0] for dangling_format, [1] for dangling_fill, ...
using DanglingCells = std::array<std::uint64_t, dangling_kinds>;

// The cells of a sheet's used range by the number of their format, taken row by row as the
// sheet's rows arrive, in the order the sheet must store them (rows and cells ascending), and
// given out as pixels once the formats' fills are known. Only the cells the sheet holds are kept,
// as runs of neighbouring cells (a gap of a cell or two stored within a run); what lies between
// and beyond them, and rows the sheet leaves out, take their row's or column's format. Memory
// follows the cells the sheet holds, never the range between them: three bytes a cell, eight a
// run (which only a gap of three cells or more starts) and twelve a row, and a constant. From
// the first cell that holds a number on, each cell also keeps its number as a double, eight
// bytes more a cell (those before it included); a sheet without numbers never pays them.
class SheetCanvas {
  public:
    // `column_formats` gives each column's format, format 0 past its end.
    explicit SheetCanvas(std::vector<FormatNumber> column_formats = {});

    // Starts row `row` (from 0), later than every row before; `row_format` is the format of its
    // cells where the row gives one, else no_row_format.
    void start_row(std::uint32_t row, FormatNumber row_format);

    // Adds the cell at `column` (from 0) of the current row, right of every cell before.
    void add_cell(std::uint32_t column, FormatNumber format);

    // Gives the cell added last the number `number` (finite), for conditional formats that
    // colour cells by their numbers.
    void set_number(double number);

    // Whether any cell holds a number.
    bool has_numbers() const { return numbers_; }

    // The format of a cell of the current row at `column` that has none of its own.
    FormatNumber default_format(std::uint32_t column) const;

    // Ends the last row; no more rows or cells come.
    void finish();

    // Grows the used range, after finish(), to at least `width` by `height`: where merged areas
    // reach past the last cell. The cells added take their rows' or columns' formats.
    void extend(std::size_t width, std::size_t height);

    // The used range: A1 to the last row and column holding a cell.
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }

    // Each row's numbers: width() of them, one a column, NaN for a cell that holds none.
    using NumberRow = std::function<void(std::size_t row, const double* numbers)>;
    // A row's pixels, to be recoloured by its numbers.
    using Recolour =
        std::function<void(std::size_t row, const double* numbers, std::uint8_t* rgb_row)>;

    // Passes each row that holds a cell, from the top, with its numbers to `take`; nothing when
    // no cell holds a number (rows that hold none hold no number either).
    void each_number_row(const NumberRow& take) const;

    // Passes each row of the used range from the top, width() RGB pixels, to `take`: each cell
    // in the fill of its format, by `fills`, white where it has none or its format is not
    // listed. Where cells hold numbers, `recolour` (if given) first has each row that holds a
    // cell with its numbers, and may change its pixels. Returns how many cells were drawn past
    // a reference that points nowhere (as their formats' fills, whatever `recolour` did).
    DanglingCells emit(const FormatFills& fills,
                       const std::function<void(const std::uint8_t* rgb_row)>& take,
                       const Recolour& recolour = {}) const;

    // Where a row gives no format for its cells.
    static constexpr FormatNumber no_row_format = 0x1000000;

  private:
    struct Row {
        std::uint32_t row;
        std::uint32_t runs;
        FormatNumber format;  // of its cells, or no_row_format
    };
    // Neighbouring cells of a row, their formats stored one after another.
    struct Run {
        std::uint32_t column;
        std::uint32_t cells;
    };

    // Where each stored row's runs are read from, row after row.
    struct Reader {
        std::deque<Run>::const_iterator run;
        std::size_t block = 0;
        std::size_t offset = 0;  // in the block
        std::size_t number_block = 0;
        std::size_t number_offset = 0;
    };

    void store_pending_run();
    void append(const std::uint8_t* bytes, std::size_t count);
    void append_numbers(const double* numbers, std::size_t count);
    void append_no_numbers(std::size_t count);
    // Copies the formats (3 bytes each) of `row`'s runs into `formats`, and their numbers into
    // `numbers` when the canvas keeps them, moving `reader` past them.
    void read_runs(const Row& row, Reader& reader, std::uint8_t* formats, double* numbers) const;

    std::vector<FormatNumber> column_formats_;
    std::deque<Row> rows_;
    std::deque<Run> runs_;
    std::uint32_t pending_column_ = 0;   // where the current run starts
    std::vector<std::uint8_t> pending_;  // the current run's formats, until it ends
    // The runs' formats one after another, in blocks that never move.
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t used_in_last_block_ = 0;
    std::size_t stored_cells_ = 0;  // in the runs' formats
    // Whether cells keep numbers: from the first one given on. Then the runs' numbers follow one
    // another as their formats do, NaN where a cell holds none, in blocks that never move.
    bool numbers_ = false;
    std::vector<double> pending_numbers_;
    std::vector<std::unique_ptr<double[]>> number_blocks_;
    std::size_t used_in_last_number_block_ = 0;
    std::size_t width_ = 0;
    std::size_t height_ = 0;
};

}  // namespace tavrelon::xlsx_reading
