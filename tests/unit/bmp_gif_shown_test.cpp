// Bitmaps and GIFs read as shown. Palette bitmaps (1, 2, 4 and 8 bits, uncompressed, RLE8 and
// RLE4) and 32-bit ones with alpha give what the standard Python imaging reader (Pillow 9.4)
// shows over white, checked against it where it reads them; GIFs, written here by giflib's own
// encoder, give their first frame on the logical screen, with their frames counted. Read as
// stored both palette kinds are still refused, and damaged files and huge claims fail clearly.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "pixels_of.h"
#include "support/fixtures.h"

namespace tavrelon {
namespace {

using testing::TemporaryFolder;

// A picture's pixels as 0xRRGGBB, row after row from the top: failures then show colours.
std::vector<std::uint32_t> colours_of(Picture& picture) {
    const std::vector<std::uint8_t> bytes = testing::pixels_of(picture);
    std::vector<std::uint32_t> colours;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        colours.push_back(
            static_cast<std::uint32_t>(bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2]));
    }
    return colours;
}

// Entry i of the test palettes: no two alike and none grey, so that an index past a palette,
// shown as the grey of its value, is told from any entry.
std::uint32_t palette_colour(std::size_t i) {
    return static_cast<std::uint32_t>(((i * 37 + 11) % 256) << 16 | (255 - i) << 8 |
                                      ((i * 11 + 100) % 256));
}

// What an index shows with a palette of `size` entries: its entry, or past them its grey.
std::uint32_t shown_index(std::size_t index, std::size_t size) {
    return index < size ? palette_colour(index) : static_cast<std::uint32_t>(index * 0x010101);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

// A bitmap with a 40-byte information header, `palette_size` entries of the test palette (in
// the file as blue, green, red and an unused byte) and `data` as its pixel data.
std::vector<std::uint8_t> bitmap(std::int32_t width, std::int32_t height, std::uint16_t bits,
                                 std::uint32_t compression, std::size_t palette_size,
                                 const std::vector<std::uint8_t>& data,
                                 std::uint32_t colours_used = 0) {
    const auto offset = static_cast<std::uint32_t>(14 + 40 + 4 * palette_size);
    std::vector<std::uint8_t> out = {'B', 'M'};
    put_u32(out, offset + static_cast<std::uint32_t>(data.size()));
    put_u32(out, 0);
    put_u32(out, offset);
    for (const std::uint32_t value :
         {40u, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}) {
        put_u32(out, value);
    }
    put_u16(out, 1);
    put_u16(out, bits);
    for (const std::uint32_t value :
         {compression, static_cast<std::uint32_t>(data.size()), 2835u, 2835u, colours_used, 0u}) {
        put_u32(out, value);
    }
    for (std::size_t i = 0; i < palette_size; ++i) {
        const std::uint32_t colour = palette_colour(i);
        out.insert(out.end(),
                   {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                    static_cast<std::uint8_t>(colour >> 16), 0});
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

struct BitmapCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::size_t width;
    std::size_t height;
    std::vector<std::uint32_t> expected;  // each pixel from the top, over white
};

// An uncompressed palette bitmap of the indices `index(x, y)` (y from the top), packed from each
// byte's high bits down, rows padded to 4 bytes and stored from the bottom unless `top_down`.
BitmapCase palette_case(const std::string& name, std::size_t width, std::size_t height,
                        std::uint16_t bits, std::size_t palette_size,
                        const std::function<std::size_t(std::size_t, std::size_t)>& index,
                        bool top_down = false, std::uint32_t colours_used = 0) {
    const std::size_t stride = (width * bits + 31) / 32 * 4;
    std::vector<std::uint8_t> data(stride * height, 0);
    std::vector<std::uint32_t> expected;
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t stored_row = top_down ? y : height - 1 - y;
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t value = index(x, y);
            const std::size_t bit = x * bits;
            data[stored_row * stride + bit / 8] |=
                static_cast<std::uint8_t>(value << (8 - bits - bit % 8));
            expected.push_back(shown_index(value, colours_used != 0 ? colours_used : palette_size));
        }
    }
    const auto signed_height = static_cast<std::int32_t>(height);
    return {name,
            bitmap(static_cast<std::int32_t>(width), top_down ? -signed_height : signed_height,
                   bits, 0, palette_size, data, colours_used),
            width, height, expected};
}

