// Bitmaps and GIFs read as shown. Palette bitmaps (1, 2, 4 and 8 bits, uncompressed, RLE8 and
// RLE4) and 32-bit ones with alpha give what the standard Python imaging reader (Pillow 9.4)
// shows over white, checked against it where it reads them; GIFs, written here by giflib's own
// encoder, give their first frame whole as Pillow shows it, the logical screen grown to hold it,
// with their frames counted, and one damaged after its first frame gives that frame with a
// warning. Read as stored both palette kinds are still refused, and damaged files and huge
// claims fail clearly.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion_log.h"
#include "conversion_settings.h"
#include "picture/picture.h"
#include "picture_to_workbook.h"
#include "pixels_of.h"
#include "platform/path_text.h"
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
    // An LZW minimum code size of 12, which giflib's encoder never writes: the frame is then
    // written by frame_of_code_size_12, without a colour table of its own and not interlaced.
    bool code_size_12 = false;
    std::vector<std::uint8_t> after;  // stray bytes that follow the frame in the file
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

// A frame's image descriptor and data as the file holds them, with an LZW minimum code size of
// 12: codes of 13 bits, whose table is full from the start (its first free code would be
// 4098), so that every code between the clear code and the end code is an index.
std::vector<std::uint8_t> frame_of_code_size_12(const GifFrame& frame) {
    std::vector<std::uint8_t> out = {','};
    for (const int value : {frame.left, frame.top, frame.width, frame.height}) {
        put_u16(out, static_cast<std::uint32_t>(value));
    }
    out.insert(out.end(), {0, 12});
    std::vector<std::uint8_t> data;
    std::uint32_t bits = 0;
    int count = 0;
    const auto put_code = [&](std::uint32_t code) {
        bits |= code << count;
        for (count += 13; count >= 8; count -= 8, bits >>= 8) {
            data.push_back(static_cast<std::uint8_t>(bits));
        }
    };
    put_code(4096);
    for (const std::uint8_t index : frame.indices) {
        put_code(index);
    }
    put_code(4097);
    if (count > 0) {
        data.push_back(static_cast<std::uint8_t>(bits));
    }
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t size = std::min<std::size_t>(255, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(size));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    out.push_back(0);
    return out;
}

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
            // giflib's writer writes straight through append_to_bytes, keeping nothing back: a
            // frame or bytes of our own go between its records.
            if (frame.code_size_12) {
                const std::vector<std::uint8_t> own = frame_of_code_size_12(frame);
                out.insert(out.end(), own.begin(), own.end());
                out.insert(out.end(), frame.after.begin(), frame.after.end());
                continue;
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
            out.insert(out.end(), frame.after.begin(), frame.after.end());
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

struct GifCase {
    std::string name;
    int width;  // the logical screen's
    int height;
    std::vector<std::uint32_t> global;
    std::vector<GifFrame> frames;
    bool without_trailer = false;
};

std::vector<std::uint8_t> gif_bytes(const GifCase& gif) {
    std::vector<std::uint8_t> bytes = gif_bytes(gif.width, gif.height, gif.global, gif.frames);
    if (gif.without_trailer) {
        bytes.pop_back();
    }
    return bytes;
}

// The first frame as the standard Python imaging reader shows it: the logical screen grown to
// hold the whole frame, the frame's pixels from its colours (an index past them shown as its
// grey), its transparent index showing the background, and around it the colour of index 0,
// or the background where the frame has a transparent index.
struct ShownFrame {
    std::size_t width;
    std::size_t height;
    std::vector<std::uint32_t> pixels;
};

ShownFrame first_frame_shown(const GifCase& gif) {
    const GifFrame& frame = gif.frames.front();
    const std::vector<std::uint32_t>& colours = frame.colours.empty() ? gif.global : frame.colours;
    const auto shown_index = [&](int index) {
        if (index == frame.transparent) {
            return static_cast<std::uint32_t>(gif_background);
        }
        return static_cast<std::size_t>(index) < colours.size()
                   ? colours[static_cast<std::size_t>(index)]
                   : static_cast<std::uint32_t>(index) * 0x010101u;
    };
    const int width = std::max(gif.width, frame.left + frame.width);
    const int height = std::max(gif.height, frame.top + frame.height);
    const std::uint32_t around = frame.transparent != NO_TRANSPARENT_COLOR
                                     ? static_cast<std::uint32_t>(gif_background)
                                     : shown_index(0);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height), around);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            pixels[static_cast<std::size_t>((frame.top + y) * width + frame.left + x)] =
                shown_index(frame.indices[static_cast<std::size_t>(y * frame.width + x)]);
        }
    }
    return {static_cast<std::size_t>(width), static_cast<std::size_t>(height), pixels};
}

void PrintTo(const GifCase& gif, std::ostream* out) {
    *out << gif.name;
}

