#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colour/rgb.h"
#include "conversion_limits.h"
#include "format.h"
#include "print_setup.h"
#include "shared_strings.h"
#include "text_buffer.h"

namespace tavrelon::xlsx {

// The result of writing one cell.
enum class CellResult { written, out_of_range };

// Gives the values of one row of a block of numbers: writes the block's `columns` values of row
// `row` (from the block's top) to `values`, each 0 to 255. Called for the rows in any order, from
// several threads at once, each with a row and a room of its own.
using NumberRow = std::function<void(std::uint32_t row, std::uint8_t* values)>;

// A rectangle of cells, zero-based and inclusive.
struct CellRange {
    std::uint32_t first_row;
    std::uint32_t first_column;
    std::uint32_t last_row;
    std::uint32_t last_column;
};

// Numbers below `below` shown in a differential format, as white text on a scale's dark end.
struct TextBelow {
    std::uint32_t below;
    DifferentialFormat format;
};

// A worksheet held in memory until its workbook is closed. Cells are kept as a grid of format
// indices, four bytes a cell, and may be written in any order; the rows that hold a text or a
// number keep four bytes more a cell. A block of numbers is not kept at all: its rows are asked
// for while the sheet is written.
class Worksheet {
  public:
    explicit Worksheet(std::string name);

    const std::string& name() const { return name_; }

    // Sets the height of every row, in points.
    void set_default_row_height(double points);

    // Sets the width of the zero-based columns first to last inclusive, in characters of the
    // default font's digit width, as a spreadsheet application shows it.
    void set_column_width(std::uint32_t first, std::uint32_t last, double width);

    // Opens the sheet at a zoom in percent, kept within limits::min_zoom to limits::max_zoom; 100
    // unless set.
    void set_zoom(int percent);

    // Whether the sheet is the one shown when the workbook opens; the workbook sets it.
    void set_selected(bool selected) { selected_ = selected; }

    // Keeps the first `rows` rows and `columns` columns in view when the rest scrolls.
    void freeze_panes(std::uint32_t rows, std::uint32_t columns);

    // How the sheet prints: its margins, and the paper, scale, footer and page breaks. A sheet
    // without a print setup prints as a spreadsheet application's new sheet would.
    void set_margins(const PageMargins& margins) { margins_ = margins; }
    void set_print_setup(PrintSetup setup) { print_ = std::move(setup); }

    // Makes room for a block of rows by columns that is about to be written, so that the grid
    // grows no larger than needed and writing into it is cheap. Holds no cells yet. Optional.
    void reserve(std::uint32_t rows, std::uint32_t columns);

    // Writes a blank cell with a format at a zero-based row and column, replacing any cell
    // there. A cell beyond the sheet's limits is refused and leaves no trace.
    CellResult write_blank(std::uint32_t row, std::uint32_t column, Format format) {
        if (row >= limits::sheet_rows || column >= limits::sheet_columns) {
            return CellResult::out_of_range;
        }
        // Within a reserved block this is a single store; the converter writes millions.
        if (row >= rows_.size() || column >= rows_[row].size()) {
            grow(row, column);
        }
        rows_[row][column] = format.index() + 1;
        if (row < values_.size() && column < values_[row].size()) {
            values_[row][column] = 0;  // a blank cell holds nothing
        }
        note_cell(row, column);
        return CellResult::written;
    }

    // Writes a cell holding a text of the workbook's shared strings, or a number (finite), with a
    // format, at a zero-based row and column, replacing any cell there. A cell beyond the
    // sheet's limits is refused and leaves no trace.
    CellResult write_string(std::uint32_t row, std::uint32_t column, SharedString text,
                            Format format);
    CellResult write_number(std::uint32_t row, std::uint32_t column, double number, Format format);

    // The cells that hold a text.
    std::uint64_t text_cells() const;

    // Makes the sheet a block of `rows` by `columns` numbers from A1, each cell in `format`, the
    // values of its rows given by `values` when the sheet is written. A sheet holds either a
    // block of numbers or cells of its own: this replaces any cells written before. Throws
    // std::invalid_argument for a block larger than the sheet.
    void write_numbers(std::uint32_t rows, std::uint32_t columns, Format format, NumberRow values);

