#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rgb.h"
#include "rgb_rows.h"

namespace tavrelon {

// The distinct colours of RGB rows and how many pixels have each, grouped by cubes of 8 values
// a side: the cubes in the order of their red, green and blue, and within a cube the colours in
// the order of theirs, so that a cube's colours lie together and near colours follow each other.
// A colour's place among them is found in constant time. Counting reads the rows twice and
// needs a table of 2 MB marking the colours met and one of 1 MB counting them, besides 8 bytes a
// distinct colour (a halved photo has up to a million).
class DistinctColours {
  public:
    explicit DistinctColours(const RgbRows& rows);

    const std::vector<Rgb>& colours() const { return colours_; }
    // The pixels of each colour.
    const std::vector<std::uint32_t>& counts() const { return counts_; }
    // Where each cube that holds colours starts among them, and at the end their number: cube k
    // holds colours [cubes()[k], cubes()[k + 1]).
    const std::vector<std::uint32_t>& cubes() const { return cubes_; }

    // The place among colours() of a colour that the rows hold.
    std::size_t index_of(Rgb rgb) const {
        const std::size_t word = word_of(rgb);
        const std::uint64_t below = (std::uint64_t{1} << bit_of(rgb)) - 1;
        return word_start_[word] + static_cast<std::size_t>(std::popcount(met_[word] & below));
    }

  private:
    // Each word marks 64 colours of a cube: one red value, 8 greens by 8 blues.
    static std::size_t word_of(Rgb rgb) {
        const std::size_t red = rgb >> 16, green = rgb >> 8 & 0xFF, blue = rgb & 0xFF;
        const std::size_t cube = (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3;
        return cube << 3 | (red & 7);
    }
    static unsigned bit_of(Rgb rgb) { return (rgb >> 8 & 7) << 3 | (rgb & 7); }

    std::vector<std::uint64_t> met_;
    std::vector<std::uint32_t> word_start_;
    std::vector<Rgb> colours_;
    std::vector<std::uint32_t> counts_;
    std::vector<std::uint32_t> cubes_;
};

}  // namespace tavrelon
