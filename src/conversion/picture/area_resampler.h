#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel_rows.h"

namespace tavrelon {

// Shrinks an image by area averaging while its rows arrive from the top, so that the full-size
// image never has to be held: each output pixel is the mean of the input area it covers,
// partially covered input pixels counting by the covered fraction, rounded to the nearest value
// (halves up). The sums are exact, so a picture of one colour keeps it at any size. Nothing is
// allocated by the sizes until the first row arrives.
class AreaResampler {
  public:
    // Each output row is added to `out` (whose rows are out_width * components bytes) as soon as
    // the input rows it covers have arrived. The output size must not exceed the input size on
    // either side, and no side may be zero; an output of the input's size is a copy.
    AreaResampler(std::size_t in_width, std::size_t in_height, std::size_t out_width,
                  std::size_t out_height, int components, PixelRows& out);

    // Takes the next input row (in_width * components bytes).
    void push_row(const std::uint8_t* row);

  private:
    void push_row_halving(const std::uint8_t* row);
    void push_row_general(const std::uint8_t* row);
    template <std::size_t Channels>
    void reduce_row(const std::uint8_t* row, std::size_t channels);
    void emit_row(std::uint64_t spill);

    std::size_t in_width_, in_height_, out_width_, out_height_;
    std::size_t channels_;
    PixelRows& out_;
    std::size_t rows_in_ = 0;
    std::size_t rows_out_ = 0;
    enum class Path { copy, halving, general } path_;

    // Halving: the upper row of the pair whose lower row comes next.
    std::vector<std::uint8_t> upper_row_;

    // The general path measures lengths in units of 1 / (in * out) of the picture's side, so
    // that every overlap is a whole number: input pixel i spans [i * out, (i + 1) * out) and
    // output pixel o spans [o * in, (o + 1) * in). Each value below is a sum of samples times
    // such overlaps, exact in 64 bits (at most 255 * in_width * in_height).
    std::vector<std::uint64_t> row_sums_;     // the current input row, reduced horizontally
    std::vector<std::uint64_t> output_sums_;  // the output row being accumulated
    double inverse_divisor_ = 0;              // 1 / (2 * in_width * in_height), for rounding
};

}  // namespace tavrelon
