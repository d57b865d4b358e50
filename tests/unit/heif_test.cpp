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

#include "picture/heif_boxes.h"
#include "picture/picture.h"
#include "pixels_of.h"
#include "platform/file_handle.h"
#include "support/fixtures.h"
#include "support/heif_fixtures.h"

namespace tavrelon {
namespace {

using testing::Bytes;
using testing::CodedImage;
using testing::HeifItemSpec;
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
        // Within our limit, and libheif does not hold the coded picture to it: the sequence
        // header tells before anything is decoded.
        BrokenCase{
            "avif_claiming_another_size",
            {.options = "-A", .edit = with_claimed_size(4000, 3000)},
            {"数据已损坏", "声明的大小是 4000 × 3000 像素，其 AV1 编码数据却是 21 × 18 像素"}},
        BrokenCase{"avif_claiming_no_width",
                   {.options = "-A", .edit = with_claimed_size(0, 18)},
                   {"数据已损坏", "0 × 18 像素"}},
        // A side past libheif's own limit of 32768 pixels, though few pixels in all.
        BrokenCase{"avif_past_libheifs_limits",
                   {.options = "-A", .edit = with_claimed_size(40000, 100)},
                   {"安全上限", "不支持这种图片", "40000x100"}},
        // Refused before libheif tries: no image type is decoded that could not be measured.
        BrokenCase{"avif_of_an_unknown_codec",
                   {.options = "-A", .edit = with_unknown_codec()},
                   {"不能解码的编码或图像类型", "不支持这种图片", "类型是 vvc1"}}),
    [](const auto& param_info) { return param_info.param.name; });

// A smooth picture of `width` x `height`, which lossy coding keeps close.
Image shaded(std::size_t width, std::size_t height) {
    return testing::rgb_image(width, height, [&](std::size_t x, std::size_t y) {
        return static_cast<std::uint32_t>((x * 255 / width) << 16 | (y * 255 / height) << 8 |
                                          ((x + y) * 255 / (width + height)));
    });
}

// What an image is coded in, and a file brand for it.
struct Codec {
    std::string name;
    std::string options;  // heif-enc's
    std::string brand;
};
const Codec hevc{"heic", "-q 90", "heic"};
const Codec av1{"avif", "-A -q 90", "avif"};

// Codes pictures with heif-enc, each on its own, for files put together by hand.
class Coder {
  public:
    Coder(const TemporaryFolder& folder, const Codec& codec) : folder_(folder), codec_(codec) {}

    CodedImage code(const Image& image) const {
        const auto file = folder_ / "coded";
        make_heif(folder_, image, {.options = codec_.options}, file);
        return testing::coded_image_of(testing::read_file(file));
    }

    const Codec& codec() const { return codec_; }

  private:
    const TemporaryFolder& folder_;
    Codec codec_;
};

// A grid of 2 x 2 tiles of 120 x 80 whose grid data makes `width` x `height` of them and whose
// ispe claims 240 x 160; the four tiles are one coded image.
Bytes grid_making(const Coder& coder, std::uint32_t width, std::uint32_t height) {
    return testing::heif_grid(coder.codec().brand, coder.code(shaded(120, 80)), 2, 2, width, height,
                              240, 160);
}

// An image whose ispe claims 16 x 12 over a coded 240 x 160.
Bytes claiming_less(const Coder& coder) {
    return testing::heif_file(coder.codec().brand, 1,
                              {testing::coded_item(1, coder.code(shaded(240, 160)), 16, 12)});
}

// An image of 240 x 160 whose alpha image claims 240 x 160 over a coded 480 x 320.
Bytes with_larger_alpha(const Coder& coder) {
    HeifItemSpec alpha = testing::coded_item(2, coder.code(shaded(480, 320)), 240, 160, true);
    alpha.properties.push_back(testing::alpha_auxc_box());
    return testing::heif_file(
        coder.codec().brand, 1,
        {testing::coded_item(1, coder.code(shaded(240, 160)), 240, 160), alpha},
        {{"auxl", 2, {1}}});
}

// An identity image claiming 240 x 160 whose source claims and holds 480 x 320.
Bytes identity_of_larger(const Coder& coder) {
    return testing::heif_file(
        coder.codec().brand, 1,
        {{.id = 1, .type = "iden", .properties = {testing::ispe_box(240, 160)}},
         testing::coded_item(2, coder.code(shaded(480, 320)), 480, 320, true)},
        {{"dimg", 1, {2}}});
}

