#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "picture/picture.h"
#include "xlsx/workbook.h"

namespace tavrelon {

// Receives a line of text (with its line break) for the user's message log.
using AppendText = std::function<void(const std::string& text)>;

// A picture's size after shrinking by `ratio`: the largest size with the picture's own aspect
// ratio inside the box of its sides times `ratio` (cut to whole pixels), never larger than the
// picture and never below one pixel a side.
struct PictureSize {
    std::size_t width;
    std::size_t height;
    bool operator==(const PictureSize&) const = default;
};
PictureSize shrunk_size(std::size_t width, std::size_t height, double ratio);

// The zoom in percent at which a sheet of `columns` by `rows` cells of 12 by 12 screen pixels
// fits in about 1,200 by 700 pixels: the largest whole percentage that fits both ways, kept
// within the 10 to 400 that spreadsheet applications allow.
int fitting_zoom(std::size_t columns, std::size_t rows);

// "#RRGGBB" for three components 0 to 255, upper-case hex digits.
std::string colour_text(int red, int green, int blue);

// Turns one picture file into one workbook file whose cells, filled in the pixels' colours,
// draw the picture: pixel (x, y) becomes the blank cell at row y, column x.
class ExcelPicture {
  public:
    // A workbook with this many distinct colours or more is reported as failed.
    static constexpr std::size_t FORMAT_CONSTRAINT = 65536;

    // The most cell formats, and the most fills, that Excel reads, the defaults included; past
    // either it has to repair the workbook and drops formats, so the picture loses colours.
    static constexpr std::size_t EXCEL_FORMAT_LIMIT = 65430;

    // Keeps the picture path (UTF-8) and the shrink ratio; opens nothing yet. `append` receives
    // the colour-count failure line, `warn` the lines saying what the workbook could not hold
    // or what Excel will not read; without `append` its line goes to standard output, and
    // without `warn` its lines go to `append`.
    explicit ExcelPicture(std::string pic_file, double ratio = 1.0, AppendText append = {},
                          AppendText warn = {});

    // Runs the conversion: writes the workbook to `output_file` (UTF-8 path), the colours
    // optionally rounded to multiples of `color_rounding_model`. Throws Error on any failure;
    // too many colours is no failure but a line passed to `append`. Each call writes a
    // complete workbook of its own.
    void process(const std::string& output_file = "_pic.xlsx", bool color_rounding = false,
                 double color_rounding_model = 5.0);

    // After process(): whether the workbook holds more cell formats or fills than Excel reads.
    bool beyond_excel_limit() const;

    // After process(): the line (with its line break) that says the workbook holds more colours
    // than Excel reads, or an empty text when it does not.
    std::string excel_limit_text() const;

    // Opens the sheet at this zoom, in percent from 10 to 400, instead of the zoom at which the
    // whole picture fits on a screen.
    void set_zoom(int percent);

    // Shrinks an opened picture in place to shrunk_size() for this converter's ratio.
    void zoom_out(Picture& picture) const;

    // Each component divided by `step`, rounded half away from zero, multiplied by `step`,
    // cut toward zero, and kept within 0 to 255. A step so small that the quotient overflows
    // leaves the component as it is, which is what rounding to it would give.
    static std::vector<int> round_rgb(const std::vector<int>& components, double step);

  private:
    // The cell format of a colour text, created in the workbook on first request.
    xlsx::Format get_format(const std::string& colour);

    void write_cells(Picture& picture, bool color_rounding, double step);
    void report(bool color_rounding, double step, std::size_t width, std::size_t height);

    std::string pic_file;
    double ratio;
    std::optional<int> zoom;
    AppendText append;
    AppendText warn;
    std::unordered_map<std::string, xlsx::Format> formats;
    std::unique_ptr<xlsx::Workbook> wb;
    xlsx::Worksheet* sht = nullptr;
};

}  // namespace tavrelon
