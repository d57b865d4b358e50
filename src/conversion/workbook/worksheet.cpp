/*
 * Holds one worksheet's cells and settings and writes them as XML in pieces: a head, bands of
 * rows, and a tail. The cells come from one of two sources, a grid of format indices with optional
 * values beside it, or a block of numbers whose rows are asked for as they are written. The head
 * leaves the sheet data element open and the tail closes it, so the pieces make a document only
 * when joined by index. sheet_xml_pieces() fixes the bands that sheet_xml_piece() reads, so it
 * must be called first, and again after the number of rows or their widths change. Rows are
 * written through raw pointers into room reserved from upper bounds, which must therefore hold for
 * whatever a row can contain.
 */
#include "worksheet.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "cell_ref.h"
#include "xml.h"

namespace tavrelon::xlsx {

namespace {

// About 800 KB of XML per piece: large enough to deflate well, small enough that both cores
// stay busy to the end and that the pieces in flight cost little memory (measured: 3 MB pieces
// were slower and used more).
constexpr std::uint64_t cells_per_piece = 32768;

// The longest text of one cell: <c r="XFD1048576" s="4294967295"/>.
constexpr std::uint64_t cell_xml_bound = 40;
// The longest text around one row's cells, with its height.
constexpr std::uint64_t row_xml_bound = 80;
// The longest text of one number cell: <c r="XFD1048576" s="4294967295"><v>255</v></c>.
constexpr std::uint64_t number_cell_xml_bound = 52;
// The longest text of a cell with a value of its own: a text's index, or a number of up to 24
// characters ("-1.2345678901234567e-308").
constexpr std::uint64_t value_cell_xml_bound = 80;

// The column width as stored in the file: the number of characters plus 5 pixels of padding,
// in units of the default font's 7-pixel digit width, truncated to 1/256.
double stored_column_width(double width) {
    // Below one character the padding grows with the width, and from one on it is a fixed 5
    // pixels; both rules give 12 pixels at exactly 1. A width of 10 is 75 pixels, and 75 / 7 * 256
    // truncates to 2742, stored as 10.7109375. A width of 0.5 is 6 pixels, stored as 219 / 256.
    constexpr double digit_width = 7.0;
    constexpr double padding = 5.0;
    if (width <= 0.0) {
        return 0.0;
    }
    double pixels = 0.0;
    if (width < 1.0) {
        pixels = static_cast<double>(static_cast<long>(width * (digit_width + padding) + 0.5));
    } else {
        pixels = static_cast<double>(static_cast<long>(width * digit_width + 0.5)) + padding;
    }
    return static_cast<double>(static_cast<long>(pixels / digit_width * 256.0)) / 256.0;
}

// Takes the digits from the lowest up and copies them out in reverse: 507 is collected as 7, 0, 5.
// Ten digits hold the largest 32-bit value, and the loop runs at least once so that 0 is written
// as "0". Returns the end of the text and adds no terminating zero; the caller must have the room.
char* write_decimal(char* out, std::uint32_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

// Copies the text without any check for room or escaping, so the bounds above must count each
// piece of markup written with it.
char* write_text(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Column letters that count up A, B, ..., Z, AA, ... as a row is written left to right.
class ColumnLetters {
  public:
    void advance() {
        // Works like adding one with carry: each trailing Z turns to A and the letter before it
        // goes up, so AZ becomes BA. If all were Z, the text gets one letter longer, as from ZZ to
        // AAA. Four letters are enough, since the last column of a sheet is XFD.
        int i = length_ - 1;
        while (i >= 0 && letters_[i] == 'Z') {
            letters_[i] = 'A';
            --i;
        }
        if (i >= 0) {
            ++letters_[i];
        } else {
            std::memmove(letters_ + 1, letters_, static_cast<std::size_t>(length_));
            letters_[0] = 'A';
            ++length_;
        }
    }
    std::string_view text() const { return {letters_, static_cast<std::size_t>(length_)}; }

  private:
    char letters_[4] = {'A', 0, 0, 0};
    int length_ = 1;
};

}  // namespace

Worksheet::Worksheet(std::string name) : name_(std::move(name)) {}

void Worksheet::set_default_row_height(double points) {
    default_row_height_ = points;
    custom_row_height_ = true;
}

void Worksheet::set_column_width(std::uint32_t first, std::uint32_t last, double width) {
    // A range that is reversed or runs past the last column is dropped whole, not cut. The ranges
    // kept are written in the order of the calls, neither sorted nor merged.
    if (first > last || last >= limits::sheet_columns) {
        return;
    }
    columns_.push_back({first, last, width});
}

void Worksheet::set_zoom(int percent) {
    zoom_ = std::clamp(percent, limits::min_zoom, limits::max_zoom);
}

void Worksheet::freeze_panes(std::uint32_t rows, std::uint32_t columns) {
    // At least one row and one column stay unfrozen, so that the first scrolling cell, which
    // pane() names, still lies on the sheet.
    frozen_rows_ = std::min(rows, limits::sheet_rows - 1);
    frozen_columns_ = std::min(columns, limits::sheet_columns - 1);
}

void Worksheet::set_value(std::uint32_t row, std::uint32_t column, std::uint32_t value) {
    // A place that has no storage already reads as 0, so clearing it needs no room.
    if (value == 0 && (row >= values_.size() || column >= values_[row].size())) {
        return;
    }
    if (row >= values_.size()) {
        values_.resize(row + 1);
    }
    if (column >= values_[row].size()) {
        // The row of values is made as wide as its row of formats at once, so that filling it from
        // left to right doesn't resize it at each cell. This relies on write_blank() having grown
        // rows_ first.
        values_[row].resize(std::max<std::size_t>(column + 1, rows_[row].size()), 0);
    }
    values_[row][column] = value;
}

CellResult Worksheet::write_string(std::uint32_t row, std::uint32_t column, SharedString text,
                                   Format format) {
    // The blank cell goes first: it checks the limits, makes room in the grid, stores the format
    // and clears an old value. On refusal nothing has been stored yet.
    if (write_blank(row, column, format) == CellResult::out_of_range) {
        return CellResult::out_of_range;
    }
    // The index is kept plus one, as 0 means no value; the sum has to stay below number_tag, or
    // the cell would read as a number.
    set_value(row, column, text.index() + 1);
    return CellResult::written;
}

CellResult Worksheet::write_number(std::uint32_t row, std::uint32_t column, double number,
                                   Format format) {
    if (write_blank(row, column, format) == CellResult::out_of_range) {
        return CellResult::out_of_range;
    }
    // The tag marks the rest of the value as a place in cell_numbers_, so the first number is
    // stored as 0x80000000. The place is taken before the push, when the size is the index the new
    // number will get. Replacing a cell leaves its old number in the list, which keeps the places
    // of the others valid.
    set_value(row, column, number_tag | static_cast<std::uint32_t>(cell_numbers_.size()));
    cell_numbers_.push_back(number);
    return CellResult::written;
}

std::uint64_t Worksheet::text_cells() const {
    std::uint64_t count = 0;
    for (const auto& row : values_) {
        for (const std::uint32_t value : row) {
            // A value without the tag and other than 0 is a text's index plus one.
            count += value != 0 && (value & number_tag) == 0 ? 1 : 0;
        }
    }
    return count;
}

void Worksheet::write_numbers(std::uint32_t rows, std::uint32_t columns, Format format,
                              NumberRow values) {
    // Cutting the block short would leave `values` writing a row longer than its room.
    if (rows > limits::sheet_rows || columns > limits::sheet_columns) {
        throw std::invalid_argument("a block of numbers past the sheet's limits");
    }
    // The check above comes first so that a refused block leaves the sheet as it was. From here
    // the cells, their extent and an earlier block are dropped, while column widths, colour scales
    // and print settings stay. A block without rows or columns thus leaves an empty sheet.
    rows_.clear();
    values_.clear();
    cell_numbers_.clear();
    first_row_ = limits::sheet_rows;
    last_row_ = 0;
    first_column_ = limits::sheet_columns;
    last_column_ = 0;
    numbers_.reset();
    if (rows == 0 || columns == 0) {
        return;
    }
    numbers_ = Numbers{rows, columns, format, std::move(values)};
    // Two opposite corners are enough to give dimension() the whole block's extent.
    note_cell(0, 0);
    note_cell(rows - 1, columns - 1);
}

void Worksheet::add_colour_scale(const std::vector<CellRange>& ranges, Rgb low, Rgb high,
                                 std::optional<TextBelow> text) {
    ColourScale scale{{}, low, high, text};
    for (const CellRange& range : ranges) {
        if (range.first_row <= range.last_row && range.first_column <= range.last_column &&
            range.last_row < limits::sheet_rows && range.last_column < limits::sheet_columns) {
            scale.ranges.push_back(range);
        }
    }
    // A scale left with no ranges is dropped, as its rule would have no cells to name.
    if (!scale.ranges.empty()) {
        colour_scales_.push_back(std::move(scale));
    }
}

void Worksheet::reserve(std::uint32_t rows, std::uint32_t columns) {
    rows = std::min(rows, limits::sheet_rows);
    columns = std::min(columns, limits::sheet_columns);
    // Rows are widened but not shortened, so cells already written stay. The new places hold 0, no
    // cell, and the sheet's extent is left alone until a cell is written.
    if (rows_.size() < rows) {
        rows_.resize(rows);
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
        if (rows_[r].size() < columns) {
            rows_[r].resize(columns, 0);
        }
    }
}

void Worksheet::grow(std::uint32_t row, std::uint32_t column) {
    if (row >= rows_.size()) {
        rows_.resize(row + 1);
    }
    if (column >= rows_[row].size()) {
        rows_[row].resize(column + 1, 0);
    }
}

std::string Worksheet::dimension() const {
    // The first row starts at the sheet's row limit and the last at 0, so they stay crossed until
    // note_cell() sees a cell. An empty sheet is given as "A1".
    if (first_row_ > last_row_) {
        return "A1";
    }
    std::string ref = cell_ref(first_row_, first_column_);
    if (first_row_ != last_row_ || first_column_ != last_column_) {
        ref += ':' + cell_ref(last_row_, last_column_);
    }
    return ref;
}

void Worksheet::pane(XmlText& xml) const {
    // Zero-based, the count of frozen rows and columns is also the position of the first cell that
    // scrolls: with 1 row and 2 columns frozen it is C2, and the active pane is "bottomRight".
    // Called when at least one of the counts is above 0.
    const std::string top_left = cell_ref(frozen_rows_, frozen_columns_);
    // The pane that scrolls: below and right of the frozen rows and columns.
    const std::string_view active = frozen_rows_ > 0 && frozen_columns_ > 0 ? "bottomRight"
                                    : frozen_rows_ > 0                      ? "bottomLeft"
                                                                            : "topRight";
    std::vector<Attribute> attributes;
    const std::string columns = std::to_string(frozen_columns_),
                      rows = std::to_string(frozen_rows_);
    // A split is given only for a direction that is frozen.
    if (frozen_columns_ > 0) {
        attributes.emplace_back("xSplit", columns);
    }
    if (frozen_rows_ > 0) {
        attributes.emplace_back("ySplit", rows);
    }
    attributes.emplace_back("topLeftCell", top_left);
    attributes.emplace_back("activePane", active);
    attributes.emplace_back("state", "frozen");
    xml.empty("pane", attributes);
    xml.empty("selection", {{"pane", active}, {"activeCell", top_left}, {"sqref", top_left}});
}

void Worksheet::sheet_views(std::string& out) const {
    XmlText xml(out);
    xml.start("sheetViews");
    std::vector<Attribute> attributes;
    if (selected_) {
        attributes.emplace_back("tabSelected", "1");
    }
    // Both scales, as Excel writes them: zoomScaleNormal is what the normal view returns to.
    const std::string zoom = std::to_string(zoom_);
    if (zoom_ != 100) {
        attributes.emplace_back("zoomScale", zoom);
        attributes.emplace_back("zoomScaleNormal", zoom);
    }
    attributes.emplace_back("workbookViewId", "0");
    if (frozen_rows_ == 0 && frozen_columns_ == 0) {
        xml.empty("sheetView", attributes);
    } else {
        xml.start("sheetView", attributes);
        pane(xml);
        xml.end("sheetView");
    }
    xml.end("sheetViews");
}

// The elements come in the order the file format asks for: dimension, views, row format, columns,
// then the cells. The sheet data element is left open for the bands of rows, and sheet_xml_tail()
// closes it.
std::string Worksheet::sheet_xml_head() const {
    std::string out;
    XmlText xml(out);
    xml.declaration();
    xml.start("worksheet", {{"xmlns", main_namespace}, {"xmlns:r", relationships_namespace}});
    xml.empty("dimension", {{"ref", dimension()}});
    sheet_views(out);
    const std::string height = number_text(default_row_height_);
    if (custom_row_height_) {
        xml.empty("sheetFormatPr", {{"defaultRowHeight", height}, {"customHeight", "1"}});
    } else {
        xml.empty("sheetFormatPr", {{"defaultRowHeight", height}});
    }
    if (!columns_.empty()) {
        xml.start("cols");
        // The file counts columns from 1, so zero-based columns 0 to 2 are written as min 1 and
        // max 3.
        for (const ColumnWidth& column : columns_) {
            xml.empty("col", {{"min", std::to_string(column.first + 1)},
                              {"max", std::to_string(column.last + 1)},
                              {"width", number_text(stored_column_width(column.width))},
                              {"customWidth", "1"}});
        }
        xml.end("cols");
    }
    xml.start("sheetData");
    return out;
}

namespace {

// The cells a range names: "A1", or "A1:C3".
std::string range_text(const CellRange& range) {
    std::string text = cell_ref(range.first_row, range.first_column);
    if (range.first_row != range.last_row || range.first_column != range.last_column) {
        text += ':' + cell_ref(range.last_row, range.last_column);
    }
    return text;
}

// A colour scale rule: a cell's number is shown by `low` at 0 and `high` at 255. `priority`
// orders the sheet's rules, 1 first.
void colour_scale(XmlText& xml, Rgb low, Rgb high, int priority) {
    xml.start("cfRule", {{"type", "colorScale"}, {"priority", std::to_string(priority)}});
    xml.start("colorScale");
    xml.empty("cfvo", {{"type", "num"}, {"val", "0"}});
    xml.empty("cfvo", {{"type", "num"}, {"val", "255"}});
    xml.empty("color", {{"rgb", argb_text(low)}});
    xml.empty("color", {{"rgb", argb_text(high)}});
    xml.end("colorScale");
    xml.end("cfRule");
}

// A cell value rule: numbers below `text.below` shown in its differential format.
void text_below(XmlText& xml, const TextBelow& text, int priority) {
    xml.start("cfRule", {{"type", "cellIs"},
                         {"dxfId", std::to_string(text.format.index())},
                         {"priority", std::to_string(priority)},
                         {"operator", "lessThan"}});
    xml.start("formula");
    xml.text(std::to_string(text.below));
    xml.end("formula");
    xml.end("cfRule");
}

}  // namespace

std::string Worksheet::sheet_xml_tail() const {
    std::string out;
    XmlText xml(out);
    // Closes the element that sheet_xml_head() opened in another piece.
    xml.end("sheetData");
    // Conditional formats come after the cells, as the file format orders a sheet's parts: each
    // scale's rules over its ranges, the scales first by priority and the text rules after them
    // all.
    int priority = 1;
    // With two scales, the scales get priorities 1 and 2 and their text rules start at 3, even
    // though each text rule is written right after its own scale.
    int text_priority = static_cast<int>(colour_scales_.size()) + 1;
    for (const ColourScale& scale : colour_scales_) {
        std::string sqref;
        for (const CellRange& range : scale.ranges) {
            if (!sqref.empty()) {
                sqref += ' ';
            }
            sqref += range_text(range);
        }
        xml.start("conditionalFormatting", {{"sqref", sqref}});
        colour_scale(xml, scale.low, scale.high, priority++);
        if (scale.text) {
            text_below(xml, *scale.text, text_priority++);
        }
        xml.end("conditionalFormatting");
    }
    // The print elements are split around the margins because the file format fixes their order:
    // print options, margins, page setup, header and footer, then breaks. The margins are written
    // with or without a print setup.
    if (print_) {
        print_options(xml, *print_);
    }
    page_margins(xml, margins_);
    if (print_) {
        page_setup(xml, *print_);
        header_footer(xml, *print_);
        page_breaks(xml, *print_);
    }
    xml.end("worksheet");
    return out;
}

std::uint32_t Worksheet::row_count() const {
    return numbers_ ? numbers_->rows : static_cast<std::uint32_t>(rows_.size());
}

// Cuts the rows into bands of roughly equal work, ending each with the row that brings its count
// to cells_per_piece. Rows of 1000 cells count 1001 each, so a band closes after 33 rows, at
// 33033. The result goes into the mutable bands_, so this must not run while other threads write
// pieces.
void Worksheet::split_into_bands() const {
    bands_.clear();
    bands_.push_back(0);
    std::uint64_t cells = 0;
    const std::uint32_t row_count = this->row_count();
    for (std::uint32_t r = 0; r < row_count; ++r) {
        // The extra one stands for the row itself, so that a long run of rows without cells is
        // split as well.
        cells += (numbers_ ? numbers_->columns : rows_[r].size()) + 1;
        if (cells >= cells_per_piece) {
            bands_.push_back(r + 1);
            cells = 0;
        }
    }
    // Closes the last, shorter band. With no rows bands_ stays {0}, which makes no band at all,
    // and the sheet is just head and tail.
    if (bands_.back() != row_count) {
        bands_.push_back(row_count);
    }
}

std::size_t Worksheet::sheet_xml_pieces() const {
    split_into_bands();
    // The head, each band of rows, the tail.
    return bands_.size() - 1 + 2;
}

void Worksheet::sheet_xml_piece(std::size_t index, TextBuffer& out) const {
    // Needs the bands from sheet_xml_pieces(): with bands_ still empty, this subtraction would
    // wrap around. Piece 0 is the head, pieces 1 to band_count are the bands, and a higher index
    // gives the tail.
    const std::size_t band_count = bands_.size() - 1;
    if (index == 0) {
        out.append(sheet_xml_head());
    } else if (index <= band_count && numbers_) {
        append_number_rows(bands_[index - 1], bands_[index], out);
    } else if (index <= band_count) {
        append_rows(bands_[index - 1], bands_[index], out);
    } else {
        out.append(sheet_xml_tail());
    }
}

std::uint64_t Worksheet::row_bound(std::uint32_t r) const {
    // One value in a row makes each of its cells count at the larger bound, which saves looking at
    // them one by one. Cells that are not set count too, so the bound is generous for sparse rows.
    const bool values = r < values_.size() && !values_[r].empty();
    return row_xml_bound + rows_[r].size() * (values ? value_cell_xml_bound : cell_xml_bound);
}

std::uint64_t Worksheet::sheet_xml_bound() const {
    // The head and tail are built in full just to be measured; the rows are only estimated.
    std::uint64_t bound = sheet_xml_head().size() + sheet_xml_tail().size();
    for (std::uint32_t r = 0; r < rows_.size(); ++r) {
        bound += row_bound(r);
    }
    if (numbers_) {
        bound += numbers_->rows * (row_xml_bound + numbers_->columns * number_cell_xml_bound);
    }
    return bound;
}

// The height is written on the row only when one was set. The attributes' closing quotes come with
// the text that follows them, so the last call here closes whichever came last.
char* Worksheet::row_start(char* p, std::string_view row_text, std::string_view row_height) const {
    p = write_text(p, "<row r=\"");
    p = write_text(p, row_text);
    if (custom_row_height_) {
        p = write_text(p, "\" ht=\"");
        p = write_text(p, row_height);
        p = write_text(p, "\" customHeight=\"1");
    }
    return write_text(p, "\">");
}

void Worksheet::append_rows(std::uint32_t first, std::uint32_t end, TextBuffer& out) const {
    std::uint64_t bound = 0;
    for (std::uint32_t r = first; r < end; ++r) {
        bound += row_bound(r);
    }
    // The room for the whole band is reserved once, and the loop then writes without checking it.
    // A change to the markup below must be matched in the bounds used by row_bound().
    char* p = out.reserve(bound);

    const std::string row_height = number_text(default_row_height_);
    // This loop writes every cell of the sheet, so it formats bytes directly instead of going
    // through XmlText: nothing here needs escaping, and it is most of the conversion's work.
    for (std::uint32_t r = first; r < end; ++r) {
        const std::vector<std::uint32_t>& cells = rows_[r];
        // A row without cells needs no element, as each row written carries its own number. This
        // also passes over rows that were reserved but left unfilled.
        if (std::all_of(cells.begin(), cells.end(), [](std::uint32_t s) { return s == 0; })) {
            continue;
        }
        char row_number[10];
        const std::size_t row_digits =
            static_cast<std::size_t>(write_decimal(row_number, r + 1) - row_number);
        const std::string_view row_text(row_number, row_digits);

        p = row_start(p, row_text, row_height);
        // Rows with no values take a null pointer here, and their cells come out as blanks with a
        // format.
        const std::vector<std::uint32_t>* values =
            r < values_.size() && !values_[r].empty() ? &values_[r] : nullptr;
        ColumnLetters letters;
        for (std::size_t c = 0; c < cells.size(); ++c, letters.advance()) {
            if (cells[c] == 0) {
                continue;
            }
            p = write_text(p, "<c r=\"");
            p = write_text(p, letters.text());
            p = write_text(p, row_text);
            p = write_text(p, "\" s=\"");
            // Undoes the plus one of the grid. With format index 0 and text index 4, cell C2 is
            // held as 1 and 5, and written with s="0", t="s" and the value 4.
            p = write_decimal(p, cells[c] - 1);
            // The row of values can be shorter than the row of formats, when cells were added to
            // its right later; those read as 0.
            const std::uint32_t value = values != nullptr && c < values->size() ? (*values)[c] : 0;
            if (value == 0) {
                p = write_text(p, "\"/>");
            } else if ((value & number_tag) == 0) {
                p = write_text(p, "\" t=\"s\"><v>");
                p = write_decimal(p, value - 1);
                p = write_text(p, "</v></c>");
            } else {
                p = write_text(p, "\"><v>");
                // Clearing the tag leaves the place in cell_numbers_.
                p = write_text(p, number_text(cell_numbers_[value & ~number_tag]));
                p = write_text(p, "</v></c>");
            }
        }
        p = write_text(p, "</row>");
    }
    // Tells the buffer how much of the reserved room was used, which is usually less than the
    // bound.
    out.commit(p);
}

void Worksheet::append_number_rows(std::uint32_t first, std::uint32_t end, TextBuffer& out) const {
    const Numbers& numbers = *numbers_;
    // The count of rows is 32 bits wide, but the 64-bit bounds make the whole product 64 bits.
    char* p =
        out.reserve((end - first) * (row_xml_bound + numbers.columns * number_cell_xml_bound));
    const std::string row_height = number_text(default_row_height_);
    char style[10];
    // The style is the same for the whole block, so it is formatted once. Its index is written as
    // it is, since the block keeps the format itself and not the grid's plus one.
    const std::string_view style_text(
        style, static_cast<std::size_t>(write_decimal(style, numbers.format.index()) - style));
    // Each call has its own row of values, so bands written at the same time don't share it, and
    // it is reused from row to row.
    std::vector<std::uint8_t> values(numbers.columns);
    for (std::uint32_t r = first; r < end; ++r) {
        numbers.values(r, values.data());
        char row_number[10];
        const std::string_view row_text(
            row_number, static_cast<std::size_t>(write_decimal(row_number, r + 1) - row_number));
        p = row_start(p, row_text, row_height);
        ColumnLetters letters;
        // Each cell of the block is written, a 0 included: here 0 is a number like the others, not
        // the mark of an absent cell as in the grid.
        for (std::uint32_t c = 0; c < numbers.columns; ++c, letters.advance()) {
            p = write_text(p, "<c r=\"");
            p = write_text(p, letters.text());
            p = write_text(p, row_text);
            p = write_text(p, "\" s=\"");
            p = write_text(p, style_text);
            p = write_text(p, "\"><v>");
            p = write_decimal(p, values[c]);
            p = write_text(p, "</v></c>");
        }
        p = write_text(p, "</row>");
    }
    out.commit(p);
}

}  // namespace tavrelon::xlsx
