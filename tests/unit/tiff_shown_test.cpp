// TIFF pictures read as a viewer shows them: each colour model the reader delivers, at each depth
// and in each layout, against the pixels worked out here and against the standard Python imaging
// reader's, turned upright by the orientation tag; read as stored, all but RGB still refused; and
// the pictures still refused, damaged or claiming too much.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "picture/row_decoder.h"
#include "pixels_of.h"
#include "platform/file_handle.h"
#include "support/fixtures.h"

namespace tavrelon {
namespace {

using testing::pixels_of;
using testing::TemporaryFolder;

enum class Layout { strips, tiles, separate_strips, separate_tiles };

// The values of the ExtraSamples tag, at most two; no tag if there are none.
struct ExtraSamples {
    ExtraSamples() = default;
    ExtraSamples(std::initializer_list<std::uint16_t> values) : count(values.size()) {
        std::copy(values.begin(), values.end(), kinds.begin());
    }
    std::size_t count = 0;
    std::array<std::uint16_t, 2> kinds{};
};

// How a test picture is stored: its samples are stored_sample()'s, a palette's colours
// colour_map()'s.
struct Stored {
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t bits = 8;
    std::uint16_t samples = 3;
    ExtraSamples extra;
    Layout layout = Layout::strips;  // strips of 2 rows, or tiles of 16 x 16
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t fill_order = FILLORDER_MSB2LSB;
    std::uint16_t orientation = 0;  // no tag if 0
    std::uint16_t ink_set = 0;      // no tag if 0
    std::uint16_t sample_format = SAMPLEFORMAT_UINT;
    bool big_endian = false;
    // Odd and not square: packed rows end inside a byte, and a quarter turn swaps the sides.
    std::uint32_t width = 19;
    std::uint32_t height = 5;
};

// Sample `s` of the stored pixel (x, y): every sample of the first column 0, of the second the
// most the depth holds (white, no ink, opaque), the others spread over the depth. A 16-bit
// sample's low byte always differs from its high byte, so that a reader keeping the wrong byte
// reads another picture.
std::uint32_t stored_sample(const Stored& stored, std::size_t x, std::size_t y, std::size_t s) {
    const auto spread = static_cast<std::uint32_t>((x * 37 + y * 59 + s * 101 + x * y * 13) % 256);
    const std::uint32_t high = x == 0 ? 0 : x == 1 ? 255 : spread;
    if (stored.bits == 16) {
        return high << 8 | (high ^ 0x5A);
    }
    return stored.bits < 8 ? high >> (8 - stored.bits) : high << (stored.bits - 8);
}

// Component `c` (0 red, 1 green, 2 blue) of palette entry `i`: 16 bits whose low byte differs
// from the high one.
std::uint16_t colour_map(std::size_t i, std::size_t c) {
    const auto high = static_cast<std::uint32_t>((i * 73 + c * 91 + 17) % 256);
    return static_cast<std::uint16_t>(high << 8 | (high ^ 0xA5));
}

// Appends `values` packed as a TIFF row holds them: samples of 8, 16 or 32 bits in native byte
// order, which libtiff puts in the file's; others from the highest bit of the first byte on.
void pack(const std::vector<std::uint32_t>& values, std::uint16_t bits,
          std::vector<std::uint8_t>& out) {
    if (bits == 8 || bits == 16 || bits == 32) {
        for (const std::uint32_t value : values) {
            const auto narrow = static_cast<std::uint16_t>(value);
            const auto* raw = bits == 32 ? reinterpret_cast<const std::uint8_t*>(&value)
                                         : reinterpret_cast<const std::uint8_t*>(&narrow);
            out.insert(out.end(), raw, raw + (bits == 8 ? 1 : bits / 8));
        }
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + (values.size() * bits + 7) / 8, 0);
    std::size_t bit = 0;
    for (const std::uint32_t value : values) {
        for (int b = bits - 1; b >= 0; --b, ++bit) {
            if (value >> b & 1) {
                out[start + bit / 8] |= static_cast<std::uint8_t>(0x80 >> bit % 8);
            }
        }
    }
}

// Writes the picture with libtiff, its samples stored_sample()'s.
void write_stored(const std::filesystem::path& path, const Stored& stored) {
    TIFF* tiff = TIFFOpen(path.string().c_str(), stored.big_endian ? "wb" : "wl");
    if (tiff == nullptr) {
        throw std::runtime_error("libtiff could not create " + path.string());
    }
    const bool separate =
        stored.layout == Layout::separate_strips || stored.layout == Layout::separate_tiles;
    const bool tiled = stored.layout == Layout::tiles || stored.layout == Layout::separate_tiles;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, stored.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, stored.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, stored.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, stored.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, stored.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, stored.compression);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, stored.fill_order);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, stored.sample_format);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (stored.extra.count > 0) {
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(stored.extra.count),
                     stored.extra.kinds.data());
    }
    // libtiff writes no orientation outside 1 to 8: such a one is put in afterwards.
    const bool odd_orientation = stored.orientation > 8;
    if (stored.orientation != 0) {
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, odd_orientation ? 1 : stored.orientation);
    }
    if (stored.ink_set != 0) {
        TIFFSetField(tiff, TIFFTAG_INKSET, stored.ink_set);
    }
    if (stored.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    }
    if (stored.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> map[3];
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < std::size_t{1} << stored.bits; ++i) {
                map[c].push_back(colour_map(i, c));
            }
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    // The samples of plane `plane` (all, interleaved, for -1) of row `y` from column `left` on,
    // `count` pixels; 0 outside the picture.
    const auto row = [&](std::size_t left, std::size_t count, std::size_t y, int plane) {
        std::vector<std::uint32_t> values;
        for (std::size_t x = left; x < left + count; ++x) {
            for (std::size_t s = 0; s < stored.samples; ++s) {
                if (plane < 0 || s == static_cast<std::size_t>(plane)) {
                    const bool inside = x < stored.width && y < stored.height;
                    values.push_back(inside ? stored_sample(stored, x, y, s) : 0);
                }
            }
        }
        return values;
    };
    constexpr std::uint32_t side = 16;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t{2});
    }
    const int planes = separate ? stored.samples : 1;
    for (int plane = 0; plane < planes; ++plane) {
        const int which = separate ? plane : -1;
        const auto plane_number = static_cast<std::uint16_t>(plane);
        if (tiled) {
            for (std::uint32_t top = 0; top < stored.height; top += side) {
                for (std::uint32_t left = 0; left < stored.width; left += side) {
                    std::vector<std::uint8_t> tile;
                    for (std::uint32_t y = top; y < top + side; ++y) {
                        pack(row(left, side, y, which), stored.bits, tile);
                    }
                    TIFFWriteTile(tiff, tile.data(), left, top, 0, plane_number);
                }
            }
        } else {
            for (std::uint32_t y = 0; y < stored.height; ++y) {
                std::vector<std::uint8_t> bytes;
                pack(row(0, stored.width, y, which), stored.bits, bytes);
                TIFFWriteScanline(tiff, bytes.data(), y, plane_number);
            }
        }
    }
    TIFFClose(tiff);
    if (odd_orientation) {
        std::vector<std::uint8_t> bytes = testing::read_file(path);
        testing::set_tiff_field(bytes, TIFFTAG_ORIENTATION, stored.orientation);
        testing::write_file(path, bytes);
    }
}

