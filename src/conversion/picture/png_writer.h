#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace tavrelon::xlsx_reading {

// Writes an 8-bit RGB PNG without interlacing to an open file, row by row from the top, through
// libpng with a fast compression level. Failures throw Error naming the file by `describe`.
class PngWriter {
  public:
    // Writes the header of a picture of this size (both at least 1).
    PngWriter(std::FILE* file, std::size_t width, std::size_t height, std::string describe);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Writes the next row: width RGB pixels.
    void write_row(const std::uint8_t* rgb);

    // Writes the end of the picture, after the last row. The file is left open and unflushed.
    void finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavrelon::xlsx_reading
