#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "conversion_limits.h"
#include "error.h"
#include "picture/exif.h"
#include "picture/picture.h"
#include "pixels_of.h"
#include "platform/path_text.h"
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
    // Only RGB pictures convert: the pixels of any other are refused, naming the model.
    const std::string text = testing::failure_text([&] { pixels_of(picture); });
    EXPECT_NE(text.find("颜色模式是" + colour_model_text(GetParam().model)), std::string::npos)
        << text;
    EXPECT_NE(text.find("只支持 RGB 彩色图片"), std::string::npos) << text;
}

// A 64x48 picture of `components` samples a pixel, each from 0 to `most`: noise, so that its
// pixel data is larger than what follows it in the file.
Image samples(int components, std::uint8_t most) {
    Image image{64, 48, components, std::vector<std::uint8_t>(64 * 48 * components)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u >> 13) % (most + 1u));
    }
    return image;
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
                  ColourModel::ycck, 4},
        ModelCase{"webp_rgba", [](auto p) { testing::write_webp(p, samples(4, 9)); },
                  ColourModel::rgba, 4}),
    [](const auto& test) { return test.param.name; });

// A picture that is not RGB is refused before its pixel data is decoded: damaged data behind
// its header goes unnoticed, and a large one costs nothing.
TEST_P(ColourModelTest, IsRefusedBeforeItsDataIsDecoded) {
    TemporaryFolder folder;
    const auto whole = folder / "whole";
    GetParam().write(whole);
    // Its last 16 bytes cut off: the end of the pixel data, with the header intact.
    std::vector<std::uint8_t> bytes = testing::read_file(whole);
    bytes.resize(bytes.size() - 16);
    const auto path = folder / "cut";
    testing::write_file(path, bytes);
    for (const bool shrinking : {false, true}) {
        SCOPED_TRACE(shrinking ? "shrinking" : "reading the rows");
        Picture picture = Picture::open(path);
        const std::string text = testing::failure_text([&] {
            if (shrinking) {
                picture.shrink_to(2, 1);
            } else {
                picture.rows();
            }
        });
        EXPECT_NE(text.find("颜色模式是" + colour_model_text(GetParam().model)), std::string::npos)
            << text;
    }
}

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

TEST(Picture, ReadsALargeProgressiveJpegOfOneColour) {
    // About 20 MB of coefficient buffers for scans of a few bits a block: as little data as a
    // real progressive picture of this size can have, which must not count as too little.
    TemporaryFolder folder;
    const std::size_t width = 3000, height = 2200;
    testing::write_jpeg_rows(
        folder / "plain.jpg", width, height,
        [&](std::size_t, std::uint8_t* row) {
            for (std::size_t i = 0; i < width; ++i) {
                row[3 * i] = 40, row[3 * i + 1] = 120, row[3 * i + 2] = 200;
            }
        },
        90, true);
    Picture picture = Picture::open(folder / "plain.jpg");
    picture.shrink_to(3, 2);
    const auto pixels = pixels_of(picture);
    ASSERT_EQ(pixels.size(), std::size_t{3 * 2 * 3});
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        EXPECT_NEAR(pixels[i], 40, 2);
        EXPECT_NEAR(pixels[i + 1], 120, 2);
        EXPECT_NEAR(pixels[i + 2], 200, 2);
    }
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

#ifndef _WIN32
TEST(Picture, APipeIsRefusedWithoutBeingRead) {
    TemporaryFolder folder;
    const std::filesystem::path pipe = folder / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe that no program writes to would wait for ever.
    EXPECT_NE(testing::failure_text([&] { Picture::open(pipe); }).find("不是普通文件"),
              std::string::npos);
    std::filesystem::create_symlink(pipe, folder / "link.png");
    EXPECT_NE(
        testing::failure_text([&] { Picture::open(folder / "link.png"); }).find("不是普通文件"),
        std::string::npos);
}
#endif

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

