// Writes the picture fuzzer's seed corpus into a folder: small pictures of every format and kind
// the reader meets, made by the test fixtures, a few damaged ones, tiny files whose headers
// claim huge pictures (HEIF ones among them, put together around a made-up AV1 image), and
// pictures carrying colour profiles, good and damaged, in every way a format carries one. The
// Display P3 profile is left beside them as display_p3.icc for make_picture_seeds.py.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/heif_fixtures.h"
#include "support/profile_fixtures.h"

using namespace tavrelon::testing;

namespace {

// A small TIFF written with `options` whose header then claims `width` x `height` pixels, in one
// strip (per plane) unless it is tiled.
std::vector<std::uint8_t> tiff_claiming(const std::filesystem::path& folder, const Image& image,
                                        const TiffOptions& options, std::uint32_t width,
                                        std::uint32_t height) {
    const auto scratch = folder / "claim.tmp";
    write_tiff(scratch, image, options);
    std::vector<std::uint8_t> tiff = read_file(scratch);
    std::filesystem::remove(scratch);
    set_tiff_field(tiff, 256, width);
    set_tiff_field(tiff, 257, height);
    if (!options.tiled) {
        set_tiff_field(tiff, 278, 0xFFFFFFFF);
    }
    return tiff;
}

// 16- and 32-bit bitmaps of each kind of mask, their pixels counting through the fields.
void write_masked_bmps(const std::filesystem::path& folder) {
    const struct {
        const char* name;
        int bits;
        BmpMasks masks;
    } kinds[] = {
        {"565", 16, {0xF800, 0x07E0, 0x001F}},
        {"555", 16, {0x7C00, 0x03E0, 0x001F}},
        {"4444", 16, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {"1555", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}},
        {"332", 16, {0x00E0, 0x001C, 0x0003}},
        {"754", 16, {0xFE00, 0x01F0, 0x000F}},
        {"one_bit", 16, {0x0004, 0x0002, 0x0001}},
        {"2101010", 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
        {"16_8_8", 32, {0xFFFF0000, 0x0000FF00, 0x000000FF}},
        {"888", 32, {0x00FF0000, 0x0000FF00, 0x000000FF}},
    };
    for (const auto& kind : kinds) {
        std::vector<std::uint32_t> pixels;
        for (std::uint32_t i = 0; i < 24; ++i) {
            pixels.push_back(i * 0x9E3779B9u >> (kind.bits == 16 ? 16 : 0));
        }
        write_file(folder / (std::string("masks_") + kind.name + ".bmp"),
                   bmp_of_pixels(kind.bits, kind.masks, pixels));
    }
}

// Pictures whose colours go through a profile: each format's way of carrying one, profiles
// of every colour model, sRGB by name, and profiles that are cut short, of the wrong colour
// space, or in JPEG segments missing one.
void write_profiled(const std::filesystem::path& folder, const Image& rgb, const Image& grey,
                    const Image& cmyk) {
    const std::vector<std::uint8_t> p3 = icc_profile(FixtureProfile::display_p3);
    const std::vector<std::uint8_t> grey_icc = icc_profile(FixtureProfile::grey);
    const std::vector<std::uint8_t> cmyk_icc = icc_profile(FixtureProfile::cmyk);
    write_file(folder / "display_p3.icc", p3);
    write_png(folder / "profile.png", rgb, {.icc = p3});
    write_png(folder / "profile_grey.png", grey, {.colour_type = 0, .icc = grey_icc});
    write_png(folder / "srgb_chunk.png", rgb, {.srgb = true});
    write_jpeg_with_profile(folder / "profile.jpg", rgb, p3);
    write_jpeg_with_profile(folder / "profile_segments.jpg", rgb, p3, 100, {2, 1, 4, 3, 6, 5});
    write_jpeg_with_profile(folder / "profile_segment_missing.jpg", rgb, p3, 100, {1, 2, 4, 5, 6});
    write_jpeg_with_profile(folder / "profile_grey.jpg", grey, grey_icc);
    write_jpeg_with_profile(folder / "profile_cmyk.jpg", cmyk, cmyk_icc);
    write_tiff(folder / "profile.tif", rgb, {.icc = p3});
    write_tiff(folder / "profile_cmyk.tif", cmyk, {.photometric = 5, .icc = cmyk_icc});
    write_tiff(folder / "profile_wrong_space.tif", rgb, {.icc = grey_icc});
    std::vector<std::uint8_t> cut = p3;
    cut.resize(cut.size() / 2);
    write_tiff(folder / "profile_cut.tif", rgb, {.icc = cut});
    write_bmp(folder / "profile.bmp", rgb, {.icc = p3});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const Image rgb = rgb_image(13, 7, [](std::size_t x, std::size_t y) {
        return static_cast<std::uint32_t>((x * 19) << 16 | (y * 37) << 8 | (x ^ y) * 11);
    });
    write_png(folder / "rgb.png", rgb);
    write_png(folder / "interlaced.png", rgb, {.interlaced = true});
    write_png(folder / "sixteen.png", rgb, {.bit_depth = 16});
    write_png(folder / "key.png", rgb, {.rgb_key_transparency = true});
    const Image grey{6, 5, 1, std::vector<std::uint8_t>(30, 90)};
    write_png(folder / "grey.png", grey, {.colour_type = 0});
    write_png(folder / "palette.png", grey, {.colour_type = 3});
    const Image grey_alpha{3, 3, 2, std::vector<std::uint8_t>(18, 120)};
    write_png(folder / "grey_alpha.png", grey_alpha, {.colour_type = 4});
    const Image rgba{4, 3, 4, std::vector<std::uint8_t>(48, 200)};
    write_png(folder / "rgba.png", rgba, {.colour_type = 6});
    write_jpeg(folder / "rgb.jpg", rgb, 80);
    write_jpeg(folder / "grey.jpg", grey, 80);
    write_jpeg(folder / "cmyk.jpg", rgba, 80);
    write_jpeg(folder / "ycck.jpg", rgba, 80, true);
    write_webp(folder / "lossless.webp", rgb);
    write_webp(folder / "lossy.webp", rgb, false);
    write_tiff(folder / "strips.tif", rgb, {.compression = 5});
    write_tiff(folder / "tiles.tif", rgb, {.bits = 16, .tiled = true, .separate_planes = true});
    write_tiff(folder / "planes.tif", rgb, {.separate_planes = true, .compression = 8});
    write_bmp(folder / "bottom_up.bmp", rgb);
    write_bmp(folder / "masks.bmp", rgb, {.bits = 16, .top_down = true, .bitfields = true});
    write_bmp(folder / "alpha.bmp", rgba,
              {.bits = 32, .bitfields = true, .alpha_mask = 0xFF000000});
    write_bmp(folder / "sixteen.bmp", rgb, {.bits = 16});
    write_masked_bmps(folder);
    write_tiff(folder / "planes_sixteen.tif", rgb,
               {.bits = 16, .rows_per_strip = 2, .separate_planes = true, .compression = 5});
    write_tiff(folder / "planes_raw.tif", rgb, {.separate_planes = true});
    write_tiff(folder / "tiles_planes.tif", rgb,
               {.tiled = true, .separate_planes = true, .compression = 32773});
    const Image colour_blocks = rgb_image(16, 16, [](std::size_t x, std::size_t y) {
        return static_cast<std::uint32_t>(x < 8 ? 0xFF0000 : 0x0000FF) ^ (y < 8 ? 0 : 0x00FF00);
    });
    write_tiff(folder / "ycbcr_jpeg.tif", colour_blocks,
               {.rows_per_strip = 16, .compression = 7, .photometric = 6});
    write_tiff(folder / "ycbcr_jpeg_tiles.tif", colour_blocks,
               {.tiled = true, .compression = 7, .photometric = 6});
    write_tiff(folder / "ycbcr_jpeg_planes.tif", colour_blocks,
               {.rows_per_strip = 16, .separate_planes = true, .compression = 7, .photometric = 6});
    write_file(folder / "claim_wide.bmp", bmp_header(8'000'000, 1, 24));
    write_file(folder / "claim_top_down.bmp", bmp_header(20'000, -8'000, 32));
    write_file(folder / "claim_jpeg.bmp", bmp_header(64, 64, 0, 4));
    write_file(folder / "claim_planes.tif",
               tiff_claiming(folder, rgb, {.separate_planes = true}, 10'000, 8'900));
    write_file(
        folder / "claim_planes_deflate.tif",
        tiff_claiming(folder, rgb, {.separate_planes = true, .compression = 8}, 10'000, 8'900));
    write_file(folder / "claim_tiles.tif",
               tiff_claiming(folder, rgb, {.tiled = true, .compression = 8}, 2'000, 2'000));
    write_file(folder / "claim_small_enough.tif",
               tiff_claiming(folder, rgb, {.compression = 5}, 4'000'000, 1));
    write_file(folder / "claim_wide.png", png_header_only(4'000'000, 1));
    // A grid of four 120 x 80 tiles that says so, grids that make far more of them than they
    // claim, and an image whose sequence header is far larger than its claim.
    const CodedImage tile = made_up_av1_image(120, 80);
    write_file(folder / "grid.avif", heif_grid("avif", tile, 2, 2, 240, 160, 240, 160));
    write_file(folder / "claim_grid.avif", heif_grid("avif", tile, 2, 2, 8000, 8000, 240, 160));
    write_file(folder / "claim_grid_huge.avif",
               heif_grid("avif", tile, 2, 2, 20'000, 20'000, 240, 160));
    write_file(folder / "claim_coded.avif",
               heif_file("avif", 1, {coded_item(1, made_up_av1_image(4000, 3000), 16, 12)}));
    write_gif(folder / "picture.gif", 20, 10);
    write_file(folder / "header_only.png", png_header_only(300, 200));
    write_file(folder / "header_only_interlaced.png", png_header_only(40, 30, true));
    write_profiled(folder, rgb, grey, rgba);
    std::vector<std::uint8_t> cut = read_file(folder / "rgb.jpg");
    cut.resize(cut.size() / 2);
    write_file(folder / "cut.jpg", cut);
    return 0;
}
