#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <tuple>

#include "colour/contrast.h"
#include "picture_to_workbook.h"

namespace tavrelon {
namespace {

using RoundCase = std::tuple<int, double, int>;  // component, step, rounded

class RoundRgbTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundRgbTest, RoundsToNearestMultiple) {
    const auto [component, step, rounded] = GetParam();
    EXPECT_EQ(ExcelPicture::round_rgb({component}, step), std::vector<int>{rounded});
}

INSTANTIATE_TEST_SUITE_P(StepFive, RoundRgbTest,
                         ::testing::Values(RoundCase{0, 5.0, 0}, RoundCase{2, 5.0, 0},
                                           RoundCase{3, 5.0, 5}, RoundCase{7, 5.0, 5},
                                           RoundCase{8, 5.0, 10}, RoundCase{252, 5.0, 250},
                                           RoundCase{253, 5.0, 255}, RoundCase{255, 5.0, 255}));

// Halves round away from zero; a product that is not whole is cut toward zero; a step that
// would carry the top values past 255 keeps them at 255.
INSTANTIATE_TEST_SUITE_P(OtherSteps, RoundRgbTest,
                         ::testing::Values(RoundCase{5, 10.0, 10}, RoundCase{15, 10.0, 20},
                                           RoundCase{14, 10.0, 10}, RoundCase{4, 2.5, 5},
                                           RoundCase{6, 2.5, 5}, RoundCase{200, 3.3, 201},
                                           RoundCase{255, 10.0, 255}, RoundCase{250, 100.0, 255},
                                           RoundCase{100, 1.0, 100}));

// Steps so small that the quotient overflows leave each component as it is, as rounding to a
// vanishing step would; a step past 255 rounds every component to 0 or to that step, kept at 255.
INSTANTIATE_TEST_SUITE_P(ExtremeSteps, RoundRgbTest,
                         ::testing::Values(RoundCase{255, 3e-308, 255}, RoundCase{7, 3e-308, 7},
                                           RoundCase{0, 3e-308, 0}, RoundCase{100, 1000.0, 0},
                                           RoundCase{200, 300.0, 255}));

TEST(RoundRgb, KeepsOrderAndLengthOfComponents) {
    EXPECT_EQ(ExcelPicture::round_rgb({171, 205, 239}, 5.0), (std::vector<int>{170, 205, 240}));
    EXPECT_TRUE(ExcelPicture::round_rgb({}, 5.0).empty());
}

TEST(RoundRgb, StepFiveGivesFiftyTwoMultiplesOfFive) {
    std::set<int> values;
    for (int component = 0; component < 256; ++component) {
        const int rounded = ExcelPicture::round_rgb({component}, 5.0)[0];
        EXPECT_EQ(rounded % 5, 0) << component;
        EXPECT_LE(std::abs(rounded - component), 2) << component;
        values.insert(rounded);
    }
    EXPECT_EQ(values.size(), 52u);
}

struct ShrinkCase {
    std::size_t width, height;
    double ratio;
    PictureSize expected;

    friend void PrintTo(const ShrinkCase& c, std::ostream* out) {
        *out << c.width << "x" << c.height << " at " << c.ratio;
    }
};

class ShrunkSizeTest : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrunkSizeTest, FitsTheBoxKeepingAspect) {
    const ShrinkCase& c = GetParam();
    EXPECT_EQ(shrunk_size(c.width, c.height, c.ratio), c.expected)
        << c.width << "x" << c.height << " at " << c.ratio;
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ShrunkSizeTest,
    ::testing::Values(ShrinkCase{640, 480, 0.5, {320, 240}},  // the everyday case
                      ShrinkCase{3840, 2400, 0.5, {1920, 1200}},
                      ShrinkCase{641, 481, 0.5, {320, 240}},  // box cut toward zero
                      ShrinkCase{640, 480, 1.0, {640, 480}},  // ratio 1 keeps the size
                      ShrinkCase{640, 480, 2.0, {640, 480}},  // never enlarged
                      ShrinkCase{5, 3, 0.5, {2, 1}},  // height limits; width follows, rounded
                      ShrinkCase{301, 100, 0.5, {150, 50}},  // width limits; 100 * 150 / 301 = 49.8
                      ShrinkCase{1, 1, 0.5, {1, 1}},         // never below one pixel
                      ShrinkCase{1, 100, 0.5, {1, 50}},      // a line stays a line
                      ShrinkCase{100, 1, 0.5, {50, 1}},      // lying or standing
                      ShrinkCase{3, 1, 0.5, {1, 1}}, ShrinkCase{1000, 10, 0.1, {100, 1}}));

