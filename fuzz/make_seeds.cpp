// Writes the picture fuzzer's seed corpus into a folder: small pictures of every format and kind
// the reader meets, made by the test fixtures, and a few damaged ones.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/fixtures.h"

using namespace tavrelon::testing;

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
    write_gif(folder / "picture.gif", 20, 10);
    write_file(folder / "header_only.png", png_header_only(300, 200));
    write_file(folder / "header_only_interlaced.png", png_header_only(40, 30, true));
    std::vector<std::uint8_t> cut = read_file(folder / "rgb.jpg");
    cut.resize(cut.size() / 2);
    write_file(folder / "cut.jpg", cut);
    return 0;
}
