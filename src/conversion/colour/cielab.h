#pragma once

#include "rgb.h"

namespace tavrelon {

// A colour in CIELAB: lightness from 0 (black) to 100 (white), a* from green to red, b* from
// blue to yellow.
struct Lab {
    double lightness = 0;
    double a = 0;
    double b = 0;
};

// An sRGB colour in CIELAB relative to sRGB's own white, D65: each component made linear by the
// sRGB transfer function, the three weighed into CIE XYZ by sRGB's primaries (IEC 61966-2-1),
// and XYZ taken to CIELAB by LittleCMS. White is (100, 0, 0) and every grey has a* = b* = 0.
Lab cielab(Rgb rgb);

}  // namespace tavrelon
