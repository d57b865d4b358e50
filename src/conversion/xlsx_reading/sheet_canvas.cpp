#include "sheet_canvas.h"

#include <algorithm>
#include <cstring>

namespace tavrelon::xlsx_reading {

namespace {

constexpr std::size_t block_size = 1 << 20;

void put(std::uint8_t* pixel, FillColour fill) {
    const Rgb rgb = fill == no_fill ? 0xFFFFFF : fill;
    pixel[0] = static_cast<std::uint8_t>(rgb >> 16);
    pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
    pixel[2] = static_cast<std::uint8_t>(rgb);
}

}  // namespace

SheetCanvas::SheetCanvas(std::vector<FillColour> column_fills, FillColour sheet_fill)
    : column_fills_(std::move(column_fills)), sheet_fill_(sheet_fill) {}

FillColour SheetCanvas::default_fill(std::uint32_t column) const {
    if (!rows_.empty() && rows_.back().fill != no_row_style) {
        return rows_.back().fill;
    }
    return column < column_fills_.size() ? column_fills_[column] : sheet_fill_;
}

void SheetCanvas::start_row(std::uint32_t row, FillColour row_fill) {
    store_pending_row();
    rows_.push_back({row, 0, row_fill});
}

void SheetCanvas::add_cell(std::uint32_t column, FillColour fill) {
    Row& row = rows_.back();
    pending_.resize((std::size_t{column} + 1) * 3);
    for (std::uint32_t between = row.cells; between < column; ++between) {
        put(pending_.data() + std::size_t{between} * 3, default_fill(between));
    }
    put(pending_.data() + std::size_t{column} * 3, fill);
    row.cells = column + 1;
    width_ = std::max<std::size_t>(width_, row.cells);
    height_ = std::max<std::size_t>(height_, std::size_t{row.row} + 1);
}

void SheetCanvas::finish() {
    store_pending_row();
}

void SheetCanvas::store_pending_row() {
    append(pending_.data(), pending_.size());
    pending_.clear();
}

void SheetCanvas::append(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        if (blocks_.empty() || used_in_last_block_ == block_size) {
            blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(block_size));
            used_in_last_block_ = 0;
        }
        const std::size_t part = std::min(count, block_size - used_in_last_block_);
        std::memcpy(blocks_.back().get() + used_in_last_block_, bytes, part);
        used_in_last_block_ += part;
        bytes += part;
        count -= part;
    }
}

void SheetCanvas::emit(const std::function<void(const std::uint8_t* rgb_row)>& take) const {
    const std::size_t stride = width_ * 3;
    // A row the sheet leaves out shows its columns' styles.
    std::vector<std::uint8_t> unstored(stride);
    for (std::size_t x = 0; x < width_; ++x) {
        put(unstored.data() + x * 3, x < column_fills_.size() ? column_fills_[x] : sheet_fill_);
    }
    std::vector<std::uint8_t> row_pixels(stride);
    std::size_t block = 0;
    std::size_t offset = 0;  // in the block
    auto stored = rows_.begin();
    for (std::size_t y = 0; y < height_; ++y) {
        if (stored == rows_.end() || stored->row != y) {
            take(unstored.data());
            continue;
        }
        std::size_t left = std::size_t{stored->cells} * 3;
        std::uint8_t* out = row_pixels.data();
        while (left > 0) {
            const std::size_t part = std::min(left, block_size - offset);
            std::memcpy(out, blocks_[block].get() + offset, part);
            out += part;
            left -= part;
            offset += part;
            if (offset == block_size) {
                ++block;
                offset = 0;
            }
        }
        for (std::size_t x = stored->cells; x < width_; ++x) {
            if (stored->fill != no_row_style) {
                put(row_pixels.data() + x * 3, stored->fill);
            } else {
                std::memcpy(row_pixels.data() + x * 3, unstored.data() + x * 3, 3);
            }
        }
        take(row_pixels.data());
        ++stored;
    }
}

}  // namespace tavrelon::xlsx_reading
