#include "sheet_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavrelon::xlsx_reading {

namespace {

constexpr std::size_t block_size = 1 << 20;
constexpr std::size_t number_block_size = 1 << 18;  // numbers, a megabyte

constexpr double no_number = std::numeric_limits<double>::quiet_NaN();

// A gap between a row's cells of up to this many cells is stored in their formats, three bytes
// each, which is no more than the eight a new run takes.
constexpr std::size_t max_stored_gap = 2;

void put_format(std::uint8_t* at, FormatNumber format) {
    at[0] = static_cast<std::uint8_t>(format);
    at[1] = static_cast<std::uint8_t>(format >> 8);
    at[2] = static_cast<std::uint8_t>(format >> 16);
}

FormatNumber format_at(const std::uint8_t* at) {
    return FormatNumber{at[0]} | FormatNumber{at[1]} << 8 | FormatNumber{at[2]} << 16;
}

void count(DanglingCells& cells, Dangling dangling) {
    for (int kind = 0; kind < dangling_kinds; ++kind) {
        if ((dangling >> kind & 1) != 0) {
            ++cells[static_cast<std::size_t>(kind)];
        }
    }
}

// Turns a row of formats into pixels in place (both take three bytes), and counts the cells
// drawn past a reference that points nowhere.
DanglingCells paint(std::uint8_t* row, std::size_t width, const FormatFills& fills) {
    static constexpr FormatFill unlisted{no_fill, dangling_format};
    const std::vector<FormatFill>& formats = fills.formats;
    DanglingCells dangling{};
    for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t* pixel = row + x * 3;
        const FormatNumber format = format_at(pixel);
        const FormatFill& fill = format < formats.size() ? formats[format] : unlisted;
        if (fill.dangling != 0) [[unlikely]] {
            count(dangling, fill.dangling);
        }
        const Rgb rgb = fill.colour == no_fill ? 0xFFFFFF : fill.colour;
        pixel[0] = static_cast<std::uint8_t>(rgb >> 16);
        pixel[1] = static_cast<std::uint8_t>(rgb >> 8);
        pixel[2] = static_cast<std::uint8_t>(rgb);
    }
    return dangling;
}

void add(DanglingCells& to, const DanglingCells& cells) {
    for (std::size_t kind = 0; kind < to.size(); ++kind) {
        to[kind] += cells[kind];
    }
}

}  // namespace

SheetCanvas::SheetCanvas(std::vector<FormatNumber> column_formats)
    : column_formats_(std::move(column_formats)) {}

FormatNumber SheetCanvas::default_format(std::uint32_t column) const {
    if (!rows_.empty() && rows_.back().format != no_row_format) {
        return rows_.back().format;
    }
    return column < column_formats_.size() ? std::min(column_formats_[column], unknown_format) : 0;
}

void SheetCanvas::start_row(std::uint32_t row, FormatNumber row_format) {
    store_pending_run();
    rows_.push_back(
        {row, 0, row_format == no_row_format ? row_format : std::min(row_format, unknown_format)});
}

void SheetCanvas::add_cell(std::uint32_t column, FormatNumber format) {
    const std::size_t pending_end = pending_column_ + pending_.size() / 3;
    if (!pending_.empty() && column != pending_end) {
        if (column - pending_end <= max_stored_gap) {
            // A short gap is stored in its cells' formats: a new run would take more.
            for (std::size_t between = pending_end; between < column; ++between) {
                pending_.resize(pending_.size() + 3);
                put_format(pending_.data() + pending_.size() - 3,
                           default_format(static_cast<std::uint32_t>(between)));
                if (numbers_) {
                    pending_numbers_.push_back(no_number);
                }
            }
        } else {
            store_pending_run();
        }
    }
    if (pending_.empty()) {
        pending_column_ = column;
    }
    pending_.resize(pending_.size() + 3);
    put_format(pending_.data() + pending_.size() - 3, std::min(format, unknown_format));
    if (numbers_) {
        pending_numbers_.push_back(no_number);
    }
    width_ = std::max<std::size_t>(width_, std::size_t{column} + 1);
    height_ = std::max<std::size_t>(height_, std::size_t{rows_.back().row} + 1);
}

void SheetCanvas::set_number(double number) {
    if (pending_.empty()) {
        return;
    }
    if (!numbers_) {
        // The cells before the first number hold none.
        numbers_ = true;
        append_no_numbers(stored_cells_);
        pending_numbers_.assign(pending_.size() / 3, no_number);
    }
    pending_numbers_.back() = number;
}

void SheetCanvas::finish() {
    store_pending_run();
}

void SheetCanvas::extend(std::size_t width, std::size_t height) {
    width_ = std::max(width_, width);
    height_ = std::max(height_, height);
}

