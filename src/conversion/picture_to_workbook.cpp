#include "picture_to_workbook.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

#include "colour/cielab.h"
#include "colour/colour_table.h"
#include "colour/contrast.h"
#include "colour/fixed_palette.h"
#include "colour/grey_level.h"
#include "colour/palette.h"
#include "colour/rounding.h"
#include "conversion_limits.h"
#include "error.h"
#include "platform/path_text.h"
#include "workbook/legend_sheet.h"

namespace tavrelon {

namespace {

// The sheet's fixed layout: every row 9 points high, columns A to GJI one character wide, so
// that each cell is a 12-pixel square at 96 dots per inch.
constexpr double row_height = 9.0;
constexpr std::uint32_t last_narrow_column = 5000;
constexpr double column_width = 1.0;

// Numbers are shown in a font small enough to fit a cell at 100%: three digits in a square cell,
// or in a column a third as wide. Each number is shrunk further where it would still not fit.
constexpr double grey_font_points = 4.0;
constexpr double rgb_font_points = 2.0;

constexpr const char* chart_sheet_name = "图纸";

// A code reads in black on a colour lighter than middle grey, else in white: CIE lightness 50
// is about where the two contrast equally.
constexpr double dark_below_lightness = 50.0;

}  // namespace

std::string real_text(double value) {
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);  // "d[.ddd]e±XX", shortest round trip
    const std::size_t e = scientific.find('e');
    if (e == std::string::npos) {
        return scientific;  // inf or nan
    }
    const int exponent = std::stoi(scientific.substr(e + 1));
    if (exponent < -4 || exponent >= 16) {
        return scientific;
    }
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string fixed(buffer, result.ptr);
    if (fixed.find('.') == std::string::npos) {
        fixed += ".0";
    }
    return fixed;
}

namespace {

// The largest size with the picture's own aspect ratio within a box of at least one pixel a
// side, never larger than the picture and never below one pixel a side.
PictureSize fit_in_box(std::size_t width, std::size_t height, std::size_t box_width,
                       std::size_t box_height) {
    if (box_width >= width && box_height >= height) {
        return {width, height};
    }
    // Compare box_width / width with box_height / height exactly, in integers; the limiting
    // side takes the box's size and the other follows the aspect ratio, rounded.
    PictureSize size{};
    if (box_width * height <= box_height * width) {
        size.width = box_width;
        size.height = (2 * height * box_width + width) / (2 * width);
    } else {
        size.height = box_height;
        size.width = (2 * width * box_height + height) / (2 * height);
    }
    size.width = std::clamp<std::size_t>(size.width, 1, width);
    size.height = std::clamp<std::size_t>(size.height, 1, height);
    return size;
}

}  // namespace

PictureSize shrunk_size(std::size_t width, std::size_t height, double ratio) {
    // A side of the box is at least one pixel, so that a picture one pixel wide still keeps
    // its length, as a line.
    const auto box_width =
        std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(width) * ratio));
    const auto box_height =
        std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(height) * ratio));
    return fit_in_box(width, height, box_width, box_height);
}

PictureSize fitted_size(std::size_t width, std::size_t height, std::optional<std::size_t> box_width,
                        std::optional<std::size_t> box_height) {
    // A side without a bound is bounded by the picture's own: it never grows.
    return fit_in_box(width, height, std::clamp<std::size_t>(box_width.value_or(width), 1, width),
                      std::clamp<std::size_t>(box_height.value_or(height), 1, height));
}

PictureSize converted_size(std::size_t width, std::size_t height,
                           const ConversionSettings& settings) {
    if (settings.width || settings.height) {
        return fitted_size(width, height, settings.width, settings.height);
    }
    if (settings.ratio < 1.0) {
        return shrunk_size(width, height, settings.ratio);
    }
    return {width, height};
}

