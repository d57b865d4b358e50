#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "colour/palette.h"
#include "picture/pixel_rows.h"
#include "pixel_rows_of.h"
#include "support/fixtures.h"

namespace tavrelon {
namespace {

using testing::copy_of;
using testing::photo;

using Colour = std::function<std::uint32_t(std::size_t x, std::size_t y)>;

PixelRows rows_of(std::size_t width, std::size_t height, const Colour& colour) {
    PixelRows rows(width * 3);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = rows.add_row();
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t rgb = colour(x, y);
            row[3 * x] = static_cast<std::uint8_t>(rgb >> 16);
            row[3 * x + 1] = static_cast<std::uint8_t>(rgb >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(rgb);
        }
    }
    return rows;
}

std::vector<std::uint32_t> pixels_of(const PixelRows& rows) {
    std::vector<std::uint32_t> pixels;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const std::uint8_t* row = rows.row(y);
        for (std::size_t x = 0; x < rows.row_bytes(); x += 3) {
            pixels.push_back(std::uint32_t{row[x]} << 16 | std::uint32_t{row[x + 1]} << 8 |
                             row[x + 2]);
        }
    }
    return pixels;
}

int component(std::uint32_t rgb, int c) {
    return static_cast<int>(rgb >> (16 - 8 * c) & 0xFF);
}

int squared_distance(std::uint32_t a, std::uint32_t b) {
    int sum = 0;
    for (int c = 0; c < 3; ++c) {
        const int difference = component(a, c) - component(b, c);
        sum += difference * difference;
    }
    return sum;
}

// The nearest of ascending colours by a scan, the lower colour on a tie.
std::uint32_t nearest_by_scan(const std::vector<std::uint32_t>& colours, std::uint32_t rgb) {
    std::uint32_t best = colours.front();
    for (const std::uint32_t colour : colours) {
        if (squared_distance(colour, rgb) < squared_distance(best, rgb)) {
            best = colour;
        }
    }
    return best;
}

// Colour j of a set whose first 2^24 members are all distinct, scattered through the cube.
std::uint32_t scattered(std::size_t j) {
    return static_cast<std::uint32_t>(j * 0x9E3779B1u) & 0xFFFFFF;
}

struct PictureCase {
    std::string name;
    std::function<PixelRows()> picture;
    std::size_t colours;

    friend void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }
};

class PaletteTest : public ::testing::TestWithParam<PictureCase> {};