void SheetCanvas::store_pending_run() {
    if (pending_.empty()) {
        return;
    }
    runs_.push_back({pending_column_, static_cast<std::uint32_t>(pending_.size() / 3)});
    ++rows_.back().runs;
    append(pending_.data(), pending_.size());
    stored_cells_ += pending_.size() / 3;
    pending_.clear();
    if (numbers_) {
        append_numbers(pending_numbers_.data(), pending_numbers_.size());
        pending_numbers_.clear();
    }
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

void SheetCanvas::append_numbers(const double* numbers, std::size_t count) {
    while (count > 0) {
        if (number_blocks_.empty() || used_in_last_number_block_ == number_block_size) {
            number_blocks_.push_back(std::make_unique_for_overwrite<double[]>(number_block_size));
            used_in_last_number_block_ = 0;
        }
        const std::size_t part = std::min(count, number_block_size - used_in_last_number_block_);
        std::copy_n(numbers, part, number_blocks_.back().get() + used_in_last_number_block_);
        used_in_last_number_block_ += part;
        numbers += part;
        count -= part;
    }
}

void SheetCanvas::append_no_numbers(std::size_t count) {
    const std::vector<double> none(std::min(count, number_block_size), no_number);
    while (count > 0) {
        const std::size_t part = std::min(count, none.size());
        append_numbers(none.data(), part);
        count -= part;
    }
}

void SheetCanvas::read_runs(const Row& row, Reader& reader, std::uint8_t* formats,
                            double* numbers) const {
    for (std::uint32_t i = 0; i < row.runs; ++i, ++reader.run) {
        std::uint8_t* out = formats + std::size_t{reader.run->column} * 3;
        std::size_t left = std::size_t{reader.run->cells} * 3;
        while (left > 0) {
            const std::size_t part = std::min(left, block_size - reader.offset);
            std::memcpy(out, blocks_[reader.block].get() + reader.offset, part);
            out += part;
            left -= part;
            reader.offset += part;
            if (reader.offset == block_size) {
                ++reader.block;
                reader.offset = 0;
            }
        }
        if (!numbers_) {
            continue;
        }
        double* number = numbers + reader.run->column;
        left = reader.run->cells;
        while (left > 0) {
            const std::size_t part = std::min(left, number_block_size - reader.number_offset);
            std::copy_n(number_blocks_[reader.number_block].get() + reader.number_offset, part,
                        number);
            number += part;
            left -= part;
            reader.number_offset += part;
            if (reader.number_offset == number_block_size) {
                ++reader.number_block;
                reader.number_offset = 0;
            }
        }
    }
}

void SheetCanvas::each_number_row(const NumberRow& take) const {
    if (!numbers_) {
        return;
    }
    std::vector<std::uint8_t> formats(width_ * 3);
    std::vector<double> numbers(width_);
    Reader reader{runs_.begin()};
    for (const Row& row : rows_) {
        if (row.runs == 0) {
            continue;
        }
        std::fill(numbers.begin(), numbers.end(), no_number);
        read_runs(row, reader, formats.data(), numbers.data());
        take(row.row, numbers.data());
    }
}

DanglingCells SheetCanvas::emit(const FormatFills& fills,
                                const std::function<void(const std::uint8_t* rgb_row)>& take,
                                const Recolour& recolour) const {
    const std::size_t stride = width_ * 3;
    // Where a row holds no cell, its columns' formats show.
    std::vector<std::uint8_t> unstored(stride);
    for (std::size_t x = 0; x < width_; ++x) {
        put_format(unstored.data() + x * 3,
                   x < column_formats_.size() ? std::min(column_formats_[x], unknown_format) : 0);
    }
    std::vector<std::uint8_t> unstored_pixels = unstored;
    const DanglingCells unstored_dangling = paint(unstored_pixels.data(), width_, fills);
    DanglingCells dangling{};

    std::vector<std::uint8_t> row_pixels(stride);
    std::vector<double> numbers(numbers_ ? width_ : 0);
    Reader reader{runs_.begin()};
    auto stored = rows_.begin();
    for (std::size_t y = 0; y < height_; ++y) {
        if (stored == rows_.end() || stored->row != y) {
            take(unstored_pixels.data());
            add(dangling, unstored_dangling);
            continue;
        }
        if (stored->format == no_row_format) {
            std::memcpy(row_pixels.data(), unstored.data(), stride);
        } else {
            for (std::size_t x = 0; x < width_; ++x) {
                put_format(row_pixels.data() + x * 3, stored->format);
            }
        }
        std::fill(numbers.begin(), numbers.end(), no_number);
        read_runs(*stored, reader, row_pixels.data(), numbers.data());
        add(dangling, paint(row_pixels.data(), width_, fills));
        if (numbers_ && stored->runs > 0 && recolour) {
            recolour(y, numbers.data(), row_pixels.data());
        }
        take(row_pixels.data());
        ++stored;
    }
    return dangling;
}

}  // namespace tavrelon::xlsx_reading