// A run-length compressed bitmap (RLE8 is compression 1, RLE4 2), stored from the bottom, with
// the indices it must show given from the top.
BitmapCase runs_case(const std::string& name, std::size_t width, std::size_t height,
                     std::uint32_t compression, const std::vector<std::uint8_t>& data,
                     const std::vector<std::size_t>& shown_indices) {
    const std::uint16_t bits = compression == 1 ? 8 : 4;
    const std::size_t palette_size = compression == 1 ? 256 : 16;
    std::vector<std::uint32_t> expected;
    for (const std::size_t index : shown_indices) {
        expected.push_back(shown_index(index, palette_size));
    }
    return {name,
            bitmap(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), bits,
                   compression, palette_size, data),
            width, height, expected};
}

// A 32-bit bitmap with a version 5 header (124 bytes) giving the masks with compression 3, of
// pixels given as 0xAARRGGBB from the top row, stored as blue, green, red, alpha.
BitmapCase masked_case(const std::string& name, std::uint32_t alpha_mask,
                       const std::vector<std::uint32_t>& argb,
                       const std::vector<std::uint32_t>& expected) {
    const std::size_t width = 3;
    const std::size_t height = argb.size() / width;
    std::vector<std::uint8_t> out = {'B', 'M'};
    const std::uint32_t offset = 14 + 124;
    put_u32(out, offset + static_cast<std::uint32_t>(argb.size() * 4));
    put_u32(out, 0);
    put_u32(out, offset);
    for (const std::uint32_t value :
         {124u, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}) {
        put_u32(out, value);
    }
    put_u16(out, 1);
    put_u16(out, 32);
    for (const std::uint32_t value : {3u, static_cast<std::uint32_t>(argb.size() * 4), 2835u, 2835u,
                                      0u, 0u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, alpha_mask}) {
        put_u32(out, value);
    }
    out.resize(offset, 0);
    for (std::size_t y = height; y-- > 0;) {
        for (std::size_t x = 0; x < width; ++x) {
            put_u32(out, argb[y * width + x]);
        }
    }
    return {name, out, width, height, expected};
}

