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
      halving_(in_width == 2 * out_width && in_height == 2 * out_height) {
    assert(out_width > 0 && out_height > 0 && out_width <= in_width && out_height <= in_height);
    if (halving_) {
        // Halving is the program's everyday case; summing 2x2 blocks in integers is several
        // times faster than the general weights and gives the same rounded result.
        pair_sums_.assign(in_width_ * channels_, 0);
        return;
    }
    // Measured in units of 1 / (in * out), input pixel i spans [i * out, (i + 1) * out) and
    // output pixel o spans [o * in, (o + 1) * in); an input pixel is never longer than an output
    // pixel, so it overlaps at most two of them.
    column_target_.resize(in_width_);
    column_weight_.resize(in_width_);
    column_spill_.resize(in_width_);
    for (std::size_t i = 0; i < in_width_; ++i) {
        const std::size_t start = i * out_width_;
        const std::size_t target = start / in_width_;
        const std::size_t boundary = (target + 1) * in_width_;
        const std::size_t end = start + out_width_;
        const std::size_t inside = std::min(end, boundary) - start;
        column_target_[i] = target;
        column_weight_[i] = static_cast<float>(inside) / static_cast<float>(in_width_);
        column_spill_[i] = static_cast<float>(out_width_ - inside) / static_cast<float>(in_width_);
    }
    // One spare output pixel absorbs the zero spill of the last input column.
    row_sums_.assign((out_width_ + 1) * channels_, 0.0f);
    current_sums_.assign(out_width_ * channels_, 0.0f);
    next_sums_.assign(out_width_ * channels_, 0.0f);
}

void AreaResampler::push_row(const std::uint8_t* row) {
    assert(rows_in_ < in_height_);
    if (halving_) {
        push_row_halving(row);
        return;
    }
    std::fill(row_sums_.begin(), row_sums_.end(), 0.0f);
    for (std::size_t i = 0; i < in_width_; ++i) {
        const std::uint8_t* pixel = row + i * channels_;
        float* target = row_sums_.data() + column_target_[i] * channels_;
        const float weight = column_weight_[i];
        const float spill = column_spill_[i];
        for (std::size_t c = 0; c < channels_; ++c) {
            target[c] += pixel[c] * weight;
            target[channels_ + c] += pixel[c] * spill;
        }
    }

    // The same split, vertically: this input row's share of the current and next output row.
    const std::size_t start = rows_in_ * out_height_;
    const std::size_t boundary = (rows_out_ + 1) * in_height_;
    const std::size_t end = start + out_height_;
    const std::size_t inside = std::min(end, boundary) - start;
    const float weight = static_cast<float>(inside) / static_cast<float>(in_height_);
    const float spill = static_cast<float>(out_height_ - inside) / static_cast<float>(in_height_);
    const std::size_t values = out_width_ * channels_;
    for (std::size_t v = 0; v < values; ++v) {
        current_sums_[v] += row_sums_[v] * weight;
        next_sums_[v] += row_sums_[v] * spill;
    }
    ++rows_in_;
    if (end >= boundary) {
        emit_row(current_sums_);
        std::swap(current_sums_, next_sums_);
        std::fill(next_sums_.begin(), next_sums_.end(), 0.0f);
    }
}

void AreaResampler::push_row_halving(const std::uint8_t* row) {
    const std::size_t values = in_width_ * channels_;
    if (rows_in_ % 2 == 0) {
        std::copy(row, row + values, pair_sums_.begin());
        ++rows_in_;
        return;
    }
    std::uint8_t* out = out_.add_row();
    for (std::size_t o = 0; o < out_width_; ++o) {
        const std::size_t left = 2 * o * channels_;
        const std::size_t right = left + channels_;
        for (std::size_t c = 0; c < channels_; ++c) {
            const unsigned sum =
                pair_sums_[left + c] + pair_sums_[right + c] + row[left + c] + row[right + c];
            out[o * channels_ + c] = static_cast<std::uint8_t>((sum + 2) / 4);
        }
    }
    ++rows_in_;
    ++rows_out_;
}

void AreaResampler::emit_row(std::vector<float>& sums) {
    std::uint8_t* out = out_.add_row();
    const std::size_t values = out_width_ * channels_;
    for (std::size_t v = 0; v < values; ++v) {
        const float rounded = std::min(sums[v] + 0.5f, 255.0f);
        out[v] = static_cast<std::uint8_t>(rounded);
    }
    ++rows_out_;
}

}  // namespace tavrelon
