// HEIC and AVIF pictures, made at test time by libheif's encoder (heif-enc) from PNGs written
// here, and checked against libheif's own converter (heif-convert), whose PNG our PNG reader
// reads: the same pixels, exactly, in both readings, with the file's rotation applied; and
// close to the picture they were made from, so that a fault shared by both sides is caught
// too. Damaged, cut, oversized and undecodable files fail with their reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "picture/picture.h"
#include "pixels_of.h"
#include "support/fixtures.h"

namespace tavrelon {
namespace {

using testing::Image;
using testing::pixels_of;
using testing::TemporaryFolder;

const std::string no_failure = "(no failure)";

// A path as one word of a command line.
std::string shell_word(const std::filesystem::path& path) {
#ifdef _WIN32
    std::string word = "\"";
    word += path.string();
    return word + "\"";
#else
    std::string word = "'";
    for (const char c : path.string()) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
#endif
}

// Runs a command line with its output into `log`; throws with the output if it fails.
void run(const std::string& command, const std::filesystem::path& log) {
    if (std::system((command + " > " + shell_word(log) + " 2>&1").c_str()) != 0) {
        const std::vector<std::uint8_t> output = testing::read_file(log);
        throw std::runtime_error(command + " failed:\n" +
                                 std::string(output.begin(), output.end()));
    }
}

bool heif_tools_present() {
#ifdef _WIN32
    const std::string quiet = " > NUL 2>&1";
#else
    const std::string quiet = " > /dev/null 2>&1";
#endif
    static const bool present = std::system(("heif-enc --list-encoders" + quiet).c_str()) == 0 &&
                                std::system(("heif-convert --help" + quiet).c_str()) == 0;
    return present;
}

// Tests that make their pictures with libheif's tools. On Linux the tools are installed with
// the other dependencies (scripts/install-deps), and missing them fails; the Windows build's
// tests run under wine without them.
class HeifTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        if (!heif_tools_present()) {
            GTEST_SKIP() << "heif-enc and heif-convert, libheif's tools, are not on this system";
        }
#else
        ASSERT_TRUE(heif_tools_present())
            << "heif-enc and heif-convert are missing: scripts/install-deps installs them";
#endif
    }
};

// 21 x 18, odd on both sides: HEVC codes in even sizes and heif-enc crops a larger tile down.
constexpr std::size_t picture_width = 21;
constexpr std::size_t picture_height = 18;

// A smooth picture of many colours, RGB or with an alpha that goes from nearly clear to opaque.
Image colourful(int components) {
    Image image{picture_width, picture_height, components,
                std::vector<std::uint8_t>(picture_width * picture_height *
                                          static_cast<std::size_t>(components))};
    for (std::size_t y = 0; y < picture_height; ++y) {
        for (std::size_t x = 0; x < picture_width; ++x) {
            std::uint8_t* pixel = image.at(x, y);
            pixel[0] = static_cast<std::uint8_t>(x * 12);
            pixel[1] = static_cast<std::uint8_t>(y * 14);
            pixel[2] = static_cast<std::uint8_t>((x * 7 + y * 5) % 256);
            if (components == 4) {
                pixel[3] = static_cast<std::uint8_t>(20 + (x + y) * 6);
            }
        }
    }
    return image;
}

// The picture turned a quarter anticlockwise `quarters` times, as an irot box asks.
Image turned_anticlockwise(Image image, int quarters) {
    for (int quarter = 0; quarter < quarters; ++quarter) {
        Image turned{image.height, image.width, image.components,
                     std::vector<std::uint8_t>(image.pixels.size())};
        for (std::size_t y = 0; y < turned.height; ++y) {
            for (std::size_t x = 0; x < turned.width; ++x) {
                std::copy_n(image.at(image.width - 1 - y, x), image.components, turned.at(x, y));
            }
        }
        image = std::move(turned);
    }
    return image;
}

// The pixels of an RGB or RGBA picture as shown over white, each component rounded.
std::vector<std::uint8_t> over_white(const Image& image) {
    std::vector<std::uint8_t> shown;
    for (std::size_t i = 0; i < image.pixels.size();
         i += static_cast<std::size_t>(image.components)) {
        const unsigned alpha = image.components == 4 ? image.pixels[i + 3] : 255;
        for (std::size_t c = 0; c < 3; ++c) {
            shown.push_back(static_cast<std::uint8_t>(
                (image.pixels[i + c] * alpha + 255 * (255 - alpha) + 127) / 255));
        }
    }
    return shown;
}

double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(int{a[i]} - int{b[i]});
    }
    return sum / static_cast<double>(a.size());
}