// A grid whose one tile is the grid itself, which libheif would follow without end.
Bytes grid_of_itself(const Coder& coder) {
    return testing::heif_file(coder.codec().brand, 1,
                              {{.id = 1,
                                .type = "grid",
                                .data = testing::grid_data(1, 1, 240, 160),
                                .properties = {testing::ispe_box(240, 160)},
                                .in_idat = true}},
                              {{"dimg", 1, {1}}});
}

// An identity image of an identity image... `depth` deep over a coded image, all 240 x 160.
Bytes identities_deep(const Coder& coder, std::uint32_t depth) {
    std::vector<HeifItemSpec> items;
    std::vector<testing::HeifReferenceSpec> references;
    for (std::uint32_t id = 1; id <= depth; ++id) {
        items.push_back({.id = id,
                         .type = "iden",
                         .properties = {testing::ispe_box(240, 160)},
                         .hidden = id > 1});
        references.push_back({"dimg", id, {id + 1}});
    }
    items.push_back(testing::coded_item(depth + 1, coder.code(shaded(240, 160)), 240, 160, true));
    return testing::heif_file(coder.codec().brand, 1, items, references);
}

// Images made of images eight deep are followed, and a picture of them opens.
TEST_F(HeifTest, IdentitiesEightDeepAreFollowed) {
    TemporaryFolder folder;
    const auto file = folder / "deep.heic";
    testing::write_file(file, identities_deep(Coder(folder, hevc), 8));
    EXPECT_EQ(testing::failure_text([&] { Picture::open(file); }), no_failure);
}

// A grid of 256 x 255 tiles, each the same coded image of 240 x 160, making 13000 x 13000 of
// them (within the pixel limit) as its ispe claims: more than eight pictures at the limit
// decoded.
Bytes one_tile_many_times(const Coder& coder) {
    return testing::heif_file(
        coder.codec().brand, 1,
        {{.id = 1,
          .type = "grid",
          .data = testing::grid_data(256, 255, 13000, 13000),
          .properties = {testing::ispe_box(13000, 13000)},
          .in_idat = true},
         testing::coded_item(2, coder.code(shaded(240, 160)), 240, 160, true)},
        {{"dimg", 1, std::vector<std::uint32_t>(256 * 255, 2)}});
}

// A file with a second meta box after its media data, which libheif reads in place of the first.
Bytes two_meta_boxes(const Coder& coder) {
    Bytes file = claiming_less(coder);
    const auto at =
        static_cast<std::size_t>(
            std::search(file.begin(), file.end(), "meta", std::next("meta", 4)) - file.begin()) -
        4;
    const std::size_t size =
        std::size_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    const Bytes meta(file.begin() + static_cast<long>(at),
                     file.begin() + static_cast<long>(at + size));
    file.insert(file.end(), meta.begin(), meta.end());
    return file;
}

// A coded image whose data is that of a picture twice over: two pictures of the size it claims.
Bytes two_pictures(const Coder& coder) {
    HeifItemSpec item = testing::coded_item(1, coder.code(shaded(240, 160)), 240, 160);
    const Bytes once = item.data;
    item.data.insert(item.data.end(), once.begin(), once.end());
    return testing::heif_file(coder.codec().brand, 1, {item});
}

// A grid whose data gives its output size in 32-bit fields, 70000 x 10, claiming 240 x 160.
Bytes grid_of_32_bit_sizes(const Coder& coder) {
    return testing::heif_grid(coder.codec().brand, coder.code(shaded(120, 80)), 2, 2, 70000, 10,
                              240, 160);
}

// An overlay of one 240 x 160 layer, claiming 240 x 160, whose data gives another canvas, or
// the data cut short by `cut` bytes.
Bytes overlay_making(const Coder& coder, std::uint16_t width, std::uint16_t height,
                     std::size_t cut = 0) {
    Bytes data = testing::overlay_data(width, height, {{0, 0}});
    data.resize(data.size() - cut);
    return testing::heif_file(
        coder.codec().brand, 1,
        {{.id = 1,
          .type = "iovl",
          .data = data,
          .properties = {testing::ispe_box(240, 160)},
          .in_idat = true},
         testing::coded_item(2, coder.code(shaded(240, 160)), 240, 160, true)},
        {{"dimg", 1, {2}}});
}