// A sample at 8 bits, as viewers show it: 16 bits by the high byte, fewer by repeating their
// bits (1 bit as 0 or 255, 2 bits times 85, 4 bits times 17).
unsigned eight_bits(const Stored& stored, std::uint32_t value) {
    if (stored.bits >= 8) {
        return value >> (stored.bits - 8);
    }
    return value * 255 / ((1u << stored.bits) - 1);
}

unsigned over_white(unsigned value, unsigned alpha) {
    return (value * alpha + 255 * (255 - alpha) + 127) / 255;
}

// Premultiplied `value` as it is without, rounded down and at most 255.
unsigned unpremultiplied(unsigned value, unsigned alpha) {
    return alpha == 0 ? 0 : std::min(255u, value * 255 / alpha);
}

using Colour = std::array<std::uint8_t, 3>;

// The colour a viewer shows over white for the stored pixel (x, y).
Colour shown_colour(const Stored& stored, std::size_t x, std::size_t y) {
    std::vector<unsigned> s;
    for (std::size_t i = 0; i < stored.samples; ++i) {
        s.push_back(eight_bits(stored, stored_sample(stored, x, y, i)));
    }
    std::vector<unsigned> colour;
    std::size_t colours = 3;
    switch (stored.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            colour = {s[0], s[0], s[0]};
            colours = 1;
            break;
        case PHOTOMETRIC_PALETTE: {
            const std::uint32_t index = stored_sample(stored, x, y, 0);
            for (std::size_t c = 0; c < 3; ++c) {
                colour.push_back(colour_map(index, c) >> 8);
            }
            colours = 1;
            break;
        }
        case PHOTOMETRIC_SEPARATED:
            // What is left of white after the black ink, less each colour's ink on that.
            for (std::size_t c = 0; c < 3; ++c) {
                const unsigned left = 255 - s[3];
                colour.push_back(left - (s[c] * left + 127) / 255);
            }
            colours = 4;
            break;
        default:
            colour = {s[0], s[1], s[2]};
            break;
    }
    const std::uint16_t first_extra = stored.extra.kinds[0];
    const bool alpha = stored.samples > colours && stored.extra.count > 0 &&
                       first_extra != EXTRASAMPLE_UNSPECIFIED;
    for (unsigned& value : colour) {
        if (alpha && first_extra == EXTRASAMPLE_ASSOCALPHA) {
            value = unpremultiplied(value, s[colours]);
        }
        if (stored.photometric == PHOTOMETRIC_MINISWHITE) {
            value = 255 - value;
        }
        if (alpha) {
            value = over_white(value, s[colours]);
        }
    }
    return {static_cast<std::uint8_t>(colour[0]), static_cast<std::uint8_t>(colour[1]),
            static_cast<std::uint8_t>(colour[2])};
}

