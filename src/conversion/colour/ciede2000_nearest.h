#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "ciede2000_bounds.h"
#include "cielab.h"

namespace tavrelon {

// Finds, among a fixed set of CIELAB colours, the one nearest a given colour as the eye sees it:
// the least CIEDE2000 difference, the one given first of equally near ones. Exactly: it gives
// what comparing every colour would give, but computes the difference (some 200 nanoseconds
// with LittleCMS) for only a few of them. The colours lie in a k-d tree by L*, a* and b*; a
// colour, or a part of the tree, is passed over when a lower bound of its difference
// (ciede2000_bounds.h) already exceeds the nearest difference found.
class Ciede2000Nearest {
  public:
    // No colour: for `hint`, a search without a first guess.
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    // The colours to search, at least one and fewer than 2^32 - 1, in the order that breaks
    // ties.
    explicit Ciede2000Nearest(const std::vector<Lab>& colours);

    struct Found {
        std::size_t index;  // into the colours given
        double difference;  // CIEDE2000
    };

    // A colour that may be the nearest of some colour of a box: a lower bound of its squared
    // difference from any of them, and the weights of a quick bound for each (see
    // Ciede2000Bounds::weights).
    struct Candidate {
        std::uint32_t index;
        double bound;
        Ciede2000Bounds::Weights weights;
    };

    // The colour nearest `colour`. `hint`, the index of a colour likely to be near it (the
    // answer for a similar colour), only makes the search quicker.
    Found nearest(const Lab& colour, std::size_t hint = none) const;

    // Every colour that may be the nearest of some colour of `box`, with the least bound first:
    // each colour of the box has its nearest among them. A small box has a few.
    std::vector<Candidate> candidates(const LabBox& box) const;

    // The index of the colour nearest `colour`, of a box whose candidates() are `candidates`,
    // as nearest() finds it; the hint, if any, need not be one of them. Most often bounds alone
    // show which it is, and no difference is computed.
    std::size_t nearest_among(const Lab& colour, const std::vector<Candidate>& candidates,
                              std::size_t hint = none) const;

    std::size_t size() const { return colours_.size(); }

    // Every call may come from several threads at once.

  private:
    struct Point {
        Lab lab;
        double chroma;          // of a* and b*
        double inverse_chroma;  // 0 for no chroma
        std::uint32_t index;
    };
    // A leaf holds points_[begin, end); an inner node splits along `axis` (0 for L*, 1 for a*, 2
    // for b*), its lower half at nodes_[this + 1], its upper half at nodes_[upper].
    struct Node {
        LabBox box;  // around its points
        std::uint32_t begin, end;
        std::uint32_t upper;
        std::int8_t axis;  // -1 for a leaf
    };

    std::uint32_t build(std::uint32_t begin, std::uint32_t end);
    void search(std::uint32_t node, const Point& query, const LabBox& query_box, Found& best) const;
    // The nearest of a box's candidates by their differences, from the hint's; for a colour near
    // which many may be nearest.
    std::size_t nearest_by_difference(const Point& query, const std::vector<Candidate>& candidates,
                                      std::size_t hint) const;
    // Tries one colour against the best so far.
    void consider(const Point& query, const Point& point, Found& best) const;
    void collect(std::uint32_t node, const LabBox& box, double& limit,
                 std::vector<Candidate>& found) const;

    std::vector<Lab> colours_;
    std::vector<Point> points_;    // in the tree's order
    std::vector<Point> by_index_;  // in the order given
    std::vector<Node> nodes_;
    Ciede2000Bounds bounds_;
};

}  // namespace tavrelon
