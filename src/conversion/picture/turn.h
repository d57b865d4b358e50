#pragma once

#include <cstddef>

#include "pixel_rows.h"

namespace tavrelon {

// Whether turning a picture by this orientation (1 to 8, as EXIF numbers them) swaps its width
// and height: 5 to 8 turn it a quarter, or mirror it across a diagonal.
bool swaps_sides(int orientation);

// The RGB rows of a `width` by `height` picture stored as `orientation` says, turned to stand
// upright as viewers show it: 2 mirrored left to right, 3 turned half round, 4 mirrored top to
// bottom, 5 mirrored across the diagonal from the top left, 6 turned a quarter clockwise, 7
// mirrored across the other diagonal, 8 turned a quarter anticlockwise. Takes as much memory
// again as the rows hold; orientation 1 gives the rows back as they are.
PixelRows turned(PixelRows rows, std::size_t width, std::size_t height, int orientation);

}  // namespace tavrelon
