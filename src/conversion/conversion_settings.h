#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "colour/palette_text.h"
#include "colour/rgb.h"
#include "conversion_limits.h"
#include "picture/picture.h"

namespace tavrelon {

// What a workbook's cells hold. `fills`: blank cells filled in the pixels' colours. `grey`: each
// cell the pixel's grey level as a number 0 to 255, a colour scale from black to white showing
// it. `rgb`: three cells side by side a pixel, its red, green and blue as numbers, each column
// of the three with a scale from black to its own colour.
enum class CellValues { fills, grey, rgb };

// The cells a pixel takes across: three for its red, green and blue, else one.
constexpr std::size_t cells_per_pixel(CellValues values) {
    return values == CellValues::rgb ? 3 : 1;
}

// How a picture becomes a workbook. Default-constructed it is the window's conversion, which
// the companion's options change; every option of a conversion belongs here.
struct ConversionSettings {
    // The window's shrink ratio: the picture is shrunk to fit within half its width and height.
    static constexpr double default_ratio = 0.5;
    // The window's rounding step: every colour component becomes a multiple of 5.
    static constexpr double default_step = 5.0;
    // The largest step: a step above 255 would round every component to 0 or 255 alike.
    static constexpr int max_step = 255;
    // The fewest and the most colours a picture may be reduced to: at most as many as a
    // workbook that Excel reads without repairing it holds, one format and two fills of which
    // are the defaults.
    static constexpr std::size_t min_colours = 2;
    static constexpr std::size_t max_colours = limits::excel_formats - 2;
    // The most colours a chart may be reduced to: each takes up to 16 cell formats of its own,
    // one for each way its borders fall on the grid, and one more in the legend; with the
    // default format, the two of the numbers and four of the legend, Excel reads them all.
    static constexpr std::size_t max_chart_colours = (limits::excel_formats - 7) / 17;
    // A chart's thick lines: every tenth cell, as charts drawn by hand have them.
    static constexpr std::uint32_t default_grid = 10;

    // The picture is shrunk by this factor (above 0) when it is below 1; 1 or more keeps it.
    // Not used when a size in cells is given.
    double ratio = default_ratio;
    // A size in cells, from 1 to the sheet's columns and rows: the picture is shrunk to fit
    // within it, keeping its aspect ratio, and never enlarged. With one side alone the other
    // follows the picture's aspect ratio.
    std::optional<std::size_t> width;
    std::optional<std::size_t> height;
    // Whether every colour component is rounded to a multiple of `step`.
    bool rounding = true;
    // The rounding step, above 0 and at most max_step.
    double step = default_step;
    // The sheet's zoom in percent, limits::min_zoom to limits::max_zoom; empty for the zoom at
    // which the whole picture fits on a screen.
    std::optional<int> zoom;
    // At most this many colours (min_colours to max_colours) chosen for the shrunk picture, each
    // cell in the chosen colour nearest its pixel, before rounding; empty for every colour. Only
    // for fills: numbers take every colour.
    std::optional<std::size_t> colours;
    // With `colours`: error diffusion (Floyd-Steinberg) instead of the nearest colour alone.
    bool dither = false;
    // How the picture is read: as stored, as the window reads it, or as a viewer shows it (any
    // colour model, upright), as the companion reads it unless told otherwise.
    PictureReading reading = PictureReading::as_stored;
    // Read as shown: what shows through transparent and partly transparent pixels; white, as a
    // cell without a fill.
    Rgb background = 0xFFFFFF;
    // What the cells hold: fills, as the window's workbooks, or numbers. Numbers and `colours`
    // exclude each other: a colour scale shows any number of colours.
    CellValues values = CellValues::fills;
    // The colours to draw in, such as a bead or thread maker's, from a palette file: each cell
    // the one nearest its pixel as the eye sees it (colour/fixed_palette.h), exact, not rounded;
    // with `colours`, at most that many of them, chosen for the picture; with `dither`, by error
    // diffusion. Empty for the picture's own colours. Only for fills.
    std::vector<PaletteColour> palette;
    // Whether the workbook is a chart to make things from: each cell holds its colour's code
    // (the palette's, or 1, 2, 3... most used first for colours of the picture's own, which
    // `colours` then bounds), with a grid, numbered rows and columns and pages set up to print.
    // Only for fills, with `palette` or `colours`.
    bool chart = false;
    // A chart's thick lines come every `grid` cells (1 or more), from the picture's top left.
    std::uint32_t grid = default_grid;
};

}  // namespace tavrelon
