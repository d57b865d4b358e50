// WebP, TIFF and BMP pictures read exactly as stored, GIF recognised, each told by its content;
// pictures that are not RGB refused with their model named; damaged files of each format.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "error.h"
#include "picture/picture.h"
#include "picture_to_workbook.h"
#include "pixels_of.h"
#include "platform/path_text.h"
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
    // At the default size no component passes 255: the last pixel, x 20 and y 17, is red 240,
    // green 238, blue 225. Red follows x, green follows y and blue both, so swapped channels, rows
    // or columns change the pixels.
    return testing::rgb_image(width, height, [](std::size_t x, std::size_t y) {
        return static_cast<std::uint32_t>((x * 12) << 16 | (y * 14) << 8 | ((x * 7 + y * 5) % 256));
    });
}

// Components that survive 5 or 6 bits: a 16-bit bitmap holds them exactly. A field's value v
// of `bits` bits reads as v * 255 / max, rounded down.
Image sixteen_bit_exact(bool six_bit_green) {
    // Nine columns and five rows: in a bitmap of 16 bits a row takes 18 bytes and is padded to 20,
    // so the padding is tested as well.
    return testing::rgb_image(9, 5, [&](std::size_t x, std::size_t y) {
        // For example, 3 in 5 bits gives 3 * 255 / 31 = 24, and 11 in 6 bits gives 11 * 255 / 63 =
        // 44.
        const auto widen = [](std::uint32_t v, int bits) { return v * 255 / ((1u << bits) - 1); };
        const std::uint32_t r = widen(static_cast<std::uint32_t>(x * 3) & 31, 5);
        // Green must have as many bits here as in the file: a value widened from 6 bits need not
        // exist among the 32 that 5 bits can give. The masks 63 and 31 keep each value within its
        // field.
        const std::uint32_t g = six_bit_green ? widen(static_cast<std::uint32_t>(y * 11) & 63, 6)
                                              : widen(static_cast<std::uint32_t>(y * 5) & 31, 5);
        const std::uint32_t b = widen(static_cast<std::uint32_t>(x + y) & 31, 5);
        return r << 16 | g << 8 | b;
    });
}

// One callable both writes the file and returns the expected picture, so a row cannot pair a file
// with the wrong pixels.
struct ExactCase {
    std::string name;
    std::function<Image(const std::filesystem::path& file)> write;  // returns what must be read
};

class ExactFormatTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactFormatTest, ReadsTheRgbPixelsExactlyAsStored) {
    TemporaryFolder folder;
    // Named without its format's extension: the content tells what it is.
    const auto file = folder / "picture.dat";
    // Has to run before the open below, since it creates the file.
    const Image expected = GetParam().write(file);
    Picture picture = Picture::open(file);
    EXPECT_EQ(picture.colour_model(), ColourModel::rgb);
    // Asserted, because with another number of components the pixel lists could not match and
    // their long difference would hide the cause.
    ASSERT_EQ(picture.components(), 3);
    EXPECT_EQ(picture.width(), expected.width);
    EXPECT_EQ(picture.height(), expected.height);
    EXPECT_EQ(pixels_of(picture), expected.pixels);
}

// The lambda runs only when its test does, long after this function has returned, so it captures
// the options and the image by value; references would dangle.
ExactCase tiff_case(const std::string& name, const TiffOptions& options,
                    Image image = colourful()) {
    return {"tiff_" + name, [options, image](const auto& file) {
                testing::write_tiff(file, image, options);
                return image;
            }};
}

// Returns the image as given, whatever else the options put into the file: an unused fourth byte
// of 0xA5, for one, must not show in the pixels read.
ExactCase bmp_case(const std::string& name, const BmpOptions& options, Image image = colourful()) {
    return {"bmp_" + name, [options, image](const auto& file) {
                testing::write_bmp(file, image, options);
                return image;
            }};
}