int fitting_zoom(std::size_t columns, std::size_t rows) {
    // A cell is 12 pixels a side at 100%; the view is about 1,200 by 700 pixels.
    constexpr std::size_t cell_pixels = 12, view_width = 1200, view_height = 700;
    const std::size_t across = view_width * 100 / (cell_pixels * std::max<std::size_t>(columns, 1));
    const std::size_t down = view_height * 100 / (cell_pixels * std::max<std::size_t>(rows, 1));
    return static_cast<int>(
        std::clamp<std::size_t>(std::min(across, down), limits::min_zoom, limits::max_zoom));
}

ExcelPicture::ExcelPicture(std::filesystem::path picture_file,
                           ConversionSettings conversion_settings)
    : pic_file(std::move(picture_file)),
      settings(conversion_settings),
      own_log(std::make_unique<StandardOutputLog>()),
      log(*own_log) {}

ExcelPicture::ExcelPicture(std::filesystem::path picture_file,
                           ConversionSettings conversion_settings, ConversionLog& conversion_log)
    : pic_file(std::move(picture_file)), settings(conversion_settings), log(conversion_log) {}

std::vector<int> ExcelPicture::round_rgb(const std::vector<int>& components, double step) {
    std::vector<int> rounded;
    rounded.reserve(components.size());
    for (const int component : components) {
        rounded.push_back(round_component(component, step));
    }
    return rounded;
}

std::size_t ExcelPicture::colour_count() const {
    return wb ? wb->fill_count() : 0;
}

bool ExcelPicture::beyond_excel_limit() const {
    return wb && (wb->cell_formats_in_file() > limits::excel_formats ||
                  wb->fills_in_file() > limits::excel_formats);
}

std::string ExcelPicture::excel_limit_text() const {
    if (!beyond_excel_limit()) {
        return {};
    }
    if (settings.chart) {
        // A chart's colours take several formats each: it is past the limit by its formats.
        return "注意：这张图纸有 " + std::to_string(colour_count()) + " 种颜色，用了 " +
               std::to_string(wb->cell_formats_in_file()) +
               " 种单元格格式（每种颜色按边框不同最多 16 种，再加图例里的一种），超过了 Excel "
               "能读取的 " +
               std::to_string(limits::excel_formats) +
               " 种，Excel 打开时需要修复工作簿，部分颜色和边框会丢失\n";
    }
    return "注意：这张图片有 " + std::to_string(colour_count()) +
           " 种颜色，超过了 Excel 能读取的 " + std::to_string(ConversionSettings::max_colours) +
           " 种，Excel 打开时需要修复工作簿，部分颜色会丢失\n";
}

void ExcelPicture::zoom_out(Picture& picture) const {
    const PictureSize size = converted_size(picture.width(), picture.height(), settings);
    picture.shrink_to(size.width, size.height);
}

xlsx::Format ExcelPicture::get_format(Rgb colour) {
    return wb->add_format({.bg_color = colour});
}

