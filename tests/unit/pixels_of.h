#pragma once

#include <cstdint>
#include <vector>

#include "picture/picture.h"

namespace tavrelon::testing {

// All of a picture's pixels, row after row, decoding them first if need be.
inline std::vector<std::uint8_t> pixels_of(Picture& picture) {
    const PixelRows& rows = picture.rows();
    std::vector<std::uint8_t> pixels;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        pixels.insert(pixels.end(), rows.row(y), rows.row(y) + rows.row_bytes());
    }
    return pixels;
}

}  // namespace tavrelon::testing