// The sizes are chosen for their edges. A row of 21 pixels takes 63 bytes, one short of a multiple
// of 4. With 18 rows per strip the whole picture is one strip, and tiles of side 32 reach past a
// picture of 21 x 10 on both sides, where their samples must be left out. A width of 4099 leaves 3
// pixels for a second piece. The 16-bit TIFFs expect the same 8-bit image as the others.
INSTANTIATE_TEST_SUITE_P(
    Formats, ExactFormatTest,
    ::testing::Values(
        ExactCase{"webp_lossless",
                  [](const auto& file) {
                      // The image is made twice, here and for the return; both are equal because
                      // colourful depends on nothing but its arguments.
                      testing::write_webp(file, colourful());
                      return colourful();
                  }},
        tiff_case("strips", {}), tiff_case("sixteen_bits", {.bits = 16}),
        tiff_case("tiles", {.tiled = true}),
        tiff_case("tiles_sixteen_bits_separate_planes",
                  {.bits = 16, .tiled = true, .separate_planes = true}),
        tiff_case("separate_planes_lzw", {.separate_planes = true, .compression = 5}),
        tiff_case("deflate_one_strip", {.rows_per_strip = 18, .compression = 8}),
        tiff_case("packbits", {.compression = 32773}),
        tiff_case("separate_planes_sixteen_bits_deflate_one_strip",
                  {.bits = 16, .rows_per_strip = 18, .separate_planes = true, .compression = 8}),
        tiff_case("tiles_taller_and_wider_than_the_picture",
                  {.tiled = true, .compression = 8, .tile_side = 32}, colourful(21, 10)),
        tiff_case("tiles_separate_planes", {.tiled = true, .separate_planes = true}),
        bmp_case("bottom_up", {}), bmp_case("top_down", {.top_down = true}),
        bmp_case("thirty_two_bits_unused_byte_set", {.bits = 32, .fourth_byte = 0xA5}),
        bmp_case("thirty_two_bits_bitfields", {.bits = 32, .bitfields = true}),
        bmp_case("sixteen_bits_555", {.bits = 16}, sixteen_bit_exact(false)),
        bmp_case("sixteen_bits_565_bitfields_top_down",
                 {.bits = 16, .top_down = true, .bitfields = true}, sixteen_bit_exact(true)),
        // Rows wider than the 4096 pixels converted at a time, in pieces.
        bmp_case("wider_than_a_piece", {}, colourful(4099, 2)),
        bmp_case("thirty_two_bits_wider_than_a_piece", {.bits = 32}, colourful(4099, 2))),
    [](const auto& param_info) { return param_info.param.name; });

TEST(PictureFormats, LossyWebpIsCloseAndShrinksWhileDecoding) {
    TemporaryFolder folder;
    const std::size_t width = 120, height = 90;
    Image photo{width, height, 3, std::vector<std::uint8_t>(width * height * 3)};
    for (std::size_t y = 0; y < height; ++y) {
        // Fills row y in place: at(0, y) points into the pixels allocated above, which must
        // already have their full size.
        testing::photo_row(width, height, y, photo.at(0, y));
    }
    // The false asks for lossy compression, so the pixels can only be compared within a tolerance.
    testing::write_webp(folder / "photo.webp", photo, false);
    Picture full = Picture::open(folder / "photo.webp");
    const std::vector<std::uint8_t> decoded = pixels_of(full);
    double difference = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        difference += std::abs(int{decoded[i]} - int{photo.pixels[i]});
    }
    // A mean over all components, so single ones may be further off. With 120 x 90 x 3 = 32,400
    // components, the differences may add up to less than 388,800.
    EXPECT_LT(difference / static_cast<double>(decoded.size()), 12.0);

    // Opened afresh, so that shrink_to comes before any pixel is read; the picture above has
    // already been read in full.
    Picture halved = Picture::open(folder / "photo.webp");
    halved.shrink_to(60, 45);
    EXPECT_EQ(halved.width(), 60u);
    EXPECT_EQ(halved.height(), 45u);
    // The rows must follow the new size as well as width() and height() do: 45 rows of 180 bytes.
    EXPECT_EQ(halved.rows().size(), 45u);
    EXPECT_EQ(halved.rows().row_bytes(), 60u * 3);
}

// Pictures that are not RGB, in the new formats: refused before any cell, format or file.
struct RefusedCase {
    std::string name;
    std::function<void(const std::filesystem::path& file)> write;
    // The colour model as the message names it in Chinese.
    std::string model;
};

class RefusedFormatTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFormatTest, FailsNamingItsColourModelBeforeAnyFile) {
    TemporaryFolder folder;
    const auto file = folder / "picture.bin";
    GetParam().write(file);
    // Run at full size and at half size, since a picture that is to be shrunk must be refused just
    // the same.
    for (const double ratio : {1.0, 0.5}) {
        ExcelPicture converter(file, {.ratio = ratio});
        const std::string text =
            testing::failure_text([&] { converter.process(folder / "out.xlsx"); });
        // Searched for, not compared whole: the message must name the model and say what is
        // supported, and the text around that is free to change.
        EXPECT_NE(text.find("颜色模式是" + GetParam().model), std::string::npos) << text;
        EXPECT_NE(text.find("只支持 RGB 彩色图片"), std::string::npos) << text;
        // Checked in both rounds, so a workbook left behind by either ratio is caught.
        EXPECT_FALSE(std::filesystem::exists(folder / "out.xlsx"));
    }
}

// One byte per pixel whatever the depth, with the values going round through all that fit: for 4
// bits they run from 0 to 15 and start again, for 1 bit they alternate between 0 and 1. The 35
// pixels of 8 bits only reach 34.
Image indices(std::size_t width, std::size_t height, int bits) {
    Image image{width, height, 1, std::vector<std::uint8_t>(width * height)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = static_cast<std::uint8_t>(i % (1u << bits));
    }
    return image;
}

