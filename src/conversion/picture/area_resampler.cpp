#include "area_resampler.h"

#include <algorithm>
#include <cassert>

namespace tavrelon {

AreaResampler::AreaResampler(std::size_t in_width, std::size_t in_height, std::size_t out_width,
                             std::size_t out_height, int components, PixelRows& out)
    : in_width_(in_width),
      in_height_(in_height),
      out_width_(out_width),
      out_height_(out_height),
      channels_(static_cast<std::size_t>(components)),
      out_(out),
      path_(in_width == out_width && in_height == out_height           ? Path::copy
            : in_width == 2 * out_width && in_height == 2 * out_height ? Path::halving
                                                                       : Path::general) {
    assert(out_width > 0 && out_height > 0 && out_width <= in_width && out_height <= in_height);
    // Rounding divides each sum by in_width * in_height; the quotient is at most 255, so a
    // double's estimate is never more than one off and an integer check settles it exactly.
    inverse_divisor_ =
        1.0 / (2.0 * static_cast<double>(in_width_) * static_cast<double>(in_height_));
}

void AreaResampler::push_row(const std::uint8_t* row) {
    assert(rows_in_ < in_height_);
    switch (path_) {
        case Path::copy:
            std::copy_n(row, in_width_ * channels_, out_.add_row());
            ++rows_in_;
            ++rows_out_;
            return;
        case Path::halving:
            push_row_halving(row);
            return;
        case Path::general:
            push_row_general(row);
            return;
    }
}

// Halving is the program's everyday case: summing 2x2 blocks needs neither weights nor more
// than the one row that waits for its partner.
void AreaResampler::push_row_halving(const std::uint8_t* row) {
    const std::size_t values = in_width_ * channels_;
    if (rows_in_ % 2 == 0) {
        upper_row_.assign(row, row + values);
        ++rows_in_;
        return;
    }
    std::uint8_t* out = out_.add_row();
    for (std::size_t o = 0; o < out_width_; ++o) {
        const std::size_t left = 2 * o * channels_;
        const std::size_t right = left + channels_;
        for (std::size_t c = 0; c < channels_; ++c) {
            const unsigned sum =
                upper_row_[left + c] + upper_row_[right + c] + row[left + c] + row[right + c];
            out[o * channels_ + c] = static_cast<std::uint8_t>((sum + 2) / 4);
        }
    }
    ++rows_in_;
    ++rows_out_;
}

void AreaResampler::push_row_general(const std::uint8_t* row) {
    const std::size_t values = out_width_ * channels_;
    if (row_sums_.empty()) {
        // Taken only now that a row has arrived, never on the word of a header.
        row_sums_.resize(values);
        output_sums_.assign(values, 0);
    }
    // Photos are RGB: a loop of a known length is unrolled, which halves the time.
    if (channels_ == 3) {
        reduce_row<3>(row, channels_);
    } else {
        reduce_row<0>(row, channels_);
    }

    // The same split, vertically: this input row's share of the current and next output row.
    const std::uint64_t start = std::uint64_t{rows_in_} * out_height_;
    const std::uint64_t end = start + out_height_;
    const std::uint64_t boundary = std::uint64_t{rows_out_ + 1} * in_height_;
    ++rows_in_;
    const std::uint64_t inside = std::min(end, boundary) - start;
    for (std::size_t v = 0; v < values; ++v) {
        output_sums_[v] += row_sums_[v] * inside;
    }
    if (end >= boundary) {
        emit_row(end - boundary);
    }
}

// Input pixel i overlaps the output pixel it starts in by `inside` units and the next one by
// the rest of its `out_width` units; an input pixel is never longer than an output pixel, so
// it reaches at most two. The position advances by additions alone: no table per column.
template <std::size_t Channels>
void AreaResampler::reduce_row(const std::uint8_t* row, std::size_t channels) {
    if constexpr (Channels != 0) {
        channels = Channels;
    }
    std::fill(row_sums_.begin(), row_sums_.end(), 0);
    std::uint64_t* target = row_sums_.data();
    const std::uint64_t whole = out_width_;
    std::uint64_t start = 0;             // i * out_width: where input pixel i starts
    std::uint64_t boundary = in_width_;  // where the output pixel at `target` ends
    for (std::size_t i = 0; i < in_width_; ++i, row += channels) {
        const std::uint64_t end = start + whole;
        if (end < boundary) {
            for (std::size_t c = 0; c < channels; ++c) {
                target[c] += row[c] * whole;
            }
        } else {
            const std::uint64_t inside = boundary - start;
            const std::uint64_t spill = end - boundary;
            for (std::size_t c = 0; c < channels; ++c) {
                target[c] += row[c] * inside;
            }
            target += channels;
            boundary += in_width_;
            // Never past the row's end: the last input pixel ends where the last output does.
            if (spill != 0) {
                for (std::size_t c = 0; c < channels; ++c) {
                    target[c] += row[c] * spill;
                }
            }
        }
        start = end;
    }
}

// Writes the finished output row, rounded to the nearest value, and starts the next one with
// the last input row's `spill` units beyond it.
void AreaResampler::emit_row(std::uint64_t spill) {
    std::uint8_t* out = out_.add_row();
    const std::uint64_t area = std::uint64_t{in_width_} * in_height_;
    const std::uint64_t divisor = 2 * area;
    const std::size_t values = out_width_ * channels_;
    for (std::size_t v = 0; v < values; ++v) {
        // round(sum / area) = floor((2 * sum + area) / (2 * area)).
        const std::uint64_t twice = 2 * output_sums_[v] + area;
        auto quotient = static_cast<std::uint64_t>(static_cast<double>(twice) * inverse_divisor_);
        if (quotient * divisor > twice) {
            --quotient;
        } else if ((quotient + 1) * divisor <= twice) {
            ++quotient;
        }
        out[v] = static_cast<std::uint8_t>(quotient);
        output_sums_[v] = row_sums_[v] * spill;
    }
    ++rows_out_;
}

}  // namespace tavrelon
