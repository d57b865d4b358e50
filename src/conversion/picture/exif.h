#pragma once

#include <cstdint>
#include <span>

namespace tavrelon {

// The orientation an Exif block gives its picture (1 to 8, as EXIF numbers them), or 1 where
// it gives none that can be read. `exif` is the block's TIFF structure, with or without the
// "Exif\0\0" that JPEG's APP1 segment puts before it; it is read within its bounds, whatever it
// claims.
int exif_orientation(std::span<const std::uint8_t> exif);

}  // namespace tavrelon