// Finds the last occurrence of `bytes` in `file`; throws if there is none.
std::size_t find_last(const std::vector<std::uint8_t>& file, std::string_view bytes) {
    const auto found = std::find_end(file.begin(), file.end(), bytes.begin(), bytes.end(),
                                     [](std::uint8_t a, char b) { return a == std::uint8_t(b); });
    if (found == file.end()) {
        throw std::runtime_error("no " + std::string(bytes) + " in the file heif-enc wrote");
    }
    return static_cast<std::size_t>(found - file.begin());
}

using Edit = std::function<void(std::vector<std::uint8_t>& file)>;

// Gives the primary image a transformation property (irot, imir) with its one byte of data. It
// takes the place of the image's pixel information box (pixi for three 8-bit channels, the last
// property heif-enc writes), whose 16 bytes it keeps: libheif skips the padding after the data.
// So no box or item offset moves and the property keeps the pixi's index in the associations.
Edit with_property(std::string_view type, std::uint8_t data) {
    return [type, data](std::vector<std::uint8_t>& file) {
        using namespace std::string_view_literals;
        const std::size_t at = find_last(file, "\0\0\0\x10pixi\0\0\0\0\x03\x08\x08\x08"sv);
        std::fill_n(file.begin() + static_cast<long>(at) + 8, 8, 0);
        std::copy(type.begin(), type.end(), file.begin() + static_cast<long>(at) + 4);
        file[at + 8] = data;
    };
}

