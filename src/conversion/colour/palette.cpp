#include "palette.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <queue>
#include <stdexcept>
#include <utility>

#include "error_diffusion.h"

namespace tavrelon {

namespace {

// Pixels of one colour, or of one cube of colours four values a side: their count, each
// component's quarter (the component divided by 4, the same for all of them) and the sum of
// the remainders, which fits 32 bits for any picture a Picture opens. Their sums follow
// exactly.
struct Bunch {
    std::uint32_t count = 0;
    std::array<std::uint32_t, 3> remainders{};
    std::array<std::uint8_t, 3> quarters{};

    std::int64_t sum(int c) const {
        const auto i = static_cast<std::size_t>(c);
        return std::int64_t{count} * 4 * quarters[i] + remainders[i];
    }
    // The component of the mean, rounded down.
    int value(int c) const {
        const auto i = static_cast<std::size_t>(c);
        return 4 * quarters[i] + static_cast<int>(remainders[i] / count);
    }
    ColourPoint mean() const {
        ColourPoint rgb{};
        for (std::size_t i = 0; i < 3; ++i) {
            rgb[i] = static_cast<float>(4 * quarters[i]) +
                     static_cast<float>(static_cast<double>(remainders[i]) / count);
        }
        return rgb;
    }
};

ColourPoint point_of(Rgb rgb) {
    return {static_cast<float>(component(rgb, 0)), static_cast<float>(component(rgb, 1)),
            static_cast<float>(component(rgb, 2))};
}

float distance(const ColourPoint& a, const ColourPoint& b) {
    const float red = a[0] - b[0], green = a[1] - b[1], blue = a[2] - b[2];
    return red * red + green * green + blue * blue;
}

// The pixels of the rows bunched by cubes of four values a side: 2^18 cubes, counted directly
// in a table of 4 MB. A halved photo's few hundred thousand colours fall in some ten
// thousand cubes, and choosing a few hundred colours among those gives the same colours,
// in a fraction of the time.
struct CubeCounts {
    std::vector<Bunch> cubes;     // the cubes that hold pixels, in the order of their colours
    bool one_colour_each = true;  // whether each holds a single colour, all its own
};

CubeCounts count_cubes(const RgbRows& rows) {
    const std::size_t width = rows.width();
    constexpr std::size_t cube_count = std::size_t{1} << 18;
    std::vector<Bunch> table(cube_count);
    // For each cube: 0 while empty, else 0x40 with the remainders of its first colour, and
    // 0x80 added once another colour is met in it.
    std::vector<std::uint8_t> first(cube_count);
    for (std::size_t y = 0; y < rows.height(); ++y) {
        const std::uint8_t* row = rows.row(y);
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* pixel = row + 3 * x;
            const std::size_t cube = (std::size_t{pixel[0]} >> 2) << 12 |
                                     (std::size_t{pixel[1]} >> 2) << 6 | std::size_t{pixel[2]} >> 2;
            const int remainders = (pixel[0] & 3) << 4 | (pixel[1] & 3) << 2 | (pixel[2] & 3);
            Bunch& bunch = table[cube];
            ++bunch.count;
            for (std::size_t i = 0; i < 3; ++i) {
                bunch.remainders[i] += pixel[i] & 3u;
            }
            std::uint8_t& seen = first[cube];
            if (seen == 0) {
                seen = static_cast<std::uint8_t>(0x40 | remainders);
            } else if ((seen & 0x3F) != remainders) {
                seen |= 0x80;
            }
        }
    }
    CubeCounts counts;
    for (std::size_t cube = 0; cube < cube_count; ++cube) {
        if (table[cube].count != 0) {
            Bunch bunch = table[cube];
            bunch.quarters = {static_cast<std::uint8_t>(cube >> 12),
                              static_cast<std::uint8_t>(cube >> 6 & 0x3F),
                              static_cast<std::uint8_t>(cube & 0x3F)};
            counts.cubes.push_back(bunch);
            counts.one_colour_each = counts.one_colour_each && (first[cube] & 0x80) == 0;
        }
    }
    return counts;
}

// The packed colour of a bunch of one colour.
Rgb colour_of(const Bunch& bunch) {
    return static_cast<Rgb>(bunch.value(0)) << 16 | static_cast<Rgb>(bunch.value(1)) << 8 |
           static_cast<Rgb>(bunch.value(2));
}

// The distinct colours of the rows, each a bunch, in a fixed order: by cube of four values a
// side, and within a cube by the colours' remainders. Each cube's 64 colours are one 64-bit
// word of a table of 2 MB that marks the colours met; a colour's place among the counts follows
// from the words before it, so counting takes two passes over the pixels and no lookup that a
// chosen set of colours could make slow.
std::vector<Bunch> count_colours(const RgbRows& rows) {
    const std::size_t width = rows.width();
    constexpr std::size_t cube_count = std::size_t{1} << 18;
    const auto cube_of = [](const std::uint8_t* pixel) {
        return (std::size_t{pixel[0]} >> 2) << 12 | (std::size_t{pixel[1]} >> 2) << 6 |
               std::size_t{pixel[2]} >> 2;
    };
    const auto remainders_of = [](const std::uint8_t* pixel) {
        return static_cast<unsigned>((pixel[0] & 3) << 4 | (pixel[1] & 3) << 2 | (pixel[2] & 3));
    };

    std::vector<std::uint64_t> met(cube_count);
    for (std::size_t y = 0; y < rows.height(); ++y) {
        const std::uint8_t* row = rows.row(y);
        for (std::size_t x = 0; x < width; ++x) {
            met[cube_of(row + 3 * x)] |= std::uint64_t{1} << remainders_of(row + 3 * x);
        }
    }
    // Where each cube's colours start among the counts.
    std::vector<std::uint32_t> start(cube_count);
    std::size_t colours_met = 0;
    for (std::size_t cube = 0; cube < cube_count; ++cube) {
        start[cube] = static_cast<std::uint32_t>(colours_met);
        colours_met += static_cast<std::size_t>(std::popcount(met[cube]));
    }
    std::vector<std::uint32_t> counts(colours_met);
    for (std::size_t y = 0; y < rows.height(); ++y) {
        const std::uint8_t* row = rows.row(y);
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t cube = cube_of(row + 3 * x);
            const std::uint64_t before = (std::uint64_t{1} << remainders_of(row + 3 * x)) - 1;
            ++counts[start[cube] + static_cast<std::size_t>(std::popcount(met[cube] & before))];
        }
    }

