#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "picture/area_resampler.h"

namespace tavrelon {
namespace {

std::vector<std::uint8_t> shrink(const std::vector<std::uint8_t>& in, std::size_t in_width,
                                 std::size_t in_height, std::size_t out_width,
                                 std::size_t out_height, int components = 1) {
    PixelRows rows(out_width * static_cast<std::size_t>(components));
    AreaResampler resampler(in_width, in_height, out_width, out_height, components, rows);
    const std::size_t stride = in_width * static_cast<std::size_t>(components);
    for (std::size_t y = 0; y < in_height; ++y) {
        resampler.push_row(in.data() + y * stride);
    }
    EXPECT_EQ(rows.size(), out_height);
    std::vector<std::uint8_t> out;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        out.insert(out.end(), rows.row(y), rows.row(y) + rows.row_bytes());
    }
    return out;
}

TEST(AreaResampler, HalvingAveragesEachTwoByTwoBlockRoundingHalvesUp) {
    const std::vector<std::uint8_t> in = {
        0,   1,   10, 20,  //
        2,   2,   30, 40,  //
        255, 255, 0,  0,   //
        255, 254, 0,  1,   //
    };
    // 5/4 = 1.25 -> 1, 100/4 = 25, 1019/4 = 254.75 -> 255, 1/4 = 0.25 -> 0
    EXPECT_EQ(shrink(in, 4, 4, 2, 2), (std::vector<std::uint8_t>{1, 25, 255, 0}));
    // Sums of exactly one half round up: (0 + 0 + 0 + 2) / 4 = 0.5 -> 1.
    EXPECT_EQ(shrink({0, 0, 0, 2}, 2, 2, 1, 1), std::vector<std::uint8_t>{1});
}

TEST(AreaResampler, GeneralShrinkRoundsTheExactAverageToNearest) {
    // Averages whose fraction lies above one half: cutting them off would lose one.
    // 5 / 3 = 1.67 -> 2, once across and once down.
    EXPECT_EQ(shrink({1, 2, 2}, 3, 1, 1, 1), std::vector<std::uint8_t>{2});
    EXPECT_EQ(shrink({1, 2, 2}, 1, 3, 1, 1), std::vector<std::uint8_t>{2});
    // Three into two: (1 + 0.5 * 2) / 1.5 = 1.33 -> 1 and (0.5 * 2 + 2) / 1.5 = 2.
    EXPECT_EQ(shrink({1, 2, 2}, 3, 1, 2, 1), (std::vector<std::uint8_t>{1, 2}));
}

TEST(AreaResampler, AnOutputOfTheInputsSizeIsACopy) {
    const std::vector<std::uint8_t> in = {0, 1, 254, 255, 7, 128, 3, 90, 200, 11, 12, 13};
    EXPECT_EQ(shrink(in, 2, 2, 2, 2, 3), in);
}

TEST(AreaResampler, KeepsChannelsApart) {
    const std::vector<std::uint8_t> in = {
        10, 200, 0, 20, 100, 255,  //
        30, 0,   0, 40, 100, 255,  //
    };
    EXPECT_EQ(shrink(in, 2, 2, 1, 1, 3), (std::vector<std::uint8_t>{25, 100, 128}));
}

TEST(AreaResampler, WeighsPartlyCoveredPixelsByTheirShare) {
    // Three pixels into two: each output covers one whole input pixel and half of the middle.
    const std::vector<std::uint8_t> in = {0, 90, 180};
    // (0 + 45) / 1.5 = 30, (45 + 180) / 1.5 = 150
    EXPECT_EQ(shrink(in, 3, 1, 2, 1), (std::vector<std::uint8_t>{30, 150}));
    // The same vertically.
    EXPECT_EQ(shrink(in, 1, 3, 1, 2), (std::vector<std::uint8_t>{30, 150}));
}

TEST(AreaResampler, GeneralShrinkAgreesWithHalvingWhereBothApply) {
    // 6x4 -> 3x2 halves exactly; 6x4 -> 3x3 does not, but its columns still pair up.
    std::vector<std::uint8_t> in(6 * 4);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::uint8_t>(i * 37 % 256);
    }
    const auto halved = shrink(in, 6, 4, 3, 2);
    const auto general = shrink(in, 6, 4, 3, 1);
    for (std::size_t x = 0; x < 3; ++x) {
        const int expected = (halved[x] + halved[3 + x]);
        EXPECT_NEAR(general[x], expected / 2.0, 1.0) << x;
    }
}

TEST(AreaResampler, KeepsAFlatColourExactlyAtAnyScale) {
    const std::vector<std::uint8_t> in(17 * 13 * 3, 201);
    for (const auto& [w, h] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1, 1}, {8, 6}, {16, 12}, {17, 13}, {5, 13}}) {
        const auto out = shrink(in, 17, 13, w, h, 3);
        EXPECT_EQ(out, std::vector<std::uint8_t>(w * h * 3, 201)) << w << "x" << h;
    }
}

TEST(AreaResampler, KeepsAFlatColourOfAMillionPixels) {
    // Summing a million weighted samples in single precision drifts by one or more.
    const std::size_t pixels = 1'000'000;
    std::vector<std::uint8_t> in(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        in[3 * i] = 100;
        in[3 * i + 1] = 150;
        in[3 * i + 2] = 200;
    }
    for (const auto& [w, h, out_w, out_h] : std::vector<std::array<std::size_t, 4>>{
             {pixels, 1, 1, 1}, {pixels, 1, 3, 1}, {1, pixels, 1, 1}, {1000, 1000, 7, 3}}) {
        const auto out = shrink(in, w, h, out_w, out_h, 3);
        ASSERT_EQ(out.size(), out_w * out_h * 3);
        for (std::size_t i = 0; i < out.size(); i += 3) {
            EXPECT_EQ(out[i], 100) << w << "x" << h << " to " << out_w << "x" << out_h;
            EXPECT_EQ(out[i + 1], 150) << w << "x" << h << " to " << out_w << "x" << out_h;
            EXPECT_EQ(out[i + 2], 200) << w << "x" << h << " to " << out_w << "x" << out_h;
        }
    }
}

TEST(AreaResampler, KeepsWhiteWhereTheSumsPassThirtyTwoBits) {
    // 6001x3001 white pixels halved take the general path, and each output value sums
    // 255 * 6001 * 3001 units: past what 32 bits hold.
    const std::size_t in_width = 6001, in_height = 3001, out_width = 3000, out_height = 1500;
    PixelRows rows(out_width * 3);
    AreaResampler resampler(in_width, in_height, out_width, out_height, 3, rows);
    const std::vector<std::uint8_t> white(in_width * 3, 255);
    for (std::size_t y = 0; y < in_height; ++y) {
        resampler.push_row(white.data());
    }
    ASSERT_EQ(rows.size(), out_height);
    for (std::size_t y = 0; y < out_height; ++y) {
        const std::uint8_t* row = rows.row(y);
        ASSERT_TRUE(
            std::all_of(row, row + rows.row_bytes(), [](std::uint8_t v) { return v == 255; }))
            << "row " << y;
    }
}

}  // namespace
}  // namespace tavrelon