// An AV1 image whose frame gives itself twice the size of its sequence header.
Bytes frame_of_its_own_size(const Coder& coder) {
    return testing::heif_file(
        coder.codec().brand, 1,
        {testing::coded_item(1, testing::made_up_av1_image(240, 160, true), 240, 160)});
}

// The NAL units of an hvcC box, each after its size in 4 bytes, as libheif hands them over.
Bytes hvcc_units(const Bytes& hvcc) {
    Bytes units;
    std::size_t at = 8 + 22;
    const int arrays = hvcc.at(at++);
    for (int a = 0; a < arrays; ++a) {
        const int count = hvcc.at(at + 1) << 8 | hvcc.at(at + 2);
        at += 3;
        for (int u = 0; u < count; ++u) {
            const std::size_t size = static_cast<std::size_t>(hvcc.at(at) << 8 | hvcc.at(at + 1));
            at += 2;
            units.insert(units.end(), {0, 0, static_cast<std::uint8_t>(size >> 8),
                                       static_cast<std::uint8_t>(size)});
            units.insert(units.end(), hvcc.begin() + static_cast<long>(at),
                         hvcc.begin() + static_cast<long>(at + size));
            at += size;
        }
    }
    return units;
}

// The decoder configuration among a coded image's properties.
const Bytes& configuration_of(const CodedImage& image) {
    for (const Bytes& property : image.properties) {
        const std::string type(property.begin() + 4, property.begin() + 8);
        if (type == "hvcC" || type == "av1C") {
            return property;
        }
    }
    throw std::runtime_error("no decoder configuration among the properties");
}

// An HEVC image of 240 x 160 whose data starts with the parameter sets of a 480 x 320 picture,
// and then that picture: libde265 takes the last sequence parameter set it is given.
Bytes parameter_sets_in_the_data(const Coder& coder) {
    const CodedImage larger = coder.code(shaded(480, 320));
    HeifItemSpec item = testing::coded_item(1, coder.code(shaded(240, 160)), 240, 160);
    item.data = hvcc_units(configuration_of(larger));
    item.data.insert(item.data.end(), larger.data.begin(), larger.data.end());
    return testing::heif_file(coder.codec().brand, 1, {item});
}

// The first OBU of a type in AV1 data, whole.
Bytes first_obu(const Bytes& data, int type) {
    for (std::size_t at = 0; at < data.size();) {
        std::size_t header = 1 + (data[at] >> 2 & 1);
        std::size_t size = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t byte = data.at(at + header++);
            size |= std::size_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        if ((data[at] >> 3 & 0xF) == type) {
            return Bytes(data.begin() + static_cast<long>(at),
                         data.begin() + static_cast<long>(at + header + size));
        }
        at += header + size;
    }
    throw std::runtime_error("no such OBU in the data");
}

// An AV1 image of 240 x 160 whose configuration (av1C) carries the sequence header of a
// 480 x 320 picture, which dav1d reads before the data's own.
Bytes sequence_header_in_the_configuration(const Coder& coder) {
    const CodedImage larger = coder.code(shaded(480, 320));
    CodedImage image = coder.code(shaded(240, 160));
    for (Bytes& property : image.properties) {
        if (std::string(property.begin() + 4, property.begin() + 8) == "av1C") {
            Bytes content(property.begin() + 8, property.begin() + 12);
            const Bytes obu = first_obu(larger.data, 1);
            content.insert(content.end(), obu.begin(), obu.end());
            property = testing::box("av1C", content);
        }
    }
    return testing::heif_file(coder.codec().brand, 1, {testing::coded_item(1, image, 240, 160)});
}

// Files whose boxes claim one size over content of another, each refused as it is opened, with
// its reason, before libheif decodes any of it.
struct HostileCase {
    std::string name;
    Codec codec;
    std::function<Bytes(const Coder&)> make;
    std::vector<std::string> reasons;  // each in the message
};

class HostileHeifTest : public HeifTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileHeifTest, IsRefusedBeforeAnythingIsDecoded) {
    const HostileCase& param = GetParam();
    TemporaryFolder folder;
    const auto file = folder / "hostile.heif";
    testing::write_file(file, param.make(Coder(folder, param.codec)));
    const std::string text = testing::failure_text([&] { Picture::open(file); });
    EXPECT_NE(text.find("hostile.heif”"), std::string::npos) << text;
    for (const std::string& reason : param.reasons) {
        EXPECT_NE(text.find(reason), std::string::npos) << text;
    }
}

const std::string claim = "声明的大小是 240 × 160 像素";

