#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "error.h"
#include "picture/picture.h"
#include "pixels_of.h"
#include "support/fixtures.h"

namespace tavrelon {
namespace {

using testing::Image;
using testing::pixels_of;
using testing::PngOptions;
using testing::TemporaryFolder;

Image gradient(std::size_t width, std::size_t height) {
    return testing::rgb_image(width, height, [](std::size_t x, std::size_t y) {
        return static_cast<std::uint32_t>((x * 40) % 256 << 16 | (y * 30) % 256 << 8 |
                                          (x + y) % 256);
    });
}

TEST(Picture, ReadsRgbPngExactlyAsStored) {
    TemporaryFolder folder;
    const Image image = gradient(7, 5);
    testing::write_png(folder / "p.png", image);
    Picture picture = Picture::open(folder / "p.png");
    EXPECT_EQ(picture.width(), 7u);
    EXPECT_EQ(picture.height(), 5u);
    EXPECT_EQ(picture.colour_model(), ColourModel::rgb);
    const auto pixels = pixels_of(picture);
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.end()), image.pixels);
}

TEST(Picture, ReadsVariantsOfRgbPngAsTheSamePixels) {
    TemporaryFolder folder;
    const Image image = gradient(9, 6);
    for (const auto& [name, options] : std::vector<std::pair<std::string, PngOptions>>{
             {"sixteen bits keep the high byte", {.bit_depth = 16}},
             {"interlaced", {.interlaced = true}},
             {"a tRNS key colour stays three components", {.rgb_key_transparency = true}}}) {
        SCOPED_TRACE(name);
        testing::write_png(folder / "v.png", image, options);
        Picture picture = Picture::open(folder / "v.png");
        EXPECT_EQ(picture.components(), 3);
        const auto pixels = pixels_of(picture);
        EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.end()), image.pixels);
    }
}

TEST(Picture, ReadsJpegAsRgbWithoutApplyingAnything) {
    TemporaryFolder folder;
    const Image image = testing::rgb_image(
        16, 8, [](std::size_t x, std::size_t) { return x < 8 ? 0xC83214u : 0x1464C8u; });
    testing::write_jpeg(folder / "p.jpg", image, 100);
    Picture picture = Picture::open(folder / "p.jpg");
    EXPECT_EQ(picture.colour_model(), ColourModel::rgb);
    ASSERT_EQ(picture.components(), 3);
    const auto pixels = pixels_of(picture);
    // Lossy, but close: the left half red-orange, the right half blue.
    EXPECT_NEAR(pixels[0], 0xC8, 4);
    EXPECT_NEAR(pixels[1], 0x32, 4);
    EXPECT_NEAR(pixels[2], 0x14, 4);
    EXPECT_NEAR(pixels[15 * 3 + 2], 0xC8, 4);
}

struct ModelCase {
    std::string name;
    std::function<void(const std::filesystem::path&)> write;
    ColourModel model;
    int components;
};

class ColourModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ColourModelTest, ReportsTheModelAsStored) {
    TemporaryFolder folder;
    const auto path = folder / "picture";
    GetParam().write(path);
    Picture picture = Picture::open(path);
    EXPECT_EQ(picture.colour_model(), GetParam().model);
    EXPECT_EQ(picture.components(), GetParam().components);
    EXPECT_EQ(pixels_of(picture).size(),
              picture.width() * picture.height() * static_cast<std::size_t>(GetParam().components));
}

Image samples(int components, std::uint8_t value) {
    return Image{4, 3, components, std::vector<std::uint8_t>(4 * 3 * components, value)};
}