// A JPEG read at its own size is decoded whole, not reduced to 7/8: libjpeg still gives a
// 7-pixel side 7 pixels at 7/8, its content spread over them. At quality 100 a smooth picture
// comes back close to the one written: 5 on average for a 7-pixel square, against 11 at 7/8.
TEST(Picture, JpegReadAtItsOwnSizeIsDecodedWhole) {
    TemporaryFolder folder;
    constexpr std::size_t side = 7;
    const Image image = testing::rgb_image(side, side, [](std::size_t x, std::size_t y) {
        return static_cast<std::uint32_t>(x * 255 / (side - 1) << 16 | y * 255 / (side - 1) << 8 |
                                          128);
    });
    testing::write_jpeg(folder / "p.jpg", image, 100);
    Picture picture = Picture::open(folder / "p.jpg");
    picture.shrink_to(side, side);
    const std::vector<std::uint8_t> read = pixels_of(picture);
    ASSERT_EQ(read.size(), image.pixels.size());
    double difference = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        difference += std::abs(int{read[i]} - int{image.pixels[i]});
    }
    EXPECT_LE(difference / static_cast<double>(read.size()), 8);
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
        EXPECT_EQ(picture.width() * picture.height(), limits::max_pixels);
        EXPECT_NE(testing::failure_text([&] { picture.shrink_to(8192, 5461); }).find("数据已损坏"),
                  std::string::npos);
    }
    testing::write_file(folder / "short.jpg",
                        testing::with_jpeg_size(small_jpeg(folder.path()), 16385, 10922));
    Picture jpeg = Picture::open(folder / "short.jpg");
    EXPECT_NE(testing::failure_text([&] { jpeg.rows(); }).find("数据已损坏"), std::string::npos);
}

TEST(Picture, AFewBytesClaimingAHugePngFailAsAnIncompleteFile) {
    // libpng sets aside its rows by the claimed width (and an interlaced picture is held
    // whole): a file that cannot hold that much compressed data fails before either.
    // Deflate makes at most 1032 bytes of 1: the least the claimed bytes can be compressed to.
    struct Claim {
        std::uint32_t width, height;
        bool interlaced;
        std::string claimed;
        std::string least;
    };
    TemporaryFolder folder;
    for (const auto& claim : std::vector<Claim>{
             {4'000'000, 1, false, "一行像素（宽 4000000 像素", "至少也要 11628 字节"},
             {1, 100'000'000, true, "整张图片（1 × 100000000 像素", "至少也要 290698 字节"},
             {16385, 10922, true, "整张图片（16385 × 10922 像素", "至少也要 520224 字节"}}) {
        SCOPED_TRACE(claim.claimed);
        const auto path = folder / "claim.png";
        testing::write_file(path,
                            testing::png_header_only(claim.width, claim.height, claim.interlaced));
        Picture picture = Picture::open(path);
        const std::string text = testing::failure_text([&] { picture.shrink_to(1, 1); });
        EXPECT_NE(text.find("数据已损坏"), std::string::npos) << text;
        EXPECT_NE(text.find("装不下它声称的" + claim.claimed), std::string::npos) << text;
        EXPECT_NE(text.find(claim.least), std::string::npos) << text;
        EXPECT_NE(text.find("文件不完整"), std::string::npos) << text;
    }
}

// What our decoders say when a picture cannot be read: Chinese, damage told apart from a kind
// of picture we do not read, and a library's own words kept after our summary.
struct FailureCase {
    std::string name;
    std::function<std::vector<std::uint8_t>(const std::filesystem::path& folder)> bytes;
    bool damaged;  // else a kind we do not read
    std::vector<std::string> says;
};

class FailureTextTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTextTest, SaysWhatHappened) {
    TemporaryFolder folder;
    const auto path = folder / "picture";
    testing::write_file(path, GetParam().bytes(folder.path()));
    const std::string text = testing::failure_text([&] {
        Picture picture = Picture::open(path);
        picture.rows();
    });
    EXPECT_NE(text.find("“" + path_to_utf8(path) + "”"), std::string::npos) << text;
    if (GetParam().damaged) {
        EXPECT_NE(text.find("的数据已损坏："), std::string::npos) << text;
    } else {
        EXPECT_NE(text.find("，不支持这种图片"), std::string::npos) << text;
        EXPECT_EQ(text.find("损坏"), std::string::npos) << text;
    }
    for (const std::string& words : GetParam().says) {
        EXPECT_NE(text.find(words), std::string::npos) << text;
    }
}

std::vector<std::uint8_t> png_bytes(const std::filesystem::path& folder) {
    testing::write_png(folder / "whole.png", gradient(64, 64));
    return testing::read_file(folder / "whole.png");
}

// A WebP whose extended header announces an animation, with no frames behind it.
std::vector<std::uint8_t> animated_webp_header() {
    // RIFF, the extended header's chunk, its animation flag, and a canvas of 30 x 20.
    return {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8',
            'X', 10,  0,   0,   0,  2, 0, 0, 0,   29,  0,   0,   19,  0,   0};
}

