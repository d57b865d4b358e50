#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cielab.h"

namespace tavrelon {

// A box of CIELAB colours: ranges of L*, a* and b*, of chroma, and the sectors of hue (16 of 22.5
// degrees) its colours may take in CIEDE2000, whose a* is scaled by 1 to 1.5. A single colour is
// a box of its own.
struct LabBox {
    std::array<double, 3> low{};   // L*, a*, b*
    std::array<double, 3> high{};  // L*, a*, b*
    double least_chroma = 0;
    double most_chroma = 0;
    std::uint16_t sectors = 0;  // bit k: a hue in [22.5k, 22.5(k + 1)] degrees

    // The box of one colour.
    static LabBox of(const Lab& lab);
    // The box of every colour between `low` and `high` in L*, a* and b*.
    static LabBox between(const Lab& low, const Lab& high);
    // The smallest box holding both.
    LabBox joined(const LabBox& other) const;
};

// Bounds of the CIEDE2000 difference (kL = kC = kH = 1), squared, that take no trigonometry:
// a colour or a box of colours can be ruled out of a search, or found nearest, without
// computing the difference itself. Holds tables of how the formula's terms that depend on the
// mean hue range over sectors of hue; making them takes about a millisecond. The proofs are in
// ciede2000_bounds.cpp.
class Ciede2000Bounds {
  public:
    Ciede2000Bounds();

    // Weights under which a plain squared distance is a lower bound: for any colour 1 of
    // `first` and any colour 2 of `second`, the squared difference is at least
    // lightness (dL*)^2 + chroma ((da*)^2 + (db*)^2) + hue (a1 b2 - a2 b1)^2 / (C1 C2), the last
    // term 0 where a chroma C is.
    struct Weights {
        double lightness;
        double chroma;
        double hue;
    };
    Weights weights(const LabBox& first, const LabBox& second) const;

    // At most the squared difference of any colour of `first` and any colour of `second`: the
    // weighted squared distance between the boxes.
    double lower(const LabBox& first, const LabBox& second) const;
    // At least the squared difference of any colour of `first` and any colour of `second`.
    double upper(const LabBox& first, const LabBox& second) const;

    // Bounds of the squared difference of two colours, given with their chromas; tighter than
    // the boxes'.
    struct Range {
        double lower;
        double upper;
    };
    Range pair(const Lab& first, double first_chroma, const Lab& second,
               double second_chroma) const;

  private:
    static constexpr int sectors = 16;       // of hue, for boxes: 22.5 degrees each
    static constexpr int fine_sectors = 64;  // of hue, for pairs: 5.625 degrees each

    // Where a pair's mean hue may lie, as ranges of the terms that depend on it: the T of SH,
    // and |sin(2 dTheta)| of the rotation term.
    struct HueTerms {
        double t_low = 0;
        double t_high = 0;
        double rotation = 0;
    };

    // The terms for a mean hue between hues of boxes that reach these sectors.
    const HueTerms& terms(std::uint16_t set) const;

    // By the fine sectors of two hues: the terms for a mean hue between them.
    std::vector<HueTerms> arcs_;
    // By the first of some sectors in a row and their number less one: the terms over them.
    std::array<HueTerms, sectors * sectors> runs_{};
    // The terms for any mean hue.
    HueTerms anywhere_;
    // By a set of sectors: the shortest run that holds them all, as its first sector and length
    // less one (16 * first + length - 1), or 255 where it passes 7 sectors: two hues within it
    // may then lie more than 180 degrees apart along it.
    std::vector<std::uint8_t> runs_holding_;
};

}  // namespace tavrelon
