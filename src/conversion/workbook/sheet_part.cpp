#include "sheet_part.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "conversion_limits.h"
#include "error.h"
#include "xml_stream.h"

namespace tavrelon::xlsx_reading {

namespace {

// What a sheet part may inflate to: its head (columns, views, ...) and tail within a fixed
// allowance, each cell within another, enough for a cell with a formula and the longest text a
// cell holds. A part that inflates past this is no sheet of the cells it holds.
constexpr std::uint64_t sheet_allowance = 64 << 20;
constexpr std::uint64_t cell_allowance = 64 << 10;
constexpr std::uint64_t max_sheet_bytes = sheet_allowance + cell_allowance * limits::max_pixels;

// A cell's value longer than this is no number that a cell could hold, and is not read as one.
constexpr std::size_t max_number_text = 1024;

// Decimal digits alone, below 2^32. Read by hand: every cell's style number passes here.
std::optional<std::uint32_t> whole_number(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(*text - '0');
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

// A style attribute's format: `otherwise` where there is none, and one that cannot be read is
// none that the styles list, which the drawing then says.
FormatNumber format_number(const char* text, FormatNumber otherwise) {
    if (text == nullptr) {
        return otherwise;
    }
    return whole_number(text).value_or(unknown_format);
}

// A cell's value as a number: a finite decimal number, with nothing else around it but spaces.
std::optional<double> cell_number(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

bool true_text(const char* text) {
    return text != nullptr && (std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0);
}

// The column (from 0) of a reference such as "AB12"; std::nullopt if it has no column letters,
// or more than any sheet's.
std::optional<std::uint32_t> column_of(const char* reference) {
    std::uint32_t column = 0;
    int letters = 0;
    for (; *reference >= 'A' && *reference <= 'Z'; ++reference) {
        if (++letters > 4) {
            return std::nullopt;
        }
        column = column * 26 + static_cast<std::uint32_t>(*reference - 'A' + 1);
    }
    if (letters == 0) {
        return std::nullopt;
    }
    return column - 1;
}

std::string cell_name(std::uint32_t row, std::uint32_t column) {
    std::string letters;
    for (std::uint64_t n = std::uint64_t{column} + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return letters + std::to_string(std::uint64_t{row} + 1);
}

// The columns' formats as the sheet's col elements give them: ranges of columns, a later range
// over an earlier one. Each range costs its own few operations whatever its width, so that a
// part of many ranges across the whole sheet costs by its size, not by the columns it names.
class ColumnRanges {
  public:
    // Gives columns `first` to `last` (from 0) the format `format`.
    void assign(std::uint32_t first, std::uint32_t last, FormatNumber format) {
        // The same columns again, as repeated elements give them: only the format changes.
        if (const auto same = ranges_.find(first);
            same != ranges_.end() && same->second.last == last) {
            same->second.format = format;
            return;
        }
        // A range reaching into first..last from the left keeps its part before `first`, and
        // its part past `last`.
        auto after = ranges_.upper_bound(first);
        if (after != ranges_.begin()) {
            const auto before = std::prev(after);
            if (before->second.last >= first) {
                const Range whole = before->second;
                if (before->first < first) {
                    before->second.last = first - 1;
                } else {
                    ranges_.erase(before);
                }
                if (whole.last > last) {
                    ranges_.emplace(last + 1, Range{whole.last, whole.format});
                }
            }
        }
        // Ranges starting inside first..last are covered, but for a part past `last`.
        for (auto at = ranges_.lower_bound(first); at != ranges_.end() && at->first <= last;) {
            const Range range = at->second;
            at = ranges_.erase(at);
            if (range.last > last) {
                ranges_.emplace_hint(at, last + 1, range);
                break;
            }
        }
        ranges_.emplace(first, Range{last, format});
    }

    // Each column's format up to the last column a range names, format 0 where none does.
    std::vector<FormatNumber> formats() const {
        std::vector<FormatNumber> formats(ranges_.empty() ? 0 : ranges_.rbegin()->second.last + 1);
        for (const auto& [first, range] : ranges_) {
            std::fill(formats.begin() + first, formats.begin() + range.last + 1, range.format);
        }
        return formats;
    }

  private:
    struct Range {
        std::uint32_t last;
        FormatNumber format;
    };
    std::map<std::uint32_t, Range> ranges_;  // by their first column; none overlap
};

class SheetHandler final : public XmlHandler {
  public:
    SheetHandler(const std::string& describe, std::string_view part)
        : describe_(describe), part_(part) {}

    void start(std::string_view name, const Attributes& attributes) override {
        // Cells first: they are nearly all of the part.
        if (name == "c") {
            cell(attributes);
        } else if (name == "v") {
            in_value_ = in_cell_ && numeric_cell_;
            value_.clear();
        } else if (name == "f") {
            formula_ = in_cell_;
        } else if (name == "row") {
            row(attributes);
        } else if (name == "col") {
            column(attributes);
        } else if (name == "mergeCell") {
            if (in_merges_) {
                add_merged_area(sheet_.merged_areas, attributes.find("ref"));
            }
        } else if (name == "mergeCells") {
            in_merges_ = true;
        } else if (name == "pane") {
            pane(attributes);
        } else if (name == "cols") {
            // Columns are described before the cells, in one cols element or several; one after
            // them comes too late to apply to any cell, and is left alone.
            in_columns_ = !data_seen_;
        } else if (name == "sheetData") {
            if (data_seen_) {
                damaged("有不止一个 sheetData");
            }
            sheet_.canvas = SheetCanvas(column_ranges_.formats());
            in_data_ = true;
            data_seen_ = true;
        } else if (name == "conditionalFormatting" || in_conditional_) {
            in_conditional_ = true;
            conditional_.start(name, attributes);
        }
    }

    void end(std::string_view name) override {
        if (name == "v") {
            value();
        } else if (name == "c") {
            if (in_cell_ && numeric_cell_ && formula_ && !number_) {
                ++sheet_.uncalculated_formulas;
            }
            in_cell_ = false;
        } else if (in_conditional_) {
            conditional_.end(name);
            in_conditional_ = name != "conditionalFormatting";
        } else if (name == "row") {
            row_started_ = false;
        } else if (name == "cols") {
            in_columns_ = false;
        } else if (name == "mergeCells") {
            in_merges_ = false;
        } else if (name == "sheetData") {
            in_data_ = false;
        }
    }

    void text(std::string_view text) override {
        if (in_value_) {
            if (value_.size() + text.size() > max_number_text) {
                in_value_ = false;
                return;
            }
            value_.append(text);
        }
    }

    std::uint64_t cells() const { return cells_; }
    SheetCells take() {
        sheet_.canvas.finish();
        sheet_.conditional_formats = conditional_.take();
        return std::move(sheet_);
    }

  private:
    // The first view's frozen panes; a split that only divides the view freezes nothing.
    void pane(const Attributes& attributes) {
        if (pane_seen_ || data_seen_) {
            return;
        }
        pane_seen_ = true;
        const char* state = attributes.find("state");
        if (state == nullptr ||
            (std::string_view(state) != "frozen" && std::string_view(state) != "frozenSplit")) {
            return;
        }
        const auto split = [&](const char* name) {
            const char* text = attributes.find(name);
            return text == nullptr ? 0 : whole_number(text).value_or(0);
        };
        sheet_.frozen_columns = split("xSplit");
        sheet_.frozen_rows = split("ySplit");
    }

    void column(const Attributes& attributes) {
        if (!in_columns_) {
            return;
        }
        const auto first = whole_number(attributes.find("min"));
        const auto last = whole_number(attributes.find("max"));
        if (!first || !last || *first == 0 || *first > *last || *first > limits::sheet_columns) {
            return;
        }
        column_ranges_.assign(*first - 1, std::min(*last, limits::sheet_columns) - 1,
                              format_number(attributes.find("style"), 0));
    }

    void row(const Attributes& attributes) {
        if (!in_data_) {
            return;
        }
        const char* number = attributes.find("r");
        std::uint64_t row = next_row_;
        if (number != nullptr) {
            const auto value = whole_number(number);
            if (!value || *value == 0) {
                damaged(std::string("行号“") + number + "”无效");
            }
            row = *value - 1;
        }
        if (row < next_row_) {
            damaged("第 " + std::to_string(row + 1) + " 行排在第 " + std::to_string(next_row_) +
                    " 行之后，行的顺序错乱");
        }
        if (row >= limits::sheet_rows) {
            outside("有一行是第 " + std::to_string(row + 1) + " 行");
        }
        const FormatNumber format =
            true_text(attributes.find("customFormat"))
                ? format_number(attributes.find("s"), SheetCanvas::no_row_format)
                : SheetCanvas::no_row_format;
        row_ = static_cast<std::uint32_t>(row);
        next_row_ = row + 1;
        next_column_ = 0;
        sheet_.canvas.start_row(row_, format);
        row_started_ = true;
    }

    void cell(const Attributes& attributes) {
        if (!in_data_ || !row_started_) {
            damaged("有单元格不在任何一行里");
        }
        // Every cell passes here: its two attributes are found in one walk.
        const char* reference = nullptr;
        const char* style_number = nullptr;
        const char* type = nullptr;
        attributes.each([&](std::string_view name, const char* value) {
            if (name == "r" && reference == nullptr) {
                reference = value;
            } else if (name == "s" && style_number == nullptr) {
                style_number = value;
            } else if (name == "t" && type == nullptr) {
                type = value;
            }
        });
        std::uint64_t column = next_column_;
        if (reference != nullptr) {
            const auto value = column_of(reference);
            if (!value) {
                damaged(std::string("单元格位置“") + reference + "”无效");
            }
            column = *value;
        }
        if (column < next_column_) {
            damaged("单元格 " + cell_name(row_, static_cast<std::uint32_t>(column)) + " 排在 " +
                    cell_name(row_, static_cast<std::uint32_t>(next_column_ - 1)) +
                    " 之后，单元格的顺序错乱");
        }
        if (column >= limits::sheet_columns) {
            outside("有单元格在第 " + std::to_string(column + 1) + " 列");
        }
        // The used range grows only here, and is checked before the cell is kept.
        const std::uint64_t width = std::max<std::uint64_t>(width_, column + 1);
        const std::uint64_t height = std::uint64_t{row_} + 1;
        if (width * height > limits::max_pixels) {
            throw Error(describe_ + "的第一个工作表用到 " + std::to_string(width) + " 列、" +
                        std::to_string(height) + " 行，共 " + std::to_string(width * height) +
                        " 个单元格，超过了能画成图片的上限 " + std::to_string(limits::max_pixels) +
                        " 个像素");
        }
        width_ = width;
        const auto x = static_cast<std::uint32_t>(column);
        sheet_.canvas.add_cell(x, format_number(style_number, sheet_.canvas.default_format(x)));
        next_column_ = column + 1;
        ++cells_;
        in_cell_ = true;
        formula_ = false;
        number_ = false;
        // Shared and inline strings, formulas' text, booleans, errors and dates stored as text
        // are no numbers, whatever their value looks like.
        numeric_cell_ = type == nullptr || std::strcmp(type, "n") == 0;
    }

    // Ends a cell's value: a number is kept with the cell.
    void value() {
        if (in_value_) {
            if (const auto number = cell_number(value_)) {
                sheet_.canvas.set_number(*number);
                number_ = true;
            }
        }
        in_value_ = false;
    }

    [[noreturn]] void damaged(const std::string& reason) const {
        throw Error(describe_ + "的数据已损坏：“" + part_ + "”部分" + reason);
    }

    [[noreturn]] void outside(const std::string& what) const {
        throw Error(describe_ + "的第一个工作表" + what + "，超出了工作表最多 " +
                    std::to_string(limits::sheet_columns) + " 列、" +
                    std::to_string(limits::sheet_rows) + " 行的范围");
    }

    const std::string& describe_;
    std::string part_;
    ColumnRanges column_ranges_;
    SheetCells sheet_;
    ConditionalFormatsReader conditional_;
    std::string value_;  // the text of the cell value being read
    bool in_cell_ = false;
    bool numeric_cell_ = false;  // the cell being read is of a type that holds numbers
    bool in_value_ = false;      // reading its value
    bool formula_ = false;       // it has a formula
    bool number_ = false;        // it has a number
    bool in_conditional_ = false;
    bool in_columns_ = false;
    bool in_merges_ = false;
    bool pane_seen_ = false;
    bool in_data_ = false;
    bool data_seen_ = false;
    bool row_started_ = false;
    std::uint32_t row_ = 0;
    std::uint64_t next_row_ = 0;
    std::uint64_t next_column_ = 0;
    std::uint64_t width_ = 0;
    std::uint64_t cells_ = 0;
};

}  // namespace

SheetCells read_sheet(ZipReader& zip, std::string_view part, const std::string& describe) {
    SheetHandler handler(describe, part);
    XmlStream xml(handler, describe, std::string(part));
    std::uint64_t inflated = 0;
    zip.read(part, max_sheet_bytes, [&](std::string_view bytes) {
        inflated += bytes.size();
        const std::uint64_t allowed = sheet_allowance + cell_allowance * handler.cells();
        if (inflated > allowed) {
            throw Error(describe + "的数据已损坏：“" + std::string(part) + "”部分解压后已超过 " +
                        std::to_string(allowed) + " 字节，远多于它的 " +
                        std::to_string(handler.cells()) + " 个单元格所需");
        }
        xml.feed(bytes);
    });
    xml.finish();
    return handler.take();
}

}  // namespace tavrelon::xlsx_reading
