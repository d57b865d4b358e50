// Writes a photo-like picture: make_photo OUT WIDTH HEIGHT, a JPEG unless OUT ends in .webp,
// .tif or .bmp. For checks that need a real picture outside the test programs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_photo OUT[.jpg|.webp|.tif|.bmp] WIDTH HEIGHT\n");
        return 2;
    }
    using namespace tavrelon::testing;
    const std::string out = argv[1];
    const auto width = static_cast<std::size_t>(std::atol(argv[2]));
    const auto height = static_cast<std::size_t>(std::atol(argv[3]));
    const auto ends_with = [&](const std::string& suffix) { return out.ends_with(suffix); };
    if (!ends_with(".webp") && !ends_with(".tif") && !ends_with(".bmp")) {
        write_jpeg_rows(out, width, height, [&](std::size_t y, std::uint8_t* row) {
            photo_row(width, height, y, row);
        });
        return 0;
    }
    Image photo{width, height, 3, std::vector<std::uint8_t>(width * height * 3)};
    for (std::size_t y = 0; y < height; ++y) {
        photo_row(width, height, y, photo.at(0, y));
    }
    if (ends_with(".webp")) {
        write_webp(out, photo, false);
    } else if (ends_with(".tif")) {
        write_tiff(out, photo, {.tiled = true, .compression = 8});
    } else {
        write_bmp(out, photo);
    }
    return 0;
}
