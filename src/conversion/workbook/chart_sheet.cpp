#include "chart_sheet.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "conversion_limits.h"
#include "workbook.h"
#include "worksheet.h"

namespace tavrelon::xlsx {

namespace {

// A4 upright with narrow margins, in points: what the pages have for the cells.
constexpr double a4_width_points = 8.27 * 72;
constexpr double a4_height_points = 11.69 * 72;
constexpr PageMargins chart_margins{0.4, 0.4, 0.5, 0.5, 0.3, 0.3};
constexpr double printable_width = a4_width_points - (0.4 + 0.4) * 72;
constexpr double printable_height = a4_height_points - (0.5 + 0.5) * 72;
// Below this percentage a 7-point code prints smaller than about 3.5 points: no longer read
// easily. A block too large for a page at it is split between pages.
constexpr int least_scale = 50;

// A 7-point code's widest characters take about 5 pixels; a cell keeps 3 free on each side.
constexpr std::uint32_t pixels_per_unit = 5;
constexpr std::uint32_t cell_padding = 6;
constexpr std::uint32_t least_cell_pixels = 18;

constexpr Rgb thin_line = 0x808080;
constexpr Rgb thick_line = 0x000000;
constexpr Rgb number_colour = 0x404040;

// The width to give a column, in characters, for a width in pixels: a spreadsheet application
// shows a column of w characters as w x 7 pixels plus 5 of padding.
double column_characters(std::uint32_t pixels) {
    return (static_cast<double>(pixels) - 5.0) / 7.0;
}

double points_of(std::uint32_t pixels) {
    return pixels * 0.75;
}

// The units of a picture's count at the most, such as 4 for 1,200 rows.
std::size_t digits(std::uint32_t value) {
    return std::to_string(value).size();
}

// How many of `step_points` fit beside `title_points` in `room` points at `scale` percent.
std::uint32_t fitting(double room, int scale, double title_points, double step_points) {
    const double left = room * 100.0 / scale - title_points;
    return left <= 0 ? 0 : static_cast<std::uint32_t>(std::floor(left / step_points));
}

// A picture cell's four sides: medium on the grid's lines and around the picture, else thin.
// Kinds are numbered by their sides, one bit each: left, right, top, bottom.
unsigned border_kind(std::uint32_t x, std::uint32_t y, const ChartCells& cells,
                     std::uint32_t grid) {
    unsigned kind = 0;
    kind |= x % grid == 0 ? 1U : 0U;
    kind |= (x + 1) % grid == 0 || x + 1 == cells.width ? 2U : 0U;
    kind |= y % grid == 0 ? 4U : 0U;
    kind |= (y + 1) % grid == 0 || y + 1 == cells.height ? 8U : 0U;
    return kind;
}

BorderSide side(bool thick) {
    return thick ? BorderSide{Line::medium, thick_line} : BorderSide{Line::thin, thin_line};
}

Border cell_border(unsigned kind) {
    return {side((kind & 1U) != 0), side((kind & 2U) != 0), side((kind & 4U) != 0),
            side((kind & 8U) != 0)};
}

// The cells of the chart's colours, each format made when a cell first needs it: a colour
// comes with up to 16 kinds of border.
class ChartFormats {
  public:
    ChartFormats(Workbook& book, const std::vector<ChartColour>& colours)
        : book_(book), colours_(colours), formats_(colours.size() * 16) {}

    Format of(std::uint32_t colour, unsigned kind) {
        std::optional<Format>& format = formats_[std::size_t{colour} * 16 + kind];
        if (!format) {
            const ChartColour& chosen = colours_[colour];
            format = book_.add_format({.bg_color = chosen.rgb,
                                       .font = {chart_font_points, false, chosen.text},
                                       .border = cell_border(kind),
                                       .centred = true});
        }
        return *format;
    }

