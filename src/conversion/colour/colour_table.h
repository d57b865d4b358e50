#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rgb.h"

namespace tavrelon {

// The distinct colours of a picture, by their packed value: for each, the position at which
// the converter's column-by-column walk first meets it, and then a number of the caller's (the
// converter's: its cell format). When rounding
// leaves few levels per component, a colour indexes dense arrays directly, so that similar
// colours lie close together in memory; otherwise a hash table gives each colour an index into
// them. A photo meets tens of thousands of colours in no particular order, so where they lie
// decides how often a lookup misses the cache.
class ColourTable {
  public:
    // `level` maps each component value to the value that the colours will carry.
    explicit ColourTable(const std::array<std::uint8_t, 256>& level);

    // Notes that the walk meets `rgb` at position `position`. Called for every pixel.
    void meet(Rgb rgb, std::uint64_t position) {
        std::size_t index = 0;
        if (dense_) {
            index = dense_index(rgb);
            colours_[index] = rgb;
        } else {
            index = hashed_index(rgb);
        }
        first_[index] = std::min(first_[index], position);
    }

    // The colours met, ordered by where the walk first meets them.
    std::vector<Rgb> colours_in_walk_order() const;

    // Sets and gets the caller's number for a colour met before; 0 until set.
    void set_tag(Rgb rgb, std::uint32_t tag) { tags_[index_of(rgb)] = tag; }
    std::uint32_t tag(Rgb rgb) const { return tags_[index_of(rgb)]; }

  private:
    static constexpr std::uint64_t never = UINT64_MAX;
    static constexpr std::size_t max_dense_colours = std::size_t{1} << 21;

    struct Slot {
        Rgb rgb = 0;
        std::uint32_t index = 0;  // into the arrays, + 1; 0 marks an empty slot
    };

    std::size_t index_of(Rgb rgb) const {
        return dense_ ? dense_index(rgb) : slots_[probe(rgb)].index - 1;
    }

    std::size_t dense_index(Rgb rgb) const {
        return (rank_[rgb >> 16] * levels_ + rank_[rgb >> 8 & 0xFF]) * levels_ + rank_[rgb & 0xFF];
    }

    // The index of `rgb` in the arrays, adding it if it is new.
    std::size_t hashed_index(Rgb rgb);

    // The slot holding `rgb`, or the empty slot where it belongs.
    std::size_t probe(Rgb rgb) const;

    std::array<std::uint32_t, 256> rank_{};
    std::size_t levels_ = 0;
    bool dense_ = false;
    std::vector<Slot> slots_;
    std::vector<std::uint64_t> first_;
    std::vector<std::uint32_t> tags_;
    std::vector<Rgb> colours_;
};

}  // namespace tavrelon
