#pragma once

#include <cstddef>
#include <cstring>

#include "picture/pixel_rows.h"
#include "support/fixtures.h"

namespace tavrelon::testing {

// The photo-like picture of the benchmarks as RGB rows: smooth shading, edges and texture.
inline PixelRows photo(std::size_t width, std::size_t height) {
    PixelRows rows(width * 3);
    for (std::size_t y = 0; y < height; ++y) {
        photo_row(width, height, y, rows.add_row());
    }
    return rows;
}

// A copy of RGB rows, to draw one picture twice.
inline PixelRows copy_of(const PixelRows& rows) {
    PixelRows copy(rows.row_bytes());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::memcpy(copy.add_row(), rows.row(y), rows.row_bytes());
    }
    return copy;
}

}  // namespace tavrelon::testing
