#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tavrelon {

// A picture's pixels as colour code reads and rewrites them: rows of width() pixels, three bytes
// each, red first, each row found by its own pointer. The view owns the list of rows, not the
// pixels, which belong to whoever made it (picture/pixel_rows.h makes one of its rows).
class RgbRows {
  public:
    // `rows` each hold `width` pixels. Throws std::invalid_argument for no rows or no width.
    RgbRows(std::size_t width, std::vector<std::uint8_t*> rows)
        : width_(width), rows_(std::move(rows)) {
        if (width_ == 0 || rows_.empty()) {
            throw std::invalid_argument("RGB rows need at least one pixel");
        }
    }

    std::size_t width() const { return width_; }
    std::size_t height() const { return rows_.size(); }
    std::size_t pixels() const { return width_ * rows_.size(); }

    // Row `y` (0 is the top), for y below height().
    const std::uint8_t* row(std::size_t y) const { return rows_[y]; }
    std::uint8_t* row(std::size_t y) { return rows_[y]; }

  private:
    std::size_t width_;
    std::vector<std::uint8_t*> rows_;
};

}  // namespace tavrelon
