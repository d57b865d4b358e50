#pragma once

#include <cstdint>

namespace tavrelon {

// A colour as one packed number, 0xRRGGBB, each component 0 to 255: how a colour travels
// through both directions, from a pixel to a cell format and from a fill back to a pixel, until
// XML or a pixel needs its components.
using Rgb = std::uint32_t;

// The colour of a pixel's three bytes, red first.
constexpr Rgb rgb_of(const std::uint8_t* pixel) {
    return Rgb{pixel[0]} << 16 | Rgb{pixel[1]} << 8 | pixel[2];
}

// One component: 0 red, 1 green, 2 blue.
constexpr int component(Rgb rgb, int which) {
    return static_cast<int>(rgb >> (16 - 8 * which) & 0xFF);
}

}  // namespace tavrelon