// The orientation the tag gives: 1 without it or for a value outside 1 to 8.
int orientation_of(const Stored& stored) {
    return stored.orientation >= 1 && stored.orientation <= 8 ? stored.orientation : 1;
}

bool turned_a_quarter(const Stored& stored) {
    return orientation_of(stored) >= 5;
}

// The RGB pixels a viewer shows, upright: as EXIF's orientations turn a picture, 2 mirrored left
// to right, 3 turned half round, 4 mirrored top to bottom, 5 transposed, 6 turned a quarter
// clockwise, 7 transversed, 8 turned a quarter anticlockwise; `upright` false leaves the
// picture as stored.
std::vector<std::uint8_t> shown_pixels(const Stored& stored, bool upright = true) {
    const int orientation = upright ? orientation_of(stored) : 1;
    const std::size_t w = stored.width, h = stored.height;
    const bool swap = orientation >= 5;
    std::vector<std::uint8_t> pixels;
    for (std::size_t y = 0; y < (swap ? w : h); ++y) {
        for (std::size_t x = 0; x < (swap ? h : w); ++x) {
            // Where the upright pixel (x, y) is stored.
            const std::array<std::array<std::size_t, 2>, 8> from = {{{x, y},
                                                                     {w - 1 - x, y},
                                                                     {w - 1 - x, h - 1 - y},
                                                                     {x, h - 1 - y},
                                                                     {y, x},
                                                                     {y, h - 1 - x},
                                                                     {w - 1 - y, h - 1 - x},
                                                                     {w - 1 - y, x}}};
            const auto [stored_x, stored_y] = from[static_cast<std::size_t>(orientation - 1)];
            const Colour colour = shown_colour(stored, stored_x, stored_y);
            pixels.insert(pixels.end(), colour.begin(), colour.end());
        }
    }
    return pixels;
}

struct ShownCase {
    std::string name;
    Stored stored;
    // Whether the standard Python imaging reader shows it as we do; it does not read grey with
    // 16 bits (it clips them), grey with premultiplied or small alpha, or unspecified extra
    // samples beside grey, or grey with alpha in separate planes.
    bool as_pillow = true;
};

class TiffShownTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(TiffShownTest, ShowsEachColourModelUpright) {
    TemporaryFolder folder;
    const Stored& stored = GetParam().stored;
    const auto file = folder / "picture.tif";
    write_stored(file, stored);
    Picture picture = Picture::open(file, PictureReading::as_shown);
    EXPECT_EQ(picture.colour_model(), ColourModel::rgb);
    ASSERT_EQ(picture.components(), 3);
    const bool swap = turned_a_quarter(stored);
    ASSERT_EQ(picture.width(), swap ? stored.height : stored.width);
    ASSERT_EQ(picture.height(), swap ? stored.width : stored.height);
    EXPECT_EQ(pixels_of(picture), shown_pixels(stored));
}

// As stored, the window's reading: RGB as it is, never turned, and every other model refused
// by the model's message; the orientation tag is read with the header all the same.
TEST_P(TiffShownTest, AsStoredReadsOnlyRgbAndNeverTurns) {
    TemporaryFolder folder;
    const Stored& stored = GetParam().stored;
    const auto file = folder / "picture.tif";
    write_stored(file, stored);
    const auto decoder = open_tiff(open_to_read(file, "图片文件", "图片"), file);
    EXPECT_EQ(decoder->orientation(), orientation_of(stored));
    Picture picture = Picture::open(file);
    EXPECT_EQ(picture.width(), stored.width);
    EXPECT_EQ(picture.height(), stored.height);
    if (stored.photometric == PHOTOMETRIC_RGB && stored.samples == 3) {
        EXPECT_EQ(pixels_of(picture), shown_pixels(stored, false));
    } else {
        EXPECT_NE(picture.colour_model(), ColourModel::rgb);
        const std::string text = testing::failure_text([&] { picture.rows(); });
        EXPECT_NE(text.find("只支持 RGB 彩色图片"), std::string::npos) << text;
    }
}

constexpr std::uint16_t black_is_0 = PHOTOMETRIC_MINISBLACK;
constexpr std::uint16_t white_is_0 = PHOTOMETRIC_MINISWHITE;
constexpr std::uint16_t palette = PHOTOMETRIC_PALETTE;
constexpr std::uint16_t cmyk = PHOTOMETRIC_SEPARATED;
constexpr std::uint16_t straight = EXTRASAMPLE_UNASSALPHA;
constexpr std::uint16_t premultiplied = EXTRASAMPLE_ASSOCALPHA;
constexpr std::uint16_t unspecified = EXTRASAMPLE_UNSPECIFIED;

