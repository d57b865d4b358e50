#include "distinct_colours.h"

#include <bit>

namespace tavrelon {

namespace {

constexpr std::size_t words = std::size_t{1} << 18;

}  // namespace

DistinctColours::DistinctColours(const RgbRows& rows) : met_(words), word_start_(words) {
    const std::size_t width = rows.width();
    for (std::size_t y = 0; y < rows.height(); ++y) {
        const std::uint8_t* row = rows.row(y);
        for (std::size_t x = 0; x < width; ++x) {
            const Rgb rgb = rgb_of(row + 3 * x);
            met_[word_of(rgb)] |= std::uint64_t{1} << bit_of(rgb);
        }
    }
    std::size_t met = 0;
    for (std::size_t word = 0; word < words; ++word) {
        if (word % 8 == 0 &&
            (met_[word] | met_[word + 1] | met_[word + 2] | met_[word + 3] | met_[word + 4] |
             met_[word + 5] | met_[word + 6] | met_[word + 7]) != 0) {
            cubes_.push_back(static_cast<std::uint32_t>(met));
        }
        word_start_[word] = static_cast<std::uint32_t>(met);
        met += static_cast<std::size_t>(std::popcount(met_[word]));
    }
    cubes_.push_back(static_cast<std::uint32_t>(met));
    colours_.reserve(met);
    for (std::size_t word = 0; word < words; ++word) {
        const auto cube = static_cast<Rgb>(word >> 3);
        const Rgb red = (cube >> 10) << 3 | static_cast<Rgb>(word & 7);
        const Rgb green = (cube >> 5 & 31) << 3, blue = (cube & 31) << 3;
        for (std::uint64_t bits = met_[word]; bits != 0; bits &= bits - 1) {
            const auto bit = static_cast<Rgb>(std::countr_zero(bits));
            colours_.push_back(red << 16 | (green | bit >> 3) << 8 | (blue | (bit & 7)));
        }
    }
    counts_.assign(met, 0);
    for (std::size_t y = 0; y < rows.height(); ++y) {
        const std::uint8_t* row = rows.row(y);
        for (std::size_t x = 0; x < width; ++x) {
            ++counts_[index_of(rgb_of(row + 3 * x))];
        }
    }
}

}  // namespace tavrelon
