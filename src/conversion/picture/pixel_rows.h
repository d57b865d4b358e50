#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour/rgb_rows.h"

namespace tavrelon {

// A picture's pixel rows, all of one length, kept in blocks that are allocated as rows are
// added: memory follows the rows a decoder has actually delivered, never the size a file's
// header claims, and growing never copies what is already there.
class PixelRows {
  public:
    // Rows of `row_bytes` bytes each (at least 1).
    explicit PixelRows(std::size_t row_bytes = 1);

    // Room for the next row, uninitialised; the caller fills all of it.
    std::uint8_t* add_row();

    // Row `y` (0 is the top), for y below size().
    const std::uint8_t* row(std::size_t y) const {
        return blocks_[y / rows_per_block_].get() + (y % rows_per_block_) * row_bytes_;
    }

    // Row `y` to rewrite in place, for y below size().
    std::uint8_t* row(std::size_t y) {
        return blocks_[y / rows_per_block_].get() + (y % rows_per_block_) * row_bytes_;
    }

    std::size_t size() const { return rows_; }
    std::size_t row_bytes() const { return row_bytes_; }

    // The rows as colour code sees them, to read and rewrite in place. Throws
    // std::invalid_argument unless they are RGB rows (a multiple of 3 bytes) and there is a row.
    RgbRows rgb_rows();

  private:
    std::size_t row_bytes_;
    std::size_t rows_per_block_;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t rows_ = 0;
};

}  // namespace tavrelon
