#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "colour/ciede2000.h"
#include "colour/ciede2000_bounds.h"
#include "colour/ciede2000_nearest.h"
#include "colour/cielab.h"
#include "colour/distinct_colours.h"
#include "colour/error_diffusion.h"
#include "colour/fixed_palette.h"
#include "picture/pixel_rows.h"
#include "pixel_rows_of.h"
#include "support/fixtures.h"

namespace tavrelon {
namespace {

using testing::copy_of;
using testing::photo;

using Colours = std::vector<Rgb>;

// Colours drawn from a distribution, the same every run.
struct ColourSource {
    std::string name;
    std::function<Rgb(std::mt19937&)> draw;

    friend void PrintTo(const ColourSource& source, std::ostream* out) { *out << source.name; }
};

Rgb any_colour(std::mt19937& random) {
    return random() & 0xFFFFFF;
}

// Greys and colours just off grey, where the hue is anywhere and G is largest.
Rgb near_grey(std::mt19937& random) {
    const Rgb grey = random() & 0xFF;
    const auto off = [&] {
        return static_cast<Rgb>(
            std::clamp<int>(static_cast<int>(grey) + static_cast<int>(random() % 7) - 3, 0, 255));
    };
    return off() << 16 | off() << 8 | off();
}

// Blues and purples, where the rotation term of CIEDE2000 is at its largest.
Rgb bluish(std::mt19937& random) {
    return (random() % 160) << 16 | (random() % 120) << 8 | (96 + random() % 160);
}

const std::vector<ColourSource> colour_sources = {
    {"any", any_colour}, {"near_grey", near_grey}, {"bluish", bluish}};

class BoundsTest : public ::testing::TestWithParam<ColourSource> {};

// Every bound holds: of two colours, of boxes of colours (the box of a cube of sRGB and the box
// around some colours), and the weighted distance of the boxes' weights, for pairs near and
// far. A bound that fails here would let the search pass over the nearest colour.
TEST_P(BoundsTest, BoundTheDifferenceOfEveryPairFromBelowAndAbove) {
    std::mt19937 random(11);
    const SrgbToLab to_lab;
    const Ciede2000Bounds bounds;
    for (int trial = 0; trial < 3000; ++trial) {
        const Rgb first = GetParam().draw(random);
        // Half of the pairs near each other.
        const Rgb second = trial % 2 == 0 ? GetParam().draw(random) : first ^ (random() & 0x070707);
        const Lab one = to_lab(first), other = to_lab(second);
        const double squared = ciede2000(one, other) * ciede2000(one, other);
        const double slack = 1e-9 * (1 + squared);
        const auto chroma = [](const Lab& lab) { return std::sqrt(lab.a * lab.a + lab.b * lab.b); };
        const Ciede2000Bounds::Range pair = bounds.pair(one, chroma(one), other, chroma(other));
        ASSERT_LE(pair.lower, squared + slack) << std::hex << first << " " << second;
        ASSERT_GE(pair.upper, squared - slack) << std::hex << first << " " << second;

        // `first` within the box of its cube of 8 values a side, and within a box joining it
        // with a neighbour; `second` as a box of its own.
        const Rgb least = first & 0xF8F8F8;
        const SrgbToLab::Range range = to_lab.range(least, least | 0x070707);
        const LabBox cube = LabBox::between(range.low, range.high);
        const LabBox joined = LabBox::of(one).joined(LabBox::of(to_lab(first ^ 0x030103)));
        for (const LabBox& box : {cube, joined}) {
            const LabBox point = LabBox::of(other);
            ASSERT_LE(bounds.lower(box, point), squared + slack)
                << std::hex << first << " " << second;
            ASSERT_GE(bounds.upper(box, point), squared - slack)
                << std::hex << first << " " << second;
            const Ciede2000Bounds::Weights weights = bounds.weights(box, point);
            const double dl = one.lightness - other.lightness, da = one.a - other.a,
                         db = one.b - other.b, cross = one.a * other.b - other.a * one.b;
            const double chromas = chroma(one) * chroma(other);
            const double weighted = weights.lightness * dl * dl +
                                    weights.chroma * (da * da + db * db) +
                                    (chromas > 0 ? weights.hue * cross * cross / chromas : 0.0);
            ASSERT_LE(weighted, squared + slack) << std::hex << first << " " << second;
        }
        // Every colour of the cube lies within its box.
        const Lab corner = to_lab(least | (random() & 0x070707));
        ASSERT_GE(corner.lightness, cube.low[0]);
        ASSERT_LE(corner.a, cube.high[1]);
        ASSERT_GE(corner.b, cube.low[2]);
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, BoundsTest, ::testing::ValuesIn(colour_sources),
                         [](const auto& test) { return test.param.name; });

// The nearest of a list by comparing with every colour, the one listed first on a tie.
std::size_t nearest_by_scan(const std::vector<Lab>& list, const Lab& colour) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (ciede2000(colour, list[i]) < ciede2000(colour, list[best])) {
            best = i;
        }
    }
    return best;
}

struct PaletteCase {
    std::string name;
    std::function<Colours()> palette;

