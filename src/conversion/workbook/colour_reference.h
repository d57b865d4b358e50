#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "colour/rgb.h"
#include "xml_stream.h"

namespace tavrelon::xlsx_reading {

// The ways a workbook's references to its formats and colours can point nowhere, one bit each.
using Dangling = std::uint8_t;
inline constexpr Dangling dangling_format = 1;   // a cell's format past the cell formats listed
inline constexpr Dangling dangling_fill = 2;     // a format's fill past the fills listed
inline constexpr Dangling dangling_palette = 4;  // an indexed colour past the palette
inline constexpr Dangling dangling_theme = 8;    // a theme colour past the theme's colours
inline constexpr Dangling unreadable_tint = 16;  // a tint that is no number from -1 to 1
inline constexpr int dangling_kinds = 5;

// The twelve colours of a theme's scheme in the order cells number them: lt1, dk1, lt2, dk2,
// accent1 to accent6, hlink, folHlink.
using ThemeColours = std::array<Rgb, 12>;

// The scheme of the default Office theme, for a workbook that has none.
ThemeColours office_theme_colours();

// The 64 colours that `indexed` numbers when a workbook gives no palette of its own.
const std::array<Rgb, 64>& standard_palette();

// A colour element (fgColor, bgColor, color) as stored: before theme, palette and tint apply.
struct ColourReference {
    enum class Kind { unset, rgb, theme, indexed, automatic };
    Kind kind = Kind::unset;
    std::uint32_t value = 0;       // 0xRRGGBB, theme number or palette index
    double tint = 0.0;             // -1 (black) to 1 (white)
    bool unreadable_tint = false;  // a tint was given that is no number from -1 to 1
};

// Reads the colour attributes of an element: rgb (ARGB, its alpha ignored), theme, indexed or
// auto, and tint. Unset if it has none, or an rgb that cannot be read; a theme or palette number
// that cannot be read points past them all. A tint that is no number from -1 to 1 is left out,
// and marked.
ColourReference colour_reference(const Attributes& attributes);

// What a workbook's colour numbers mean: its theme and its palette.
struct ColourContext {
    ThemeColours theme = office_theme_colours();
    std::vector<Rgb> indexed;  // the workbook's own palette, empty for the standard one
};

// A colour reference resolved: the colour shown, and where the reference pointed nowhere.
struct ResolvedColour {
    std::optional<Rgb> rgb;
    Dangling dangling = 0;
};

// The colour shown for a reference; `automatic` is what auto and unset mean where it is used
// (the window text or background colour). Theme numbers past the scheme and palette indices
// past both palettes give no colour, and say so; an unreadable tint is said and not applied.
// An index past a workbook's own palette but within the standard one takes the standard colour.
ResolvedColour resolve(const ColourReference& reference, const ColourContext& context,
                       Rgb automatic);

// The colour with its HLS lightness changed by `tint` as spreadsheet applications do: toward
// black by the fraction -tint, or toward white by the fraction tint.
Rgb apply_tint(Rgb rgb, double tint);

}  // namespace tavrelon::xlsx_reading