class ShownGifTest : public ::testing::TestWithParam<GifCase> {};

TEST_P(ShownGifTest, ShowsTheFirstFrameWholeAndCountsTheFrames) {
    const GifCase& gif = GetParam();
    TemporaryFolder folder;
    const auto file = folder / "picture.gif";
    testing::write_file(file, gif_bytes(gif));
    Picture picture = Picture::open(file, PictureReading::as_shown, gif_background);
    // Known before any row is read.
    EXPECT_EQ(picture.frames(), gif.frames.size());
    EXPECT_EQ(picture.colour_model(), ColourModel::rgb);
    const ShownFrame shown = first_frame_shown(gif);
    ASSERT_EQ(picture.width(), shown.width);
    ASSERT_EQ(picture.height(), shown.height);
    EXPECT_EQ(colours_of(picture), shown.pixels);
    EXPECT_TRUE(picture.warnings().empty());
}

const std::vector<std::uint32_t> four_colours = {0xC81E64, 0x14A050, 0xF0E6DC, 0x000000};

GifFrame full_frame(int width, int height, int seed, bool interlaced = false) {
    return {0, 0, width, height, pattern(width, height, 4, seed), interlaced};
}

GifFrame frame_at(int left, int top, int width, int height, int seed) {
    return {left, top, width, height, pattern(width, height, 4, seed)};
}

const std::vector<GifCase> shown_gifs = {
    {"still", 6, 4, four_colours, {full_frame(6, 4, 0)}},
    // 11 rows: every pass has rows, the last pass from row 1 to row 9.
    {"interlaced", 5, 11, four_colours, {full_frame(5, 11, 1, true)}},
    {"animated_three_frames",
     7,
     5,
     four_colours,
     {full_frame(7, 5, 2),
      {1, 1, 3, 2, pattern(3, 2, 2, 5), false, {0x0000FF, 0x00FF00}, 0},
      full_frame(7, 5, 3)}},
    // Around the frame, the colour of index 0.
    {"first_frame_smaller_than_the_screen",
     6,
     5,
     four_colours,
     {frame_at(2, 1, 3, 2, 0), full_frame(6, 5, 1)}},
    {"first_frame_smaller_with_a_transparent_index",
     6,
     5,
     four_colours,
     {{2, 1, 3, 2, pattern(3, 2, 4, 0), false, {}, 3}}},
    {"first_frame_smaller_with_its_own_colours",
     5,
     4,
     four_colours,
     {{1, 1, 2, 2, pattern(2, 2, 2, 1), false, {0xFF0000, 0x00FFFF}}}},
    {"transparent_index", 6, 4, four_colours, {{0, 0, 6, 4, pattern(6, 4, 4, 0), false, {}, 1}}},
    {"own_colour_table",
     4,
     3,
     four_colours,
     {{0, 0, 4, 3, pattern(4, 3, 2, 0), false, {0xFF0000, 0x00FFFF}}}},
    // A table of two colours, with codes of two bits: indices 2 and 3 lie past it.
    {"index_past_the_colour_table",
     4,
     3,
     {0xFF0000, 0x00FFFF},
     {{0, 0, 4, 3, pattern(4, 3, 4, 0)}}},
    // Frames that do not fit the screen grow it: the whole frame is shown.
    {"first_frame_off_the_screen",
     4,
     3,
     four_colours,
     {frame_at(4, 0, 2, 2, 0), full_frame(4, 3, 0)}},
    {"first_frame_off_the_screen_with_a_transparent_index",
     4,
     3,
     four_colours,
     {{5, 4, 2, 2, pattern(2, 2, 4, 0), false, {}, 0}}},
    {"frame_larger_than_the_screen", 16, 16, four_colours, {frame_at(0, 0, 64, 64, 1)}},
    {"frame_partly_outside_the_screen", 6, 5, four_colours, {frame_at(4, 3, 5, 4, 2)}},
    {"screen_of_0x0", 0, 0, four_colours, {frame_at(0, 0, 5, 4, 3)}},
    {"screen_of_0x0_and_an_offset_frame", 0, 0, four_colours, {frame_at(2, 1, 3, 2, 1)}},
    // Taller and wider than the screen, its rows coming in passes.
    {"interlaced_frame_past_the_screen",
     6,
     5,
     four_colours,
     {{2, 1, 6, 9, pattern(6, 9, 4, 2), true}}},
    // Only the first frame is decoded: a later one's code size is no concern.
    {"later_frame_of_lzw_code_size_12",
     4,
     3,
     four_colours,
     {full_frame(4, 3, 1),
      {.width = 4, .height = 3, .indices = pattern(4, 3, 4, 2), .code_size_12 = true}}},
    // Viewers forgive a file that ends where its trailer would be.
    {"without_trailer", 5, 3, four_colours, {full_frame(5, 3, 0)}, true}};