    std::vector<Bunch> colours;
    colours.reserve(colours_met);
    for (std::size_t cube = 0; cube < cube_count; ++cube) {
        std::size_t index = start[cube];
        for (std::uint64_t word = met[cube]; word != 0; word &= word - 1, ++index) {
            const auto remainders = static_cast<unsigned>(std::countr_zero(word));
            Bunch bunch{counts[index], {}, {}};
            bunch.quarters = {static_cast<std::uint8_t>(cube >> 12),
                              static_cast<std::uint8_t>(cube >> 6 & 0x3F),
                              static_cast<std::uint8_t>(cube & 0x3F)};
            const unsigned remainder[3] = {remainders >> 4, remainders >> 2 & 3, remainders & 3};
            for (std::size_t c = 0; c < 3; ++c) {
                bunch.remainders[c] = counts[index] * remainder[c];
            }
            colours.push_back(bunch);
        }
    }
    return colours;
}

// Pixel counts and sums of components, exact in 64 bits for any picture a Picture opens.
struct Moments {
    std::int64_t weight = 0;
    std::array<std::int64_t, 3> sum{};

    void add(const Moments& other) {
        weight += other.weight;
        for (int c = 0; c < 3; ++c) {
            sum[c] += other.sum[c];
        }
    }
    // Sum of squares of the sums over the weight: the larger, the less squared error a set of
    // colours keeps around its mean for a given total of squared components.
    double concentration() const {
        double squares = 0;
        for (int c = 0; c < 3; ++c) {
            squares += static_cast<double>(sum[c]) * static_cast<double>(sum[c]);
        }
        return squares / static_cast<double>(weight);
    }
};

// A range of the bunches with their moments, and where cutting it removes the most squared
// error: bunches whose component `axis` is at most `cut` on one side. No axis when it holds a
// single bunch.
struct Box {
    std::uint32_t begin = 0, end = 0;
    Moments moments;
    double gain = 0;
    int axis = -1;
    int cut = 0;
};

// Splits the bunches into at most `count` boxes, greedily: each time the box whose best cut
// gains most is cut there. Every bunch is weighed by its count and placed by its mean, rounded
// down; the cut along each axis is found exactly, from the box's moments per component value.
class BoxSplitter {
  public:
    explicit BoxSplitter(std::vector<Bunch>& bunches) : bunches_(bunches) {}

