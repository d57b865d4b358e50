#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rgb.h"
#include "rgb_rows.h"

namespace tavrelon {

// Rewrites every pixel of RGB rows as nearest(Rgb) of the pixel plus the error that
// Floyd-Steinberg diffusion carries over from the pixels drawn before it (each component kept
// within 0 to 255 and rounded to whole levels): each pixel's error goes 7/16 to the next pixel
// along the row, 3/16, 5/16 and 1/16 to the three below it, from behind to ahead. The rows
// alternate direction, which keeps the error from piling up along one side into streaks.
template <typename Nearest>
void diffuse_errors(RgbRows& rows, Nearest&& nearest) {
    const std::size_t width = rows.width();
    using Error = std::array<float, 3>;
    // Each error row has a pixel of margin on either side, so that the edges need no cases of
    // their own.
    std::vector<Error> current(width + 2, Error{}), below(width + 2, Error{});
    for (std::size_t y = 0; y < rows.height(); ++y) {
        std::uint8_t* row = rows.row(y);
        const bool forward = y % 2 == 0;
        for (std::size_t step = 0; step < width; ++step) {
            const std::size_t x = forward ? step : width - 1 - step;
            const std::size_t at = x + 1, ahead = forward ? at + 1 : at - 1,
                              behind = forward ? at - 1 : at + 1;
            std::uint8_t* pixel = row + 3 * x;
            Error wanted{};
            Rgb target = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                wanted[c] = std::clamp(pixel[c] + current[at][c], 0.0f, 255.0f);
                target = target << 8 | static_cast<Rgb>(std::lround(wanted[c]));
            }
            const Rgb drawn = nearest(target);
            for (std::size_t c = 0; c < 3; ++c) {
                pixel[c] = static_cast<std::uint8_t>(component(drawn, static_cast<int>(c)));
                const float error = wanted[c] - static_cast<float>(pixel[c]);
                current[ahead][c] += error * (7.0f / 16);
                below[behind][c] += error * (3.0f / 16);
                below[at][c] += error * (5.0f / 16);
                below[ahead][c] += error * (1.0f / 16);
            }
        }
        std::swap(current, below);
        std::fill(below.begin(), below.end(), Error{});
    }
}

}  // namespace tavrelon
