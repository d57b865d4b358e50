#include "merged_cells.h"

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <queue>
#include <utility>

#include "conversion_limits.h"

namespace tavrelon::xlsx_reading {

void add_merged_area(MergedAreas& merged, const char* reference) {
    if (merged.areas.size() == max_merged_areas) {
        ++merged.past_bounds;
        return;
    }
    const auto areas = reference != nullptr ? read_cell_ranges(reference, 1) : std::nullopt;
    if (!areas || areas->size() != 1) {
        ++merged.unreadable;
        return;
    }
    merged.areas.push_back(areas->front());
}

std::optional<std::pair<std::size_t, std::size_t>> range_with_merged_areas(
    const std::vector<CellRange>& areas, std::size_t width, std::size_t height) {
    std::size_t grown_width = width;
    std::size_t grown_height = height;
    for (const CellRange& area : areas) {
        if (area.first_row < height && area.first_column < width) {
            grown_width = std::max<std::size_t>(grown_width, std::size_t{area.last_column} + 1);
            grown_height = std::max<std::size_t>(grown_height, std::size_t{area.last_row} + 1);
        }
    }
    if (std::uint64_t{grown_width} * grown_height > limits::max_pixels) {
        return std::nullopt;
    }
    return std::pair(grown_width, grown_height);
}

MergedCellPainter::MergedCellPainter(std::vector<CellRange> areas, std::size_t width,
                                     std::size_t height)
    : width_(width) {
    // The areas by their top-left cells, those of one cell listed in order.
    std::vector<std::size_t> order(areas.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(areas[a].first_row, areas[a].first_column) <
               std::pair(areas[b].first_row, areas[b].first_column);
    });
    // Followed down the rows where they start: the areas kept so far that cross the row, by
    // their first column (they overlap nowhere, so neither do their columns there), and when
    // each ends. An area is kept unless its columns meet one of those.
    std::map<std::uint32_t, std::uint32_t> crossing;  // first column to last
    std::priority_queue<std::pair<std::uint32_t, std::uint32_t>,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>, std::greater<>>
        ends;  // last row, first column
    for (const std::size_t index : order) {
        const CellRange& area = areas[index];
        // One cell merges nothing.
        if (area.first_row == area.last_row && area.first_column == area.last_column) {
            continue;
        }
        while (!ends.empty() && ends.top().first < area.first_row) {
            crossing.erase(ends.top().second);
            ends.pop();
        }
        // The one starting last at or before this area's last column is the only one that can
        // reach into its columns.
        const auto after = crossing.upper_bound(area.last_column);
        if (after != crossing.begin() && std::prev(after)->second >= area.first_column) {
            ++overlapping_;
            continue;
        }
        crossing.emplace(area.first_column, area.last_column);
        ends.emplace(area.last_row, area.first_column);
        if (area.first_row < height && area.first_column < width) {
            CellRange clipped = area;
            clipped.last_row =
                static_cast<std::uint32_t>(std::min<std::size_t>(clipped.last_row, height - 1));
            clipped.last_column =
                static_cast<std::uint32_t>(std::min<std::size_t>(clipped.last_column, width - 1));
            areas_.push_back(clipped);
        }
    }
    if (!areas_.empty()) {
        row_.resize(width * 3);
    }
}

const std::uint8_t* MergedCellPainter::paint(const std::uint8_t* rgb_row) {
    const std::uint32_t row = row_number_++;
    if (areas_.empty()) {
        return rgb_row;
    }
    std::erase_if(active_, [row](const Active& active) { return active.area.last_row < row; });
    // An area's top-left cell lies in no other area, so the row shows its own colour.
    for (; next_ < areas_.size() && areas_[next_].first_row == row; ++next_) {
        active_.push_back(
            {areas_[next_], rgb_of(rgb_row + std::size_t{areas_[next_].first_column} * 3)});
    }
    if (active_.empty()) {
        return rgb_row;
    }
    std::copy_n(rgb_row, width_ * 3, row_.begin());
    for (const Active& active : active_) {
        const std::uint8_t colour[3] = {static_cast<std::uint8_t>(active.colour >> 16),
                                        static_cast<std::uint8_t>(active.colour >> 8),
                                        static_cast<std::uint8_t>(active.colour)};
        for (std::size_t x = active.area.first_column; x <= active.area.last_column; ++x) {
            std::copy_n(colour, 3, row_.begin() + static_cast<std::ptrdiff_t>(x * 3));
        }
    }
    return row_.data();
}

}  // namespace tavrelon::xlsx_reading
