#pragma once

#include <cstdint>

#include "rgb.h"

namespace tavrelon {

// The first level, from 0 to 255, of a colour scale from black to `full` (each component at
// level / 255 of full's, rounded to nearest, as the scale fills a cell) at which black text reads
// at least as well as white text by WCAG's contrast ratio; 256 where white reads better at every
// level.
std::uint32_t white_text_below(Rgb full);

}  // namespace tavrelon