    // Shows the numbers in `ranges` by a colour scale: `low` at 0 and below, `high` at 255 and
    // above, each colour component linear between them. The scales apply in the order added: the
    // first comes first where ranges overlap. Ranges past the sheet's limits are left out. With
    // `text`, numbers in the ranges below text->below show in text->format, by a cell value rule
    // that comes after every scale, so that the scale still fills the cell.
    void add_colour_scale(const std::vector<CellRange>& ranges, Rgb low, Rgb high,
                          std::optional<TextBelow> text = {});

    // The number of pieces that sheet_xml_piece() splits the worksheet's XML into.
    std::size_t sheet_xml_pieces() const;
    // Appends piece `index` of the worksheet's XML. Pieces are independent of each other.
    void sheet_xml_piece(std::size_t index, TextBuffer& out) const;
    // An upper bound of the XML's length in bytes.
    std::uint64_t sheet_xml_bound() const;

    // The XML before and after the rows; exposed for tests.
    std::string sheet_xml_head() const;
    std::string sheet_xml_tail() const;

  private:
    struct ColumnWidth {
        std::uint32_t first;
        std::uint32_t last;
        double width;
    };

    void grow(std::uint32_t row, std::uint32_t column);
    // Sets a cell's value, as values_ holds it (0 for none).
    void set_value(std::uint32_t row, std::uint32_t column, std::uint32_t value);
    void note_cell(std::uint32_t row, std::uint32_t column) {
        first_row_ = std::min(first_row_, row);
        last_row_ = std::max(last_row_, row);
        first_column_ = std::min(first_column_, column);
        last_column_ = std::max(last_column_, column);
    }
    struct Numbers {
        std::uint32_t rows;
        std::uint32_t columns;
        Format format;
        NumberRow values;
    };
    struct ColourScale {
        std::vector<CellRange> ranges;
        Rgb low;
        Rgb high;
        std::optional<TextBelow> text;
    };

    std::string dimension() const;
    void sheet_views(std::string& out) const;
    void pane(XmlText& xml) const;
    void split_into_bands() const;
    // The longest text of the cells of row r.
    std::uint64_t row_bound(std::uint32_t r) const;
    // Writes the start tag of the row numbered `row_text` at `p`; returns where it ends.
    char* row_start(char* p, std::string_view row_text, std::string_view row_height) const;
    void append_rows(std::uint32_t first, std::uint32_t end, TextBuffer& out) const;
    void append_number_rows(std::uint32_t first, std::uint32_t end, TextBuffer& out) const;
    std::uint32_t row_count() const;

    std::string name_;
    double default_row_height_ = 15.0;
    bool custom_row_height_ = false;
    std::vector<ColumnWidth> columns_;
    int zoom_ = 100;
    bool selected_ = true;
    std::uint32_t frozen_rows_ = 0, frozen_columns_ = 0;
    PageMargins margins_;
    std::optional<PrintSetup> print_;

    // rows_[r][c] is the format index + 1 of the cell at (r, c); 0 marks no cell.
    std::vector<std::vector<std::uint32_t>> rows_;
    // values_[r][c]: 0 for none, a text's index + 1, or number_tag with its place in numbers_
    // below; a row holds nothing until a value is written in it.
    static constexpr std::uint32_t number_tag = 0x80000000;
    std::vector<std::vector<std::uint32_t>> values_;
    std::vector<double> cell_numbers_;
    std::uint32_t first_row_ = limits::sheet_rows, last_row_ = 0;
    std::uint32_t first_column_ = limits::sheet_columns, last_column_ = 0;

    std::optional<Numbers> numbers_;  // the block of numbers, when the sheet holds one
    std::vector<ColourScale> colour_scales_;

    // Row bands of the XML, each [bands_[i], bands_[i + 1]); fixed when the pieces are asked.
    mutable std::vector<std::uint32_t> bands_;
};

}  // namespace tavrelon::xlsx
