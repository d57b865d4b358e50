#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel_rows.h"

namespace tavrelon {

// Shrinks an image by area averaging while its rows arrive from the top, so that the full-size
// image never has to be held: each output pixel is the mean of the input area it covers,
// partially covered input pixels counting by the covered fraction.
class AreaResampler {
  public:
    // Each output row is added to `out` (whose rows are out_width * components bytes) as soon as
    // the input rows it covers have arrived. The output size must not exceed the input size on
    // either side, and no side may be zero.
    AreaResampler(std::size_t in_width, std::size_t in_height, std::size_t out_width,
                  std::size_t out_height, int components, PixelRows& out);

    // Takes the next input row (in_width * components bytes).
    void push_row(const std::uint8_t* row);

  private:
    void push_row_halving(const std::uint8_t* row);
    void emit_row(std::vector<float>& sums);

    std::size_t in_width_, in_height_, out_width_, out_height_;
    std::size_t channels_;
    PixelRows& out_;
    std::size_t rows_in_ = 0;
    std::size_t rows_out_ = 0;
    bool halving_;

    // Per input column: the output column it starts in and its weight there and in the next.
    std::vector<std::size_t> column_target_;
    std::vector<float> column_weight_;
    std::vector<float> column_spill_;

    std::vector<float> row_sums_;           // the current input row, reduced horizontally
    std::vector<float> current_sums_;       // the output row being accumulated
    std::vector<float> next_sums_;          // its successor, which the current input row may reach
    std::vector<std::uint16_t> pair_sums_;  // halving: sums of a pair of input rows
};

}  // namespace tavrelon