// A picture's size, the size in cells asked for (0: not given), and the size it becomes.
struct FitCase {
    std::size_t width, height;
    std::size_t box_width, box_height;
    PictureSize expected;

    friend void PrintTo(const FitCase& c, std::ostream* out) {
        *out << c.width << "x" << c.height << " into " << c.box_width << "x" << c.box_height;
    }
};

class FittedSizeTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedSizeTest, FitsTheCellsKeepingAspectAndNeverEnlarges) {
    const FitCase& c = GetParam();
    ConversionSettings settings;
    if (c.box_width != 0) {
        settings.width = c.box_width;
    }
    if (c.box_height != 0) {
        settings.height = c.box_height;
    }
    EXPECT_EQ(converted_size(c.width, c.height, settings), c.expected);
    // The ratio plays no part once a size in cells is given.
    settings.ratio = 0.1;
    EXPECT_EQ(converted_size(c.width, c.height, settings), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, FittedSizeTest,
    ::testing::Values(FitCase{640, 480, 100, 0, {100, 75}},    // width alone, height follows
                      FitCase{640, 480, 0, 60, {80, 60}},      // height alone
                      FitCase{640, 480, 100, 60, {80, 60}},    // both: fits inside both
                      FitCase{640, 480, 64, 600, {64, 48}},    //
                      FitCase{640, 480, 1000, 0, {640, 480}},  // larger than the picture
                      FitCase{640, 480, 640, 480, {640, 480}},
                      FitCase{40, 20, 3, 0, {3, 2}},     // 1.5 rounds to 2
                      FitCase{1000, 3, 10, 0, {10, 1}},  // never below one cell
                      FitCase{1, 1000, 5, 10, {1, 10}}));

TEST(ConvertedSize, WithoutCellsTheRatioShrinksBelowOne) {
    EXPECT_EQ(converted_size(640, 480, ConversionSettings()), (PictureSize{320, 240}));
    EXPECT_EQ(converted_size(640, 480, ConversionSettings{.ratio = 1.0}), (PictureSize{640, 480}));
    EXPECT_EQ(converted_size(640, 480, ConversionSettings{.ratio = 3.0}), (PictureSize{640, 480}));
}

struct ZoomCase {
    std::size_t columns, rows;
    int expected;
};

class FittingZoomTest : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(FittingZoomTest, IsTheLargestWholePercentThatFitsBothWays) {
    const ZoomCase& c = GetParam();
    EXPECT_EQ(fitting_zoom(c.columns, c.rows), c.expected) << c.columns << "x" << c.rows;
}

// The view is 1,200 by 700 pixels, a cell 12 by 12 at 100%.
INSTANTIATE_TEST_SUITE_P(
    Pictures, FittingZoomTest,
    ::testing::Values(ZoomCase{960, 540, 10},  // a halved 1920x1080 photo
                      ZoomCase{100, 50, 100},  // exactly fits across
                      ZoomCase{100, 60, 97},   // rows limit: 70000 / 720 = 97.2
                      ZoomCase{101, 50, 99},   // columns limit: 10000 / 101 = 99.0
                      ZoomCase{20, 10, 400},   // small pictures stop at 400%
                      ZoomCase{1, 1, 400},     //
                      ZoomCase{1001, 1, 10},   // 9.99% is below the smallest zoom
                      ZoomCase{16384, 1048576, 10}));

struct WhiteTextCase {
    Rgb full;
    std::uint32_t below;
};

class WhiteTextTest : public ::testing::TestWithParam<WhiteTextCase> {};

TEST_P(WhiteTextTest, ReadsBetterBelowWhereBlackGivesTheSameContrast) {
    EXPECT_EQ(white_text_below(GetParam().full), GetParam().below);
}

// WCAG's crossing point, luminance 0.179: grey 117 (0.1779) is below it and 118 (0.1812) above;
// pure red 236 (0.1783) and 237 (0.1800), pure green 137 (0.1789) and 138 (0.1818); blue never
// passes it, and neither does a scale from black to black.
INSTANTIATE_TEST_SUITE_P(Scales, WhiteTextTest,
                         ::testing::Values(WhiteTextCase{0xFFFFFF, 118},
                                           WhiteTextCase{0xFF0000, 237},
                                           WhiteTextCase{0x00FF00, 138},
                                           WhiteTextCase{0x0000FF, 256},
                                           WhiteTextCase{0x000000, 256},
                                           // Half white: level 235 gives grey 118.
                                           WhiteTextCase{0x808080, 235}));

}  // namespace
}  // namespace tavrelon