// A JPEG whose frame header claims another sample precision.
std::vector<std::uint8_t> with_jpeg_precision(std::vector<std::uint8_t> jpeg, std::uint8_t bits) {
    for (std::size_t i = 2; i + 4 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 4] = bits;
            break;
        }
    }
    return jpeg;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, FailureTextTest,
    ::testing::Values(
        FailureCase{"png_cut_in_its_header",
                    [](auto& folder) {
                        auto bytes = png_bytes(folder);
                        bytes.resize(20);
                        return bytes;
                    },
                    true,
                    {"文件在读完之前就结束了"}},
        FailureCase{"png_with_a_bad_checksum",
                    [](auto& folder) {
                        auto bytes = png_bytes(folder);
                        bytes[bytes.size() - 30] ^= 0x55;
                        return bytes;
                    },
                    true,
                    {"解码库 libpng 报告："}},
        FailureCase{"jpeg_cut",
                    [](auto& folder) {
                        auto bytes = small_jpeg(folder);
                        bytes.resize(bytes.size() * 2 / 3);
                        return bytes;
                    },
                    true,
                    {"解码库 libjpeg 报告："}},
        FailureCase{"jpeg_of_twelve_bits",
                    [](auto& folder) { return with_jpeg_precision(small_jpeg(folder), 12); },
                    false,
                    {"12 位精度的 JPEG", "解码库 libjpeg 报告："}},
        FailureCase{"webp_cut",
                    [](auto& folder) {
                        testing::write_webp(folder / "whole.webp", gradient(64, 64));
                        auto bytes = testing::read_file(folder / "whole.webp");
                        bytes.resize(bytes.size() * 2 / 3);
                        return bytes;
                    },
                    true,
                    {"数据不完整", "解码库 libwebp 报告：VP8_STATUS_NOT_ENOUGH_DATA"}},
        FailureCase{
            "webp_animated", [](auto&) { return animated_webp_header(); }, false, {"动画 WebP"}}),
    [](const auto& param_info) { return param_info.param.name; });

// One entry of an Exif directory with the orientation tag: its type, count and the four value
// bytes as stored.
struct ExifEntry {
    unsigned type;
    std::uint32_t count;
    std::array<std::uint8_t, 4> value;
};

// An Exif block (the TIFF structure after "Exif\0\0") whose first directory holds `entries`
// (saying it holds `claimed` where that is not 0), followed by `extra` bytes at offset
// 14 + 12 * entries, for values that do not fit in an entry: 26 for one entry.
std::vector<std::uint8_t> exif_block(bool little, const std::vector<ExifEntry>& entries,
                                     const std::vector<std::uint8_t>& extra = {},
                                     unsigned claimed = 0) {
    std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (little ? i : bytes - 1 - i);
            block.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    put(little ? 0x4949 : 0x4D4D, 2);  // "II" or "MM"
    put(42, 2);
    put(8, 4);  // the first directory, right after the header
    put(claimed != 0 ? claimed : static_cast<std::uint32_t>(entries.size()), 2);
    for (const ExifEntry& entry : entries) {
        put(0x0112, 2);
        put(entry.type, 2);
        put(entry.count, 4);
        block.insert(block.end(), entry.value.begin(), entry.value.end());
    }
    if (claimed == 0) {
        put(0, 4);  // no next directory
    }
    block.insert(block.end(), extra.begin(), extra.end());
    return block;
}

std::vector<std::uint8_t> exif_block(bool little, unsigned type, std::uint32_t count,
                                     std::array<std::uint8_t, 4> value,
                                     const std::vector<std::uint8_t>& extra = {}) {
    return exif_block(little, {{type, count, value}}, extra);
}

struct OrientationCase {
    const char* name;
    bool little;
    unsigned type;
    std::uint32_t count;
    std::array<std::uint8_t, 4> value;
    int orientation;
    std::vector<std::uint8_t> extra = {};
};

class ExifOrientation : public ::testing::TestWithParam<OrientationCase> {};