Image with_alpha(std::size_t width, std::size_t height) {
    Image image{width, height, 4, std::vector<std::uint8_t>(width * height * 4, 200)};
    // Byte 3 is the alpha of the first pixel. It differs from the 200 of the others, so the alpha
    // is neither the same everywhere nor opaque anywhere.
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
                        // The alpha mask is what makes this picture RGB with alpha. Without one,
                        // the fourth byte of a 32-bit bitmap is unused and the picture reads as
                        // RGB, as the table of exact formats expects.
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
                        // The samples are the same as in the palette case below; only the
                        // photometric value differs, so the model named must come from it.
                        testing::write_tiff(file, indices(6, 4, 8), {.photometric = 1});
                    },
                    "灰度"},
        RefusedCase{"tiff_palette",
                    [](const auto& file) {
                        testing::write_tiff(file, indices(6, 4, 8), {.photometric = 3});
                    },
                    "调色板"},
        // Each plane is a JPEG picture of its own, of the Y, Cb or Cr samples: libjpeg gives
        // them as they are, and pure red would read as (76, 85, 255).
        RefusedCase{"tiff_jpeg_ycbcr_separate_planes",
                    [](const auto& file) {
                        // The packed value holds the bytes 76, 85, 255, which is pure red already
                        // turned into Y, Cb and Cr.
                        const Image red_as_ycbcr = testing::rgb_image(
                            16, 16, [](std::size_t, std::size_t) { return 0x4C55FFu; });
                        // Compression and photometric value are those of the JPEG test further
                        // down, which must read as RGB. The separate planes make the difference:
                        // no single plane holds all that is needed to get the RGB colours back.
                        testing::write_tiff(file, red_as_ycbcr,
                                            {.rows_per_strip = 16,
                                             .separate_planes = true,
                                             .compression = 7,
                                             .photometric = 6});
                    },
                    "YCbCr"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(PictureFormats, DamagedFilesOfEachFormatFailAsDamaged) {
    TemporaryFolder folder;
    const Image image = colourful(64, 48);
    testing::write_webp(folder / "whole.webp", image);
    testing::write_tiff(folder / "whole.tif", image, {.compression = 8});
    testing::write_bmp(folder / "whole.bmp", image);
    // Declared as std::string because the list holds plain literals, and the names are joined with
    // + below.
    for (const std::string name : {"whole.webp", "whole.tif", "whole.bmp"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> bytes = testing::read_file(folder / name);
        // Keeps the first two thirds, so the format can still be recognised by its opening bytes
        // while the end of the file is gone.
        bytes.resize(bytes.size() * 2 / 3);
        testing::write_file(folder / ("cut-" + name), bytes);
        const std::string text = testing::failure_text([&] {
            Picture picture = Picture::open(folder / ("cut-" + name));
            // Inside the callable together with the open, because damage may come to light at
            // either step: in the header, or only once pixels are needed.
            picture.shrink_to(32, 24);
        });
        EXPECT_NE(text.find("数据已损坏"), std::string::npos) << text;
        // The message must name the cut file, so that a user with several pictures knows which one
        // is damaged.
        EXPECT_NE(text.find("cut-" + name), std::string::npos) << text;
    }
}

TEST(PictureFormats, HugeHeadersOfEachFormatAreRefusedBeforeReading) {
    TemporaryFolder folder;
    // A bitmap header claiming 20000 x 20000 pixels, with no pixel data behind it.
    std::vector<std::uint8_t> bmp(54, 0);
    // Numbers are stored low byte first: 0x20 then 0x4E is 0x4E20 = 20000, for the width at 18 and
    // the height at 22. The pixel data is said to start at 54, after a file header of 14 bytes and
    // an information header of 40, which is also where this file ends. One plane of 24 bits per
    // pixel makes the rest of the header valid, so only the size can be refused.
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
    // Starts after the 8 bytes of the file header and goes in steps of 2, because a directory
    // begins at an even offset and its entries are 12 bytes long. The bound keeps a whole entry
    // inside the file.
    for (std::size_t i = 8; i + 12 <= tiff.size(); i += 2) {
        // Width (256) and length (257) tags of type SHORT or LONG, little-endian, count 1.
        if ((tiff[i] == 0x00 || tiff[i] == 0x01) && tiff[i + 1] == 0x01 && tiff[i + 4] == 1 &&
            tiff[i + 5] == 0 && (tiff[i + 2] == 3 || tiff[i + 2] == 4)) {
            // Low byte first, 0x00 then 0x40 is 0x4000 = 16384. Two bytes are enough for both
            // types: the old value was 4, so the upper bytes of a LONG are already 0.
            tiff[i + 8] = 0x00;
            tiff[i + 9] = 0x40;
        }
    }
    testing::write_file(folder / "huge.tif", tiff);
    for (const std::string name : {"huge.bmp", "huge.tif"}) {
        SCOPED_TRACE(name);
        // Only opens the picture: the refusal must come from the header, without a pixel being
        // asked for.
        const std::string text = testing::failure_text([&] { Picture::open(folder / name); });
        EXPECT_NE(text.find("超过了能转换的上限"), std::string::npos) << text;
    }
}

// A JPEG-compressed YCbCr TIFF with interleaved samples is RGB to its readers, as a JPEG file
// is: libjpeg turns it back into RGB, in strips and in tiles alike.
TEST(PictureFormats, JpegCompressedYcbcrTiffReadsAsItsRgbColours) {
    TemporaryFolder folder;
    const std::vector<std::uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xC89664};
    // One colour per 16 x 16 block, so that neither the blocks nor the halved chroma blur them.
    const Image blocks = testing::rgb_image(
        16 * colours.size(), 16, [&](std::size_t x, std::size_t) { return colours[x / 16]; });
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiles" : "strips");
        const auto file = folder / (tiled ? "tiles.tif" : "strips.tif");
        // The same pixels are written both ways, with 16 rows to a strip, so that one strip holds
        // the full height.
        testing::write_tiff(
            file, blocks,
            {.tiled = tiled, .rows_per_strip = 16, .compression = 7, .photometric = 6});
        Picture picture = Picture::open(file);
        EXPECT_EQ(picture.colour_model(), ColourModel::rgb);
        const std::vector<std::uint8_t> pixels = pixels_of(picture);
        // Guards the loop below, which uses one index for both lists.
        ASSERT_EQ(pixels.size(), blocks.pixels.size());
        // Inside each block: at its edges the halved chroma is smoothed with the next block's.
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // i / 3 is the pixel, its remainder by the width is the column, and the remainder by
            // 16 is the place inside the block. Columns 2 to 13 are compared. No rows are left
            // out, as the colours do not change from top to bottom.
            if (const std::size_t x = i / 3 % blocks.width % 16; x >= 2 && x < 14) {
                // JPEG is lossy even in a flat block, so each sample may be off by up to 6.
                ASSERT_NEAR(pixels[i], blocks.pixels[i], 6) << "sample " << i;
            }
        }
    }
}

// Every field of a 16- or 32-bit bitmap, narrower or wider than 8 bits, reads as v * 255 / max
// rounded down, as the standard reader reads it (not by repeating its bits).
struct FieldCase {
    std::string name;
    int bits;
    testing::BmpMasks masks;
    // The fields already shifted into place: 3 << 11 | 1 << 5 | 4 holds red 3, green 1 and blue 4
    // under the masks of 5, 6 and 5 bits.
    std::uint32_t pixel;
    std::vector<std::uint8_t> expected;
};

class BmpFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(BmpFieldTest, WidensEachFieldAsValueTimes255OverMaxRoundedDown) {
    TemporaryFolder folder;
    const FieldCase& field = GetParam();
    testing::write_file(folder / "pixel.bmp",
                        testing::bmp_of_pixels(field.bits, field.masks, {field.pixel, 0}));
    Picture picture = Picture::open(folder / "pixel.bmp");
    // Asserted first, so that the cut to one pixel below takes exactly the components of the first
    // pixel.
    ASSERT_EQ(picture.components(), static_cast<int>(field.expected.size()));
    std::vector<std::uint8_t> pixels = pixels_of(picture);
    // Drops the second pixel, the 0 written after the one under test.
    pixels.resize(field.expected.size());
    EXPECT_EQ(pixels, field.expected);
}

// The values are chosen to tell this rule from others. In 5 bits, 16 gives 16 * 255 / 31 = 131,
// while repeating its bits would give 132; 30 gives 246, not 247. In 10 bits, 512 gives 512 * 255
// / 1023 = 127, where rounding to the nearest would give 128. In 16 bits, 256 gives 0, though its
// upper byte is 1. The largest value of a field gives 255 at any width.
INSTANTIATE_TEST_SUITE_P(
    Masks, BmpFieldTest,
    ::testing::Values(
        FieldCase{"five_six_five", 16, {0xF800, 0x07E0, 0x001F}, 3 << 11 | 1 << 5 | 4, {24, 4, 32}},
        FieldCase{
            "five_five_five", 16, {0x7C00, 0x03E0, 0x001F}, 1 << 10 | 16 << 5 | 30, {8, 131, 246}},
        FieldCase{"six_five_five", 16, {0xFC00, 0x03E0, 0x001F}, 32 << 10 | 31 << 5, {129, 255, 0}},
        FieldCase{"three_three_two", 16, {0xE0, 0x1C, 0x03}, 5 << 5 | 2 << 2 | 1, {182, 72, 85}},
        FieldCase{"one_bit_each", 16, {0x4, 0x2, 0x1}, 0b101, {255, 0, 255}},
        FieldCase{
            "seven_five_four", 16, {0xFE00, 0x01F0, 0x000F}, 64 << 9 | 16 << 4 | 5, {128, 131, 85}},
        FieldCase{"ten_bits",
                  32,
                  {0x3FF00000, 0x000FFC00, 0x000003FF},
                  512 << 20 | 4 << 10 | 1023,
                  {127, 0, 255}},
        FieldCase{"sixteen_bits",
                  32,
                  {0xFFFF0000, 0x0000FF00, 0x000000FF},
                  256 << 16 | 0x80 << 8 | 7,
                  {0, 128, 7}},
        FieldCase{
            "eight_bits_as_stored", 32, {0xFF0000, 0x00FF00, 0x0000FF}, 0xC81E64, {200, 30, 100}}),
    [](const auto& param_info) { return param_info.param.name; });

// What our own BMP, TIFF and GIF code says, in Chinese: a kind of picture we do not read is told
// apart from a damaged file, and named.
struct MessageCase {
    std::string name;
    std::function<void(const std::filesystem::path& file)> write;
    std::string says;
    // True for a damaged file, false for a kind of picture that is not supported; the test
    // requires the phrase for the one and the absence of the other's.
    bool damaged;
};

class FormatMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(FormatMessageTest, SaysWhatHappened) {
    TemporaryFolder folder;
    const auto file = folder / "picture.bin";
    GetParam().write(file);
    // Opening and reading both belong to the attempt, so a row passes whichever of the two steps
    // notices the trouble.
    const std::string text = testing::failure_text([&] {
        Picture picture = Picture::open(file);
        pixels_of(picture);
    });
    EXPECT_NE(text.find("“" + path_to_utf8(file) + "”"), std::string::npos) << text;
    EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
    // This check and the next one together let exactly one of the two phrases through. A row with
    // damaged false needs the second phrase and must not contain the first.
    EXPECT_EQ(text.find("数据已损坏") != std::string::npos, GetParam().damaged) << text;
    EXPECT_EQ(text.find("不支持这种图片") != std::string::npos, !GetParam().damaged) << text;
}

