// Writes a photo-like JPEG: make_photo OUT.jpg WIDTH HEIGHT. For checks that need a real
// picture outside the test programs.
#include <cstdio>
#include <cstdlib>

#include "fixtures.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_photo OUT.jpg WIDTH HEIGHT\n");
        return 2;
    }
    const auto width = static_cast<std::size_t>(std::atol(argv[2]));
    const auto height = static_cast<std::size_t>(std::atol(argv[3]));
    tavrelon::testing::write_jpeg_rows(argv[1], width, height,
                                       [&](std::size_t y, std::uint8_t* row) {
                                           tavrelon::testing::photo_row(width, height, y, row);
                                       });
    return 0;
}
