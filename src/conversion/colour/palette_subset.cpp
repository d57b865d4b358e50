#include "palette_subset.h"

#include <algorithm>
#include <queue>
#include <stdexcept>
#include <utility>

#include "ciede2000.h"
#include "on_every_core.h"

namespace tavrelon {

namespace {

// Rounds of k-medoids at most: each lowers the total, and on pictures they stop after a few.
constexpr int max_rounds = 20;

// The bunches' rows of differences are worked out in runs of this many, a run a task.
constexpr std::size_t bunches_per_task = 64;

// Before any colour is chosen every bunch counts as this far from its colour: more than any
// CIEDE2000 difference of two colours, so that the first colour chosen is the one of least
// total difference.
constexpr double unchosen = 1000;

}  // namespace

std::vector<std::size_t> choose_medoids(const std::vector<Lab>& offered,
                                        const std::vector<WeightedLab>& bunches, std::size_t most) {
    const std::size_t count = offered.size();
    if (most == 0 || most > count) {
        throw std::invalid_argument("choose_medoids needs 1 to all of the colours offered");
    }
    if (most == count) {
        std::vector<std::size_t> all(count);
        for (std::size_t i = 0; i < count; ++i) {
            all[i] = i;
        }
        return all;
    }
    // difference[b * count + c]: of bunch b and colour c.
    std::vector<float> difference(bunches.size() * count);
    on_every_core(
        (bunches.size() + bunches_per_task - 1) / bunches_per_task, [&](std::size_t task) {
            const std::size_t end = std::min(bunches.size(), (task + 1) * bunches_per_task);
            for (std::size_t b = task * bunches_per_task; b < end; ++b) {
                for (std::size_t c = 0; c < count; ++c) {
                    difference[b * count + c] =
                        static_cast<float>(ciede2000(bunches[b].lab, offered[c]));
                }
            }
        });
    const auto at = [&](std::size_t b, std::size_t c) {
        return static_cast<double>(difference[b * count + c]);
    };

    // Greedy, lazily: a colour's gain only falls as others are chosen, so a gain worked out
    // earlier that still tops every other is still the largest once worked out again.
    std::vector<double> nearest(bunches.size(), unchosen);
    const auto gain = [&](std::size_t c) {
        double total = 0;
        for (std::size_t b = 0; b < bunches.size(); ++b) {
            total += bunches[b].weight * std::max(0.0, nearest[b] - at(b, c));
        }
        return total;
    };
    struct Entry {
        double gain;
        std::size_t colour;
        std::size_t chosen_when;  // how many had been chosen when the gain was worked out
    };
    const auto lower = [](const Entry& a, const Entry& b) {
        return a.gain != b.gain ? a.gain < b.gain : a.colour > b.colour;
    };
    std::priority_queue<Entry, std::vector<Entry>, decltype(lower)> queue(lower);
    for (std::size_t c = 0; c < count; ++c) {
        queue.push({gain(c), c, 0});
    }
    std::vector<std::size_t> chosen;
    std::vector<bool> taken(count);
    while (chosen.size() < most) {
        Entry top = queue.top();
        queue.pop();
        if (top.chosen_when != chosen.size()) {
            queue.push({gain(top.colour), top.colour, chosen.size()});
            continue;
        }
        chosen.push_back(top.colour);
        taken[top.colour] = true;
        for (std::size_t b = 0; b < bunches.size(); ++b) {
            nearest[b] = std::min(nearest[b], at(b, top.colour));
        }
    }

    // k-medoids: each bunch to its nearest chosen colour, then each chosen colour to the
    // offered one not yet taken that draws its bunches with the least total, if less.
    std::vector<std::size_t> owner(bunches.size());
    for (int round = 0; round < max_rounds; ++round) {
        for (std::size_t b = 0; b < bunches.size(); ++b) {
            std::size_t best = 0;
            for (std::size_t k = 1; k < chosen.size(); ++k) {
                if (at(b, chosen[k]) < at(b, chosen[best]) ||
                    (at(b, chosen[k]) == at(b, chosen[best]) && chosen[k] < chosen[best])) {
                    best = k;
                }
            }
            owner[b] = best;
        }
        std::vector<std::vector<std::size_t>> members(chosen.size());
        for (std::size_t b = 0; b < bunches.size(); ++b) {
            members[owner[b]].push_back(b);
        }
        bool moved = false;
        std::vector<double> total(count);
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            std::fill(total.begin(), total.end(), 0.0);
            for (const std::size_t b : members[k]) {
                for (std::size_t c = 0; c < count; ++c) {
                    total[c] += bunches[b].weight * at(b, c);
                }
            }
            std::size_t best = chosen[k];
            for (std::size_t c = 0; c < count; ++c) {
                if (!taken[c] && total[c] < total[best]) {
                    best = c;
                }
            }
            if (best != chosen[k]) {
                taken[chosen[k]] = false;
                taken[best] = true;
                chosen[k] = best;
                moved = true;
            }
        }
        if (!moved) {
            break;
        }
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace tavrelon
