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
    store_pending_run();
    rows_.push_back({row, 0, row_fill});
}

void SheetCanvas::add_cell(std::uint32_t column, FillColour fill) {
    const std::size_t pending_cells = pending_.size() / 3;
    if (pending_cells > 0 && column != pending_column_ + pending_cells) {
        store_pending_run();
    }
    if (pending_.empty()) {
        pending_column_ = column;
    }
    pending_.resize(pending_.size() + 3);
    put(pending_.data() + pending_.size() - 3, fill);
    width_ = std::max<std::size_t>(width_, std::size_t{column} + 1);
    height_ = std::max<std::size_t>(height_, std::size_t{rows_.back().row} + 1);
}

void SheetCanvas::finish() {
    store_pending_run();
}

void SheetCanvas::store_pending_run() {
    if (pending_.empty()) {
        return;
    }
    runs_.push_back({pending_column_, static_cast<std::uint32_t>(pending_.size() / 3)});
    ++rows_.back().runs;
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
    // Where a row holds no cell, its columns' styles show.
    std::vector<std::uint8_t> unstored(stride);
    for (std::size_t x = 0; x < width_; ++x) {
        put(unstored.data() + x * 3, x < column_fills_.size() ? column_fills_[x] : sheet_fill_);
    }
    std::vector<std::uint8_t> row_pixels(stride);
    std::size_t block = 0;
    std::size_t offset = 0;  // in the block
    auto run = runs_.begin();
    auto stored = rows_.begin();
    for (std::size_t y = 0; y < height_; ++y) {
        if (stored == rows_.end() || stored->row != y) {
            take(unstored.data());
            continue;
        }
        if (stored->fill == no_row_style) {
            std::memcpy(row_pixels.data(), unstored.data(), stride);
        } else {
            for (std::size_t x = 0; x < width_; ++x) {
                put(row_pixels.data() + x * 3, stored->fill);
            }
        }
        for (std::uint32_t i = 0; i < stored->runs; ++i, ++run) {
            std::uint8_t* out = row_pixels.data() + std::size_t{run->column} * 3;
            std::size_t left = std::size_t{run->cells} * 3;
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
        }
        take(row_pixels.data());
        ++stored;
    }
}

}  // namespace tavrelon::xlsx_reading
