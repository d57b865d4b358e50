#pragma once

#include <optional>

#include "xlsx/worksheet.h"

namespace tavrelon {

// How a picture becomes a workbook. Default-constructed it is the window's conversion, which
// the companion's options change; every option of a conversion belongs here.
struct ConversionSettings {
    // The window's shrink ratio: the picture is shrunk to fit within half its width and height.
    static constexpr double default_ratio = 0.5;
    // The window's rounding step: every colour component becomes a multiple of 5.
    static constexpr double default_step = 5.0;
    // The largest step: a step above 255 would round every component to 0 or 255 alike.
    static constexpr int max_step = 255;
    // The zooms, in percent, that spreadsheet applications allow.
    static constexpr int min_zoom = xlsx::Worksheet::min_zoom;
    static constexpr int max_zoom = xlsx::Worksheet::max_zoom;

    // The picture is shrunk by this factor (above 0) when it is below 1; 1 or more keeps it.
    double ratio = default_ratio;
    // Whether every colour component is rounded to a multiple of `step`.
    bool rounding = true;
    // The rounding step, above 0 and at most max_step.
    double step = default_step;
    // The sheet's zoom in percent, min_zoom to max_zoom; empty for the zoom at which the whole
    // picture fits on a screen.
    std::optional<int> zoom;
};

}  // namespace tavrelon