class ShownBitmapTest : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(ShownBitmapTest, ShowsWhatPillowShowsOverWhite) {
    TemporaryFolder folder;
    const auto file = folder / "picture.bmp";
    testing::write_file(file, GetParam().bytes);
    Picture picture = Picture::open(file, PictureReading::as_shown);
    EXPECT_EQ(picture.colour_model(), ColourModel::rgb);
    EXPECT_EQ(picture.components(), 3);
    EXPECT_EQ(picture.frames(), 1u);
    ASSERT_EQ(picture.width(), GetParam().width);
    ASSERT_EQ(picture.height(), GetParam().height);
    EXPECT_EQ(colours_of(picture), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ShownBitmapTest,
    ::testing::Values(
        palette_case("one_bit", 10, 3, 1, 2, [](auto x, auto y) { return (x + y) % 3 % 2; }),
        // Pillow does not read 2-bit bitmaps; the layout is the others'.
        palette_case("two_bits", 7, 3, 2, 4, [](auto x, auto y) { return (x * 3 + y) % 4; }),
        palette_case("four_bits", 9, 2, 4, 16, [](auto x, auto y) { return (x + 7 * y) % 16; }),
        palette_case(
            "four_bits_top_down", 9, 2, 4, 16, [](auto x, auto y) { return (x + 7 * y) % 16; },
            true),
        palette_case("eight_bits", 5, 3, 8, 256,
                     [](auto x, auto y) { return (x * 50 + y * 17) % 256; }),
        // The header says 20 colours: indices from 20 on are past the palette.
        palette_case(
            "eight_bits_palette_of_20", 8, 2, 8, 20,
            [](auto x, auto y) { return x * 3 + y * 24 + 1; }, false, 20),
        // Rows read a piece of 4096 pixels at a time: a piece ends inside no byte.
        palette_case("one_bit_wider_than_a_piece", 4103, 2, 1, 2,
                     [](auto x, auto y) { return (x / 5 + y) % 2; }),
        palette_case("four_bits_wider_than_a_piece", 4099, 2, 4, 16,
                     [](auto x, auto y) { return (x + y) % 16; }),
        runs_case("rle8_runs_and_an_odd_absolute_run", 5, 3, 1,
                  {3, 3,   2, 9, 0, 0,              // bottom row: three 3s, two 9s
                   0, 5,   1, 2, 3, 4, 5, 0, 0, 0,  // five indices, padded to six bytes
                   5, 250, 0, 0, 0, 1},             // top row: five 250s
                  {250, 250, 250, 250, 250, 1, 2, 3, 4, 5, 3, 3, 3, 9, 9}),
        // Skipped pixels are index 0: by a delta (one right, one row on), the rest of a row
        // after its end, and the rows after an early end of the bitmap.
        runs_case("rle8_skipped_pixels", 4, 4, 1, {1, 7, 0, 2, 1, 1, 2, 8, 0, 0, 4, 9, 0, 0, 0, 1},
                  {0, 0, 0, 0, 9, 9, 9, 9, 0, 0, 8, 8, 7, 0, 0, 0}),
        // A run of one index stops at the row's end, and nothing more goes on that row.
        runs_case("rle8_run_cut_at_the_row_end", 4, 2, 1, {6, 5, 2, 6, 0, 0, 4, 7, 0, 1},
                  {7, 7, 7, 7, 5, 5, 5, 5}),
        // An absolute run carries on into the next row; the end of line then goes past it.
        runs_case("rle8_absolute_run_into_the_next_row", 4, 3, 1,
                  {0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 4, 7, 0, 1}, {7, 7, 7, 7, 5, 6, 0, 0, 1, 2, 3, 4}),
        runs_case("rle4_alternating_runs_and_absolute_runs", 6, 2, 2,
                  {6, 0x12, 0, 0,                       // bottom row: 1 2 1 2 1 2
                   0, 5, 0x34, 0x56, 0x70, 0, 1, 0xF0,  // 3 4 5 6 7, padded, then one 15
                   0, 1},
                  {3, 4, 5, 6, 7, 15, 1, 2, 1, 2, 1, 2}),
        runs_case("rle4_delta", 5, 2, 2, {2, 0xAB, 0, 2, 2, 1, 1, 0xC0, 0, 1},
                  {0, 0, 0, 0, 12, 10, 11, 0, 0, 0}),
        masked_case("thirty_two_bits_with_alpha", 0xFF000000,
                    {0x01'0000FF, 0x4D'FFFFFF, 0xFE'5AB42D, 0xFF'C86400, 0x00'0A141E, 0x80'C86400},
                    {0xFEFEFF, 0xFFFFFF, 0x5BB42E, 0xC86400, 0xFFFFFF, 0xE3B17F}),
        // With no alpha mask the fourth byte is no alpha, whatever it holds.
        masked_case("thirty_two_bits_without_an_alpha_mask", 0,
                    {0x01'0000FF, 0x4D'FFFFFF, 0xFE'5AB42D}, {0x0000FF, 0xFFFFFF, 0x5AB42D})),
    [](const auto& param_info) { return param_info.param.name; });

// ---- GIFs, written by giflib's encoder into memory

struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices;  // row by row from the top
    bool interlaced = false;
    std::vector<std::uint32_t> colours;  // its own colour table, if any: a power of two
    int transparent = NO_TRANSPARENT_COLOR;
};

struct GifWriterCloser {
    void operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }
};

int append_to_bytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

void require(int result, const char* what) {
    if (result != GIF_OK) {
        throw std::runtime_error(what);
    }
}

// A colour table for giflib, of `colours` as 0xRRGGBB, which it copies.
struct GifColours {
    explicit GifColours(const std::vector<std::uint32_t>& colours) {
        for (const std::uint32_t colour : colours) {
            entries.push_back({static_cast<GifByteType>(colour >> 16),
                               static_cast<GifByteType>(colour >> 8),
                               static_cast<GifByteType>(colour)});
        }
        const int count = static_cast<int>(entries.size());
        map = {count, count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8, false, entries.data()};
    }
    const ColorMapObject* get() const { return entries.empty() ? nullptr : &map; }

    std::vector<GifColorType> entries;
    ColorMapObject map{};
};

std::vector<std::uint8_t> gif_bytes(int width, int height, const std::vector<std::uint32_t>& global,
                                    const std::vector<GifFrame>& frames) {
    std::vector<std::uint8_t> out;
    int error = 0;
    {
        std::unique_ptr<GifFileType, GifWriterCloser> gif(EGifOpen(&out, append_to_bytes, &error));
        if (!gif) {
            throw std::runtime_error("EGifOpen");
        }
        EGifSetGifVersion(gif.get(), true);
        const GifColours global_colours(global);
        require(EGifPutScreenDesc(gif.get(), width, height, 8, 0, global_colours.get()),
                "EGifPutScreenDesc");
        for (const GifFrame& frame : frames) {
            if (frame.transparent != NO_TRANSPARENT_COLOR) {
                const GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10,
                                                   frame.transparent};
                GifByteType extension[4];
                EGifGCBToExtension(&control, extension);
                require(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, extension),
                        "EGifPutExtension");
            }
            // giflib's writer drops, without freeing it, the copy it keeps of the last frame's
            // own colours when the next frame has none: freed here first.
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
            const GifColours own(frame.colours);
            require(EGifPutImageDesc(gif.get(), frame.left, frame.top, frame.width, frame.height,
                                     frame.interlaced, own.get()),
                    "EGifPutImageDesc");
            // An interlaced frame's rows go in the order of its four passes.
            std::vector<int> order;
            const std::array<std::pair<int, int>, 4> passes = {{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
            for (const auto& [start, step] : frame.interlaced
                                                 ? std::vector(passes.begin(), passes.end())
                                                 : std::vector<std::pair<int, int>>{{0, 1}}) {
                for (int y = start; y < frame.height; y += step) {
                    order.push_back(y);
                }
            }
            for (const int y : order) {
                std::vector<GifPixelType> row(frame.indices.begin() + y * frame.width,
                                              frame.indices.begin() + (y + 1) * frame.width);
                require(EGifPutLine(gif.get(), row.data(), frame.width), "EGifPutLine");
            }
        }
    }  // closing writes the trailer
    return out;
}

// Indices that differ from pixel to pixel and from seed to seed, below `count`.
std::vector<std::uint8_t> pattern(int width, int height, int count, int seed) {
    std::vector<std::uint8_t> indices;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            indices.push_back(static_cast<std::uint8_t>((x * 3 + y * 5 + seed) % count));
        }
    }
    return indices;
}