    std::vector<Box> split(std::size_t count) {
        std::vector<Box> boxes{measure(0, static_cast<std::uint32_t>(bunches_.size()))};
        // By gain, the earlier box first on equal gains.
        using Entry = std::pair<double, std::uint32_t>;
        const auto later = [](const Entry& a, const Entry& b) {
            return a.first != b.first ? a.first < b.first : a.second > b.second;
        };
        std::priority_queue<Entry, std::vector<Entry>, decltype(later)> queue(later);
        if (boxes[0].axis >= 0) {
            queue.push({boxes[0].gain, 0});
        }
        while (boxes.size() < count && !queue.empty()) {
            const std::uint32_t index = queue.top().second;
            queue.pop();
            const Box box = boxes[index];
            const std::uint32_t middle = partition(box);
            boxes[index] = measure(box.begin, middle);
            boxes.push_back(measure(middle, box.end));
            for (const std::uint32_t i : {index, static_cast<std::uint32_t>(boxes.size() - 1)}) {
                if (boxes[i].axis >= 0) {
                    queue.push({boxes[i].gain, i});
                }
            }
        }
        return boxes;
    }

  private:
    Box measure(std::uint32_t begin, std::uint32_t end) {
        Box box{begin, end, {}, 0, -1, 0};
        std::array<int, 3> low{255, 255, 255}, high{0, 0, 0};
        for (std::uint32_t i = begin; i < end; ++i) {
            for (int c = 0; c < 3; ++c) {
                low[c] = std::min(low[c], bunches_[i].value(c));
                high[c] = std::max(high[c], bunches_[i].value(c));
            }
        }
        for (int c = 0; c < 3; ++c) {
            std::fill(bins_[c].begin() + low[c], bins_[c].begin() + high[c] + 1, Moments{});
        }
        for (std::uint32_t i = begin; i < end; ++i) {
            const Bunch& bunch = bunches_[i];
            const Moments moments{bunch.count, {bunch.sum(0), bunch.sum(1), bunch.sum(2)}};
            for (int c = 0; c < 3; ++c) {
                bins_[c][static_cast<std::size_t>(bunch.value(c))].add(moments);
            }
        }
        for (int value = low[0]; value <= high[0]; ++value) {
            box.moments.add(bins_[0][static_cast<std::size_t>(value)]);
        }
        // The squared error left on both sides of a cut is the total of squared components
        // less each side's concentration, so the best cut has the largest sum of the two.
        const double whole = box.moments.concentration();
        for (int c = 0; c < 3; ++c) {
            Moments lower;
            for (int value = low[c]; value < high[c]; ++value) {
                const Moments& bin = bins_[c][static_cast<std::size_t>(value)];
                if (bin.weight == 0) {
                    continue;
                }
                lower.add(bin);
                Moments upper = box.moments;
                upper.weight -= lower.weight;
                for (int k = 0; k < 3; ++k) {
                    upper.sum[k] -= lower.sum[k];
                }
                const double gain = lower.concentration() + upper.concentration() - whole;
                if (box.axis < 0 || gain > box.gain) {
                    box.gain = gain;
                    box.axis = c;
                    box.cut = value;
                }
            }
        }
        return box;
    }

    // Puts the box's bunches at or below its cut first; returns where the others begin.
    std::uint32_t partition(const Box& box) {
        std::uint32_t lower = box.begin, upper = box.end;
        while (lower < upper) {
            if (bunches_[lower].value(box.axis) <= box.cut) {
                ++lower;
            } else {
                std::swap(bunches_[lower], bunches_[--upper]);
            }
        }
        return lower;
    }

    std::vector<Bunch>& bunches_;
    std::array<std::array<Moments, 256>, 3> bins_{};
};

// Lloyd's k-means over the bunches, from the boxes' means: each round gives every bunch to its
// nearest mean and moves each mean to the mean of its bunches' pixels. A bunch stays with its
// mean without a search when it lies within half the distance from that mean to the next,
// which after the first rounds is most of them.
class MeansRefiner {
  public:
    MeansRefiner(const std::vector<Bunch>& bunches, const std::vector<Box>& boxes)
        : bunches_(bunches), assigned_(bunches.size()) {
        positions_.reserve(bunches.size());
        for (const Bunch& bunch : bunches) {
            positions_.push_back(bunch.mean());
        }
        for (std::uint32_t b = 0; b < boxes.size(); ++b) {
            std::fill(assigned_.begin() + boxes[b].begin, assigned_.begin() + boxes[b].end, b);
            means_.push_back(mean(boxes[b].moments));
        }
    }

    // Runs rounds until no bunch changes its mean, a round lowers the squared error by less
    // than `tolerance` of it, or `rounds` have run; returns the rounds run.
    int refine(int rounds, double tolerance) {
        double previous = std::numeric_limits<double>::infinity();
        for (int round = 1; round <= rounds; ++round) {
            const auto [changed, error] = step();
            if (!changed || previous - error < tolerance * previous) {
                return round;
            }
            previous = error;
        }
        return rounds;
    }

