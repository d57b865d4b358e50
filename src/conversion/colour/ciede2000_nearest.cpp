#include "ciede2000_nearest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "ciede2000.h"

namespace tavrelon {

namespace {

// Few enough that a leaf is tried in about the time another level of the tree would cost.
constexpr std::uint32_t leaf_size = 6;

// What a bound must exceed the best squared difference by, relatively, for the colours it
// bounds to be passed over: far more than the rounding of the bound's arithmetic and of
// LittleCMS's, so that a colour as near as the best (which may come first) is always compared.
constexpr double margin = 1e-9;

bool beyond(double bound, double best) {
    return bound * (1 - margin) > best * best;
}

double coordinate(const Lab& lab, std::size_t axis) {
    return axis == 0 ? lab.lightness : axis == 1 ? lab.a : lab.b;
}

}  // namespace

Ciede2000Nearest::Ciede2000Nearest(const std::vector<Lab>& colours) : colours_(colours) {
    if (colours.empty() || colours.size() >= UINT32_MAX) {
        throw std::invalid_argument("Ciede2000Nearest needs 1 to 2^32 - 2 colours");
    }
    points_.reserve(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const Lab& lab = colours[i];
        const double chroma = std::sqrt(lab.a * lab.a + lab.b * lab.b);
        points_.push_back(
            {lab, chroma, chroma > 0 ? 1 / chroma : 0.0, static_cast<std::uint32_t>(i)});
    }
    by_index_ = points_;
    nodes_.reserve(2 * colours.size() / leaf_size + 1);
    build(0, static_cast<std::uint32_t>(points_.size()));
}

std::uint32_t Ciede2000Nearest::build(std::uint32_t begin, std::uint32_t end) {
    const auto node = static_cast<std::uint32_t>(nodes_.size());
    LabBox box = LabBox::of(points_[begin].lab);
    for (std::uint32_t i = begin + 1; i < end; ++i) {
        box = box.joined(LabBox::of(points_[i].lab));
    }
    nodes_.push_back({box, begin, end, 0, -1});
    if (end - begin <= leaf_size) {
        return node;
    }
    std::size_t axis = 0;
    for (std::size_t c = 1; c < 3; ++c) {
        if (box.high[c] - box.low[c] > box.high[axis] - box.low[axis]) {
            axis = c;
        }
    }
    if (box.high[axis] == box.low[axis]) {
        return node;  // all the same colour: a leaf, however many
    }
    // Sorted fully, the index breaking ties, so that the tree is the same on every library.
    std::sort(points_.begin() + begin, points_.begin() + end,
              [axis](const Point& a, const Point& b) {
                  const double first = coordinate(a.lab, axis), second = coordinate(b.lab, axis);
                  return first != second ? first < second : a.index < b.index;
              });
    const std::uint32_t middle = begin + (end - begin) / 2;
    nodes_[node].axis = static_cast<std::int8_t>(axis);
    build(begin, middle);
    const std::uint32_t upper = build(middle, end);
    nodes_[node].upper = upper;
    return node;
}

void Ciede2000Nearest::consider(const Point& query, const Point& point, Found& best) const {
    if (point.index == best.index ||
        beyond(bounds_.pair(query.lab, query.chroma, point.lab, point.chroma).lower,
               best.difference)) {
        return;
    }
    const double difference = ciede2000(query.lab, point.lab);
    if (difference < best.difference ||
        (difference == best.difference && point.index < best.index)) {
        best = {point.index, difference};
    }
}

Ciede2000Nearest::Found Ciede2000Nearest::nearest(const Lab& colour, std::size_t hint) const {
    const Point query{colour, std::sqrt(colour.a * colour.a + colour.b * colour.b), 0, 0};
    Found best{none, std::numeric_limits<double>::infinity()};
    if (hint < colours_.size()) {
        best = {hint, ciede2000(colour, colours_[hint])};
    }
    search(0, query, LabBox::of(colour), best);
    return best;
}

void Ciede2000Nearest::search(std::uint32_t node_index, const Point& query, const LabBox& query_box,
                              Found& best) const {
    const Node& node = nodes_[node_index];
    if (node.axis < 0) {
        for (std::uint32_t i = node.begin; i < node.end; ++i) {
            consider(query, points_[i], best);
        }
        return;
    }
    std::uint32_t near = node_index + 1, far = node.upper;
    double near_bound = bounds_.lower(query_box, nodes_[near].box);
    double far_bound = bounds_.lower(query_box, nodes_[far].box);
    if (far_bound < near_bound) {
        std::swap(near, far);
        std::swap(near_bound, far_bound);
    }
    if (!beyond(near_bound, best.difference)) {
        search(near, query, query_box, best);
    }
    if (!beyond(far_bound, best.difference)) {
        search(far, query, query_box, best);
    }
}

std::vector<Ciede2000Nearest::Candidate> Ciede2000Nearest::candidates(const LabBox& box) const {
    // Every colour of the box is at most `limit` from its nearest, the least upper bound of
    // any colour's differences from the box; a colour whose lower bound passes it is nearest to
    // none of them. The colour nearest the box's middle gives a first limit.
    const Lab middle{(box.low[0] + box.high[0]) / 2, (box.low[1] + box.high[1]) / 2,
                     (box.low[2] + box.high[2]) / 2};
    double limit = bounds_.upper(box, LabBox::of(colours_[nearest(middle).index]));
    std::vector<Candidate> found;
    collect(0, box, limit, found);
    std::erase_if(found, [limit](const Candidate& c) { return c.bound * (1 - margin) > limit; });
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return a.bound != b.bound ? a.bound < b.bound : a.index < b.index;
    });
    return found;
}