// What shows through transparency in these tests: no colour of any table.
constexpr Rgb gif_background = 0x336699;

// The screen as it must show: the first frame's pixels from `colours` (an index past them
// shown as its grey) where they are not its transparent index, the background elsewhere.
std::vector<std::uint32_t> first_frame_shown(int width, int height,
                                             const std::vector<std::uint32_t>& colours,
                                             const GifFrame& frame) {
    std::vector<std::uint32_t> shown(static_cast<std::size_t>(width * height), gif_background);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const int sx = frame.left + x;
            const int sy = frame.top + y;
            const std::uint8_t index = frame.indices[static_cast<std::size_t>(y * frame.width + x)];
            if (sx < width && sy < height && index != frame.transparent) {
                shown[static_cast<std::size_t>(sy * width + sx)] =
                    index < colours.size() ? colours[index] : index * 0x010101u;
            }
        }
    }
    return shown;
}

struct GifCase {
    std::string name;
    int width;
    int height;
    std::vector<std::uint32_t> global;
    std::vector<GifFrame> frames;
    bool without_trailer = false;
};

class ShownGifTest : public ::testing::TestWithParam<GifCase> {};

TEST_P(ShownGifTest, ShowsTheFirstFrameOnTheScreenAndCountsTheFrames) {
    const GifCase& gif = GetParam();
    TemporaryFolder folder;
    const auto file = folder / "picture.gif";
    std::vector<std::uint8_t> bytes = gif_bytes(gif.width, gif.height, gif.global, gif.frames);
    if (gif.without_trailer) {
        bytes.pop_back();
    }
    testing::write_file(file, bytes);
    Picture picture = Picture::open(file, PictureReading::as_shown, gif_background);
    // Known before any row is read.
    EXPECT_EQ(picture.frames(), gif.frames.size());
    EXPECT_EQ(picture.colour_model(), ColourModel::rgb);
    ASSERT_EQ(picture.width(), static_cast<std::size_t>(gif.width));
    ASSERT_EQ(picture.height(), static_cast<std::size_t>(gif.height));
    const GifFrame& first = gif.frames.front();
    EXPECT_EQ(colours_of(picture),
              first_frame_shown(gif.width, gif.height,
                                first.colours.empty() ? gif.global : first.colours, first));
}