void ExcelPicture::process(const std::filesystem::path& output_file) {
    // Nothing of an earlier call carries over: its formats belonged to its own workbook.
    sht = nullptr;
    wb = std::make_unique<xlsx::Workbook>(output_file);
    // A folder that is missing or cannot be written fails now, not after the whole picture has
    // been decoded.
    wb->check_writable();
    // Only the header is read here: a file that is no picture says so before it is compared
    // with the workbook's path below.
    Picture picture = Picture::open(pic_file, settings.reading, settings.background);
    // A picture whose name ends in .xlsx gives itself as the derived workbook path; writing
    // there would replace the picture with its own drawing.
    std::error_code unknown;
    if (std::filesystem::equivalent(output_file, pic_file, unknown)) {
        throw Error("Excel文件" + quoted_path(output_file) + "就是要转换的图片本身，不能覆盖它");
    }
    // Any other file there that is no workbook (a photo, by a slip of the path) is refused
    // before the picture is decoded too.
    wb->check_replaceable_content();
    // A chart's sheet is named for what it is; the others keep a new workbook's first name.
    sht = &wb->add_worksheet(settings.chart ? chart_sheet_name : "");
    // A pixel's three cells of red, green and blue together are as wide as a pixel's cell.
    const std::size_t across = cells_per_pixel(settings.values);
    const double cell_width = column_width / static_cast<double>(across);
    if (!settings.chart) {
        sht->set_default_row_height(row_height);
        sht->set_column_width(0, last_narrow_column, cell_width);
    }

    // At the picture's own size (no option shrinks it) this only decodes it, as reading its
    // rows would.
    zoom_out(picture);
    if (picture.frames() > 1) {
        log.warning("注意：图片" + quoted_path(pic_file) + "是有 " +
                    std::to_string(picture.frames()) + " 帧的动画，只转换了第一帧\n");
    }
    for (const std::string& warning : picture.warnings()) {
        log.warning("注意：图片" + quoted_path(pic_file) + warning + "\n");
    }
    if (settings.values == CellValues::fills && picture.components() == 3) {
        if (!settings.palette.empty()) {
            // The palette's colours are exact: drawn in them, the cells are not rounded.
            std::vector<Rgb> palette;
            for (const PaletteColour& colour : settings.palette) {
                palette.push_back(colour.rgb);
            }
            draw_in_palette(picture.rows().rgb_rows(), palette, settings.colours, settings.dither);
        } else if (settings.colours) {
            // The picture's own few colours, chosen before rounding: rounding the chosen colours
            // may merge a few, never add one.
            reduce_colours(picture.rows().rgb_rows(), *settings.colours, settings.dither);
        }
    }
    const std::size_t width = picture.width();
    const std::size_t height = picture.height();
    // The pixels across and down that the sheet holds, beside a chart's numbers.
    const std::size_t titles = settings.chart ? 1 : 0;
    const std::size_t shown_width =
        std::min<std::size_t>(width, (limits::sheet_columns - titles) / across);
    const std::size_t shown_height = std::min<std::size_t>(height, limits::sheet_rows - titles);
    if (!settings.chart && shown_width * across > last_narrow_column + 1) {
        // Every column that the picture fills is as narrow as the first ones, or its right
        // side would come out stretched.
        sht->set_column_width(last_narrow_column + 1,
                              static_cast<std::uint32_t>(shown_width * across) - 1, cell_width);
    }
    // The workbook opens showing the whole picture, not its top left corner at full size: a
    // pixel is a square cell's width across whatever its cells. A chart opens at full size,
    // where its codes can be read.
    const int whole_picture = fitting_zoom(shown_width, shown_height);
    sht->set_zoom(settings.zoom ? *settings.zoom : settings.chart ? 100 : whole_picture);
    if (settings.values != CellValues::fills) {
        write_numbers(picture, shown_width, shown_height);
    } else if (settings.chart || !settings.palette.empty()) {
        const KeyedCells keyed = key_cells(picture, shown_width, shown_height);
        if (settings.chart) {
            xlsx::write_chart(*wb, *sht, 0, keyed.colours, keyed.cells, settings.grid);
        } else {
            write_cells(picture);
        }
        xlsx::write_legend(*wb, keyed.colours);
    } else {
        write_cells(picture);
    }

    wb->close();
    report(width, height);
}

void ExcelPicture::report(std::size_t width, std::size_t height) {
    const std::size_t colours = colour_count();
    if (colours >= FORMAT_CONSTRAINT) {
        log.line("Failed! Color size overflow: " + std::to_string(colours) + ".\n");
    } else {
        if (rounds()) {
            log.standard_output("Color_rounding_model: " + real_text(settings.step) + "\n");
        }
        if (beyond_excel_limit()) {
            log.warning(excel_limit_text());
        }
    }
    const std::size_t across = cells_per_pixel(settings.values);
    const std::size_t most_across = limits::sheet_columns / across;
    // A chart's first row and column hold the numbers.
    const std::size_t titles = settings.chart ? 1 : 0;
    const std::size_t most_across_shown = most_across - titles;
    const std::size_t most_down = limits::sheet_rows - titles;
    const std::size_t columns_left_out = width > most_across_shown ? width - most_across_shown : 0;
    const std::size_t rows_left_out = height > most_down ? height - most_down : 0;
    if (columns_left_out > 0 || rows_left_out > 0) {
        const std::string room =
            settings.chart ? "图纸最多放得下 " + std::to_string(most_across_shown) + " 列、" +
                                 std::to_string(most_down) + " 行（第一行和第一列是编号）"
            : across == 1 ? "工作表最多 " + std::to_string(limits::sheet_columns) + " 列、" +
                                std::to_string(limits::sheet_rows) + " 行"
                          : "每个像素占 " + std::to_string(across) + " 列，工作表最多放得下 " +
                                std::to_string(most_across) + " 列、" +
                                std::to_string(limits::sheet_rows) + " 行像素";
        log.warning("注意：图片缩小后有 " + std::to_string(width) + " 列、" +
                    std::to_string(height) + " 行像素，" + room + "，右边 " +
                    std::to_string(columns_left_out) + " 列、下边 " +
                    std::to_string(rows_left_out) + " 行像素没有画进表格\n");
    }
}