// The lambda keeps its own copy of the bytes, as the parameter is gone by the time the test runs.
MessageCase bytes_case(const std::string& name, std::vector<std::uint8_t> bytes,
                       const std::string& says, bool damaged) {
    return {name, [bytes](const auto& file) { testing::write_file(file, bytes); }, says, damaged};
}

// These rows are all of the unsupported kind, so damaged is fixed to false. A compression_tag of 0
// leaves the file as it was written.
MessageCase tiff_message_case(const std::string& name, const TiffOptions& options,
                              const std::string& says, std::uint16_t compression_tag = 0) {
    return {name,
            [options, compression_tag](const auto& file) {
                testing::write_tiff(file, colourful(4, 4), options);
                if (compression_tag != 0) {
                    std::vector<std::uint8_t> bytes = testing::read_file(file);
                    // Changed after writing, so the writer never has to deal with a compression
                    // that it does not know: the file is valid except for this one number in its
                    // compression field, tag 259.
                    testing::set_tiff_field(bytes, 259, compression_tag);
                    testing::write_file(file, bytes);
                }
            },
            says, false};
}

// Takes its bytes by value, so the caller's stay whole. A count beyond the size would add zeros
// instead of cutting.
std::vector<std::uint8_t> first_bytes(std::vector<std::uint8_t> bytes, std::size_t count) {
    bytes.resize(count);
    return bytes;
}

// The pairs show where the line is drawn: 64 bits per pixel is an unsupported kind, but 7 bits is
// damage, since no bitmap has it. A negative width is damage, while a negative height only means
// rows from the top down, as in the claims further below. The red mask 0xF00F has bits 0 to 3 and
// 12 to 15 set, two runs with a gap, so it describes no single field.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatMessageTest,
    ::testing::Values(
        bytes_case("bmp_holding_jpeg", testing::bmp_header(8, 8, 0, 4), "内嵌 JPEG 数据的 BMP",
                   false),
        bytes_case("bmp_holding_png", testing::bmp_header(8, 8, 0, 5), "内嵌 PNG 数据的 BMP",
                   false),
        bytes_case("bmp_of_64_bits", testing::bmp_header(8, 8, 64), "每像素 64 位的 BMP", false),
        bytes_case("bmp_header_of_16_bytes", testing::bmp_header(8, 8, 24, 0, 16),
                   "文件头为 16 字节的 BMP", false),
        bytes_case("bmp_compression_9", testing::bmp_header(8, 8, 24, 9), "压缩方式编号为 9 的 BMP",
                   false),
        bytes_case("bmp_cmyk", testing::bmp_header(8, 8, 32, 11), "CMYK 颜色的 BMP", false),
        // OS/2 2.x gives compression 3 another meaning than Windows' bit masks.
        bytes_case("os2_bmp_huffman", first_bytes(testing::bmp_header(8, 8, 1, 3, 64), 14 + 64),
                   "用 Huffman 编码压缩的 OS/2 BMP", false),
        bytes_case("bmp_negative_width", testing::bmp_header(-8, 8, 24), "宽度是负数", true),
        bytes_case("bmp_of_7_bits", testing::bmp_header(8, 8, 7), "每像素 7 位", true),
        bytes_case("bmp_cut_in_its_header", first_bytes(testing::bmp_header(8, 8, 24), 30),
                   "文件头不完整", true),
        bytes_case("bmp_mask_in_two_runs", testing::bmp_of_pixels(16, {0xF00F, 0x0FF0, 0}, {1}),
                   "颜色位掩码无效", true),
        // A colour without a mask has no bits to be read from: no picture, not a black one.
        bytes_case("bmp_red_mask_empty", testing::bmp_of_pixels(16, {0, 0x03E0, 0x001F}, {1}),
                   "颜色位掩码无效", true),
        bytes_case("bmp_masks_with_rle", testing::bmp_header(8, 8, 24, 1),
                   "压缩方式 1 不能用于每像素 24 位的 BMP", true),
        tiff_message_case("tiff_of_floating_point_samples", {.bits = 32, .sample_format = 3},
                          "样本为浮点数的 TIFF"),
        tiff_message_case("tiff_of_32_bits", {.bits = 32}, "每个样本 32 位的 TIFF"),
        tiff_message_case("tiff_compression_unknown", {}, "压缩方式编号为 34712 的 TIFF", 34712),
        MessageCase{
            "gif_cut_in_its_header",
            [](const auto&
                   file) { testing::write_file(file, {'G', 'I', 'F', '8', '9', 'a', 1, 0}); },
            "文件头不完整", true},
        MessageCase{"gif_of_no_pixels", [](const auto& file) { testing::write_gif(file, 0, 5); },
                    "宽或高为 0", true}),
    [](const auto& param_info) { return param_info.param.name; });