const std::vector<std::uint32_t> four_colours = {0xC81E64, 0x14A050, 0xF0E6DC, 0x000000};

GifFrame full_frame(int width, int height, int seed, bool interlaced = false) {
    return {0, 0, width, height, pattern(width, height, 4, seed), interlaced};
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ShownGifTest,
    ::testing::Values(
        GifCase{"still", 6, 4, four_colours, {full_frame(6, 4, 0)}},
        // 11 rows: every pass has rows, the last pass from row 1 to row 9.
        GifCase{"interlaced", 5, 11, four_colours, {full_frame(5, 11, 1, true)}},
        GifCase{"animated_three_frames",
                7,
                5,
                four_colours,
                {full_frame(7, 5, 2),
                 {1, 1, 3, 2, pattern(3, 2, 2, 5), false, {0x0000FF, 0x00FF00}, 0},
                 full_frame(7, 5, 3)}},
        GifCase{"first_frame_smaller_than_the_screen",
                6,
                5,
                four_colours,
                {{2, 1, 3, 2, pattern(3, 2, 4, 0)}, full_frame(6, 5, 1)}},
        GifCase{"transparent_index",
                6,
                4,
                four_colours,
                {{0, 0, 6, 4, pattern(6, 4, 4, 0), false, {}, 1}}},
        GifCase{"own_colour_table",
                4,
                3,
                four_colours,
                {{0, 0, 4, 3, pattern(4, 3, 2, 0), false, {0xFF0000, 0x00FFFF}}}},
        // A table of two colours, with codes of two bits: indices 2 and 3 lie past it.
        GifCase{"index_past_the_colour_table",
                4,
                3,
                {0xFF0000, 0x00FFFF},
                {{0, 0, 4, 3, pattern(4, 3, 4, 0)}}},
        // Taller and wider than the screen: only what lies on it is held.
        GifCase{"interlaced_frame_past_the_screen",
                6,
                5,
                four_colours,
                {{2, 1, 6, 9, pattern(6, 9, 4, 2), true}}},
        GifCase{"first_frame_off_the_screen",
                4,
                3,
                four_colours,
                {{4, 0, 2, 2, pattern(2, 2, 4, 0)}, full_frame(4, 3, 0)}},
        // Viewers forgive a file that ends where its trailer would be.
        GifCase{"without_trailer", 5, 3, four_colours, {full_frame(5, 3, 0)}, true}),
    [](const auto& param_info) { return param_info.param.name; });

// ---- Refusals and failures

struct FailureCase {
    std::string name;
    std::function<std::vector<std::uint8_t>()> bytes;
    PictureReading reading;
    std::string says;
};

class BmpGifFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BmpGifFailureTest, FailsSayingWhy) {
    TemporaryFolder folder;
    const auto file = folder / "picture.bin";
    testing::write_file(file, GetParam().bytes());
    const std::string text = testing::failure_text([&] {
        Picture picture = Picture::open(file, GetParam().reading);
        testing::pixels_of(picture);
    });
    EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
    EXPECT_NE(text.find("picture.bin"), std::string::npos) << text;
}

