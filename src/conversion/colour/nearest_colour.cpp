#include "nearest_colour.h"

#include <algorithm>
#include <stdexcept>

namespace tavrelon {

namespace {

// Few enough that a leaf is scanned in about the time another level of the tree would cost.
constexpr std::uint32_t leaf_size = 8;

}  // namespace

NearestColour::NearestColour(const std::vector<ColourPoint>& colours) {
    if (colours.empty() || colours.size() >= UINT32_MAX) {
        throw std::invalid_argument("NearestColour needs 1 to 2^32 - 2 colours");
    }
    points_.reserve(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        points_.push_back({colours[i], static_cast<std::uint32_t>(i)});
    }
    nodes_.reserve(2 * colours.size() / leaf_size + 1);
    build(0, static_cast<std::uint32_t>(points_.size()));
}

std::uint32_t NearestColour::build(std::uint32_t begin, std::uint32_t end) {
    const auto node = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({0.0f, begin, end, 0, -1});
    if (end - begin <= leaf_size) {
        return node;
    }
    // Split across the widest side, at the median, so that both halves hold points.
    ColourPoint low = points_[begin].rgb, high = low;
    for (std::uint32_t i = begin; i < end; ++i) {
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], points_[i].rgb[c]);
            high[c] = std::max(high[c], points_[i].rgb[c]);
        }
    }
    int axis = 0;
    for (int c = 1; c < 3; ++c) {
        if (high[c] - low[c] > high[axis] - low[axis]) {
            axis = c;
        }
    }
    if (high[axis] == low[axis]) {
        return node;  // all the same colour: a leaf, however many
    }
    // Sorted fully, the index breaking ties, so that the tree is the same on every library.
    std::sort(points_.begin() + begin, points_.begin() + end,
              [axis](const Point& a, const Point& b) {
                  return a.rgb[axis] != b.rgb[axis] ? a.rgb[axis] < b.rgb[axis] : a.index < b.index;
              });
    const std::uint32_t middle = begin + (end - begin) / 2;
    nodes_[node].axis = static_cast<std::int8_t>(axis);
    nodes_[node].split = points_[middle].rgb[axis];
    build(begin, middle);
    const std::uint32_t upper = build(middle, end);
    nodes_[node].upper = upper;
    return node;
}

NearestColour::Found NearestColour::nearest(const ColourPoint& colour, std::size_t skip) const {
    Found best{none, std::numeric_limits<float>::infinity()};
    search(0, colour, skip, best);
    return best;
}

void NearestColour::search(std::uint32_t node_index, const ColourPoint& colour, std::size_t skip,
                           Found& best) const {
    const Node& node = nodes_[node_index];
    if (node.axis < 0) {
        for (std::uint32_t i = node.begin; i < node.end; ++i) {
            const Point& point = points_[i];
            const float red = point.rgb[0] - colour[0];
            const float green = point.rgb[1] - colour[1];
            const float blue = point.rgb[2] - colour[2];
            const float distance = red * red + green * green + blue * blue;
            if ((distance < best.distance ||
                 (distance == best.distance && point.index < best.index)) &&
                point.index != skip) {
                best = {point.index, distance};
            }
        }
        return;
    }
    // The lower side holds points at or below the split, the upper side at or above it, so the
    // far side lies at least the distance to the split away. Equal bounds are still searched:
    // a point there could tie with the best and come first.
    const float offset = colour[static_cast<std::size_t>(node.axis)] - node.split;
    const std::uint32_t near = offset < 0 ? node_index + 1 : node.upper;
    const std::uint32_t far = offset < 0 ? node.upper : node_index + 1;
    search(near, colour, skip, best);
    if (offset * offset <= best.distance) {
        search(far, colour, skip, best);
    }
}

}  // namespace tavrelon