// The orientation as the standard Python imaging reader takes it: one value of any integer
// type, in either byte order.
TEST_P(ExifOrientation, IsTakenAsTheStandardPythonImagingReaderTakesIt) {
    const OrientationCase& c = GetParam();
    EXPECT_EQ(exif_orientation(exif_block(c.little, c.type, c.count, c.value, c.extra)),
              c.orientation);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ExifOrientation,
    ::testing::Values(
        OrientationCase{"short_motorola", false, 3, 1, {0, 6, 0, 0}, 6},
        OrientationCase{"short_intel", true, 3, 1, {6, 0, 0, 0}, 6},
        OrientationCase{"long_motorola", false, 4, 1, {0, 0, 0, 8}, 8},
        OrientationCase{"long_intel", true, 4, 1, {3, 0, 0, 0}, 3},
        OrientationCase{"byte_kept_as_bytes", true, 1, 1, {5, 0, 0, 0}, 1},
        OrientationCase{"signed_byte", true, 6, 1, {5, 0, 0, 0}, 5},
        OrientationCase{"negative_signed_byte", true, 6, 1, {0xFA, 0, 0, 0}, 1},
        OrientationCase{"signed_short", false, 8, 1, {0, 7, 0, 0}, 7},
        OrientationCase{"signed_long", true, 9, 1, {2, 0, 0, 0}, 2},
        OrientationCase{"long_past_eight", false, 4, 1, {0, 1, 0, 6}, 1},
        OrientationCase{"first_of_two", false, 3, 2, {0, 6, 0, 1}, 6},
        OrientationCase{"no_value", false, 3, 0, {0, 6, 0, 0}, 1},
        OrientationCase{"float", false, 11, 1, {0x40, 0xC0, 0, 0}, 6},
        OrientationCase{"float_between", false, 11, 1, {0x40, 0xC8, 0, 0}, 1},
        OrientationCase{"undefined", false, 7, 1, {6, 0, 0, 0}, 1},
        OrientationCase{
            "rational_elsewhere", false, 5, 1, {0, 0, 0, 26}, 6, {0, 0, 0, 12, 0, 0, 0, 2}},
        OrientationCase{
            "rational_over_zero", false, 5, 1, {0, 0, 0, 26}, 1, {0, 0, 0, 6, 0, 0, 0, 0}},
        OrientationCase{"first_of_two_longs_elsewhere",
                        false,
                        4,
                        2,
                        {0, 0, 0, 26},
                        3,
                        {0, 0, 0, 3, 0, 0, 0, 1}},
        OrientationCase{
            "double_intel", true, 12, 1, {26, 0, 0, 0}, 6, {0, 0, 0, 0, 0, 0, 0x18, 0x40}},
        OrientationCase{"elsewhere_past_the_end", false, 4, 2, {0, 0, 1, 0}, 1},
        OrientationCase{"ascii", false, 2, 2, {'6', 0, 0, 0}, 1},
        OrientationCase{"zero", true, 3, 1, {0, 0, 0, 0}, 1},
        OrientationCase{"ifd_as_long", false, 13, 1, {0, 0, 0, 6}, 6},
        OrientationCase{"long8_elsewhere", true, 16, 1, {26, 0, 0, 0}, 5, {5, 0, 0, 0, 0, 0, 0, 0}},
        OrientationCase{
            "two_longs_partly_past_the_end", false, 4, 2, {0, 0, 0, 26}, 1, {0, 0, 0, 3}}),
    [](const auto& param_info) { return param_info.param.name; });

struct OrientationEntriesCase {
    const char* name;
    std::vector<ExifEntry> entries;
    int orientation;
    unsigned claimed = 0;
};

class ExifOrientationEntries : public ::testing::TestWithParam<OrientationEntriesCase> {};

// Where the tag is given more than once, the last entry the standard Python imaging reader can
// read counts: one of an unknown type, of no values or of values past the block is passed over,
// and a directory cut short keeps the entries before the cut.
TEST_P(ExifOrientationEntries, TheLastReadableEntryCounts) {
    const OrientationEntriesCase& c = GetParam();
    EXPECT_EQ(exif_orientation(exif_block(false, c.entries, {}, c.claimed)), c.orientation);
}

constexpr ExifEntry six{3, 1, {0, 6, 0, 0}};

