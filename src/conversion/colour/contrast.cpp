#include "contrast.h"

#include <cmath>

namespace tavrelon {

namespace {

// WCAG's relative luminance of an sRGB colour, 0 for black to 1 for white: each component made
// linear light by the sRGB transfer function, then weighed by its share of the eye's brightness.
double relative_luminance(Rgb rgb) {
    const auto linear = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(component(rgb, 0)) + 0.7152 * linear(component(rgb, 1)) +
           0.0722 * linear(component(rgb, 2));
}

}  // namespace

std::uint32_t white_text_below(Rgb full) {
    // WCAG's contrast ratio of two colours is (L1 + 0.05) / (L2 + 0.05), L1 the lighter one's
    // luminance. On a fill of luminance L white text (1) has 1.05 / (L + 0.05) and black text
    // (0) has (L + 0.05) / 0.05: white reads better below L = sqrt(1.05 * 0.05) - 0.05, about
    // 0.179. From black to white that is grey 118; pure green passes it at 138 and pure red at
    // 237, and pure blue never does: its luminance is at most 0.0722, so white reads better on
    // every blue.
    for (std::uint32_t level = 0; level < 256; ++level) {
        Rgb fill = 0;
        for (int which = 0; which < 3; ++which) {
            const long value = std::lround(component(full, which) * level / 255.0);
            fill |= static_cast<Rgb>(value) << (16 - 8 * which);
        }
        const double shade = relative_luminance(fill) + 0.05;
        if (shade / 0.05 >= 1.05 / shade) {
            return level;
        }
    }
    return 256;
}

}  // namespace tavrelon
