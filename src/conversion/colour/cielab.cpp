#include "cielab.h"

#include <lcms2.h>

#include <cmath>

namespace tavrelon {

namespace {

// A component's share of full linear light, by the sRGB transfer function.
double linear(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

Lab cielab(Rgb rgb) {
    const double red = linear(component(rgb, 0));
    const double green = linear(component(rgb, 1));
    const double blue = linear(component(rgb, 2));
    // The standard's matrix, whose rows add up to its white: D65 with Y = 1.
    const cmsCIEXYZ xyz{0.4124 * red + 0.3576 * green + 0.1805 * blue,
                        0.2126 * red + 0.7152 * green + 0.0722 * blue,
                        0.0193 * red + 0.1192 * green + 0.9505 * blue};
    const cmsCIEXYZ white{0.9505, 1.0, 1.0890};
    cmsCIELab lab{};
    cmsXYZ2Lab(&white, &lab, &xyz);
    return {lab.L, lab.a, lab.b};
}

}  // namespace tavrelon
