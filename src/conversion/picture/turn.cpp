/*
 * Builds the upright picture by walking its pixels in order and fetching each from the stored
 * place that the orientation maps it to.
 */
#include "turn.h"

#include <cstring>

namespace tavrelon {

bool swaps_sides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

PixelRows turned(PixelRows rows, std::size_t width, std::size_t height, int orientation) {
    // A value outside 1 to 8 counts as upright too, so the switch below needs no default.
    if (orientation < 2 || orientation > 8) {
        return rows;
    }
    const bool swap = swaps_sides(orientation);
    // `width` and `height` stay the stored sides; for 5 to 8, x stays below `height` and y below
    // `width`, so the subtractions cannot wrap.
    const std::size_t out_width = swap ? height : width;
    const std::size_t out_height = swap ? width : height;
    PixelRows out(out_width * 3);
    for (std::size_t y = 0; y < out_height; ++y) {
        std::uint8_t* row = out.add_row();
        for (std::size_t x = 0; x < out_width; ++x) {
            // Where the upright pixel (x, y) lies in the stored picture.
            std::size_t from_x = x, from_y = y;
            switch (orientation) {
                case 2:
                    from_x = width - 1 - x;
                    break;
                case 3:
                    from_x = width - 1 - x;
                    from_y = height - 1 - y;
                    break;
                case 4:
                    from_y = height - 1 - y;
                    break;
                case 5:
                    from_x = y;
                    from_y = x;
                    break;
                // Stored 3 by 2, the result is 2 by 3: its (0, 0) comes from (0, 1), its (1, 2)
                // from (2, 0).
                case 6:
                    from_x = y;
                    from_y = height - 1 - x;
                    break;
                case 7:
                    from_x = width - 1 - y;
                    from_y = height - 1 - x;
                    break;
                case 8:
                    from_x = width - 1 - y;
                    from_y = x;
                    break;
            }
            std::memcpy(row + 3 * x, rows.row(from_y) + 3 * from_x, 3);
        }
    }
    return out;
}

}  // namespace tavrelon