void Ciede2000Nearest::collect(std::uint32_t node_index, const LabBox& box, double& limit,
                               std::vector<Candidate>& found) const {
    const Node& node = nodes_[node_index];
    if (node.axis < 0) {
        for (std::uint32_t i = node.begin; i < node.end; ++i) {
            const LabBox point = LabBox::of(points_[i].lab);
            const Ciede2000Bounds::Weights weights = bounds_.weights(box, point);
            const double bound = bounds_.lower(box, point);
            if (bound * (1 - margin) <= limit) {
                found.push_back({points_[i].index, bound, weights});
                limit = std::min(limit, bounds_.upper(box, point));
            }
        }
        return;
    }
    std::uint32_t near = node_index + 1, far = node.upper;
    double near_bound = bounds_.lower(box, nodes_[near].box);
    double far_bound = bounds_.lower(box, nodes_[far].box);
    if (far_bound < near_bound) {
        std::swap(near, far);
        std::swap(near_bound, far_bound);
    }
    if (near_bound * (1 - margin) <= limit) {
        collect(near, box, limit, found);
    }
    if (far_bound * (1 - margin) <= limit) {
        collect(far, box, limit, found);
    }
}

std::size_t Ciede2000Nearest::nearest_among(const Lab& colour,
                                            const std::vector<Candidate>& candidates,
                                            std::size_t hint) const {
    const double chroma = std::sqrt(colour.a * colour.a + colour.b * colour.b);
    const Point query{colour, chroma, chroma > 0 ? 1 / chroma : 0.0, 0};
    if (hint >= colours_.size()) {
        hint = candidates.front().index;
    }
    // First by bounds alone: every colour is at least its lower bound from the query, and the
    // nearest at most the least upper bound (`limit`) of any. The colours whose lower bound
    // does not pass the limit are kept; when that is one, it is the nearest.
    struct Kept {
        std::size_t index;
        double lower;
    };
    constexpr std::size_t room = 16;
    std::array<Kept, room> kept{};
    std::size_t count = 0;
    const Point& guess = by_index_[hint];
    const Ciede2000Bounds::Range hint_range =
        bounds_.pair(colour, query.chroma, guess.lab, guess.chroma);
    double limit = hint_range.upper;
    kept[count++] = {hint, hint_range.lower};
    for (const Candidate& candidate : candidates) {
        if (candidate.bound * (1 - margin) > limit) {
            break;  // and so do the rest, by their bounds
        }
        const Point& point = by_index_[candidate.index];
        const Lab& lab = point.lab;
        const double dl = colour.lightness - lab.lightness, da = colour.a - lab.a,
                     db = colour.b - lab.b, cross = colour.a * lab.b - lab.a * colour.b;
        const double quick =
            candidate.weights.lightness * dl * dl + candidate.weights.chroma * (da * da + db * db) +
            candidate.weights.hue * cross * cross * query.inverse_chroma * point.inverse_chroma;
        if (candidate.index == hint || quick * (1 - margin) > limit) {
            continue;
        }
        const Ciede2000Bounds::Range range =
            bounds_.pair(colour, query.chroma, point.lab, point.chroma);
        if (range.lower * (1 - margin) > limit) {
            continue;
        }
        limit = std::min(limit, range.upper);
        if (count == room) {
            return nearest_by_difference(query, candidates, hint);
        }
        kept[count++] = {candidate.index, range.lower};
    }
    const auto end =
        std::remove_if(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count),
                       [limit](const Kept& k) { return k.lower * (1 - margin) > limit; });
    if (end - kept.begin() == 1) {
        return kept.front().index;
    }
    // Then the differences themselves, the least lower bound first, each colour that its bound
    // does not rule out.
    std::sort(kept.begin(), end, [](const Kept& a, const Kept& b) { return a.lower < b.lower; });
    Found best{none, std::numeric_limits<double>::infinity()};
    for (auto k = kept.begin(); k != end; ++k) {
        if (beyond(k->lower, best.difference)) {
            break;
        }
        const double difference = ciede2000(colour, colours_[k->index]);
        if (difference < best.difference ||
            (difference == best.difference && k->index < best.index)) {
            best = {k->index, difference};
        }
    }
    return best.index;
}

std::size_t Ciede2000Nearest::nearest_by_difference(const Point& query,
                                                    const std::vector<Candidate>& candidates,
                                                    std::size_t hint) const {
    Found best{hint, ciede2000(query.lab, colours_[hint])};
    for (const Candidate& candidate : candidates) {
        if (beyond(candidate.bound, best.difference)) {
            break;
        }
        consider(query, by_index_[candidate.index], best);
    }
    return best.index;
}

}  // namespace tavrelon