void ExcelPicture::write_cells(Picture& picture) {
    const std::size_t width = picture.width();
    const std::size_t height = picture.height();
    const PixelRows& rows = picture.rows();
    if (picture.components() != 3) {
        throw unsupported_colour_model(pic_file, picture.colour_model(), picture.components());
    }

    // Rounding depends on the component alone, so it is worked out once per value.
    const ComponentLevels level = component_levels(rounds(), settings.step);

    const auto colour_at = [&](const std::uint8_t* row, std::size_t x) {
        const std::uint8_t* pixel = row + x * 3;
        return Rgb{level[pixel[0]]} << 16 | Rgb{level[pixel[1]]} << 8 | level[pixel[2]];
    };

    // The formats are created in the order in which a walk column by column, each column from
    // the top, first meets their colours. Walking the pixels that way is slow, though: each step
    // lands in another row, and a large photo's rows do not stay in the cache from one column to
    // the next. So the pixels are read row by row, twice: first to find where the column walk
    // would meet each colour first, then, with the formats created in that order, to write the
    // cells. The workbook is the same.
    ColourTable colours(level);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows.row(y);
        for (std::size_t x = 0; x < width; ++x) {
            colours.meet(colour_at(row, x), static_cast<std::uint64_t>(x) * height + y);
        }
    }
    // Each colour's tag is its place among the formats.
    std::vector<xlsx::Format> formats;
    for (const Rgb rgb : colours.colours_in_walk_order()) {
        colours.set_tag(rgb, static_cast<std::uint32_t>(formats.size()));
        formats.push_back(get_format(rgb));
    }

    sht->reserve(static_cast<std::uint32_t>(std::min<std::size_t>(height, UINT32_MAX)),
                 static_cast<std::uint32_t>(std::min<std::size_t>(width, UINT32_MAX)));
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows.row(y);
        for (std::size_t x = 0; x < width; ++x) {
            // Cells beyond the sheet's limits are refused by the writer, and that is all.
            sht->write_blank(static_cast<std::uint32_t>(std::min<std::size_t>(y, UINT32_MAX)),
                             static_cast<std::uint32_t>(std::min<std::size_t>(x, UINT32_MAX)),
                             formats[colours.tag(colour_at(row, x))]);
        }
    }
}

