#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tiff_file.h"

namespace tavrelon {

// The size of a TIFF's pixel data as the row readers deliver it: every sample unpacked, its
// value as stored (0 to 2^bits - 1) in a byte of its own for up to 8 bits, in two bytes of
// native order for 16.
struct TiffShape {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t samples = 0;  // per pixel
    std::size_t bits = 8;     // per sample: 1, 2, 4, 8 or 16

    std::size_t sample_bytes() const { return bits > 8 ? 2 : 1; }
    std::size_t row_bytes() const { return width * samples * sample_bytes(); }
};

// The rows of a TIFF's samples from the top, interleaved, unpacked as TiffShape says.
class TiffRows {
  public:
    virtual ~TiffRows() = default;

    // Decodes the next row's samples into `samples` (shape.row_bytes() bytes). Throws Error on
    // damaged data.
    virtual void read(std::uint8_t* samples) = 0;
};

// The reader for the file's layout (strips or tiles, samples interleaved or in separate planes),
// chosen once. Throws Error if the data of the first row is not in the file; memory in
// proportion to the picture's size is taken only as its rows are read.
std::unique_ptr<TiffRows> tiff_rows(TiffFile& file, const TiffShape& shape);

}  // namespace tavrelon
