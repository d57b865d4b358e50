#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "ciede2000_nearest.h"
#include "cielab.h"
#include "rgb.h"
#include "rgb_rows.h"

namespace tavrelon {

class DistinctColours;

// A fixed list of colours to draw pictures in, such as a bead or thread maker's: each pixel
// takes the colour of the list nearest it as the eye sees it, the least CIEDE2000 difference
// of the two in CIELAB (D65), the one listed first of equally near ones. Matching is exact (as
// comparing the pixel with every colour would be), once for each of the picture's distinct
// colours, most of which are found from bounds of the difference (ciede2000_nearest.h), on
// every core.
class FixedPalette {
  public:
    // The colours in the order listed, at least one. A colour listed again is never used: the
    // first has it.
    explicit FixedPalette(std::vector<Rgb> colours);

    const std::vector<Rgb>& colours() const { return colours_; }

    // Chooses at most `most` (1 or more) of the colours for RGB rows, so that drawing them in
    // those alone keeps the total difference of their pixels small: all the colours that their
    // nearest would use if that is no more, otherwise a choice among those (choose_medoids(),
    // over the picture's colours bunched by cubes of 8 values a side). Returns places in the
    // list, ascending.
    std::vector<std::size_t> choose(const RgbRows& rows, std::size_t most) const;

    // Rewrites every pixel of RGB rows as the nearest of the colours at places `among` in the
    // list (ascending; every colour when empty) or, with `dither`, as the nearest of the pixel
    // plus the error that Floyd-Steinberg diffusion carries over from the pixels drawn before
    // it, row after row in alternating directions.
    void draw(RgbRows rows, const std::vector<std::size_t>& among, bool dither) const;

  private:
    // For each distinct colour of the rows, its nearest among the colours at `among`, as a
    // place in the list.
    std::vector<std::uint32_t> nearest_of_each(const DistinctColours& distinct,
                                               const std::vector<std::size_t>& among) const;
    void dither(RgbRows& rows, const std::vector<std::size_t>& among) const;

    std::vector<Rgb> colours_;
    SrgbToLab to_lab_;
};

// Draws RGB rows in the colours of `palette` (at least one) as FixedPalette does: in all of
// them, or with `most` in at most that many chosen for the rows; with `dither` by error
// diffusion.
void draw_in_palette(RgbRows rows, const std::vector<Rgb>& palette, std::optional<std::size_t> most,
                     bool dither);

}  // namespace tavrelon