// Replaces the size in the primary image's spatial extents box (ispe, the last heif-enc writes):
// a claim about the picture, not its data.
Edit with_claimed_size(std::uint32_t width, std::uint32_t height) {
    return [width, height](std::vector<std::uint8_t>& file) {
        const std::size_t at = find_last(file, "ispe") + 8;
        for (int i = 0; i < 4; ++i) {
            file[at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(width >> (24 - 8 * i));
            file[at + 4 + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(height >> (24 - 8 * i));
        }
    };
}

// How a fixture is made: heif-enc's options, the picture's samples, and an edit of the file.
struct Making {
    std::string options;  // heif-enc's, besides the input and output
    int components = 3;   // 3 for RGB, 4 with alpha
    int bits = 8;         // of the PNG heif-enc reads: 8, or 16 (made 10 bits by heif-enc)
    Edit edit = nullptr;
};

// Writes the picture as a PNG, encodes it with heif-enc into `file` and edits that.
void make_heif(const TemporaryFolder& folder, const Image& image, const Making& making,
               const std::filesystem::path& file) {
    const auto png = folder / "input.png";
    testing::write_png(png, image,
                       {.colour_type = image.components == 4 ? 6 : 2, .bit_depth = making.bits});
    run("heif-enc " + making.options + " -o " + shell_word(file) + " " + shell_word(png),
        folder / "heif-enc.log");
    if (making.edit) {
        std::vector<std::uint8_t> bytes = testing::read_file(file);
        making.edit(bytes);
        testing::write_file(file, bytes);
    }
}

// libheif's own reading of a file, converted into a PNG (16-bit for deeper samples).
std::filesystem::path converted_by_libheif(const TemporaryFolder& folder,
                                           const std::filesystem::path& file) {
    const auto png = folder / "libheif.png";
    run("heif-convert " + shell_word(file) + " " + shell_word(png), folder / "heif-convert.log");
    return png;
}

const std::string lossless = "-L -p chroma=444 --matrix_coefficients=0";

struct HeifCase {
    std::string name;
    Making making;
    int quarters = 0;                    // anticlockwise, as the file's irot box turns it
    double close_to_the_original = 1.0;  // the largest mean difference per component
};

class HeifPictureTest : public HeifTest, public ::testing::WithParamInterface<HeifCase> {};

TEST_P(HeifPictureTest, ReadsAsLibheifsOwnConverterDoes) {
    const HeifCase& param = GetParam();
    TemporaryFolder folder;
    const Image original = colourful(param.making.components);
    // A Chinese name, as our users' files have, and no extension: the content tells the format.
    const auto file = folder / "照片";
    make_heif(folder, original, param.making, file);
    const auto reference = converted_by_libheif(folder, file);
    const bool alpha = param.making.components == 4;

    struct Reading {
        PictureReading reading;
        Rgb background;
    };
    for (const auto& [reading, background] :
         {Reading{PictureReading::as_stored, 0xFFFFFF}, Reading{PictureReading::as_shown, 0xFFFFFF},
          Reading{PictureReading::as_shown, 0x336699}}) {
        SCOPED_TRACE(reading == PictureReading::as_stored ? "as stored" : "as shown");
        SCOPED_TRACE(background);
        Picture picture = Picture::open(file, reading, background);
        if (alpha && reading == PictureReading::as_stored) {
            // The window refuses a picture with alpha, before decoding it.
            EXPECT_EQ(picture.colour_model(), ColourModel::rgba);
            const std::string text = testing::failure_text([&] { picture.rows(); });
            EXPECT_NE(text.find("带透明通道的 RGB"), std::string::npos) << text;
            continue;
        }
        Picture libheif = Picture::open(reference, reading, background);
        EXPECT_EQ(picture.colour_model(), ColourModel::rgb);
        EXPECT_EQ(picture.frames(), 1u);
        EXPECT_EQ(picture.width(), libheif.width());
        EXPECT_EQ(picture.height(), libheif.height());
        EXPECT_EQ(pixels_of(picture), pixels_of(libheif));
    }

    // The file's rotation, applied by libheif: turned sides, and the original's pixels turned.
    const Image expected = turned_anticlockwise(original, param.quarters);
    Picture shown = Picture::open(file, PictureReading::as_shown);
    ASSERT_EQ(shown.width(), expected.width);
    ASSERT_EQ(shown.height(), expected.height);
    EXPECT_LT(mean_difference(pixels_of(shown), over_white(expected)), param.close_to_the_original);
}

INSTANTIATE_TEST_SUITE_P(
    Heif, HeifPictureTest,
    ::testing::Values(HeifCase{"heic", {.options = "-q 90"}, 0, 4.0},
                      HeifCase{"heic_lossless", {.options = lossless}},
                      HeifCase{"avif", {.options = "-A -q 90"}, 0, 4.0},
                      HeifCase{"avif_lossless", {.options = "-A " + lossless}},
                      // 16-bit samples coded in 10 bits, read back as 8: heif-convert writes 16-bit
                      // samples, whose high byte our PNG reader keeps.
                      HeifCase{"heic_ten_bits", {.options = lossless, .bits = 16}},
                      HeifCase{"heic_with_alpha", {.options = lossless, .components = 4}},
                      HeifCase{"avif_with_alpha", {.options = "-A -q 90", .components = 4}, 0, 3.0},
                      HeifCase{"heic_turned_a_quarter",
                               {.options = lossless, .edit = with_property("irot", 1)},
                               1},
                      HeifCase{"avif_turned_three_quarters",
                               {.options = "-A " + lossless, .edit = with_property("irot", 3)},
                               3}),
    [](const auto& param_info) { return param_info.param.name; });

// libheif gives an image stored with premultiplied alpha as it is stored; heif-convert writes
// that into its PNG, as straight alpha. We show it as its colours say: over white, a
// premultiplied colour c of opacity a shows as c + (255 - a).
TEST_F(HeifTest, PremultipliedAlphaShowsAsItsColours) {
    TemporaryFolder folder;
    Image premultiplied = colourful(4);
    for (std::size_t i = 0; i < premultiplied.pixels.size(); i += 4) {
        std::uint8_t* pixel = &premultiplied.pixels[i];
        pixel[3] = static_cast<std::uint8_t>(96 + i % 97);
        for (int c = 0; c < 3; ++c) {
            pixel[c] = static_cast<std::uint8_t>(pixel[c] * pixel[3] / 255);
        }
    }
    const auto file = folder / "premultiplied.heic";
    make_heif(folder, premultiplied, {.options = lossless + " --premultiplied-alpha"}, file);
    Picture picture = Picture::open(file, PictureReading::as_shown);
    const std::vector<std::uint8_t> shown = pixels_of(picture);
    ASSERT_EQ(shown.size(), picture_width * picture_height * 3);
    int largest = 0;
    for (std::size_t p = 0; p < picture_width * picture_height; ++p) {
        const std::uint8_t* pixel = &premultiplied.pixels[p * 4];
        for (std::size_t c = 0; c < 3; ++c) {
            largest =
                std::max(largest, std::abs(int{shown[p * 3 + c]} - (pixel[c] + 255 - pixel[3])));
        }
    }
    // Lossless coding still moves a component by 1 now and then (libheif's colour conversion),
    // and dividing by the alpha and multiplying again rounds twice; composited as straight
    // alpha, colours would be off by up to 60.
    EXPECT_LE(largest, 3);
}

// Files that fail: each with its reason in Chinese and the file named, and, where the file's
// boxes tell, at opening, before any pixel is decoded or memory is set aside for it.
struct BrokenCase {
    std::string name;
    Making making;
    std::vector<std::string> reasons;  // each in the message
    bool fails_at_opening = true;
};

class BrokenHeifTest : public HeifTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenHeifTest, FailsWithItsReason) {
    const BrokenCase& param = GetParam();
    TemporaryFolder folder;
    const auto file = folder / "broken.heic";
    make_heif(folder, colourful(3), param.making, file);
    const std::string at_opening = testing::failure_text([&] { Picture::open(file); });
    const std::string text = testing::failure_text([&] {
        Picture picture = Picture::open(file, PictureReading::as_shown);
        picture.rows();
    });
    EXPECT_EQ(at_opening != no_failure, param.fails_at_opening) << at_opening;
    EXPECT_NE(text.find("broken.heic”"), std::string::npos) << text;
    for (const std::string& reason : param.reasons) {
        EXPECT_NE(text.find(reason), std::string::npos) << text;
    }
}

Edit cut_to(std::size_t length) {
    return [length](std::vector<std::uint8_t>& file) { file.resize(length); };
}

Edit cut_by(std::size_t bytes) {
    return [bytes](std::vector<std::uint8_t>& file) { file.resize(file.size() - bytes); };
}

// Names the primary item's codec as one libheif does not know.
Edit with_unknown_codec() {
    return [](std::vector<std::uint8_t>& file) {
        const std::size_t at = find_last(file, "av01");
        std::copy_n("vvc1", 4, file.begin() + static_cast<long>(at));
    };
}

INSTANTIATE_TEST_SUITE_P(
    Heif, BrokenHeifTest,
    ::testing::Values(
        // Cut in its boxes: libheif finds no complete meta box.
        BrokenCase{
            "heic_cut_in_its_boxes", {.edit = cut_to(200)}, {"数据已损坏", "解码库 libheif 报告"}},
        // Cut in its coded image: the boxes point past the file's end, which libheif sees at
        // opening.
        BrokenCase{"avif_cut_in_its_data",
                   {.options = "-A", .edit = cut_by(20)},
                   {"数据已损坏", "文件不完整", "解码库 libheif 报告"}},
        // 16000 x 16000: each side within libheif's limits, the product past ours.
        BrokenCase{"heic_claiming_a_huge_size",
                   {.edit = with_claimed_size(16000, 16000)},
                   {"16000 × 16000 = 256000000 个像素", "超过了能转换的上限"}},
        BrokenCase{"avif_claiming_a_huge_size",
                   {.options = "-A", .edit = with_claimed_size(16000, 16000)},
                   {"超过了能转换的上限"}},
        // Within our limit, and libheif does not hold the coded picture to it.
        BrokenCase{"avif_claiming_another_size",
                   {.options = "-A", .edit = with_claimed_size(4000, 3000)},
                   {"数据已损坏", "4000 × 3000 像素，解码出的却是 21 × 18 像素"},
                   false},
        BrokenCase{"avif_claiming_no_width",
                   {.options = "-A", .edit = with_claimed_size(0, 18)},
                   {"数据已损坏", "0 × 18 像素"}},
        // A side past libheif's own limit of 32768 pixels, though few pixels in all.
        BrokenCase{"avif_past_libheifs_limits",
                   {.options = "-A", .edit = with_claimed_size(40000, 100)},
                   {"安全上限", "不支持这种图片", "40000x100"}},
        BrokenCase{"avif_of_an_unknown_codec",
                   {.options = "-A", .edit = with_unknown_codec()},
                   {"不能解码的编码或图像类型", "不支持这种图片", "解码库 libheif 报告"},
                   false}),
    [](const auto& param_info) { return param_info.param.name; });

// The sniff: a file type box first, naming a HEIF brand as its major brand.
TEST(HeifSniff, TellsHeifBrandsFromOtherFiles) {
    const auto format_of = [](std::string_view start) {
        return picture_format(std::vector<std::uint8_t>(start.begin(), start.end()));
    };
    for (const std::string brand :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"}) {
        EXPECT_EQ(format_of(std::string("\0\0\0\x18"
                                        "ftyp",
                                        8) +
                            brand),
                  PictureFormat::heif)
            << brand;
    }
    // MP4 and QuickTime videos are ISO base media files too.
    for (const std::string brand : {"isom", "mp42", "qt  ", "HEIC"}) {
        EXPECT_NE(format_of(std::string("\0\0\0\x18"
                                        "ftyp",
                                        8) +
                            brand),
                  PictureFormat::heif)
            << brand;
    }
    EXPECT_NE(format_of(std::string("\0\0\0\x18"
                                    "free",
                                    8) +
                        "heic"),
              PictureFormat::heif);
    EXPECT_NE(format_of("ftypheic"), PictureFormat::heif);
}

}  // namespace
}  // namespace tavrelon