// At most N colours, ascending; a picture with no more keeps exactly its own and is left as it
// is; otherwise every pixel is drawn in the chosen colour nearest it.
TEST_P(PaletteTest, ChoosesAtMostNColoursAndDrawsEachPixelInItsNearest) {
    PixelRows rows = GetParam().picture();
    const std::size_t asked = GetParam().colours;
    const std::vector<std::uint32_t> original = pixels_of(rows);
    const std::set<std::uint32_t> own(original.begin(), original.end());

    const Palette palette = Palette::choose(rows.rgb_rows(), asked);
    const std::vector<std::uint32_t>& colours = palette.colours();
    ASSERT_FALSE(colours.empty());
    EXPECT_LE(colours.size(), asked);
    EXPECT_TRUE(std::is_sorted(colours.begin(), colours.end()));
    EXPECT_EQ(std::set<std::uint32_t>(colours.begin(), colours.end()).size(), colours.size());

    PixelRows drawn = copy_of(rows);
    reduce_colours(drawn.rgb_rows(), asked, false);
    const std::vector<std::uint32_t> result = pixels_of(drawn);
    if (own.size() <= asked) {
        EXPECT_TRUE(palette.is_exact());
        EXPECT_EQ(colours, std::vector<std::uint32_t>(own.begin(), own.end()));
        EXPECT_EQ(result, original);
        return;
    }
    EXPECT_FALSE(palette.is_exact());
    // A picture of more colours than asked for gets every colour it may have (none of these
    // pictures has two chosen colours that round to the same components).
    EXPECT_EQ(colours.size(), asked);
    for (std::size_t i = 0; i < original.size(); ++i) {
        ASSERT_EQ(result[i], nearest_by_scan(colours, original[i])) << "pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PaletteTest,
    ::testing::Values(
        PictureCase{"one_pixel", [] { return rows_of(1, 1, [](auto, auto) { return 0x123456u; }); },
                    2},
        PictureCase{"one_colour_asked_for_one",
                    [] { return rows_of(7, 5, [](auto, auto) { return 0x336699u; }); }, 1},
        PictureCase{
            "two_colours_asked_for_two",
            [] { return rows_of(4, 3, [](auto x, auto) { return x < 2 ? 0u : 0xFFFFFFu; }); }, 2},
        // No blue anywhere: no box may be cut where blue does not vary.
        PictureCase{"reds_and_greens_into_8",
                    [] {
                        return rows_of(16, 16, [](auto x, auto y) {
                            return static_cast<std::uint32_t>(x * 16 << 16 | y * 16 << 8);
                        });
                    },
                    8},
        PictureCase{"five_colours_into_two",
                    [] { return rows_of(5, 4, [](auto x, auto y) { return scattered(x + y); }); },
                    2},
        PictureCase{"three_hundred_colours_kept",
                    [] {
                        return rows_of(
                            30, 20, [](auto x, auto y) { return scattered((x + 30 * y) % 300); });
                    },
                    300},
        PictureCase{"three_hundred_colours_into_256",
                    [] {
                        return rows_of(
                            30, 20, [](auto x, auto y) { return scattered((x + 30 * y) % 300); });
                    },
                    256},
        PictureCase{"gradient_into_16",
                    [] {
                        return rows_of(64, 64, [](auto x, auto y) {
                            return static_cast<std::uint32_t>(x * 4 << 16 | y * 4 << 8 |
                                                              (x + y) * 2);
                        });
                    },
                    16},
        // Four colours in each cube of 4x4x4 values, 1,024 cubes: too few to stand in for the
        // colours, and fewer than asked for, which must not pass for the picture's own.
        PictureCase{"four_colours_a_cube_into_1500",
                    [] {
                        return rows_of(128, 128, [](auto x, auto y) {
                            return static_cast<std::uint32_t>(x << 16 | y << 8);
                        });
                    },
                    1500},
        // 11,555 cubes of similar colours: enough for 16 to be chosen from them, too few for
        // 2,000, which are chosen from its 19,000 exact colours.
        PictureCase{"photo_into_2", [] { return photo(160, 120); }, 2},
        PictureCase{"photo_into_16", [] { return photo(160, 120); }, 16},
        PictureCase{"photo_into_2000", [] { return photo(160, 120); }, 2000}),
    [](const auto& test) { return test.param.name; });

// Eight tight clusters, one at each corner of a cube inside the colour cube: eight colours
// draw the picture well only if each goes to one cluster, at its middle.
TEST(Palette, GivesEachOfEightClustersItsOwnColour) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-6, 6);
    const auto centre = [](std::size_t k) {
        return static_cast<std::uint32_t>((k & 4 ? 215 : 40) << 16 | (k & 2 ? 215 : 40) << 8 |
                                          (k & 1 ? 215 : 40));
    };
    PixelRows rows = rows_of(96, 96, [&](std::size_t x, std::size_t y) {
        std::uint32_t rgb = 0;
        for (int c = 0; c < 3; ++c) {
            rgb = rgb << 8 | static_cast<std::uint32_t>(
                                 component(centre((x / 12 + y / 12) % 8), c) + noise(random));
        }
        return rgb;
    });
    const Palette palette = Palette::choose(rows.rgb_rows(), 8);
    ASSERT_EQ(palette.colours().size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_LE(squared_distance(palette.nearest(centre(k)), centre(k)), 3) << k;
    }
    PixelRows drawn = copy_of(rows);
    palette.apply(drawn.rgb_rows(), false);
    const std::vector<std::uint32_t> before = pixels_of(rows), after = pixels_of(drawn);
    double error = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        error += squared_distance(before[i], after[i]);
    }
    // Noise of -6 to 6 alone leaves 14 per component.
    EXPECT_LT(error / (3.0 * static_cast<double>(before.size())), 15.0);
}

// A detail of one pixel, such as a star in a night sky, is no less a colour of its own.
TEST(Palette, ALonePixelFarFromTheRestKeepsItsColour) {
    PixelRows rows = rows_of(32, 32, [](std::size_t x, std::size_t y) -> std::uint32_t {
        if (x == 0 && y == 0) {
            return 0xFFFFFF;
        }
        return (x < 16 ? 0x000000u : 0x00C800u) | static_cast<std::uint32_t>((x + y) % 2 * 2);
    });
    const Palette palette = Palette::choose(rows.rgb_rows(), 3);
    ASSERT_FALSE(palette.is_exact());
    EXPECT_EQ(palette.nearest(0xFFFFFF), 0xFFFFFFu);
    EXPECT_EQ(palette.colours().size(), 3u);
}

