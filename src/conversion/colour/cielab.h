#pragma once

#include <array>

#include "rgb.h"

namespace tavrelon {

// A colour in CIELAB: lightness from 0 (black) to 100 (white), a* from green to red, b* from
// blue to yellow.
struct Lab {
    double lightness = 0;
    double a = 0;
    double b = 0;
};

// sRGB colours in CIELAB relative to sRGB's own white, D65: each component made linear by the
// sRGB transfer function, the three weighed into CIE XYZ by sRGB's primaries (IEC 61966-2-1),
// and XYZ taken to CIELAB by the CIE's formula. White is (100, 0, 0) and every grey has
// a* = b* = 0. It keeps the 256 linear levels, so that a photo's million colours each cost three
// cube roots.
class SrgbToLab {
  public:
    SrgbToLab();

    Lab operator()(Rgb rgb) const;

    // The least and the greatest L*, a* and b* of the colours whose components each lie between
    // those of `least` and `most`.
    struct Range {
        Lab low;
        Lab high;
    };
    Range range(Rgb least, Rgb most) const;

  private:
    std::array<double, 256> linear_{};
};

}  // namespace tavrelon