INSTANTIATE_TEST_SUITE_P(
    Entries, ExifOrientationEntries,
    ::testing::Values(
        OrientationEntriesCase{"the_last_of_two", {six, {3, 1, {0, 3, 0, 0}}}, 3},
        OrientationEntriesCase{"an_unknown_type_first", {{99, 1, {0, 3, 0, 0}}, six}, 6},
        OrientationEntriesCase{"an_unknown_type_last", {six, {99, 1, {0, 3, 0, 0}}}, 6},
        OrientationEntriesCase{"no_values_last", {six, {3, 0, {0, 3, 0, 0}}}, 6},
        OrientationEntriesCase{"values_past_the_block_last", {six, {3, 100, {0, 0, 1, 0}}}, 6},
        OrientationEntriesCase{"bytes_last", {six, {1, 1, {3, 0, 0, 0}}}, 1},
        OrientationEntriesCase{"a_value_past_eight_last", {six, {3, 1, {0, 9, 0, 0}}}, 1},
        OrientationEntriesCase{"a_directory_cut_short", {six}, 6, 3}),
    [](const auto& param_info) { return param_info.param.name; });

// A JPEG's APP1 segment of `data`, its marker and length before it.
std::vector<std::uint8_t> app1(const std::vector<std::uint8_t>& data) {
    const std::size_t length = data.size() + 2;
    std::vector<std::uint8_t> segment(data.size() + 4);
    segment[0] = 0xFF;
    segment[1] = 0xE1;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length);
    std::copy(data.begin(), data.end(), segment.begin() + 4);
    return segment;
}

// A photo may carry megabytes of XMP metadata in many APP1 segments: they are passed over
// (never held), the Exif segment after them still turns the picture, and a second Exif segment
// is no part of it, as for the standard Python imaging reader.
TEST(Picture, AJpegsExifIsFoundPastManyOtherSegmentsAndOnlyTheFirstCounts) {
    TemporaryFolder folder;
    testing::write_jpeg(folder / "p.jpg",
                        testing::rgb_image(8, 4, [](auto, auto) { return 0x336699u; }));
    std::vector<std::uint8_t> bytes = testing::read_file(folder / "p.jpg");
    std::vector<std::uint8_t> segments;
    std::vector<std::uint8_t> xmp(60000, 'x');
    const std::string ns = "http://ns.adobe.com/xmp/extension/";
    std::copy(ns.begin(), ns.end(), xmp.begin());
    for (int i = 0; i < 40; ++i) {
        const auto segment = app1(xmp);
        segments.insert(segments.end(), segment.begin(), segment.end());
    }
    for (const int orientation : {6, 3}) {
        const auto segment =
            app1(exif_block(false, 4, 1, {0, 0, 0, static_cast<std::uint8_t>(orientation)}));
        segments.insert(segments.end(), segment.begin(), segment.end());
    }
    bytes.insert(bytes.begin() + 2, segments.begin(), segments.end());
    testing::write_file(folder / "p.jpg", bytes);
    Picture shown = Picture::open(folder / "p.jpg", PictureReading::as_shown);
    EXPECT_EQ(shown.width(), 4u);  // turned a quarter by the first Exif segment, a LONG
    EXPECT_EQ(shown.height(), 8u);
    EXPECT_EQ(pixels_of(shown).size(), 4u * 8u * 3u);
    Picture stored = Picture::open(folder / "p.jpg");
    EXPECT_EQ(stored.width(), 8u);
}

// An application segment whose length word is 0 or 1 (less than the word itself) is passed over
// as libjpeg passes it over, not refused: the picture converts as without it, in both readings.
TEST(Picture, AJpegSegmentOfABogusLengthIsPassedOver) {
    TemporaryFolder folder;
    testing::write_jpeg(folder / "plain.jpg", testing::rgb_image(8, 4, [](auto x, auto y) {
                            return static_cast<std::uint32_t>(x * 30 << 16 | y * 60 << 8 | 90);
                        }));
    const std::vector<std::uint8_t> plain = testing::read_file(folder / "plain.jpg");
    for (const PictureReading reading : {PictureReading::as_stored, PictureReading::as_shown}) {
        Picture plain_picture = Picture::open(folder / "plain.jpg", reading);
        const auto expected = pixels_of(plain_picture);
        for (const std::uint8_t marker : {0xE1, 0xE2}) {
            for (const std::uint8_t length : {0, 1}) {
                SCOPED_TRACE(std::to_string(marker) + " " + std::to_string(length));
                std::vector<std::uint8_t> bytes = plain;
                bytes.insert(bytes.begin() + 2, {0xFF, marker, 0, length});
                testing::write_file(folder / "bogus.jpg", bytes);
                Picture picture = Picture::open(folder / "bogus.jpg", reading);
                EXPECT_EQ(pixels_of(picture), expected);
                EXPECT_TRUE(picture.warnings().empty());
            }
        }
    }
}

}  // namespace
}  // namespace tavrelon