INSTANTIATE_TEST_SUITE_P(
    Heif, HostileHeifTest,
    ::testing::Values(
        HostileCase{"avif_grid_claiming_less",
                    av1,
                    [](const Coder& coder) { return grid_making(coder, 8000, 8000); },
                    {"数据已损坏", claim + "，其网格拼成的图像却是 8000 × 8000 像素"}},
        HostileCase{"heic_grid_claiming_less",
                    hevc,
                    [](const Coder& coder) { return grid_making(coder, 8000, 8000); },
                    {"数据已损坏", claim + "，其网格拼成的图像却是 8000 × 8000 像素"}},
        HostileCase{"avif_grid_past_the_pixel_limit",
                    av1,
                    [](const Coder& coder) { return grid_making(coder, 20000, 20000); },
                    {"20000 × 20000 = 400000000 个像素", "超过了能转换的上限"}},
        HostileCase{
            "heic_claiming_less",
            hevc,
            claiming_less,
            {"数据已损坏", "声明的大小是 16 × 12 像素，其 HEVC 编码数据却是 240 × 160 像素"}},
        HostileCase{
            "avif_claiming_less",
            av1,
            claiming_less,
            {"数据已损坏", "声明的大小是 16 × 12 像素，其 AV1 编码数据却是 240 × 160 像素"}},
        HostileCase{"heic_alpha_larger_than_it_claims",
                    hevc,
                    with_larger_alpha,
                    {"图像 2 " + claim + "，其 HEVC 编码数据却是 480 × 320 像素"}},
        HostileCase{"avif_alpha_larger_than_it_claims",
                    av1,
                    with_larger_alpha,
                    {"图像 2 " + claim + "，其 AV1 编码数据却是 480 × 320 像素"}},
        HostileCase{"heic_identity_of_a_larger_image",
                    hevc,
                    identity_of_larger,
                    {claim + "，它所取自的图像 2 却是 480 × 320 像素"}},
        HostileCase{"heic_parameter_sets_in_the_data",
                    hevc,
                    parameter_sets_in_the_data,
                    {claim + "，其 HEVC 编码数据却是 480 × 320 像素"}},
        HostileCase{"avif_sequence_header_in_the_configuration",
                    av1,
                    sequence_header_in_the_configuration,
                    {claim + "，其 AV1 编码数据却是 480 × 320 像素"}},
        HostileCase{"heic_grid_of_itself", hevc, grid_of_itself, {"经由引用又回到了自身"}},
        HostileCase{"heic_identities_nine_deep",
                    hevc,
                    [](const Coder& coder) { return identities_deep(coder, 9); },
                    {"图像引用嵌套超过 8 层", "不支持这种图片"}},
        HostileCase{"avif_one_tile_many_times",
                    av1,
                    one_tile_many_times,
                    {"要解码的像素加起来超过", "不支持这种图片"}},
        HostileCase{"avif_two_meta_boxes", av1, two_meta_boxes, {"不止一个 meta 盒子"}},
        HostileCase{"heic_two_pictures",
                    hevc,
                    two_pictures,
                    {"一个编码图像里有不止一幅编码图片", "不支持这种图片"}},
        HostileCase{"avif_two_frames",
                    av1,
                    two_pictures,
                    {"一个编码图像里有不止一幅编码图片", "不支持这种图片"}},
        HostileCase{"avif_grid_of_32_bit_sizes",
                    av1,
                    grid_of_32_bit_sizes,
                    {claim + "，其网格拼成的图像却是 70000 × 10 像素"}},
        HostileCase{"heic_overlay_claiming_less",
                    hevc,
                    [](const Coder& coder) { return overlay_making(coder, 8000, 8000); },
                    {claim + "，其叠加画布却是 8000 × 8000 像素"}},
        HostileCase{"heic_overlay_data_cut_short",
                    hevc,
                    [](const Coder& coder) { return overlay_making(coder, 240, 160, 1); },
                    {"数据已损坏", "叠加图像 1 的叠加数据不完整"}},
        HostileCase{"avif_frame_of_its_own_size",
                    av1,
                    frame_of_its_own_size,
                    {"帧头自带帧大小的 AV1 图像", "不支持这种图片"}}),
    [](const auto& param_info) { return param_info.param.name; });

// Files put together as other writers make them, which convert as libheif's own converter
// reads them.
struct GenuineCase {
    std::string name;
    Codec codec;
    std::function<Bytes(const Coder&)> make;
    std::size_t width = 240;  // as shown
    std::size_t height = 160;
};