    const std::vector<ColourPoint>& means() const { return means_; }

  private:
    static ColourPoint mean(const Moments& moments) {
        ColourPoint rgb{};
        for (int c = 0; c < 3; ++c) {
            rgb[static_cast<std::size_t>(c)] = static_cast<float>(
                static_cast<double>(moments.sum[c]) / static_cast<double>(moments.weight));
        }
        return rgb;
    }

    // One round: whether any bunch changed its mean, and the squared error of the bunches'
    // means against the means they were given to.
    std::pair<bool, double> step() {
        const NearestColour search(means_);
        std::vector<float> reach(means_.size(), std::numeric_limits<float>::infinity());
        if (means_.size() > 1) {
            for (std::size_t m = 0; m < means_.size(); ++m) {
                reach[m] = search.nearest(means_[m], m).distance / 4;
            }
        }
        std::vector<Moments> moments(means_.size());
        bool changed = false;
        double error = 0;
        for (std::size_t i = 0; i < bunches_.size(); ++i) {
            const Bunch& bunch = bunches_[i];
            const ColourPoint& position = positions_[i];
            std::uint32_t m = assigned_[i];
            float squared = distance(position, means_[m]);
            if (squared > reach[m]) {
                const NearestColour::Found nearest = search.nearest(position);
                changed = changed || nearest.index != m;
                m = assigned_[i] = static_cast<std::uint32_t>(nearest.index);
                squared = nearest.distance;
            }
            error += bunch.count * static_cast<double>(squared);
            Moments& sums = moments[m];
            sums.weight += bunch.count;
            for (int c = 0; c < 3; ++c) {
                sums.sum[c] += bunch.sum(c);
            }
        }
        std::vector<std::size_t> empty;
        for (std::size_t m = 0; m < means_.size(); ++m) {
            if (moments[m].weight > 0) {
                means_[m] = mean(moments[m]);
            } else {
                empty.push_back(m);
            }
        }
        if (!empty.empty()) {
            reseed(empty);
            changed = true;
        }
        return {changed, error};
    }

    // Moves means that lost all their colours to the bunches that now keep the most squared
    // error, the earlier bunch first on equal error.
    void reseed(const std::vector<std::size_t>& empty) {
        using Candidate = std::pair<double, std::size_t>;  // error, bunch
        const auto worse = [](const Candidate& a, const Candidate& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        };
        std::vector<Candidate> worst;  // a heap whose top is the least bad kept
        for (std::size_t i = 0; i < bunches_.size(); ++i) {
            const Candidate candidate{bunches_[i].count * static_cast<double>(distance(
                                                              positions_[i], means_[assigned_[i]])),
                                      i};
            if (worst.size() < empty.size()) {
                worst.push_back(candidate);
                std::push_heap(worst.begin(), worst.end(), worse);
            } else if (worse(candidate, worst.front())) {
                std::pop_heap(worst.begin(), worst.end(), worse);
                worst.back() = candidate;
                std::push_heap(worst.begin(), worst.end(), worse);
            }
        }
        std::sort(worst.begin(), worst.end(), worse);
        for (std::size_t k = 0; k < empty.size() && k < worst.size(); ++k) {
            means_[empty[k]] = positions_[worst[k].second];
        }
    }

    const std::vector<Bunch>& bunches_;
    std::vector<ColourPoint> positions_;  // the bunches' means
    std::vector<std::uint32_t> assigned_;
    std::vector<ColourPoint> means_;
};

// Cubes per colour asked for, at least, for the cubes to stand in for the colours. Measured on
// photos: with as many, the colours chosen from the cubes draw them within about 2% of the
// error of those chosen from the exact colours, in a fifth of the time.
constexpr std::size_t cubes_per_colour = 8;

// The k-means rounds stop once a round lowers the squared error by less than this share of it:
// on photos the rounds after that win less than 0.2% together. A round costs about a pass
// over the bunches, so their number is also held to about `refining_work` bunch visits in all,
// within `min_rounds` and `max_rounds`: a colourful photo of 55,000 cubes stops after 19
// rounds, 1.5% short of where 49 would take it at 64 colours, in less than half the time, and
// 65,000 colours chosen from a photo's 240,000 take 4 rounds, not 17, under a second.
constexpr double refining_tolerance = 1e-4;
constexpr std::size_t refining_work = std::size_t{1} << 20;
constexpr std::size_t min_rounds = 4;
constexpr std::size_t max_rounds = 40;

// More colours than any picture can have.
constexpr std::size_t all_colours = std::size_t{1} << 24;