const ShownCase shown_cases[] = {
    {"grey_1_bit", {.photometric = black_is_0, .bits = 1, .samples = 1}},
    {"grey_1_bit_white_is_0_least_bit_first",
     {.photometric = white_is_0, .bits = 1, .samples = 1, .fill_order = FILLORDER_LSB2MSB}},
    {"grey_2_bits", {.photometric = black_is_0, .bits = 2, .samples = 1}},
    {"grey_2_bits_white_is_0", {.photometric = white_is_0, .bits = 2, .samples = 1}},
    {"grey_4_bits_deflate",
     {.photometric = black_is_0,
      .bits = 4,
      .samples = 1,
      .compression = COMPRESSION_ADOBE_DEFLATE}},
    {"grey_4_bits_white_is_0", {.photometric = white_is_0, .bits = 4, .samples = 1}},
    {"grey_8_bits", {.photometric = black_is_0, .bits = 8, .samples = 1}},
    {"grey_8_bits_white_is_0_lzw",
     {.photometric = white_is_0, .bits = 8, .samples = 1, .compression = COMPRESSION_LZW}},
    {"grey_16_bits", {.photometric = black_is_0, .bits = 16, .samples = 1}, false},
    {"grey_16_bits_white_is_0_big_endian",
     {.photometric = white_is_0, .bits = 16, .samples = 1, .big_endian = true},
     false},
    {"grey_1_bit_tiles",
     {.photometric = black_is_0, .bits = 1, .samples = 1, .layout = Layout::tiles, .height = 18}},
    {"grey_4_bits_tiles_lzw",
     {.photometric = black_is_0,
      .bits = 4,
      .samples = 1,
      .layout = Layout::tiles,
      .compression = COMPRESSION_LZW,
      .width = 35,
      .height = 18}},
    {"grey_alpha_8_bits",
     {.photometric = black_is_0, .bits = 8, .samples = 2, .extra = {straight}}},
    {"grey_alpha_8_bits_premultiplied",
     {.photometric = black_is_0, .bits = 8, .samples = 2, .extra = {premultiplied}},
     false},
    {"grey_alpha_8_bits_separate_strips",
     {.photometric = black_is_0,
      .bits = 8,
      .samples = 2,
      .extra = {straight},
      .layout = Layout::separate_strips},
     false},
    {"grey_alpha_4_bits_white_is_0",
     {.photometric = white_is_0, .bits = 4, .samples = 2, .extra = {straight}},
     false},
    {"grey_alpha_2_bits_separate_tiles",
     {.photometric = black_is_0,
      .bits = 2,
      .samples = 2,
      .extra = {straight},
      .layout = Layout::separate_tiles,
      .height = 18},
     false},
    {"grey_alpha_16_bits_tiles",
     {.photometric = black_is_0,
      .bits = 16,
      .samples = 2,
      .extra = {straight},
      .layout = Layout::tiles},
     false},
    {"grey_8_bits_unspecified_extra",
     {.photometric = black_is_0, .bits = 8, .samples = 2, .extra = {unspecified}},
     false},
    {"palette_1_bit", {.photometric = palette, .bits = 1, .samples = 1}},
    {"palette_2_bits", {.photometric = palette, .bits = 2, .samples = 1}},
    {"palette_4_bits_packbits",
     {.photometric = palette, .bits = 4, .samples = 1, .compression = COMPRESSION_PACKBITS}},
    {"palette_8_bits", {.photometric = palette, .bits = 8, .samples = 1}},
    {"palette_4_bits_tiles",
     {.photometric = palette, .bits = 4, .samples = 1, .layout = Layout::tiles, .height = 18}},
    {"palette_8_bits_alpha",
     {.photometric = palette, .bits = 8, .samples = 2, .extra = {straight}}},
    {"rgb_8_bits_unspecified_extra", {.samples = 4, .extra = {unspecified}}},
    {"rgba_8_bits", {.samples = 4, .extra = {straight}}},
    {"rgba_8_bits_premultiplied", {.samples = 4, .extra = {premultiplied}}},
    {"rgba_16_bits_premultiplied", {.bits = 16, .samples = 4, .extra = {premultiplied}}},
    {"rgba_16_bits_big_endian",
     {.bits = 16, .samples = 4, .extra = {straight}, .big_endian = true}},
    {"rgba_8_bits_separate_tiles_deflate",
     {.samples = 4,
      .extra = {straight},
      .layout = Layout::separate_tiles,
      .compression = COMPRESSION_ADOBE_DEFLATE,
      .width = 35,
      .height = 18}},
    {"rgba_8_bits_then_unspecified", {.samples = 5, .extra = {straight, unspecified}}},
    {"cmyk_8_bits", {.photometric = cmyk, .samples = 4}},
    {"cmyk_8_bits_ink_set_cmyk", {.photometric = cmyk, .samples = 4, .ink_set = INKSET_CMYK}},
    {"cmyk_16_bits", {.photometric = cmyk, .bits = 16, .samples = 4}},
    {"cmyk_8_bits_unspecified_extra", {.photometric = cmyk, .samples = 5, .extra = {unspecified}}},
    {"cmyk_8_bits_separate_strips_lzw",
     {.photometric = cmyk,
      .samples = 4,
      .layout = Layout::separate_strips,
      .compression = COMPRESSION_LZW}},
    {"rgb_orientation_1", {.orientation = 1}},
    {"rgb_orientation_2", {.orientation = 2}},
    {"rgb_orientation_3", {.orientation = 3}},
    {"rgb_orientation_4", {.orientation = 4}},
    {"rgb_orientation_5", {.orientation = 5}},
    {"rgb_orientation_6", {.orientation = 6}},
    {"rgb_orientation_7", {.orientation = 7}},
    {"rgb_orientation_8", {.orientation = 8}},
    {"rgb_orientation_9_is_upright", {.orientation = 9}},
    {"palette_2_bits_orientation_6",
     {.photometric = palette, .bits = 2, .samples = 1, .orientation = 6}},
    {"grey_alpha_8_bits_orientation_5",
     {.photometric = black_is_0, .bits = 8, .samples = 2, .extra = {straight}, .orientation = 5}},
};

