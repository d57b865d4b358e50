#include "legend_sheet.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "workbook.h"
#include "worksheet.h"

namespace tavrelon::xlsx {

namespace {

enum Column : std::uint32_t { swatch, code, name, hex, count, share };

constexpr Rgb line_colour = 0x808080;

std::string hex_text(Rgb rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
    return text;
}

// The colours with cells, most cells first, the one listed first of equal counts.
std::vector<std::size_t> used_by_count(const std::vector<ChartColour>& colours) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        if (colours[i].cells > 0) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return colours[a].cells > colours[b].cells;
    });
    return order;
}

void heading(Workbook& book, Worksheet& sheet, Format bold) {
    const char* const titles[] = {"颜色", "代码", "名称", "颜色值", "数量", "占比"};
    for (std::uint32_t column = swatch; column <= share; ++column) {
        sheet.write_string(0, column, book.add_string(titles[column]), bold);
    }
}

// The widths of the columns, in characters: wide enough for the longest code and name.
void column_widths(Worksheet& sheet, const std::vector<ChartColour>& colours,
                   const std::vector<std::size_t>& order) {
    std::size_t code_units = 4, name_units = 4;
    for (const std::size_t i : order) {
        code_units = std::max(code_units, text_units(colours[i].code));
        name_units = std::max(name_units, text_units(colours[i].name));
    }
    const auto width = [](std::size_t units) {
        return static_cast<double>(std::min<std::size_t>(units, 80) + 2);
    };
    sheet.set_column_width(swatch, swatch, 6);
    sheet.set_column_width(code, code, width(code_units));
    sheet.set_column_width(name, name, width(name_units));
    sheet.set_column_width(hex, hex, 10);
    sheet.set_column_width(count, share, 10);
}

}  // namespace

void write_legend(Workbook& book, const std::vector<ChartColour>& colours) {
    Worksheet& sheet = book.add_worksheet(legend_sheet_name);
    const std::vector<std::size_t> order = used_by_count(colours);
    const std::uint64_t total = std::accumulate(
        colours.begin(), colours.end(), std::uint64_t{0},
        [](std::uint64_t sum, const ChartColour& colour) { return sum + colour.cells; });
    const Format bold = book.add_format({.font = {11, true}});
    heading(book, sheet, bold);
    column_widths(sheet, colours, order);
    sheet.freeze_panes(1, 0);
    const Format text = book.add_format({});
    const Format percent = book.add_format({.number_format = percent_two_decimals});
    const BorderSide line{Line::thin, line_colour};
    std::uint32_t row = 1;
    for (const std::size_t i : order) {
        const ChartColour& colour = colours[i];
        sheet.write_blank(
            row, swatch,
            book.add_format({.bg_color = colour.rgb, .border = {line, line, line, line}}));
        sheet.write_string(row, code, book.add_string(colour.code), text);
        if (!colour.name.empty()) {
            sheet.write_string(row, name, book.add_string(colour.name), text);
        }
        sheet.write_string(row, hex, book.add_string(hex_text(colour.rgb)), text);
        sheet.write_number(row, count, static_cast<double>(colour.cells), text);
        sheet.write_number(row, share, static_cast<double>(colour.cells) / total, percent);
        ++row;
    }
    const Format bold_percent =
        book.add_format({.font = {11, true}, .number_format = percent_two_decimals});
    sheet.write_string(row, code, book.add_string("合计"), bold);
    sheet.write_number(row, count, static_cast<double>(total), bold);
    sheet.write_number(row, share, total > 0 ? 1.0 : 0.0, bold_percent);
}

}  // namespace tavrelon::xlsx