    friend void PrintTo(const PaletteCase& c, std::ostream* out) { *out << c.name; }
};

Colours drawn(std::size_t count, Rgb (*draw)(std::mt19937&), unsigned seed = 3) {
    std::mt19937 random(seed);
    Colours colours;
    for (std::size_t i = 0; i < count; ++i) {
        colours.push_back(draw(random));
    }
    return colours;
}

Colours pixels_of(const PixelRows& rows) {
    Colours pixels;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows.row_bytes(); x += 3) {
            pixels.push_back(rgb_of(rows.row(y) + x));
        }
    }
    return pixels;
}

// A picture of every kind of colour: the photo, noise over the whole cube, and near-greys.
PixelRows mixed_picture() {
    PixelRows rows = photo(120, 90);
    std::mt19937 random(5);
    for (std::size_t y = 0; y < 30; ++y) {
        std::uint8_t* row = rows.add_row();
        for (std::size_t x = 0; x < 120; ++x) {
            const Rgb rgb = x % 2 == 0 ? any_colour(random) : near_grey(random);
            row[3 * x] = static_cast<std::uint8_t>(rgb >> 16);
            row[3 * x + 1] = static_cast<std::uint8_t>(rgb >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(rgb);
        }
    }
    return rows;
}

class FixedPaletteTest : public ::testing::TestWithParam<PaletteCase> {};

// Every pixel takes the colour that comparing it with every colour of the list finds nearest,
// the one listed first of equally near ones: the bounds and the candidates of each cube of
// colours skip no colour that matters.
TEST_P(FixedPaletteTest, DrawsEachPixelInTheNearestColourAsAScanFindsIt) {
    const Colours palette = GetParam().palette();
    PixelRows rows = mixed_picture();
    const Colours before = pixels_of(rows);
    FixedPalette(palette).draw(rows.rgb_rows(), {}, false);
    const Colours after = pixels_of(rows);

    const SrgbToLab to_lab;
    std::vector<Lab> list;
    for (const Rgb rgb : palette) {
        list.push_back(to_lab(rgb));
    }
    // Each distinct colour checked once; of a long list only some, to keep the scans to about
    // a million differences.
    std::map<Rgb, Rgb> drawn_as;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const auto [at, added] = drawn_as.try_emplace(before[i], after[i]);
        ASSERT_EQ(after[i], at->second) << "pixel " << i << " drawn otherwise than its colour";
    }
    const std::size_t stride = 1 + drawn_as.size() * palette.size() / 1'000'000;
    std::size_t k = 0;
    for (const auto& [rgb, result] : drawn_as) {
        if (k++ % stride == 0) {
            ASSERT_EQ(result, palette[nearest_by_scan(list, to_lab(rgb))]) << std::hex << rgb;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, FixedPaletteTest,
    ::testing::Values(PaletteCase{"one_colour", [] { return Colours{0x808080}; }},
                      PaletteCase{"black_and_white",
                                  [] {
                                      return Colours{0x000000, 0xFFFFFF};
                                  }},
                      PaletteCase{"three_hundred", [] { return drawn(300, any_colour); }},
                      PaletteCase{"greys", [] { return drawn(40, near_grey); }},
                      PaletteCase{"blues", [] { return drawn(200, bluish); }},
                      // The most a palette file may hold, some of them listed twice.
                      PaletteCase{"four_thousand_with_repeats",
                                  [] {
                                      Colours colours = drawn(4000, any_colour);
                                      for (std::size_t i = 0; i < 96; ++i) {
                                          colours.push_back(colours[i * 37]);
                                      }
                                      return colours;
                                  }}),
    [](const auto& test) { return test.param.name; });

// Of colours equally near, the one given first: a grey is exactly as far from a colour as from
// its mirror image across the grey axis, (L*, a*, b*) and (L*, -a*, -b*), since it has no hue.
TEST(Ciede2000Nearest, TiesGoToTheColourGivenFirst) {
    const Lab grey{50, 0, 0}, red{52, 20, 8}, green{52, -20, -8}, far{90, 0, 0};
    ASSERT_EQ(ciede2000(grey, red), ciede2000(grey, green));
    for (const auto& [colours, nearest] : std::vector<std::pair<std::vector<Lab>, std::size_t>>{
             {{far, red, green}, 1}, {{far, green, red}, 1}, {{green, far, red}, 0}}) {
        const Ciede2000Nearest search(colours);
        EXPECT_EQ(search.nearest(grey).index, nearest);
        for (std::size_t hint = 0; hint < colours.size(); ++hint) {
            EXPECT_EQ(search.nearest(grey, hint).index, nearest);
            const auto candidates = search.candidates(LabBox::of(grey));
            EXPECT_EQ(search.nearest_among(grey, candidates, hint), nearest);
        }
    }
}

// A colour listed twice is only ever used at its first place.
TEST(FixedPalette, AColourListedTwiceIsUsedAtItsFirstPlace) {
    PixelRows rows = photo(40, 30);
    const Colours palette = {0x000000, 0x808080, 0x808080, 0xFFFFFF, 0x000000};
    const FixedPalette fixed(palette);
    EXPECT_EQ(fixed.choose(rows.rgb_rows(), 5), (std::vector<std::size_t>{0, 1, 3}));
}

// The distinct colours, each counted, a cube's colours together and each found by its colour.
TEST(DistinctColours, CountsEachColourAndFindsItsPlace) {
    PixelRows rows = mixed_picture();
    const DistinctColours distinct(rows.rgb_rows());
    const Colours pixels = pixels_of(rows);
    std::map<Rgb, std::uint32_t> counted;
    for (const Rgb rgb : pixels) {
        ++counted[rgb];
    }
    ASSERT_EQ(distinct.colours().size(), counted.size());
    ASSERT_EQ(distinct.cubes().back(), counted.size());
    for (std::size_t k = 0; k + 1 < distinct.cubes().size(); ++k) {
        ASSERT_LT(distinct.cubes()[k], distinct.cubes()[k + 1]);
        for (std::size_t i = distinct.cubes()[k]; i < distinct.cubes()[k + 1]; ++i) {
            ASSERT_EQ(distinct.colours()[i] & 0xF8F8F8,
                      distinct.colours()[distinct.cubes()[k]] & 0xF8F8F8);
        }
    }
    for (std::size_t i = 0; i < distinct.colours().size(); ++i) {
        ASSERT_EQ(distinct.index_of(distinct.colours()[i]), i);
        ASSERT_EQ(distinct.counts()[i], counted[distinct.colours()[i]]);
    }
}

// The total difference of a picture drawn in its own nearest colours of a list.
double total_difference(const PixelRows& picture, const Colours& palette,
                        const std::vector<std::size_t>& among) {
    const SrgbToLab to_lab;
    std::vector<Lab> list;
    for (const std::size_t place : among) {
        list.push_back(to_lab(palette[place]));
    }
    double total = 0;
    for (const Rgb rgb : pixels_of(picture)) {
        const Lab lab = to_lab(rgb);
        total += ciede2000(lab, list[nearest_by_scan(list, lab)]);
    }
    return total;
}

// Chosen colours: no more than asked for, all of them colours the picture would use, and
// drawing it in them keeps its total difference below that of the most used colours it would
// use: a choice a careless method would make.
TEST(FixedPalette, ChoosesAFewColoursThatDrawThePictureBetterThanTheMostUsed) {
    PixelRows rows = photo(160, 120);
    const Colours palette = drawn(300, any_colour);
    const FixedPalette fixed(palette);
    const std::vector<std::size_t> used = fixed.choose(rows.rgb_rows(), palette.size());
    ASSERT_GT(used.size(), 20u);

    // How many pixels each colour the picture uses draws.
    PixelRows drawn_rows = copy_of(rows);
    fixed.draw(drawn_rows.rgb_rows(), {}, false);
    std::map<Rgb, std::size_t> pixels;
    for (const Rgb rgb : pixels_of(drawn_rows)) {
        ++pixels[rgb];
    }
    for (const std::size_t most : {2u, 6u, 16u}) {
        const std::vector<std::size_t> chosen = fixed.choose(rows.rgb_rows(), most);
        ASSERT_EQ(chosen.size(), most);
        ASSERT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
        for (const std::size_t place : chosen) {
            ASSERT_TRUE(std::binary_search(used.begin(), used.end(), place)) << place;
        }
        EXPECT_EQ(fixed.choose(rows.rgb_rows(), most), chosen) << "the same every time";
        std::vector<std::size_t> most_used = used;
        std::sort(most_used.begin(), most_used.end(), [&](std::size_t a, std::size_t b) {
            return pixels[palette[a]] > pixels[palette[b]];
        });
        most_used.resize(most);
        EXPECT_LT(total_difference(rows, palette, chosen),
                  total_difference(rows, palette, most_used))
            << most << " colours";

        // Drawn in the chosen colours, each pixel in the nearest of them.
        PixelRows in_chosen = copy_of(rows);
        fixed.draw(in_chosen.rgb_rows(), chosen, false);
        const SrgbToLab to_lab;
        std::vector<Lab> list;
        for (const std::size_t place : chosen) {
            list.push_back(to_lab(palette[place]));
        }
        const Colours before = pixels_of(rows), after = pixels_of(in_chosen);
        for (std::size_t i = 0; i < before.size(); i += 7) {
            ASSERT_EQ(after[i], palette[chosen[nearest_by_scan(list, to_lab(before[i]))]]) << i;
        }
    }
}

// Dithered, a grey ramp drawn in black and white alone keeps its shade: each column's mean
// follows the ramp, where the nearest colour alone draws half of it black and half white.
// Floyd-Steinberg by hand on 2 x 2 grey pixels of 16, each drawn black: (0, 0) keeps 16 and
// passes 7/16 of it right, 5/16 down and 1/16 down right; (1, 0) holds 16 + 7 = 23 and passes
// 3/16 and 5/16 of it down left and down; the second row goes right to left: (1, 1) holds
// 16 + 1 + 115/16 = 24.1875 and passes 7/16 of it left, to (0, 1), which then holds
// 16 + 5 + 69/16 + 7/16 x 24.1875 = 35.89.
TEST(ErrorDiffusion, CarriesEachErrorBySevenThreeFiveAndOneSixteenthRowsAlternating) {
    PixelRows rows = photo(2, 2);
    for (std::size_t y = 0; y < 2; ++y) {
        std::fill(rows.row(y), rows.row(y) + 6, 16);
    }
    RgbRows rgb = rows.rgb_rows();
    std::vector<Rgb> targets;
    diffuse_errors(rgb, [&](Rgb target) {
        targets.push_back(target);
        return Rgb{0};
    });
    EXPECT_EQ(targets, (std::vector<Rgb>{0x101010, 0x171717, 0x181818, 0x242424}));
    for (std::size_t y = 0; y < 2; ++y) {
        EXPECT_EQ(std::vector<std::uint8_t>(rows.row(y), rows.row(y) + 6),
                  std::vector<std::uint8_t>(6, 0));
    }
}

TEST(FixedPalette, DitheringKeepsToTheColoursAndFollowsAGradient) {
    PixelRows ramp(64 * 3);
    for (std::size_t y = 0; y < 32; ++y) {
        std::uint8_t* row = ramp.add_row();
        for (std::size_t x = 0; x < 64; ++x) {
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = static_cast<std::uint8_t>(x * 4);
        }
    }
    const Colours palette = {0x000000, 0x0000FF, 0xFFFFFF};
    const FixedPalette fixed(palette);
    double errors[2] = {0, 0};
    for (const bool dither : {false, true}) {
        PixelRows drawn_rows = copy_of(ramp);
        fixed.draw(drawn_rows.rgb_rows(), {0, 2}, dither);
        const Colours pixels = pixels_of(drawn_rows);
        for (std::size_t x = 0; x < 64; ++x) {
            double mean = 0;
            for (std::size_t y = 0; y < 32; ++y) {
                const Rgb rgb = pixels[y * 64 + x];
                ASSERT_TRUE(rgb == 0x000000 || rgb == 0xFFFFFF) << std::hex << rgb;
                mean += (rgb & 0xFF) / 32.0;
            }
            errors[dither] += std::abs(mean - static_cast<double>(x * 4));
        }
    }
    EXPECT_LT(errors[1], errors[0] / 4);
}

}  // namespace
}  // namespace tavrelon