std::vector<Rgb> sorted_unique(std::vector<Rgb> colours) {
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    if (colours.empty()) {
        throw std::invalid_argument("a palette needs at least one colour");
    }
    return colours;
}

std::vector<ColourPoint> points_of(const std::vector<Rgb>& colours) {
    std::vector<ColourPoint> points;
    points.reserve(colours.size());
    for (const Rgb rgb : colours) {
        points.push_back(point_of(rgb));
    }
    return points;
}

// The nearest colours of the pixels last looked up. Neighbouring pixels repeat colours, so
// most lookups of a photo's pixels find theirs here instead of searching the tree.
class NearestCache {
  public:
    // Room for about as many colours as `pixels`, at most 2^16 (512 KB).
    NearestCache(const Palette& palette, std::size_t pixels) : palette_(palette) {
        while (bits_ < 16 && (std::size_t{1} << bits_) < pixels) {
            ++bits_;
        }
        keys_.resize(std::size_t{1} << bits_);
        values_.resize(keys_.size());
    }

    Rgb nearest(Rgb rgb) {
        const std::size_t slot = (rgb * 0x9E3779B1u) >> (32 - bits_);
        if (keys_[slot] != rgb + 1) {
            keys_[slot] = rgb + 1;
            values_[slot] = palette_.nearest(rgb);
        }
        return values_[slot];
    }

  private:
    const Palette& palette_;
    int bits_ = 4;
    std::vector<std::uint32_t> keys_;  // colour + 1; 0 for none
    std::vector<Rgb> values_;
};

void store(std::uint8_t* pixel, Rgb rgb) {
    for (int c = 0; c < 3; ++c) {
        pixel[c] = static_cast<std::uint8_t>(component(rgb, c));
    }
}

}  // namespace

Palette::Palette(std::vector<Rgb> colours)
    : colours_(sorted_unique(std::move(colours))), search_(points_of(colours_)) {}

Palette Palette::choose(const RgbRows& rows, std::size_t colours) {
    if (colours == 0) {
        throw std::invalid_argument("a palette needs at least one colour");
    }
    colours = std::min(colours, all_colours);
    // The cubes stand in for the colours when there are many of them for each colour asked for;
    // otherwise, and whenever the picture may have no more colours than asked for, the
    // colours are counted one by one. A picture of too few pixels to fill enough cubes skips
    // them.
    std::vector<Bunch> bunches;
    if (rows.pixels() >= cubes_per_colour * colours) {
        CubeCounts cubes = count_cubes(rows);
        if (cubes.one_colour_each || cubes.cubes.size() >= cubes_per_colour * colours) {
            bunches = std::move(cubes.cubes);
        }
    }
    if (bunches.empty()) {
        bunches = count_colours(rows);
    }
    if (bunches.size() <= colours) {
        std::vector<Rgb> own;
        own.reserve(bunches.size());
        for (const Bunch& bunch : bunches) {
            own.push_back(colour_of(bunch));
        }
        Palette palette(std::move(own));
        palette.exact_ = true;
        return palette;
    }

    const std::vector<Box> boxes = BoxSplitter(bunches).split(colours);
    MeansRefiner refiner(bunches, boxes);
    refiner.refine(static_cast<int>(std::clamp<std::size_t>(refining_work / bunches.size(),
                                                            min_rounds, max_rounds)),
                   refining_tolerance);
    std::vector<Rgb> chosen;
    chosen.reserve(refiner.means().size());
    for (const ColourPoint& mean : refiner.means()) {
        Rgb rgb = 0;
        for (const float value : mean) {
            rgb = rgb << 8 | static_cast<Rgb>(std::clamp(std::lround(value), 0L, 255L));
        }
        chosen.push_back(rgb);
    }
    return Palette(std::move(chosen));
}

Rgb Palette::nearest(Rgb rgb) const {
    return colours_[search_.nearest(point_of(rgb)).index];
}

void Palette::apply(RgbRows rows, bool dither) const {
    const std::size_t width = rows.width();
    NearestCache cache(*this, width * rows.height());
    if (!dither) {
        for (std::size_t y = 0; y < rows.height(); ++y) {
            std::uint8_t* row = rows.row(y);
            for (std::size_t x = 0; x < width; ++x) {
                store(row + 3 * x, cache.nearest(rgb_of(row + 3 * x)));
            }
        }
        return;
    }

    diffuse_errors(rows, [&cache](Rgb target) { return cache.nearest(target); });
}

void reduce_colours(RgbRows rows, std::size_t colours, bool dither) {
    const Palette palette = Palette::choose(rows, colours);
    if (!palette.is_exact()) {
        palette.apply(std::move(rows), dither);
    }
}

}  // namespace tavrelon