INSTANTIATE_TEST_SUITE_P(Kinds, ShownGifTest, ::testing::ValuesIn(shown_gifs),
                         [](const auto& param_info) { return param_info.param.name; });

// ---- GIFs damaged after their first frame: the first converts, with a warning

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Three frames of 8 x 6, the second with a transparent index (a graphic control extension
// before it).
const GifCase three_frames = {
    "three_frames",
    8,
    6,
    four_colours,
    {full_frame(8, 6, 0), {0, 0, 8, 6, pattern(8, 6, 4, 1), false, {}, 2}, full_frame(8, 6, 2)}};

// Where the second frame's records begin: after the first frame, whose file ends there but for
// its trailer.
std::size_t after_first_frame() {
    return gif_bytes(8, 6, four_colours, {three_frames.frames[0]}).size() - 1;
}

GifCase with_stray_bytes(std::size_t after_frame) {
    GifCase gif = three_frames;
    gif.frames[after_frame].after = {0x07, 0x09};
    return gif;
}

struct DamagedGifCase {
    std::string name;
    std::function<std::vector<std::uint8_t>()> bytes;
    std::size_t frames;   // those counted up to the damage
    std::string warning;  // after the picture's name
};

void PrintTo(const DamagedGifCase& damaged, std::ostream* out) {
    *out << damaged.name;
}

class GifDamagedAfterItsFirstFrameTest : public ::testing::TestWithParam<DamagedGifCase> {};

TEST_P(GifDamagedAfterItsFirstFrameTest, ConvertsTheFirstFrameAndSaysWhereTheDamageIs) {
    const DamagedGifCase& damaged = GetParam();
    TemporaryFolder folder;
    const auto file = folder / "picture.gif";
    testing::write_file(file, damaged.bytes());
    Picture picture = Picture::open(file, PictureReading::as_shown, gif_background);
    EXPECT_EQ(picture.frames(), damaged.frames);
    // Known at opening, and kept once the decoder is gone.
    EXPECT_EQ(picture.warnings(), std::vector<std::string>{damaged.warning});
    const ShownFrame shown = first_frame_shown(three_frames);
    ASSERT_EQ(picture.width(), shown.width);
    ASSERT_EQ(picture.height(), shown.height);
    EXPECT_EQ(colours_of(picture), shown.pixels);
    EXPECT_EQ(picture.warnings(), std::vector<std::string>{damaged.warning});
}

const std::string cut_after_one = "在第 1 帧之后损坏了（文件不完整），只转换了完好的第一帧";

const std::vector<DamagedGifCase> damaged_gifs = {
    {"cut_in_the_last_frame",
     [] { return cut(gif_bytes(three_frames), gif_bytes(three_frames).size() - 6); }, 2,
     "在第 2 帧之后损坏了（文件不完整），只转换了完好的第一帧"},
    {"cut_in_the_second_frame_extension",
     [] { return cut(gif_bytes(three_frames), after_first_frame() + 3); }, 1, cut_after_one},
    {"cut_in_the_second_frame_descriptor",
     [] { return cut(gif_bytes(three_frames), after_first_frame() + 8 + 5); }, 1, cut_after_one},
    // giflib leaves no error code behind when the file ends at the LZW code size.
    {"cut_before_the_second_frame_code_size",
     [] { return cut(gif_bytes(three_frames), after_first_frame() + 8 + 10); }, 1, cut_after_one},
    {"cut_in_the_second_frame_data",
     [] { return cut(gif_bytes(three_frames), after_first_frame() + 8 + 10 + 3); }, 1,
     cut_after_one},
    {"two_stray_bytes_after_the_first_frame", [] { return gif_bytes(with_stray_bytes(0)); }, 1,
     "在第 1 帧之后损坏了（有无法识别的数据），只转换了完好的第一帧"},
    {"two_stray_bytes_after_the_second_frame", [] { return gif_bytes(with_stray_bytes(1)); }, 2,
     "在第 2 帧之后损坏了（有无法识别的数据），只转换了完好的第一帧"},
};

INSTANTIATE_TEST_SUITE_P(Files, GifDamagedAfterItsFirstFrameTest, ::testing::ValuesIn(damaged_gifs),
                         [](const auto& param_info) { return param_info.param.name; });

// The standard Python imaging reader, an independent one, shows every GIF of both tables as we
// do: its first frame, its size grown by the frame as ours, over the same background.
TEST(ShownGif, ShowsWhatThePythonImagingReaderShows) {
#if defined(_WIN32) || !defined(TAVRELON_PYTHON)
    GTEST_SKIP() << "checked with Python's imaging library on Linux";
#else
    TemporaryFolder folder;
    std::vector<std::filesystem::path> files;
    for (const GifCase& gif : shown_gifs) {
        files.push_back(folder / (gif.name + ".gif"));
        testing::write_file(files.back(), gif_bytes(gif));
    }
    for (const DamagedGifCase& damaged : damaged_gifs) {
        files.push_back(folder / (damaged.name + ".gif"));
        testing::write_file(files.back(), damaged.bytes());
    }
    std::ofstream(folder / "show.py") << R"(
import sys
from PIL import Image
background = bytes.fromhex(sys.argv[1])
for path in sys.argv[2:]:
    print(path, file=sys.stderr)
    with Image.open(path) as picture:
        shown = bytearray(b"%d %d\n" % picture.size)
        for *rgb, alpha in picture.convert("RGBA").getdata():
            shown += bytes((v * alpha + b * (255 - alpha) + 127) // 255
                           for v, b in zip(rgb, background))
    with open(path + ".rgb", "wb") as out:
        out.write(shown)
)";
    std::string command =
        std::string(TAVRELON_PYTHON) + " '" + (folder / "show.py").string() + "' 336699";
    for (const auto& file : files) {
        command += " '" + file.string() + "'";
    }
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        Picture picture = Picture::open(file, PictureReading::as_shown, gif_background);
        const std::string size =
            std::to_string(picture.width()) + " " + std::to_string(picture.height()) + "\n";
        std::vector<std::uint8_t> ours(size.begin(), size.end());
        const std::vector<std::uint8_t> pixels = testing::pixels_of(picture);
        ours.insert(ours.end(), pixels.begin(), pixels.end());
        EXPECT_EQ(ours, testing::read_file(file.string() + ".rgb"));
    }