class GenuineHeifTest : public HeifTest, public ::testing::WithParamInterface<GenuineCase> {};

TEST_P(GenuineHeifTest, ReadsAsLibheifsOwnConverterDoes) {
    const GenuineCase& param = GetParam();
    TemporaryFolder folder;
    const auto file = folder / "genuine.heif";
    testing::write_file(file, param.make(Coder(folder, param.codec)));
    Picture picture = Picture::open(file, PictureReading::as_shown);
    Picture libheif = Picture::open(converted_by_libheif(folder, file), PictureReading::as_shown);
    ASSERT_EQ(picture.width(), param.width);
    ASSERT_EQ(picture.height(), param.height);
    EXPECT_EQ(pixels_of(picture), pixels_of(libheif));
}

// A 240 x 160 picture in 2 x 2 tiles of 120 x 80, each coded on its own, cropped to `width` x
// `height` by the grid.
Bytes quartered(const Coder& coder, std::uint32_t width, std::uint32_t height) {
    const Image whole = shaded(240, 160);
    std::vector<HeifItemSpec> items = {{.id = 1,
                                        .type = "grid",
                                        .data = testing::grid_data(2, 2, width, height),
                                        .properties = {testing::ispe_box(width, height)},
                                        .in_idat = true}};
    for (std::uint32_t tile = 0; tile < 4; ++tile) {
        Image quarter{120, 80, 3, {}};
        for (std::size_t y = 0; y < 80; ++y) {
            const std::uint8_t* row =
                whole.pixels.data() + ((tile / 2 * 80 + y) * 240 + tile % 2 * 120) * 3;
            quarter.pixels.insert(quarter.pixels.end(), row, row + 120 * 3);
        }
        items.push_back(testing::coded_item(2 + tile, coder.code(quarter), 120, 80, true));
    }
    return testing::heif_file(coder.codec().brand, 1, items, {{"dimg", 1, {2, 3, 4, 5}}});
}

// An identity image turning its source a quarter (irot) and claiming the source's size.
Bytes identity_turned(const Coder& coder) {
    return testing::heif_file(
        coder.codec().brand, 1,
        {{.id = 1,
          .type = "iden",
          .properties = {testing::ispe_box(240, 160), testing::box("irot", {1})}},
         testing::coded_item(2, coder.code(shaded(240, 160)), 240, 160, true)},
        {{"dimg", 1, {2}}});
}

// An identity image of an image turned a quarter by its own rotation, claiming the turned size.
Bytes identity_of_a_turned_image(const Coder& coder) {
    HeifItemSpec source = testing::coded_item(2, coder.code(shaded(240, 160)), 240, 160, true);
    source.properties.push_back(testing::box("irot", {1}));
    return testing::heif_file(
        coder.codec().brand, 1,
        {{.id = 1, .type = "iden", .properties = {testing::ispe_box(160, 240)}}, source},
        {{"dimg", 1, {2}}});
}

// An overlay of a 240 x 160 picture and a 120 x 80 one over its middle, on a background.
Bytes overlaid(const Coder& coder) {
    return testing::heif_file(coder.codec().brand, 1,
                              {{.id = 1,
                                .type = "iovl",
                                .data = testing::overlay_data(240, 160, {{0, 0}, {60, 40}}),
                                .properties = {testing::ispe_box(240, 160)},
                                .in_idat = true},
                               testing::coded_item(2, coder.code(shaded(240, 160)), 240, 160, true),
                               testing::coded_item(3, coder.code(shaded(120, 80)), 120, 80, true)},
                              {{"dimg", 1, {2, 3}}});
}

// A picture one pixel wide.
Bytes one_pixel_wide(const Coder& coder) {
    return testing::heif_file(coder.codec().brand, 1,
                              {testing::coded_item(1, coder.code(shaded(1, 16)), 1, 16)});
}

