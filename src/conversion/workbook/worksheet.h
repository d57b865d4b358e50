#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conversion_limits.h"
#include "format.h"
#include "text_buffer.h"

namespace tavrelon::xlsx {

// The result of writing one cell.
enum class CellResult { written, out_of_range };

// A worksheet held whole in memory until its workbook is closed. Cells are kept as a grid of
// format indices, four bytes a cell, and may be written in any order.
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
        note_cell(row, column);
        return CellResult::written;
    }

    // The number of pieces that sheet_xml_piece() splits the worksheet's XML into.
    std::size_t sheet_xml_pieces() const;
    // Appends piece `index` of the worksheet's XML. Pieces are independent of each other.
    void sheet_xml_piece(std::size_t index, TextBuffer& out) const;
    // An upper bound of the XML's length in bytes.
    std::uint64_t sheet_xml_bound() const;

    // The XML before and after the rows; exposed for tests.
    std::string sheet_xml_head() const;
    static std::string sheet_xml_tail();

  private:
    struct ColumnWidth {
        std::uint32_t first;
        std::uint32_t last;
        double width;
    };

    void grow(std::uint32_t row, std::uint32_t column);
    void note_cell(std::uint32_t row, std::uint32_t column) {
        first_row_ = std::min(first_row_, row);
        last_row_ = std::max(last_row_, row);
        first_column_ = std::min(first_column_, column);
        last_column_ = std::max(last_column_, column);
    }
    std::string dimension() const;
    void sheet_views(std::string& out) const;
    void split_into_bands() const;
    void append_rows(std::uint32_t first, std::uint32_t end, TextBuffer& out) const;

    std::string name_;
    double default_row_height_ = 15.0;
    bool custom_row_height_ = false;
    std::vector<ColumnWidth> columns_;
    int zoom_ = 100;

    // rows_[r][c] is the format index + 1 of the cell at (r, c); 0 marks no cell.
    std::vector<std::vector<std::uint32_t>> rows_;
    std::uint32_t first_row_ = limits::sheet_rows, last_row_ = 0;
    std::uint32_t first_column_ = limits::sheet_columns, last_column_ = 0;

    // Row bands of the XML, each [bands_[i], bands_[i + 1]); fixed when the pieces are asked.
    mutable std::vector<std::uint32_t> bands_;
};

}  // namespace tavrelon::xlsx