// A few bytes that claim a huge picture fail with a clear message, before anything in
// proportion to the claimed size is set aside (the memory is measured, not tested, here).
struct ClaimCase {
    std::string name;
    // A function, not the bytes themselves, so that the TIFFs, which are made through a temporary
    // folder, are built only when their test runs.
    std::function<std::vector<std::uint8_t>()> bytes;
    std::string says;
};

class HugeClaimTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(HugeClaimTest, FailsClearlyAsDamaged) {
    TemporaryFolder folder;
    const auto file = folder / "claim.bin";
    testing::write_file(file, GetParam().bytes());
    ExcelPicture converter(file);
    const std::string text = testing::failure_text([&] { converter.process(folder / "out.xlsx"); });
    // The reason must follow directly after the words for damaged data, so another reason for the
    // same file fails the row.
    EXPECT_NE(text.find("数据已损坏：" + GetParam().says), std::string::npos) << text;
    // The conversion must fail before it leaves a workbook behind, even an unfinished one.
    EXPECT_FALSE(std::filesystem::exists(folder / "out.xlsx"));
}

// A TIFF of 4 x 4 pixels that claims 10000 x 8900, in one strip (per plane) if not in tiles.
std::vector<std::uint8_t> tiff_claiming_more(const TiffOptions& options) {
    // Needed only to have the TIFF written and read back: the bytes are in memory before the
    // folder goes out of scope.
    TemporaryFolder folder;
    testing::write_tiff(folder / "small.tif", colourful(4, 4), options);
    std::vector<std::uint8_t> tiff = testing::read_file(folder / "small.tif");
    // Tags 256 and 257 are the width and the height. They now claim 89 million pixels, while the
    // data behind them is still that of 16.
    testing::set_tiff_field(tiff, 256, 10000);
    testing::set_tiff_field(tiff, 257, 8900);
    if (!options.tiled) {
        // Tag 278 is the number of rows per strip. The largest value it can hold covers any
        // height, so the one strip present is enough for the claimed 8900 rows and the count of
        // strips gives nothing away. A tiled file has no strips to change.
        testing::set_tiff_field(tiff, 278, 0xFFFFFFFF);
    }
    return tiff;
}

// All of these sizes must get as far as the check for missing data and not be turned away as too
// large, unlike the headers of 20000 x 20000 and 16384 x 16384 above. The top-down bitmap claims
// 20,000 x 8,000 pixels of 4 bytes, 640 million bytes, with no pixel data to match.
INSTANTIATE_TEST_SUITE_P(
    Formats, HugeClaimTest,
    ::testing::Values(
        ClaimCase{"bmp_8000000_by_1", [] { return testing::bmp_header(8'000'000, 1, 24); },
                  "文件不完整"},
        ClaimCase{"bmp_top_down_20000_by_8000",
                  [] { return testing::bmp_header(20'000, -8'000, 32); }, "文件不完整"},
        ClaimCase{"tiff_separate_planes",
                  [] { return tiff_claiming_more({.rows_per_strip = 4, .separate_planes = true}); },
                  "文件不完整"},
        ClaimCase{"tiff_separate_planes_deflate",
                  [] {
                      // The length of a deflated strip does not tell how many rows it holds, so
                      // here the failure is expected from decoding, at the very first row.
                      return tiff_claiming_more(
                          {.rows_per_strip = 4, .separate_planes = true, .compression = 8});
                  },
                  "第 1 行像素无法解码"},
        ClaimCase{"tiff_tiles",
                  [] { return tiff_claiming_more({.tiled = true, .compression = 8}); },
                  "文件不完整"}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tavrelon
