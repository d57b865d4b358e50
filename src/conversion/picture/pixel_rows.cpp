#include "pixel_rows.h"

#include <algorithm>
#include <stdexcept>

namespace tavrelon {

namespace {

// Large enough that a block costs one allocation per some hundred rows of a photo, small
// enough that the last, partly used block wastes little.
constexpr std::size_t block_bytes = std::size_t{4} << 20;

}  // namespace

PixelRows::PixelRows(std::size_t row_bytes)
    : row_bytes_(std::max<std::size_t>(row_bytes, 1)),
      rows_per_block_(std::max<std::size_t>(block_bytes / row_bytes_, 1)) {}

std::uint8_t* PixelRows::add_row() {
    const std::size_t in_block = rows_ % rows_per_block_;
    if (in_block == 0) {
        // Not zeroed: every row is written whole before it is read.
        blocks_.push_back(
            std::make_unique_for_overwrite<std::uint8_t[]>(rows_per_block_ * row_bytes_));
    }
    ++rows_;
    return blocks_.back().get() + in_block * row_bytes_;
}

RgbRows PixelRows::rgb_rows() {
    if (row_bytes_ % 3 != 0) {
        throw std::invalid_argument("colour rows must be RGB, 3 bytes a pixel");
    }
    std::vector<std::uint8_t*> rows(rows_);
    for (std::size_t y = 0; y < rows_; ++y) {
        rows[y] = row(y);
    }
    return RgbRows(row_bytes_ / 3, std::move(rows));
}

}  // namespace tavrelon
