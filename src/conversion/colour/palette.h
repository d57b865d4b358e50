#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nearest_colour.h"
#include "rgb.h"
#include "rgb_rows.h"

namespace tavrelon {

// A few colours chosen for one picture, and the drawing of its pixels in them. The choice
// counts the picture's colours, exactly or, when there are many of them for each colour asked
// for, by cubes of four values a side; splits them into boxes, each time cutting the box whose
// cut removes the most squared error at the best place along one of its sides (Wu's greedy
// variance split); and then moves the boxes' means to the means of the pixels nearest each
// (rounds of Lloyd's k-means over the counted colours). It is all integer sums and fixed
// sequences of arithmetic on one thread: the same picture gives the same colours every time.
class Palette {
  public:
    // Chooses at most `colours` (1 or more) colours for RGB rows: the picture's own colours if it
    // has no more than that, otherwise `colours` colours that keep the squared error of each pixel
    // against its nearest colour small (fewer only where two of them round to the same whole
    // components). Besides the rows it needs a table of 5 MB and some 50 bytes for each cube or,
    // when the colours are counted one by one, for each of the picture's colours (a halved photo
    // has a few hundred thousand).
    static Palette choose(const RgbRows& rows, std::size_t colours);

    // Given colours, at least one; duplicates are dropped.
    explicit Palette(std::vector<Rgb> colours);

    // The chosen colours, ascending.
    const std::vector<Rgb>& colours() const { return colours_; }

    // Whether these are all of the picture's own colours: the picture had no more than were
    // asked for, and drawing it in them changes nothing.
    bool is_exact() const { return exact_; }

    // The colour nearest `rgb` by squared RGB distance, the lower one on a tie.
    Rgb nearest(Rgb rgb) const;

    // Rewrites every pixel of RGB rows as one of the colours: the one nearest the pixel or,
    // with `dither`, the one nearest the pixel plus the error that Floyd-Steinberg diffusion
    // carries over from the pixels drawn before it, row after row in alternating directions.
    // Besides the rows it needs two rows of error and a table of up to 512 KB.
    void apply(RgbRows rows, bool dither) const;

  private:
    std::vector<Rgb> colours_;
    NearestColour search_;
    bool exact_ = false;
};

// Draws RGB rows in at most `colours` (1 or more) colours chosen for them, as
// Palette::choose() and apply() do; a picture with no more colours is left as it is.
void reduce_colours(RgbRows rows, std::size_t colours, bool dither);

}  // namespace tavrelon
