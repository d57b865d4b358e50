#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tavrelon {

// A colour as a point in RGB space: red, green and blue, each 0 to 255 for a pixel but any real
// value in between for a mean.
using ColourPoint = std::array<float, 3>;

// Finds, among a fixed set of colours, the one nearest a given colour by squared RGB distance,
// the one given first on a tie. A k-d tree: a query looks at a few dozen of the colours where a
// scan would look at all of them, which is what mapping millions of pixels to thousands of
// colours needs. Colours and queries of whole numbers give exact distances, so the tie rule
// holds exactly for them.
class NearestColour {
  public:
    // No colour given: a default point for `skip` that skips nothing.
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    // The colours to search, at least one.
    explicit NearestColour(const std::vector<ColourPoint>& colours);

    struct Found {
        std::size_t index;  // into the colours given
        float distance;     // squared
    };

    // The colour nearest `colour`, leaving out the one at index `skip` (which needs a second
    // colour to be there).
    Found nearest(const ColourPoint& colour, std::size_t skip = none) const;

  private:
    struct Point {
        ColourPoint rgb;
        std::uint32_t index;
    };
    // A leaf holds points [begin, end) of points_; an inner node splits at `split` along `axis`,
    // its lower side at nodes_[this + 1], its upper side at nodes_[upper].
    struct Node {
        float split;
        std::uint32_t begin, end;
        std::uint32_t upper;
        std::int8_t axis;  // -1 for a leaf
    };

    std::uint32_t build(std::uint32_t begin, std::uint32_t end);
    void search(std::uint32_t node, const ColourPoint& colour, std::size_t skip, Found& best) const;

    std::vector<Point> points_;
    std::vector<Node> nodes_;
};

}  // namespace tavrelon