std::vector<std::uint8_t> animation() {
    return gif_bytes(8, 6, four_colours,
                     {full_frame(8, 6, 0), full_frame(8, 6, 1), full_frame(8, 6, 2)});
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> eight_bit_bitmap() {
    return bitmap(3, 2, 8, 0, 256, {1, 2, 3, 0, 4, 5, 6, 0});
}

std::vector<std::uint8_t> rle8_bitmap() {
    return bitmap(3, 2, 8, 1, 256, {3, 1, 0, 0, 3, 2, 0, 0, 0, 1});
}

INSTANTIATE_TEST_SUITE_P(
    Files, BmpGifFailureTest,
    ::testing::Values(
        FailureCase{"gif_as_stored",
                    [] { return gif_bytes(4, 3, four_colours, {full_frame(4, 3, 0)}); },
                    PictureReading::as_stored, "颜色模式是调色板"},
        FailureCase{"bmp_eight_bits_as_stored", eight_bit_bitmap, PictureReading::as_stored,
                    "颜色模式是调色板"},
        FailureCase{"bmp_rle8_as_stored", rle8_bitmap, PictureReading::as_stored,
                    "颜色模式是调色板"},
        FailureCase{"bmp_rle4_as_stored",
                    [] {
                        return bitmap(3, 1, 4, 2, 16, {3, 0x12, 0, 1});
                    },
                    PictureReading::as_stored, "颜色模式是调色板"},
        // Cut in the last frame's data: the frames are counted at opening, and the file fails.
        FailureCase{"gif_cut_in_its_last_frame",
                    [] { return cut(animation(), animation().size() - 6); },
                    PictureReading::as_shown, "数据已损坏：文件不完整"},
        FailureCase{"gif_cut_in_its_colour_table", [] { return cut(animation(), 13 + 5); },
                    PictureReading::as_shown, "数据已损坏：文件头不完整"},
        // Decoding meets codes it has no entry for.
        FailureCase{"gif_first_frame_data_damaged",
                    [] {
                        std::vector<std::uint8_t> bytes =
                            gif_bytes(40, 30, four_colours, {full_frame(40, 30, 0)});
                        // After the header, the colour table, the image descriptor, the code
                        // size and the first block's length.
                        const std::size_t data = 13 + 12 + 10 + 2;
                        std::fill(bytes.begin() + data, bytes.begin() + data + 20, 0xFF);
                        return bytes;
                    },
                    PictureReading::as_shown, "数据已损坏：解码库 giflib 报告"},
        FailureCase{"gif_of_no_frame", [] { return gif_bytes(4, 3, four_colours, {}); },
                    PictureReading::as_shown, "数据已损坏：文件里没有图像"},
        FailureCase{"gif_claiming_a_huge_screen",
                    [] {
                        std::vector<std::uint8_t> bytes =
                            gif_bytes(4, 3, four_colours, {full_frame(4, 3, 0)});
                        std::fill(bytes.begin() + 6, bytes.begin() + 10, 0xFF);
                        return bytes;
                    },
                    PictureReading::as_shown,
                    "65535 × 65535 = 4294836225 个像素，超过了能转换的上限"},
        FailureCase{"bmp_rle8_cut_before_its_end",
                    [] { return cut(rle8_bitmap(), 14 + 40 + 1024 + 5); }, PictureReading::as_shown,
                    "数据已损坏：文件不完整"},
        FailureCase{"bmp_palette_cut", [] { return cut(eight_bit_bitmap(), 14 + 40 + 100); },
                    PictureReading::as_shown, "数据已损坏：调色板不完整"},
        FailureCase{"bmp_eight_bits_pixels_cut",
                    // The last row's padding may be left out; its last pixel may not.
                    [] { return cut(eight_bit_bitmap(), eight_bit_bitmap().size() - 2); },
                    PictureReading::as_shown, "数据已损坏：文件不完整"}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tavrelon
