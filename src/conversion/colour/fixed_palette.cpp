#include "fixed_palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "distinct_colours.h"
#include "error_diffusion.h"
#include "on_every_core.h"
#include "palette_subset.h"

namespace tavrelon {

namespace {

// The cubes of a picture's colours are matched in runs of this many, a run a task: enough that
// the tasks cost little to hand out, few enough that both cores stay busy to the end.
constexpr std::size_t cubes_per_task = 32;

// The bunches for choosing colours: at most about this many differences are worked out, the
// picture's colours bunched by larger cubes where more would be needed.
constexpr std::size_t most_differences = std::size_t{1} << 22;

// The CIELAB colours at `among`, with each one's place in the list.
struct Subset {
    std::vector<Lab> labs;
    std::vector<std::size_t> places;
};

Subset subset_of(const std::vector<Rgb>& colours, const std::vector<std::size_t>& among,
                 const SrgbToLab& to_lab) {
    Subset subset;
    if (among.empty()) {
        for (std::size_t i = 0; i < colours.size(); ++i) {
            subset.places.push_back(i);
        }
    } else {
        subset.places = among;
    }
    for (const std::size_t place : subset.places) {
        if (place >= colours.size()) {
            throw std::invalid_argument("a place past the palette's colours");
        }
        subset.labs.push_back(to_lab(colours[place]));
    }
    return subset;
}

void store(std::uint8_t* pixel, Rgb rgb) {
    for (int c = 0; c < 3; ++c) {
        pixel[c] = static_cast<std::uint8_t>(component(rgb, c));
    }
}

}  // namespace

FixedPalette::FixedPalette(std::vector<Rgb> colours) : colours_(std::move(colours)) {
    if (colours_.empty()) {
        throw std::invalid_argument("a palette needs at least one colour");
    }
}

std::vector<std::uint32_t> FixedPalette::nearest_of_each(
    const DistinctColours& distinct, const std::vector<std::size_t>& among) const {
    const Subset subset = subset_of(colours_, among, to_lab_);
    const Ciede2000Nearest search(subset.labs);
    const std::vector<Rgb>& colours = distinct.colours();
    const std::vector<std::uint32_t>& cubes = distinct.cubes();
    const std::size_t cube_count = cubes.size() - 1;
    std::vector<std::uint32_t> nearest(colours.size());
    // Each cube's colours lie in a small box: the few colours that may be nearest some colour
    // of it are found once, and each colour is matched among those, from its neighbour's match.
    on_every_core((cube_count + cubes_per_task - 1) / cubes_per_task, [&](std::size_t task) {
        std::vector<Lab> labs;
        const std::size_t end = std::min(cube_count, (task + 1) * cubes_per_task);
        for (std::size_t cube = task * cubes_per_task; cube < end; ++cube) {
            labs.clear();
            LabBox box;
            for (std::size_t i = cubes[cube]; i < cubes[cube + 1]; ++i) {
                labs.push_back(to_lab_(colours[i]));
                box = i == cubes[cube] ? LabBox::of(labs.back())
                                       : box.joined(LabBox::of(labs.back()));
            }
            const std::vector<Ciede2000Nearest::Candidate> candidates = search.candidates(box);
            std::size_t hint = Ciede2000Nearest::none;
            for (std::size_t i = cubes[cube]; i < cubes[cube + 1]; ++i) {
                hint = candidates.size() == 1
                           ? candidates.front().index
                           : search.nearest_among(labs[i - cubes[cube]], candidates, hint);
                nearest[i] = static_cast<std::uint32_t>(subset.places[hint]);
            }
        }
    });
    return nearest;
}

std::vector<std::size_t> FixedPalette::choose(const RgbRows& rows, std::size_t most) const {
    if (most == 0) {
        throw std::invalid_argument("a palette needs at least one colour");
    }
    const DistinctColours distinct(rows);
    const std::vector<std::uint32_t> nearest = nearest_of_each(distinct, {});
    std::vector<std::size_t> used(nearest.begin(), nearest.end());
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    if (used.size() <= most) {
        return used;
    }
    // The picture's colours bunched by cubes, each at the mean of its colours' CIELAB weighed by
    // their pixels: cubes of 8 values a side, or larger ones where there would be too many.
    const std::vector<Rgb>& colours = distinct.colours();
    const std::vector<std::uint32_t>& counts = distinct.counts();
    std::vector<WeightedLab> bunches;
    for (int shift = 3; shift <= 8; ++shift) {
        std::unordered_map<Rgb, std::size_t> bunch_of;
        bunches.clear();
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const Rgb rgb = colours[i];
            const Rgb key = (rgb >> 16 >> shift) << 16 | (rgb >> 8 & 0xFF) >> shift << 8 |
                            (rgb & 0xFF) >> shift;
            const auto [at, added] = bunch_of.try_emplace(key, bunches.size());
            if (added) {
                bunches.push_back({{}, 0});
            }
            WeightedLab& bunch = bunches[at->second];
            const Lab lab = to_lab_(rgb);
            const double weight = counts[i];
            bunch.lab = {bunch.lab.lightness + weight * lab.lightness, bunch.lab.a + weight * lab.a,
                         bunch.lab.b + weight * lab.b};
            bunch.weight += weight;
        }
        if (bunches.size() * used.size() <= most_differences || shift == 8) {
            break;
        }
    }
    for (WeightedLab& bunch : bunches) {
        bunch.lab = {bunch.lab.lightness / bunch.weight, bunch.lab.a / bunch.weight,
                     bunch.lab.b / bunch.weight};
    }
    std::vector<Lab> offered;
    for (const std::size_t place : used) {
        offered.push_back(to_lab_(colours_[place]));
    }
    std::vector<std::size_t> chosen;
    for (const std::size_t k : choose_medoids(offered, bunches, most)) {
        chosen.push_back(used[k]);
    }
    return chosen;
}

