#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "colour/rgb.h"

namespace tavrelon::xlsx {

// A cell's font: the default Calibri at a size, maybe bold, in a colour (else the automatic one,
// black).
struct Font {
    double points = 11;
    bool bold = false;
    std::optional<Rgb> colour;

    bool operator==(const Font&) const = default;
};

// The line along one side of a cell, in a colour.
enum class Line : std::uint8_t { none, thin, medium };
struct BorderSide {
    Line line = Line::none;
    Rgb colour = 0;

    bool operator==(const BorderSide&) const = default;
};
struct Border {
    BorderSide left, right, top, bottom;

    bool operator==(const Border&) const = default;
};

// A built-in number format of the file format: shown without one's own definition.
inline constexpr std::uint32_t percent_two_decimals = 10;  // 0.00%

// The properties of a new cell format.
struct FormatProperties {
    // Background colour; the cell is filled solid in it. None: no fill.
    std::optional<Rgb> bg_color;
    Font font;
    Border border;
    // Text centred across and down, and shrunk where it would not fit.
    bool centred = false;
    std::uint32_t number_format = 0;
};

// The styles a workbook's formats refer to, each listed once, and the formats in the order
// created: what the styles part holds besides its defaults.
struct StyleTables {
    // Font 1 on; font 0 is the default (Calibri 11).
    std::vector<Font> fonts;
    // Fill 2 on; fills 0 and 1 are reserved by the file format.
    std::vector<Rgb> fills;
    // Border 1 on; border 0 is none.
    std::vector<Border> borders;
    // A cell format by the positions of its parts in the lists above (0 for the default).
    struct Format {
        std::uint32_t font = 0;
        std::uint32_t fill = 0;
        std::uint32_t border = 0;
        bool centred = false;
        std::uint32_t number_format = 0;
    };
    // Format 1 on, or 2 on after a number format.
    std::vector<Format> formats;
    // Whether format 1 shows numbers in font 1, centred and shrunk to fit, before the others.
    bool number_format = false;
    // Whether differential format 0 writes the text white.
    bool white_text = false;
};

}  // namespace tavrelon::xlsx