TEST(Palette, TheSamePictureGivesTheSameDrawing) {
    for (const bool dither : {false, true}) {
        PixelRows first = photo(200, 150), second = photo(200, 150);
        reduce_colours(first.rgb_rows(), 64, dither);
        reduce_colours(second.rgb_rows(), 64, dither);
        EXPECT_EQ(pixels_of(first), pixels_of(second)) << "dither " << dither;
    }
}

// A ramp from black to white in four greys: without dither each stretch of the ramp becomes
// one band; with it, the greys mix so that each stretch keeps its mean, wherever the ramp lies
// between the lightest and the darkest grey.
TEST(Palette, DitheringKeepsTheColoursAndTheRampsMean) {
    PixelRows ramp = rows_of(256, 16, [](std::size_t x, std::size_t) {
        return static_cast<std::uint32_t>(x * 0x010101);
    });
    const Palette palette = Palette::choose(ramp.rgb_rows(), 4);
    const std::vector<std::uint32_t>& greys = palette.colours();
    ASSERT_EQ(greys.size(), 4u);
    const int darkest = component(greys.front(), 1), lightest = component(greys.back(), 1);
    const auto stretch_error = [&](bool dither) {
        PixelRows drawn = copy_of(ramp);
        palette.apply(drawn.rgb_rows(), dither);
        const std::vector<std::uint32_t> pixels = pixels_of(drawn);
        for (const std::uint32_t rgb : pixels) {
            EXPECT_TRUE(std::binary_search(greys.begin(), greys.end(), rgb)) << std::hex << rgb;
        }
        // The mean grey of each 8-column stretch, all rows, against the ramp's.
        double error = 0;
        int stretches = 0;
        for (int first = darkest; first + 8 <= lightest; first += 8, ++stretches) {
            double sum = 0;
            for (std::size_t y = 0; y < 16; ++y) {
                for (int x = first; x < first + 8; ++x) {
                    sum += component(pixels[y * 256 + static_cast<std::size_t>(x)], 1);
                }
            }
            error += std::abs(sum / 128 - (first + 3.5));
        }
        return error / stretches;
    };
    const double banded = stretch_error(false), dithered = stretch_error(true);
    EXPECT_GT(banded, 10.0);
    EXPECT_LT(dithered, 2.0);
}

// Close to Excel's limit, with more colours than that in the picture: the colours are chosen
// one by one, and the limit holds.
TEST(Palette, ManyColoursAskedForOfManyMore) {
    PixelRows rows =
        rows_of(320, 320, [](std::size_t x, std::size_t y) { return scattered(x + 320 * y); });
    const Palette palette = Palette::choose(rows.rgb_rows(), 60000);
    const std::vector<std::uint32_t>& colours = palette.colours();
    EXPECT_LE(colours.size(), 60000u);
    EXPECT_GT(colours.size(), 50000u);
    PixelRows drawn = copy_of(rows);
    palette.apply(drawn.rgb_rows(), false);
    const std::vector<std::uint32_t> before = pixels_of(rows), after = pixels_of(drawn);
    for (std::size_t i = 0; i < before.size(); i += 97) {
        ASSERT_EQ(after[i], nearest_by_scan(colours, before[i])) << "pixel " << i;
    }
}

TEST(Palette, RefusesNoColoursAndRowsThatAreNotRgb) {
    PixelRows rows = rows_of(2, 2, [](auto x, auto) { return x == 0 ? 0u : 0xFFu; });
    EXPECT_THROW(Palette::choose(rows.rgb_rows(), 0), std::invalid_argument);
    EXPECT_THROW(Palette(std::vector<std::uint32_t>{}), std::invalid_argument);
    PixelRows grey_alpha(4);
    std::memset(grey_alpha.add_row(), 0, 4);
    EXPECT_THROW(Palette::choose(grey_alpha.rgb_rows(), 2), std::invalid_argument);
}

TEST(Palette, NearestTiesGoToTheLowerColour) {
    const Palette palette({0x020000, 0x000000, 0x000002});
    EXPECT_EQ(palette.colours(), (std::vector<std::uint32_t>{0x000000, 0x000002, 0x020000}));
    EXPECT_EQ(palette.nearest(0x010000), 0x000000u);  // 1 from both 0x000000 and 0x020000
    EXPECT_EQ(palette.nearest(0x020002), 0x000002u);  // 4 from 0x000002 and 0x020000
    EXPECT_EQ(palette.nearest(0x030000), 0x020000u);
}

}  // namespace
}  // namespace tavrelon
