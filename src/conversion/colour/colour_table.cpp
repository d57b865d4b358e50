#include "colour_table.h"

#include <algorithm>

namespace tavrelon {

ColourTable::ColourTable(const std::array<std::uint8_t, 256>& level) {
    std::array<bool, 256> used{};
    for (const std::uint8_t value : level) {
        used[value] = true;
    }
    for (std::size_t value = 0; value < 256; ++value) {
        rank_[value] = static_cast<std::uint32_t>(levels_);
        levels_ += used[value] ? 1 : 0;
    }
    dense_ = levels_ * levels_ * levels_ <= max_dense_colours;
    if (dense_) {
        first_.assign(levels_ * levels_ * levels_, never);
        tags_.resize(first_.size());
        colours_.resize(first_.size());
    } else {
        slots_.assign(4096, Slot());
    }
}

std::vector<Rgb> ColourTable::colours_in_walk_order() const {
    std::vector<std::size_t> met;
    for (std::size_t i = 0; i < first_.size(); ++i) {
        if (first_[i] != never) {
            met.push_back(i);
        }
    }
    std::sort(met.begin(), met.end(),
              [&](std::size_t a, std::size_t b) { return first_[a] < first_[b]; });
    std::vector<Rgb> colours;
    colours.reserve(met.size());
    for (const std::size_t i : met) {
        colours.push_back(colours_[i]);
    }
    return colours;
}

std::size_t ColourTable::hashed_index(Rgb rgb) {
    std::size_t slot = probe(rgb);
    if (slots_[slot].index == 0) {
        if (2 * (colours_.size() + 1) > slots_.size()) {
            std::vector<Slot> old(slots_.size() * 2);
            old.swap(slots_);
            for (const Slot& kept : old) {
                if (kept.index != 0) {
                    slots_[probe(kept.rgb)] = kept;
                }
            }
            slot = probe(rgb);
        }
        colours_.push_back(rgb);
        first_.push_back(never);
        tags_.push_back(0);
        slots_[slot] = {rgb, static_cast<std::uint32_t>(colours_.size())};
    }
    return slots_[slot].index - 1;
}

std::size_t ColourTable::probe(Rgb rgb) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (rgb * 0x9E3779B1u >> 8) & mask;
    while (slots_[i].index != 0 && slots_[i].rgb != rgb) {
        i = (i + 1) & mask;
    }
    return i;
}

}  // namespace tavrelon