INSTANTIATE_TEST_SUITE_P(
    Files, ColourModelTest,
    ::testing::Values(
        ModelCase{"png_grey",
                  [](auto p) { testing::write_png(p, samples(1, 9), {.colour_type = 0}); },
                  ColourModel::grey, 1},
        ModelCase{"png_bilevel",
                  [](auto p) {
                      testing::write_png(p, samples(1, 1), {.colour_type = 0, .bit_depth = 1});
                  },
                  ColourModel::bilevel, 1},
        ModelCase{"png_grey_alpha",
                  [](auto p) { testing::write_png(p, samples(2, 9), {.colour_type = 4}); },
                  ColourModel::grey_alpha, 2},
        ModelCase{"png_palette",
                  [](auto p) { testing::write_png(p, samples(1, 3), {.colour_type = 3}); },
                  ColourModel::palette, 1},
        ModelCase{"png_rgba",
                  [](auto p) { testing::write_png(p, samples(4, 9), {.colour_type = 6}); },
                  ColourModel::rgba, 4},
        ModelCase{"jpeg_grey", [](auto p) { testing::write_jpeg(p, samples(1, 90)); },
                  ColourModel::grey, 1},
        ModelCase{"jpeg_cmyk", [](auto p) { testing::write_jpeg(p, samples(4, 90)); },
                  ColourModel::cmyk, 4},
        ModelCase{"jpeg_ycck", [](auto p) { testing::write_jpeg(p, samples(4, 90), 95, true); },
                  ColourModel::ycck, 4}),
    [](const auto& test) { return test.param.name; });

TEST(Picture, ShrinksByAreaAveraging) {
    TemporaryFolder folder;
    // Columns alternate black and white: halving gives mid grey, not one of the two.
    const Image stripes = testing::rgb_image(
        8, 4, [](std::size_t x, std::size_t) { return x % 2 == 0 ? 0x000000u : 0xFFFFFFu; });
    testing::write_png(folder / "s.png", stripes);
    Picture picture = Picture::open(folder / "s.png");
    picture.shrink_to(4, 2);
    EXPECT_EQ(picture.width(), 4u);
    EXPECT_EQ(picture.height(), 2u);
    const auto pixels = pixels_of(picture);
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.end()),
              std::vector<std::uint8_t>(4 * 2 * 3, 128));
}

TEST(Picture, ShrinksJpegToTheExactSizeCloseToTheFullDecode) {
    TemporaryFolder folder;
    const std::size_t width = 130, height = 98;  // halving by DCT gives 65x49, then 64x48
    testing::write_jpeg_rows(
        folder / "photo.jpg", width, height,
        [&](std::size_t y, std::uint8_t* row) { testing::photo_row(width, height, y, row); });
    for (const auto& [w, h] :
         std::vector<std::pair<std::size_t, std::size_t>>{{65, 49}, {64, 48}, {40, 30}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Picture reduced = Picture::open(folder / "photo.jpg");
        reduced.shrink_to(w, h);
        ASSERT_EQ(reduced.width(), w);
        ASSERT_EQ(reduced.height(), h);

        Picture full = Picture::open(folder / "photo.jpg");
        pixels_of(full);
        full.shrink_to(w, h);  // area averaging of the full-size pixels
        const auto a = pixels_of(reduced);
        const auto b = pixels_of(full);
        ASSERT_EQ(a.size(), b.size());
        double difference = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            difference += std::abs(int{a[i]} - int{b[i]});
        }
        EXPECT_LT(difference / static_cast<double>(a.size()), 3.0);
    }
}

TEST(Picture, OpensChineseFileNames) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / u8"图片 文件夹");
    const auto path = folder / u8"图片 文件夹" / u8"小猫 照片.png";
    testing::write_png(path, gradient(3, 2));
    EXPECT_EQ(Picture::open(path).width(), 3u);
}

TEST(Picture, FailsClearlyOnWhatIsNoPicture) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "dir");
    testing::write_file(folder / "empty.png", {});
    testing::write_file(folder / "text.png", {'h', 'e', 'l', 'l', 'o', '\n'});

    EXPECT_NE(testing::failure_text([&] {
                  Picture::open(folder / "missing.png");
              }).find("找不到图片文件"),
              std::string::npos);
    EXPECT_NE(testing::failure_text([&] { Picture::open(folder / "dir"); }).find("文件夹"),
              std::string::npos);
    EXPECT_NE(testing::failure_text([&] { Picture::open(folder / "empty.png"); }).find("是空的"),
              std::string::npos);
    const std::string text = testing::failure_text([&] { Picture::open(folder / "text.png"); });
    EXPECT_NE(text.find("不是能识别的图片"), std::string::npos);
    EXPECT_NE(text.find("text.png"), std::string::npos) << "names the file";
}