ExcelPicture::KeyedCells ExcelPicture::key_cells(Picture& picture, std::size_t width,
                                                 std::size_t height) const {
    if (picture.components() != 3) {
        throw unsupported_colour_model(pic_file, picture.colour_model(), picture.components());
    }
    const PixelRows& rows = picture.rows();
    const ComponentLevels level = component_levels(rounds(), settings.step);
    KeyedCells keyed;
    keyed.cells.width = static_cast<std::uint32_t>(width);
    keyed.cells.height = static_cast<std::uint32_t>(height);
    keyed.cells.colours.resize(width * height);
    // A colour's place in the list; a palette's colour listed again takes the first's place.
    std::unordered_map<Rgb, std::uint32_t> place;
    for (const PaletteColour& colour : settings.palette) {
        place.try_emplace(colour.rgb, static_cast<std::uint32_t>(keyed.colours.size()));
        keyed.colours.push_back({colour.code, colour.name, colour.rgb});
    }
    const bool own_colours = settings.palette.empty();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* pixel = rows.row(y);
        std::uint32_t* cell = keyed.cells.colours.data() + y * width;
        for (std::size_t x = 0; x < width; ++x, pixel += 3) {
            const Rgb rgb =
                Rgb{level[pixel[0]]} << 16 | Rgb{level[pixel[1]]} << 8 | level[pixel[2]];
            auto found = place.find(rgb);
            if (found == place.end()) {
                if (!own_colours) {
                    throw std::logic_error("a cell drawn in no colour of the palette");
                }
                found = place.emplace(rgb, static_cast<std::uint32_t>(keyed.colours.size())).first;
                keyed.colours.push_back({{}, {}, rgb});
            }
            cell[x] = found->second;
            ++keyed.colours[found->second].cells;
        }
    }
    if (own_colours) {
        // The picture's own colours are coded 1, 2, 3... most used first.
        std::vector<std::uint32_t> order(keyed.colours.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return keyed.colours[a].cells > keyed.colours[b].cells;
        });
        std::vector<std::uint32_t> renumbered(order.size());
        std::vector<xlsx::ChartColour> sorted;
        for (std::uint32_t i = 0; i < order.size(); ++i) {
            renumbered[order[i]] = i;
            sorted.push_back(std::move(keyed.colours[order[i]]));
            sorted.back().code = std::to_string(i + 1);
        }
        for (std::uint32_t& cell : keyed.cells.colours) {
            cell = renumbered[cell];
        }
        keyed.colours = std::move(sorted);
    }
    const SrgbToLab to_lab;
    for (xlsx::ChartColour& colour : keyed.colours) {
        colour.text = to_lab(colour.rgb).lightness < dark_below_lightness ? 0xFFFFFF : 0x000000;
    }
    return keyed;
}

void ExcelPicture::write_numbers(Picture& picture, std::size_t width, std::size_t height) {
    const PixelRows& rows = picture.rows();
    if (picture.components() != 3) {
        throw unsupported_colour_model(pic_file, picture.colour_model(), picture.components());
    }
    const ComponentLevels level = component_levels(rounds(), settings.step);
    const bool grey = settings.values == CellValues::grey;
    const double points = grey ? grey_font_points : rgb_font_points;
    const xlsx::Format format = wb->add_number_format(points);
    const auto columns = static_cast<std::uint32_t>(width * cells_per_pixel(settings.values));
    // The rows are asked for as the sheet is written, on several threads: the numbers are never
    // held apart from the picture.
    sht->write_numbers(static_cast<std::uint32_t>(height), columns, format,
                       [&rows, level, grey, width](std::uint32_t y, std::uint8_t* values) {
                           const std::uint8_t* pixel = rows.row(y);
                           if (grey) {
                               // The grey level of the pixel as shown, then rounded as a component
                               // is.
                               for (std::size_t x = 0; x < width; ++x, pixel += 3) {
                                   values[x] = level[grey_level(pixel[0], pixel[1], pixel[2])];
                               }
                           } else {
                               for (std::size_t i = 0; i < width * 3; ++i) {
                                   values[i] = level[pixel[i]];
                               }
                           }
                       });
    // Each scale writes its numbers white where its fill is dark enough that white text reads
    // better than black (colour/contrast.h): the grey ones below 118, blue ones at every level.
    const xlsx::DifferentialFormat white = wb->add_white_text_format();
    const auto scale = [&](const std::vector<xlsx::CellRange>& ranges, Rgb full) {
        sht->add_colour_scale(ranges, 0x000000, full,
                              xlsx::TextBelow{white_text_below(full), white});
    };
    const auto last_row = static_cast<std::uint32_t>(height) - 1;
    if (grey) {
        scale({{0, 0, last_row, columns - 1}}, 0xFFFFFF);
        return;
    }
    // Each of red, green and blue has its scale over every third column, from its own.
    const Rgb channel_colours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
        std::vector<xlsx::CellRange> ranges;
        for (std::uint32_t column = channel; column < columns; column += 3) {
            ranges.push_back({0, column, last_row, column});
        }
        scale(ranges, channel_colours[channel]);
    }
}

}  // namespace tavrelon