void FixedPalette::draw(RgbRows rows, const std::vector<std::size_t>& among, bool dither) const {
    if (dither) {
        this->dither(rows, among);
        return;
    }
    const DistinctColours distinct(rows);
    const std::vector<std::uint32_t> nearest = nearest_of_each(distinct, among);
    on_every_core(rows.height(), [&](std::size_t y) {
        std::uint8_t* row = rows.row(y);
        for (std::size_t x = 0; x < rows.width(); ++x) {
            store(row + 3 * x, colours_[nearest[distinct.index_of(rgb_of(row + 3 * x))]]);
        }
    });
}

void FixedPalette::dither(RgbRows& rows, const std::vector<std::size_t>& among) const {
    const Subset subset = subset_of(colours_, among, to_lab_);
    const Ciede2000Nearest search(subset.labs);
    // The candidates of each cube of 8 values a side that a target falls in, found when first
    // needed, and the match of each target met, by its colour.
    std::vector<std::unique_ptr<std::vector<Ciede2000Nearest::Candidate>>> cube_candidates(
        std::size_t{1} << 15);
    std::unordered_map<Rgb, std::uint32_t> matched;
    std::size_t hint = Ciede2000Nearest::none;
    const auto nearest = [&](Rgb target) {
        if (const auto found = matched.find(target); found != matched.end()) {
            hint = found->second;
            return colours_[subset.places[hint]];
        }
        const Rgb least = target & 0xF8F8F8;
        std::unique_ptr<std::vector<Ciede2000Nearest::Candidate>>& candidates =
            cube_candidates[(least >> 19) << 10 | (least >> 11 & 31) << 5 | (least >> 3 & 31)];
        if (!candidates) {
            const SrgbToLab::Range range = to_lab_.range(least, least | 0x070707);
            candidates = std::make_unique<std::vector<Ciede2000Nearest::Candidate>>(
                search.candidates(LabBox::between(range.low, range.high)));
        }
        hint = search.nearest_among(to_lab_(target), *candidates, hint);
        matched.emplace(target, static_cast<std::uint32_t>(hint));
        return colours_[subset.places[hint]];
    };

    diffuse_errors(rows, nearest);
}

void draw_in_palette(RgbRows rows, const std::vector<Rgb>& palette, std::optional<std::size_t> most,
                     bool dither) {
    const FixedPalette fixed(palette);
    std::vector<std::size_t> among;
    if (most && *most < palette.size()) {
        among = fixed.choose(rows, *most);
    }
    fixed.draw(std::move(rows), among, dither);
}

}  // namespace tavrelon