#endif
}

// The warnings a converter gives.
class WarningLog final : public ConversionLog {
  public:
    void line(const std::string&) override {}
    void warning(const std::string& text) override { warned.push_back(text); }
    bool warnings_apart() const override { return true; }
    void failure(const std::string&) override {}

    std::vector<std::string> warned;
};

// The converter tells the user, on a line of its own after the picture's name.
TEST(ShownGif, TheConverterSaysWhereTheFileIsDamaged) {
    TemporaryFolder folder;
    const auto file = folder / "动画.gif";
    testing::write_file(file, gif_bytes(with_stray_bytes(0)));
    WarningLog log;
    ConversionSettings settings;
    settings.reading = PictureReading::as_shown;
    ExcelPicture converter(file, settings, log);
    converter.process(folder / "out.xlsx");
    EXPECT_EQ(log.warned, std::vector<std::string>{
                              "注意：图片" + quoted_path(file) +
                              "在第 1 帧之后损坏了（有无法识别的数据），只转换了完好的第一帧\n"});
    EXPECT_TRUE(std::filesystem::exists(folder / "out.xlsx"));
}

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

// A file whose first frame has an LZW minimum code size of `code_size`, 12 or more.
std::vector<std::uint8_t> first_frame_of_code_size(std::uint8_t code_size) {
    std::vector<std::uint8_t> bytes = gif_bytes(
        4, 3, four_colours,
        {{.width = 4, .height = 3, .indices = pattern(4, 3, 4, 0), .code_size_12 = true}});
    // After the screen, the global colour table and the image descriptor.
    bytes.at(13 + 12 + 10) = code_size;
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
        // Damage within the first frame, before the frames after it.
        FailureCase{"gif_cut_in_its_first_frame",
                    [] { return cut(animation(), after_first_frame() - 3); },
                    PictureReading::as_shown, "数据已损坏：文件不完整"},
        FailureCase{"gif_of_lzw_code_size_12", [] { return first_frame_of_code_size(12); },
                    PictureReading::as_shown,
                    "是LZW 最小码长为 12 位的 GIF（解码库 giflib 最多支持 8 位），不支持这种图片"},
        FailureCase{"gif_of_lzw_code_size_12_as_stored",
                    [] { return first_frame_of_code_size(12); }, PictureReading::as_stored,
                    "颜色模式是调色板"},
        FailureCase{"gif_of_lzw_code_size_13", [] { return first_frame_of_code_size(13); },
                    PictureReading::as_shown,
                    "数据已损坏：第一帧的 LZW 最小码长是 13 位，超过了 12 位"},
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
        // The screen grown by a frame far off it is checked as the screen is.
        FailureCase{"gif_frame_claiming_a_huge_extent",
                    [] {
                        std::vector<std::uint8_t> bytes =
                            gif_bytes(4, 3, four_colours, {full_frame(4, 3, 0)});
                        // The frame's left and top, after the screen and its colour table.
                        std::fill(bytes.begin() + 13 + 12 + 1, bytes.begin() + 13 + 12 + 5, 0xFF);
                        return bytes;
                    },
                    PictureReading::as_shown,
                    "65539 × 65538 = 4295294982 个像素，超过了能转换的上限"},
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