INSTANTIATE_TEST_SUITE_P(Models, TiffShownTest, ::testing::ValuesIn(shown_cases),
                         [](const auto& param_info) { return param_info.param.name; });

// The standard Python imaging reader, an independent one, shows every picture of the table it
// reads as we do: its RGBA, turned upright by its own TIFF reader, put over white, CMYK by its
// own conversion to RGB.
TEST(TiffShown, ShowsWhatThePythonImagingReaderShows) {
#if defined(_WIN32) || !defined(TAVRELON_PYTHON)
    GTEST_SKIP() << "checked with Python's imaging library on Linux";
#else
    TemporaryFolder folder;
    std::string arguments;
    std::vector<const ShownCase*> checked;
    for (const ShownCase& shown : shown_cases) {
        if (shown.as_pillow) {
            write_stored(folder / (shown.name + ".tif"), shown.stored);
            arguments += " '" + (folder / (shown.name + ".tif")).string() + "'";
            checked.push_back(&shown);
        }
    }
    std::ofstream(folder / "show.py") << R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    print(path, file=sys.stderr)
    # Its TIFF reader turns the picture upright as it loads it (and leaves the tag, so that
    # ImageOps.exif_transpose would turn it a second time).
    picture = Image.open(path)
    picture.load()
    if picture.mode == "CMYK":
        shown = picture.convert("RGB").tobytes()
    else:
        shown = bytearray()
        for *rgb, alpha in picture.convert("RGBA").getdata():
            shown += bytes((v * alpha + 255 * (255 - alpha) + 127) // 255 for v in rgb)
    with open(path + ".rgb", "wb") as out:
        out.write(shown)
)";
    const std::string command =
        std::string(TAVRELON_PYTHON) + " '" + (folder / "show.py").string() + "'" + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const ShownCase* shown : checked) {
        SCOPED_TRACE(shown->name);
        const auto file = folder / (shown->name + ".tif");
        Picture picture = Picture::open(file, PictureReading::as_shown);
        EXPECT_EQ(pixels_of(picture), testing::read_file(file.string() + ".rgb"));
    }
#endif
}

// What is not shown is refused, by what it is: a depth or sample format not read, or a colour
// model that is not turned into RGB, by the model's message at the first row.
struct RefusedCase {
    std::string name;
    Stored stored;
    std::string says;
};

class TiffRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TiffRefusedTest, IsRefusedByWhatItIs) {
    TemporaryFolder folder;
    const auto file = folder / "picture.tif";
    write_stored(file, GetParam().stored);
    const std::string text = testing::failure_text([&] {
        Picture picture = Picture::open(file, PictureReading::as_shown);
        EXPECT_NE(picture.colour_model(), ColourModel::rgb);
        picture.rows();
    });
    EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
    EXPECT_NE(text.find("picture.tif"), std::string::npos) << text;
    // Read as shown, grey, palettes and CMYK are read too: only RGB is not what it says.
    EXPECT_EQ(text.find("只支持 RGB"), std::string::npos) << text;
}

