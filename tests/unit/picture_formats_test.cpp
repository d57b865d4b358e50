// WebP, TIFF and BMP pictures read exactly as stored, GIF recognised, each told by its content;
// pictures that are not RGB refused with their model named; damaged files of each format.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "error.h"
#include "excel_picture.h"
#include "path_text.h"
#include "picture/picture.h"
#include "pixels_of.h"
#include "support/fixtures.h"

namespace tavrelon {
namespace {

using testing::BmpOptions;
using testing::Image;
using testing::pixels_of;
using testing::TemporaryFolder;
using testing::TiffOptions;

// 21 x 18: not a multiple of a 16-pixel tile, of 4-byte BMP rows or of a 3-row strip.
Image colourful(std::size_t width = 21, std::size_t height = 18) {
    return testing::rgb_image(width, height, [](std::size_t x, std::size_t y) {
        return static_cast<std::uint32_t>((x * 12) << 16 | (y * 14) << 8 | ((x * 7 + y * 5) % 256));
    });
}

// Components that survive 5 or 6 bits: a 16-bit bitmap holds them exactly.
Image sixteen_bit_exact(bool six_bit_green) {
    return testing::rgb_image(9, 5, [&](std::size_t x, std::size_t y) {
        const auto widen = [](std::uint32_t v, int bits) {
            return v << (8 - bits) | v >> (2 * bits - 8);
        };
        const std::uint32_t r = widen(static_cast<std::uint32_t>(x * 3) & 31, 5);
        const std::uint32_t g = six_bit_green ? widen(static_cast<std::uint32_t>(y * 11) & 63, 6)
                                              : widen(static_cast<std::uint32_t>(y * 5) & 31, 5);
        const std::uint32_t b = widen(static_cast<std::uint32_t>(x + y) & 31, 5);
        return r << 16 | g << 8 | b;
    });
}

struct ExactCase {
    std::string name;
    std::function<Image(const std::filesystem::path& file)> write;  // returns what must be read
};

class ExactFormatTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactFormatTest, ReadsTheRgbPixelsExactlyAsStored) {
    TemporaryFolder folder;
    // Named without its format's extension: the content tells what it is.
    const auto file = folder / "picture.dat";
    const Image expected = GetParam().write(file);
    Picture picture = Picture::open(file);
    EXPECT_EQ(picture.colour_model(), ColourModel::rgb);
    ASSERT_EQ(picture.components(), 3);
    EXPECT_EQ(picture.width(), expected.width);
    EXPECT_EQ(picture.height(), expected.height);
    EXPECT_EQ(pixels_of(picture), expected.pixels);
}

ExactCase tiff_case(const std::string& name, const TiffOptions& options) {
    return {"tiff_" + name, [options](const auto& file) {
                testing::write_tiff(file, colourful(), options);
                return colourful();
            }};
}

ExactCase bmp_case(const std::string& name, const BmpOptions& options, Image image = colourful()) {
    return {"bmp_" + name, [options, image](const auto& file) {
                testing::write_bmp(file, image, options);
                return image;
            }};
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExactFormatTest,
    ::testing::Values(
        ExactCase{"webp_lossless",
                  [](const auto& file) {
                      testing::write_webp(file, colourful());
                      return colourful();
                  }},
        tiff_case("strips", {}), tiff_case("sixteen_bits", {.bits = 16}),
        tiff_case("tiles", {.tiled = true}),
        tiff_case("tiles_sixteen_bits_separate_planes",
                  {.bits = 16, .tiled = true, .separate_planes = true}),
        tiff_case("separate_planes_lzw", {.separate_planes = true, .compression = 5}),
        tiff_case("deflate_one_strip", {.rows_per_strip = 18, .compression = 8}),
        tiff_case("packbits", {.compression = 32773}), bmp_case("bottom_up", {}),
        bmp_case("top_down", {.top_down = true}),
        bmp_case("thirty_two_bits_unused_byte_set", {.bits = 32, .fourth_byte = 0xA5}),
        bmp_case("thirty_two_bits_bitfields", {.bits = 32, .bitfields = true}),
        bmp_case("sixteen_bits_555", {.bits = 16}, sixteen_bit_exact(false)),
        bmp_case("sixteen_bits_565_bitfields_top_down",
                 {.bits = 16, .top_down = true, .bitfields = true}, sixteen_bit_exact(true))),
    [](const auto& param_info) { return param_info.param.name; });

TEST(PictureFormats, LossyWebpIsCloseAndShrinksWhileDecoding) {
    TemporaryFolder folder;
    const std::size_t width = 120, height = 90;
    Image photo{width, height, 3, std::vector<std::uint8_t>(width * height * 3)};
    for (std::size_t y = 0; y < height; ++y) {
        testing::photo_row(width, height, y, photo.at(0, y));
    }
    testing::write_webp(folder / "photo.webp", photo, false);
    Picture full = Picture::open(folder / "photo.webp");
    const std::vector<std::uint8_t> decoded = pixels_of(full);
    double difference = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        difference += std::abs(int{decoded[i]} - int{photo.pixels[i]});
    }
    EXPECT_LT(difference / static_cast<double>(decoded.size()), 12.0);

    Picture halved = Picture::open(folder / "photo.webp");
    halved.shrink_to(60, 45);
    EXPECT_EQ(halved.width(), 60u);
    EXPECT_EQ(halved.height(), 45u);
    EXPECT_EQ(halved.rows().size(), 45u);
    EXPECT_EQ(halved.rows().row_bytes(), 60u * 3);
}

// Pictures that are not RGB, in the new formats: refused before any cell, format or file.
struct RefusedCase {
    std::string name;
    std::function<void(const std::filesystem::path& file)> write;
    std::string model;
};

class RefusedFormatTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFormatTest, FailsNamingItsColourModelBeforeAnyFile) {
    TemporaryFolder folder;
    const auto file = folder / "picture.bin";
    GetParam().write(file);
    for (const double ratio : {1.0, 0.5}) {
        ExcelPicture converter(path_to_utf8(file), ratio);
        const std::string text = testing::failure_text(
            [&] { converter.process(path_to_utf8(folder / "out.xlsx"), true); });
        EXPECT_NE(text.find("颜色模式是" + GetParam().model), std::string::npos) << text;
        EXPECT_NE(text.find("只支持 RGB 彩色图片"), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.xlsx"));
    }
}

Image indices(std::size_t width, std::size_t height, int bits) {
    Image image{width, height, 1, std::vector<std::uint8_t>(width * height)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = static_cast<std::uint8_t>(i % (1u << bits));
    }
    return image;
}

Image with_alpha(std::size_t width, std::size_t height) {
    Image image{width, height, 4, std::vector<std::uint8_t>(width * height * 4, 200)};
    image.pixels[3] = 10;
    return image;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RefusedFormatTest,
    ::testing::Values(
        RefusedCase{"gif", [](const auto& file) { testing::write_gif(file, 30, 20); }, "调色板"},
        RefusedCase{
            "bmp_8_bits",
            [](const auto& file) { testing::write_bmp(file, indices(7, 5, 8), {.bits = 8}); },
            "调色板"},
        RefusedCase{
            "bmp_4_bits",
            [](const auto& file) { testing::write_bmp(file, indices(7, 5, 4), {.bits = 4}); },
            "调色板"},
        RefusedCase{
            "bmp_1_bit",
            [](const auto& file) { testing::write_bmp(file, indices(9, 5, 1), {.bits = 1}); },
            "调色板"},
        RefusedCase{"bmp_32_bits_with_alpha",
                    [](const auto& file) {
                        testing::write_bmp(
                            file, with_alpha(6, 4),
                            {.bits = 32, .bitfields = true, .alpha_mask = 0xFF000000});
                    },
                    "带透明通道的 RGB"},
        RefusedCase{"webp_with_alpha",
                    [](const auto& file) { testing::write_webp(file, with_alpha(6, 4)); },
                    "带透明通道的 RGB"},
        RefusedCase{"tiff_rgba",
                    [](const auto& file) { testing::write_tiff(file, with_alpha(6, 4)); },
                    "带透明通道的 RGB"},
        RefusedCase{"tiff_grey",
                    [](const auto& file) {
                        testing::write_tiff(file, indices(6, 4, 8), {.photometric = 1});
                    },
                    "灰度"},
        RefusedCase{"tiff_palette",
                    [](const auto& file) {
                        testing::write_tiff(file, indices(6, 4, 8), {.photometric = 3});
                    },
                    "调色板"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(PictureFormats, DamagedFilesOfEachFormatFailAsDamaged) {
    TemporaryFolder folder;
    const Image image = colourful(64, 48);
    testing::write_webp(folder / "whole.webp", image);
    testing::write_tiff(folder / "whole.tif", image, {.compression = 8});
    testing::write_bmp(folder / "whole.bmp", image);
    for (const std::string name : {"whole.webp", "whole.tif", "whole.bmp"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> bytes = testing::read_file(folder / name);
        bytes.resize(bytes.size() * 2 / 3);
        testing::write_file(folder / ("cut-" + name), bytes);
        const std::string text = testing::failure_text([&] {
            Picture picture = Picture::open(folder / ("cut-" + name));
            picture.shrink_to(32, 24);
        });
        EXPECT_NE(text.find("数据已损坏"), std::string::npos) << text;
        EXPECT_NE(text.find("cut-" + name), std::string::npos) << text;
    }
}

TEST(PictureFormats, HugeHeadersOfEachFormatAreRefusedBeforeReading) {
    TemporaryFolder folder;
    // A bitmap header claiming 20000 x 20000 pixels, with no pixel data behind it.
    std::vector<std::uint8_t> bmp(54, 0);
    for (const auto& [at, value] : std::vector<std::pair<std::size_t, std::uint8_t>>{{0, 'B'},
                                                                                     {1, 'M'},
                                                                                     {10, 54},
                                                                                     {14, 40},
                                                                                     {18, 0x20},
                                                                                     {19, 0x4E},
                                                                                     {22, 0x20},
                                                                                     {23, 0x4E},
                                                                                     {26, 1},
                                                                                     {28, 24}}) {
        bmp[at] = value;
    }
    testing::write_file(folder / "huge.bmp", bmp);
    // A TIFF of 16384 x 16384 pixels whose strips are never written.
    testing::write_tiff(folder / "small.tif", colourful(4, 4));
    std::vector<std::uint8_t> tiff = testing::read_file(folder / "small.tif");
    for (std::size_t i = 8; i + 12 <= tiff.size(); i += 2) {
        // Width (256) and length (257) tags of type SHORT or LONG, little-endian, count 1.
        if ((tiff[i] == 0x00 || tiff[i] == 0x01) && tiff[i + 1] == 0x01 && tiff[i + 4] == 1 &&
            tiff[i + 5] == 0 && (tiff[i + 2] == 3 || tiff[i + 2] == 4)) {
            tiff[i + 8] = 0x00;
            tiff[i + 9] = 0x40;
        }
    }
    testing::write_file(folder / "huge.tif", tiff);
    for (const std::string name : {"huge.bmp", "huge.tif"}) {
        SCOPED_TRACE(name);
        const std::string text = testing::failure_text([&] { Picture::open(folder / name); });
        EXPECT_NE(text.find("超过了能转换的上限"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace tavrelon