  private:
    Workbook& book_;
    const std::vector<ChartColour>& colours_;
    std::vector<std::optional<Format>> formats_;
};

// The picture's cells, each filled and holding its colour's code.
void picture_cells(Workbook& book, Worksheet& sheet, const std::vector<ChartColour>& colours,
                   const ChartCells& cells, std::uint32_t grid) {
    std::vector<SharedString> codes;
    codes.reserve(colours.size());
    for (const ChartColour& colour : colours) {
        codes.push_back(book.add_string(colour.code));
    }
    ChartFormats formats(book, colours);
    sheet.reserve(cells.height + 1, cells.width + 1);
    for (std::uint32_t y = 0; y < cells.height; ++y) {
        const std::uint32_t* row = cells.colours.data() + std::size_t{y} * cells.width;
        for (std::uint32_t x = 0; x < cells.width; ++x) {
            sheet.write_string(y + 1, x + 1, codes[row[x]],
                               formats.of(row[x], border_kind(x, y, cells, grid)));
        }
    }
}

// The numbers of the columns along row 1 and of the rows down column A, from 1, those on the
// grid's thick lines in bold.
void numbers(Workbook& book, Worksheet& sheet, const ChartCells& cells, std::uint32_t grid) {
    const auto number_format = [&](bool bold) {
        return book.add_format({.font = {chart_font_points, bold, number_colour}, .centred = true});
    };
    const Format plain = number_format(false);
    const Format bold = number_format(true);
    for (std::uint32_t x = 0; x < cells.width; ++x) {
        sheet.write_number(0, x + 1, x + 1.0, (x + 1) % grid == 0 ? bold : plain);
    }
    for (std::uint32_t y = 0; y < cells.height; ++y) {
        sheet.write_number(y + 1, 0, y + 1.0, (y + 1) % grid == 0 ? bold : plain);
    }
}

// Breaks every `per_page` of `count` picture cells, which start at the sheet's second row or
// column.
std::vector<std::uint32_t> breaks_every(std::uint32_t per_page, std::uint32_t count) {
    std::vector<std::uint32_t> breaks;
    for (std::uint64_t last = per_page; last < count && breaks.size() < max_page_breaks;
         last += per_page) {
        breaks.push_back(static_cast<std::uint32_t>(last));
    }
    return breaks;
}

void print_setup(Workbook& book, Worksheet& sheet, std::uint32_t sheet_index,
                 const ChartLayout& layout, const ChartCells& cells) {
    PrintSetup setup;
    setup.scale = layout.scale;
    setup.footer = "&C第 &P 页，共 &N 页";
    setup.centred = true;
    setup.column_breaks = breaks_every(layout.columns_per_page, cells.width);
    setup.row_breaks = breaks_every(layout.rows_per_page, cells.height);
    sheet.set_margins(chart_margins);
    sheet.set_print_setup(std::move(setup));
    // The numbers print on every page, as they stay in view on the screen.
    std::string quoted = sheet.name();
    for (std::size_t at = quoted.find('\''); at != std::string::npos;
         at = quoted.find('\'', at + 2)) {
        quoted.insert(at, 1, '\'');
    }
    quoted = "'" + quoted + "'";
    book.define_name("_xlnm.Print_Titles", quoted + "!$A:$A," + quoted + "!$1:$1", sheet_index);
}

}  // namespace

std::size_t text_units(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : lead & (0x3FU >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3FU);
        }
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6) || code >= 0x20000;
        units += wide ? 2 : 1;
        i += length;
    }
    return units;
}

ChartLayout chart_layout(std::size_t code_units, std::uint32_t height, std::uint32_t grid) {
    ChartLayout layout;
    const auto pixels_for = [](std::size_t units) {
        return std::max(least_cell_pixels,
                        static_cast<std::uint32_t>(units) * pixels_per_unit + cell_padding);
    };
    layout.cell_pixels = pixels_for(code_units);
    layout.title_pixels = std::max(layout.cell_pixels, pixels_for(digits(height)));
    const double cell = points_of(layout.cell_pixels);
    const double title = points_of(layout.title_pixels);
    const double block = cell * grid;
    // At full size if a block fits each way; otherwise as small as needed for one block, but
    // no smaller than codes can be read at.
    const double fits =
        std::min(printable_width / (title + block), printable_height / (cell + block));
    layout.scale = fits >= 1.0 ? 100 : std::max(least_scale, static_cast<int>(fits * 100.0));
    const auto per_page = [&](double room, double title_side) {
        const std::uint32_t blocks = fitting(room, layout.scale, title_side, block);
        return blocks > 0
                   ? blocks * grid
                   : std::max<std::uint32_t>(1, fitting(room, layout.scale, title_side, cell));
    };
    layout.columns_per_page = per_page(printable_width, title);
    layout.rows_per_page = per_page(printable_height, cell);
    return layout;
}

void write_chart(Workbook& book, Worksheet& sheet, std::uint32_t sheet_index,
                 const std::vector<ChartColour>& colours, const ChartCells& cells,
                 std::uint32_t grid) {
    std::size_t code_units = 1;
    for (const ChartColour& colour : colours) {
        if (colour.cells > 0) {
            code_units = std::max(code_units, text_units(colour.code));
        }
    }
    const ChartLayout layout = chart_layout(code_units, cells.height, grid);
    sheet.set_default_row_height(points_of(layout.cell_pixels));
    sheet.set_column_width(0, 0, column_characters(layout.title_pixels));
    if (cells.width > 0) {
        sheet.set_column_width(1, cells.width, column_characters(layout.cell_pixels));
    }
    sheet.freeze_panes(1, 1);
    numbers(book, sheet, cells, grid);
    picture_cells(book, sheet, colours, cells, grid);
    print_setup(book, sheet, sheet_index, layout, cells);
}

}  // namespace tavrelon::xlsx