INSTANTIATE_TEST_SUITE_P(
    Heif, GenuineHeifTest,
    ::testing::Values(
        GenuineCase{"heic_grid", hevc,
                    [](const Coder& coder) { return quartered(coder, 240, 160); }},
        GenuineCase{"avif_grid", av1,
                    [](const Coder& coder) { return quartered(coder, 240, 160); }},
        // The right and bottom tiles reach past the output, which crops them.
        GenuineCase{"avif_grid_cropped", av1,
                    [](const Coder& coder) { return quartered(coder, 230, 150); }, 230, 150},
        GenuineCase{"heic_identity_turned", hevc, identity_turned, 160, 240},
        GenuineCase{"heic_identity_of_a_turned_image", hevc, identity_of_a_turned_image, 160, 240},
        GenuineCase{"avif_one_pixel_wide", av1, one_pixel_wide, 1, 16},
        GenuineCase{"heic_overlay", hevc, overlaid}),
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

// The meta box of a one-item file whose property associations (ipma) or references (iref)
// hold `entries` entries of no more than their item ids: a few bytes each, which the reader
// must not turn into as many records.
Bytes meta_of_entries(bool references, std::uint32_t entries) {
    const auto u16 = [](Bytes& out, std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    const auto u32 = [&](Bytes& out, std::uint32_t v) {
        u16(out, v >> 16);
        u16(out, v & 0xFFFF);
    };
    Bytes hdlr(4, 0);
    hdlr.insert(hdlr.end(), {'p', 'i', 'c', 't'});
    hdlr.resize(hdlr.size() + 13, 0);
    Bytes pitm;
    u16(pitm, 1);
    Bytes infe;
    u16(infe, 1);
    u16(infe, 0);
    infe.insert(infe.end(), {'h', 'v', 'c', '1', 0});
    Bytes iinf;
    u16(iinf, 1);
    const Bytes infe_box = testing::full_box("infe", 2, 0, infe);
    iinf.insert(iinf.end(), infe_box.begin(), infe_box.end());
    // Item 1's data, empty, in the file: iloc version 0 with 4-byte offsets and lengths.
    Bytes iloc = {0x44, 0x00};
    for (const std::uint32_t field : {1u, 1u, 0u, 1u}) {  // count, id, data reference, extents
        u16(iloc, field);
    }
    u32(iloc, 0);
    u32(iloc, 0);
    // Properties: item 1's ispe, its one association, and in the ipma case the entries too.
    Bytes ipma;
    u32(ipma, references ? 1 : entries);
    ipma.insert(ipma.end(), {0, 1, 1, 0x81});
    Bytes iref;
    for (std::uint32_t i = references ? 0 : 1; i < entries; ++i) {
        if (references) {
            u32(iref, 10);  // a reference of no items: its size, type, item and count
            iref.insert(iref.end(), {'t', 'h', 'm', 'b'});
            u16(iref, 1);
            u16(iref, 0);
        } else {
            u16(ipma, 1);
            ipma.push_back(0);
        }
    }
    Bytes iprp = testing::box("ipco", testing::ispe_box(64, 64));
    const Bytes ipma_box = testing::full_box("ipma", 0, 0, ipma);
    iprp.insert(iprp.end(), ipma_box.begin(), ipma_box.end());
    Bytes meta = testing::full_box("hdlr", 0, 0, hdlr);
    for (const Bytes& part :
         {testing::full_box("pitm", 0, 0, pitm), testing::full_box("iinf", 0, 0, iinf),
          testing::full_box("iloc", 0, 0, iloc), testing::box("iprp", iprp),
          testing::full_box("iref", 0, 0, iref)}) {
        meta.insert(meta.end(), part.begin(), part.end());
    }
    Bytes file = testing::box("ftyp", {'m', 'i', 'f', '1', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
    const Bytes meta_box = testing::full_box("meta", 0, 0, meta);
    file.insert(file.end(), meta_box.begin(), meta_box.end());
    return file;
}

// An entry costs a record of its own however few bytes the file gives it: 80000 of them are
// read, one more is refused, so that 16 MiB of five-byte entries cannot take gigabytes.
TEST(HeifBoxes, EntriesOfPropertiesAndReferencesAreBoundedHoweverSmallEach) {
    TemporaryFolder folder;
    for (const bool references : {false, true}) {
        for (const std::uint32_t entries : {80'000u, 80'001u}) {
            SCOPED_TRACE(std::to_string(references) + " " + std::to_string(entries));
            testing::write_file(folder / "entries.heif", meta_of_entries(references, entries));
            const FilePtr file = open_file(folder / "entries.heif", "rb");
            const std::string text = testing::failure_text(
                [&] { HeifBoxes boxes(file.get(), file_length(file.get())); });
            if (entries == 80'000u) {
                EXPECT_EQ(text, "(no failure)");
            } else {
                EXPECT_NE(text.find(references ? "条引用记录" : "条属性记录"), std::string::npos)
                    << text;
            }
        }
    }
}

}  // namespace
}  // namespace tavrelon