TEST(Picture, DamagedDataFailsWhenDecodedNotWhenOpened) {
    TemporaryFolder folder;
    const Image image = gradient(64, 64);
    testing::write_png(folder / "whole.png", image);
    testing::write_jpeg(folder / "whole.jpg", image);
    for (const std::string name : {"whole.png", "whole.jpg"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> bytes = testing::read_file(folder / name);
        bytes.resize(bytes.size() * 2 / 3);
        testing::write_file(folder / ("cut-" + name), bytes);

        Picture picture = Picture::open(folder / ("cut-" + name));
        const std::string text = testing::failure_text([&] { pixels_of(picture); });
        EXPECT_NE(text.find("数据已损坏"), std::string::npos) << text;
        EXPECT_NE(text.find("cut-" + name), std::string::npos) << text;

        Picture shrinking = Picture::open(folder / ("cut-" + name));
        EXPECT_NE(testing::failure_text([&] { shrinking.shrink_to(32, 32); }).find("数据已损坏"),
                  std::string::npos);
    }
}

TEST(Picture, CorruptPngDataFailsItsChecksum) {
    TemporaryFolder folder;
    testing::write_png(folder / "p.png", gradient(32, 32));
    std::vector<std::uint8_t> bytes = testing::read_file(folder / "p.png");
    bytes[bytes.size() - 30] ^= 0x55;  // inside the image data, before IEND
    testing::write_file(folder / "p.png", bytes);
    Picture picture = Picture::open(folder / "p.png");
    EXPECT_NE(testing::failure_text([&] { pixels_of(picture); }).find("数据已损坏"),
              std::string::npos);
}

// A header claiming more pixels than the limit, written as a file of a few dozen bytes.
struct HugeHeader {
    std::string name;
    std::function<std::vector<std::uint8_t>(const std::filesystem::path& folder)> bytes;
    std::string size_text;
};

class HugeHeaderTest : public ::testing::TestWithParam<HugeHeader> {};

TEST_P(HugeHeaderTest, IsRefusedFromItsHeaderNamingSizeAndLimit) {
    TemporaryFolder folder;
    const auto path = folder / GetParam().name;
    testing::write_file(path, GetParam().bytes(folder.path()));
    const std::string text = testing::failure_text([&] { Picture::open(path); });
    EXPECT_NE(text.find(GetParam().size_text), std::string::npos) << text;
    EXPECT_NE(text.find("超过了能转换的上限 178956970 个像素"), std::string::npos) << text;
    EXPECT_NE(text.find(GetParam().name), std::string::npos) << text;
}

std::vector<std::uint8_t> small_jpeg(const std::filesystem::path& folder) {
    testing::write_jpeg(folder / "small.jpg", gradient(64, 48), 90);
    return testing::read_file(folder / "small.jpg");
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, HugeHeaderTest,
    ::testing::Values(
        HugeHeader{"png60000.png", [](auto&) { return testing::png_header_only(60000, 60000); },
                   "60000 × 60000"},
        HugeHeader{"interlaced.png",
                   [](auto&) { return testing::png_header_only(30000, 30000, true); },
                   "30000 × 30000"},
        HugeHeader{"png100000.png", [](auto&) { return testing::png_header_only(100000, 100000); },
                   "100000 × 100000"},
        HugeHeader{"one past the limit.png",
                   [](auto&) { return testing::png_header_only(16385, 10923); },
                   "16385 × 10923 = 178973355"},
        HugeHeader{
            "jpeg40000.jpg",
            [](auto& folder) { return testing::with_jpeg_size(small_jpeg(folder), 40000, 40000); },
            "40000 × 40000"}),
    [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

TEST(Picture, AShortFileWithALargeHeaderWithinTheLimitFailsAsDamaged) {
    TemporaryFolder folder;
    // Exactly the limit: 16385 x 10922 pixels, claimed by a few dozen bytes.
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "by rows");
        testing::write_file(folder / "short.png",
                            testing::png_header_only(16385, 10922, interlaced));
        Picture picture = Picture::open(folder / "short.png");
        EXPECT_EQ(picture.width() * picture.height(), Picture::max_pixels);
        EXPECT_NE(testing::failure_text([&] { picture.shrink_to(8192, 5461); }).find("数据已损坏"),
                  std::string::npos);
    }
    testing::write_file(folder / "short.jpg",
                        testing::with_jpeg_size(small_jpeg(folder.path()), 16385, 10922));
    Picture jpeg = Picture::open(folder / "short.jpg");
    EXPECT_NE(testing::failure_text([&] { jpeg.rows(); }).find("数据已损坏"), std::string::npos);
}

}  // namespace
}  // namespace tavrelon
