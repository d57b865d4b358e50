/*
 * Checks the index returned by NearestColour::nearest against a brute-force scan of the same
 * random points, for several set sizes. Each set gets 500 random queries; sets of two or more are
 * then queried at some of their own points, with that point left out.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "colour/nearest_colour.h"

namespace tavrelon {
namespace {

// Small whole-number coordinates, so that many queries find ties; a scan is the reference.
TEST(NearestColour, AgreesWithAScanTiesToTheFirst) {
    std::mt19937 random(11);
    // Thirteen values per axis allow 2197 distinct points, so the 3000-point set must hold
    // duplicates. Squared distances are whole numbers up to 432, exact in float, so ties compare
    // equal.
    std::uniform_int_distribution<int> value(0, 12);
    const auto point = [&] {
        return ColourPoint{static_cast<float>(value(random)), static_cast<float>(value(random)),
                           static_cast<float>(value(random))};
    };
    const auto scan = [](const std::vector<ColourPoint>& points, const ColourPoint& query,
                         std::size_t skip) {
        std::size_t best = NearestColour::none;
        float best_distance = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            float d = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                d += (points[i][c] - query[c]) * (points[i][c] - query[c]);
            }
            // Strict less-than keeps the lowest index on a tie: distances 4, 1, 1 give index 1.
            if (i != skip && (best == NearestColour::none || d < best_distance)) {
                best = i;
                best_distance = d;
            }
        }
        return best;
    };
    for (const std::size_t count : {1u, 2u, 8u, 9u, 100u, 3000u}) {
        std::vector<ColourPoint> points;
        for (std::size_t i = 0; i < count; ++i) {
            points.push_back(point());
        }
        const NearestColour search(points);
        for (int q = 0; q < 500; ++q) {
            const ColourPoint query = point();
            ASSERT_EQ(search.nearest(query).index, scan(points, query, NearestColour::none))
                << count << " points";
        }
        // Leaving out a lone point would leave no candidate.
        if (count > 1) {
            for (std::size_t i = 0; i < count; i += 7) {
                ASSERT_EQ(search.nearest(points[i], i).index, scan(points, points[i], i))
                    << count << " points, leaving out " << i;
            }
        }
    }
}

}  // namespace
}  // namespace tavrelon
