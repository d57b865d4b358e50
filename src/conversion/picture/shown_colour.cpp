#include "shown_colour.h"

#include <algorithm>
#include <cstring>

namespace tavrelon {

namespace {

// `value` shown over `behind` at opacity `alpha` (0 to 255), rounded to the nearest whole
// value: 255 is odd, so no exact half ever arises.
std::uint8_t over(unsigned value, unsigned behind, unsigned alpha) {
    return static_cast<std::uint8_t>((value * alpha + behind * (255 - alpha) + 127) / 255);
}

// a * b / 255 rounded, as the standard Python imaging reader's CMYK conversion multiplies.
unsigned times(unsigned a, unsigned b) {
    const unsigned product = a * b + 128;
    return ((product >> 8) + product) >> 8;
}

}  // namespace

bool ShownColour::can_show(ColourModel model, int components) {
    switch (model) {
        case ColourModel::grey:
            return components == 1;
        case ColourModel::grey_alpha:
            return components == 2;
        case ColourModel::rgb:
            return components == 3;
        case ColourModel::rgba:
        case ColourModel::cmyk:
            return components == 4;
        default:
            return false;
    }
}

ShownColour::ShownColour(ColourModel model, int components, Rgb background) : model_(model) {
    (void)components;
    for (int c = 0; c < 3; ++c) {
        background_[c] = static_cast<std::uint8_t>(component(background, c));
    }
}

void ShownColour::to_rgb(const std::uint8_t* samples, std::size_t width, std::uint8_t* rgb) const {
    switch (model_) {
        case ColourModel::grey:
            for (std::size_t x = 0; x < width; ++x, rgb += 3) {
                rgb[0] = rgb[1] = rgb[2] = samples[x];
            }
            return;
        case ColourModel::grey_alpha:
            for (std::size_t x = 0; x < width; ++x, rgb += 3, samples += 2) {
                for (int c = 0; c < 3; ++c) {
                    rgb[c] = over(samples[0], background_[c], samples[1]);
                }
            }
            return;
        case ColourModel::rgba:
            for (std::size_t x = 0; x < width; ++x, rgb += 3, samples += 4) {
                for (int c = 0; c < 3; ++c) {
                    rgb[c] = over(samples[c], background_[c], samples[3]);
                }
            }
            return;
        case ColourModel::cmyk:
            // What is left of white after the black ink, less each colour's ink on that.
            for (std::size_t x = 0; x < width; ++x, rgb += 3, samples += 4) {
                const unsigned left = 255u - samples[3];
                for (int c = 0; c < 3; ++c) {
                    rgb[c] = static_cast<std::uint8_t>(left - times(samples[c], left));
                }
            }
            return;
        default:
            std::memmove(rgb, samples, width * 3);
            return;
    }
}

}  // namespace tavrelon
