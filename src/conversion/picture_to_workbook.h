#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion_log.h"
#include "conversion_settings.h"
#include "picture/picture.h"
#include "workbook/chart_sheet.h"
#include "workbook/workbook.h"

namespace tavrelon {

// A picture's size after shrinking by `ratio`: the largest size with the picture's own aspect
// ratio inside the box of its sides times `ratio` (cut to whole pixels), never larger than the
// picture and never below one pixel a side.
struct PictureSize {
    std::size_t width;
    std::size_t height;
    bool operator==(const PictureSize&) const = default;
};
PictureSize shrunk_size(std::size_t width, std::size_t height, double ratio);

// A picture's size fitted into a box of cells: the largest size with the picture's own aspect
// ratio within `box_width` by `box_height` (either may be empty, for no bound on that side),
// never larger than the picture and never below one pixel a side.
PictureSize fitted_size(std::size_t width, std::size_t height, std::optional<std::size_t> box_width,
                        std::optional<std::size_t> box_height);

// The size the picture becomes with these settings: fitted to the size in cells if one is
// given, otherwise shrunk by the ratio when it is below 1, otherwise its own.
PictureSize converted_size(std::size_t width, std::size_t height,
                           const ConversionSettings& settings);

// The zoom in percent at which a sheet of `columns` by `rows` cells of 12 by 12 screen pixels
// fits in about 1,200 by 700 pixels: the largest whole percentage that fits both ways, kept
// within the 10 to 400 that spreadsheet applications allow.
int fitting_zoom(std::size_t columns, std::size_t rows);

// A real number as Python prints it: "5.0", "0.5", "1e-05", "1e+16".
std::string real_text(double value);

// Turns one picture file into one workbook file whose cells draw the picture: pixel (x, y)
// becomes the blank cell at row y, column x, filled in its colour; or, with numbers in the
// cells, that cell holding its grey level, or the cells at columns 3x to 3x + 2 its red, green
// and blue, each shown by a colour scale; or, as a chart, the cell at row y + 1, column x + 1
// holding its colour's code. A palette or a chart adds a legend sheet.
class ExcelPicture {
  public:
    // A workbook with this many distinct colours or more is reported as failed.
    static constexpr std::size_t FORMAT_CONSTRAINT = 65536;

    // Keeps the picture path and the settings; opens nothing yet. The converter says its lines
    // to `log`: the colour-count failure line as a line, what the workbook could not hold or
    // what Excel will not read as warnings, and the rounding step on standard output. Without
    // a log they all go to standard output.
    explicit ExcelPicture(std::filesystem::path pic_file, ConversionSettings settings = {});
    ExcelPicture(std::filesystem::path pic_file, ConversionSettings settings, ConversionLog& log);

    // Runs the conversion: writes the workbook to `output_file`. Throws Error on
    // any failure; too many colours is no failure but a line for the log. Each call
    // writes a complete workbook of its own.
    void process(const std::filesystem::path& output_file = "_pic.xlsx");

    // After process(): the number of distinct colours in the workbook.
    std::size_t colour_count() const;

    // After process(): whether the workbook holds more cell formats or fills than Excel reads.
    bool beyond_excel_limit() const;

    // After process(): the line (with its line break) that says the workbook holds more colours
    // than Excel reads, or an empty text when it does not.
    std::string excel_limit_text() const;

    // Shrinks an opened picture in place to converted_size() for this converter's settings.
    void zoom_out(Picture& picture) const;

    // Each component rounded to a multiple of `step`, as round_component() (colour/rounding.h)
    // rounds it.
    static std::vector<int> round_rgb(const std::vector<int>& components, double step);

  private:
    // Creates the cell format of a colour in the workbook. Each colour asks once,
    // when the walk column by column first meets it.
    xlsx::Format get_format(Rgb colour);

    // Whether colour components are rounded: not for a palette's exact colours.
    bool rounds() const { return settings.rounding && settings.palette.empty(); }

    void write_cells(Picture& picture);
    // The shown `width` by `height` pixels as a chart's or a legend's colours and cells: the
    // palette's colours in its order, or the picture's own (rounded) most used first, coded
    // 1, 2, 3...; each with its count of cells.
    struct KeyedCells {
        std::vector<xlsx::ChartColour> colours;
        xlsx::ChartCells cells;
    };
    KeyedCells key_cells(Picture& picture, std::size_t width, std::size_t height) const;
    // Writes the numbers of the picture's top left `width` by `height` pixels, with their colour
    // scales.
    void write_numbers(Picture& picture, std::size_t width, std::size_t height);
    void report(std::size_t width, std::size_t height);

    std::filesystem::path pic_file;
    ConversionSettings settings;
    std::unique_ptr<ConversionLog> own_log;  // where a converter given no log says its lines
    ConversionLog& log;
    std::unique_ptr<xlsx::Workbook> wb;
    xlsx::Worksheet* sht = nullptr;
};

}  // namespace tavrelon
