#pragma once

#include <cstddef>
#include <vector>

#include "cielab.h"

namespace tavrelon {

// Colours of a picture, each with its weight (its pixels), for choosing colours to draw it in.
struct WeightedLab {
    Lab lab;
    double weight;
};

// Of `offered` (at least `most` colours), the `most` that draw `bunches` with the least total
// CIEDE2000 difference, each bunch weighed by its pixels, as found by a greedy choice (each
// time the colour that lowers the total most, the one offered first on a tie) followed by rounds
// of k-medoids (each colour moved to the offered colour that draws its own bunches best, while
// the total falls): positions in `offered`, ascending. The same input gives the same choice.
// Computes the difference of every bunch and every colour offered once, on every core.
std::vector<std::size_t> choose_medoids(const std::vector<Lab>& offered,
                                        const std::vector<WeightedLab>& bunches, std::size_t most);

}  // namespace tavrelon