const RefusedCase refused_cases[] = {
    {"grey_12_bits",
     {.photometric = black_is_0, .bits = 12, .samples = 1},
     "每个样本 12 位的 TIFF（灰度只读每个样本 1、2、4、8 或 16 位的）"},
    {"grey_floating_point",
     {.photometric = black_is_0, .bits = 32, .samples = 1, .sample_format = SAMPLEFORMAT_IEEEFP},
     "样本为浮点数的 TIFF"},
    {"palette_16_bits",
     {.photometric = palette, .bits = 16, .samples = 1, .width = 3, .height = 2},
     "每个样本 16 位的 TIFF（调色板只读每个样本 1、2、4 或 8 位的）"},
    {"rgb_4_bits", {.bits = 4}, "每个样本 4 位的 TIFF（只读每个样本 8 位或 16 位的）"},
    {"cmyk_12_bits",
     {.photometric = cmyk, .bits = 12, .samples = 4},
     "每个样本 12 位的 TIFF（CMYK 只读每个样本 8 位或 16 位的）"},
    {"cmyk_with_alpha",
     {.photometric = cmyk, .samples = 5, .extra = {straight}},
     "颜色模式是未知（每个像素 5 个分量）"},
    {"many_inks",
     {.photometric = cmyk, .samples = 4, .ink_set = INKSET_MULTIINK},
     "颜色模式是未知（每个像素 4 个分量）"},
    {"palette_with_premultiplied_alpha",
     {.photometric = palette, .samples = 2, .extra = {premultiplied}},
     "颜色模式是调色板（每个像素 2 个分量）"},
    {"ycbcr_uncompressed",
     {.photometric = PHOTOMETRIC_YCBCR},
     "颜色模式是YCbCr（每个像素 3 个分量）"},
    {"cielab", {.photometric = PHOTOMETRIC_CIELAB}, "颜色模式是未知（每个像素 3 个分量）"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, TiffRefusedTest, ::testing::ValuesIn(refused_cases),
                         [](const auto& param_info) { return param_info.param.name; });

// Damaged data and headers that claim more than the file holds, in the paths only pictures read
// as shown take, fail with a clear Chinese reason before anything in proportion to the claimed
// size is set aside.
struct DamagedCase {
    std::string name;
    Stored stored;
    std::function<void(std::vector<std::uint8_t>& bytes)> damage;
    std::string says;
};

// The header's width and height replaced, and the strips, if any, made one.
std::function<void(std::vector<std::uint8_t>&)> claiming(std::uint32_t width, std::uint32_t height,
                                                         bool one_strip) {
    return [=](std::vector<std::uint8_t>& bytes) {
        testing::set_tiff_field(bytes, TIFFTAG_IMAGEWIDTH, width);
        testing::set_tiff_field(bytes, TIFFTAG_IMAGELENGTH, height);
        if (one_strip) {
            testing::set_tiff_field(bytes, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFF);
        }
    };
}

class TiffDamagedTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(TiffDamagedTest, FailsWithAClearReason) {
    TemporaryFolder folder;
    write_stored(folder / "whole.tif", GetParam().stored);
    std::vector<std::uint8_t> bytes = testing::read_file(folder / "whole.tif");
    GetParam().damage(bytes);
    const auto file = folder / "damaged.tif";
    testing::write_file(file, bytes);
    const std::string text = testing::failure_text([&] {
        Picture picture = Picture::open(file, PictureReading::as_shown);
        picture.rows();
    });
    EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
    EXPECT_NE(text.find("damaged.tif"), std::string::npos) << text;
}

const DamagedCase damaged_cases[] = {
    {"grey_1_bit_claiming_10000_by_8900",
     {.photometric = black_is_0, .bits = 1, .samples = 1},
     claiming(10000, 8900, true),
     "数据已损坏：文件不完整"},
    {"palette_4_bits_tiles_claiming_10000_by_8900",
     {.photometric = palette,
      .bits = 4,
      .samples = 1,
      .layout = Layout::tiles,
      .compression = COMPRESSION_ADOBE_DEFLATE},
     claiming(10000, 8900, false),
     "数据已损坏：文件不完整"},
    {"grey_alpha_4_bits_separate_deflate_claiming_10000_by_8900",
     {.photometric = black_is_0,
      .bits = 4,
      .samples = 2,
      .extra = {straight},
      .layout = Layout::separate_strips,
      .compression = COMPRESSION_ADOBE_DEFLATE},
     claiming(10000, 8900, true),
     "数据已损坏：第 1 行像素无法解码"},
    {"cmyk_claiming_100000_by_100000",
     {.photometric = cmyk, .samples = 4},
     claiming(100000, 100000, true),
     "超过了能转换的上限"},
    // libtiff writes the pixel data first, right after the file's 8-byte header.
    {"grey_2_bits_deflate_data_overwritten",
     {.photometric = black_is_0, .bits = 2, .samples = 1, .compression = COMPRESSION_ADOBE_DEFLATE},
     [](std::vector<std::uint8_t>& bytes) {
         std::fill(bytes.begin() + 8, bytes.begin() + 12, 0xFF);
     },
     "数据已损坏：第 1 行像素无法解码"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, TiffDamagedTest, ::testing::ValuesIn(damaged_cases),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tavrelon
