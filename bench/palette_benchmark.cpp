// The program behind bench/palette_benchmark.py, which compares our colour choice with Pillow's
// and pngquant's on photos:
//   palette_benchmark halve PICTURE HALVED.png
//     halves the picture as the converter shrinks it (Picture::shrink_to, ratio 0.5) and writes
//     the halved pixels as a PNG, for every quantiser to start from;
//   palette_benchmark reduce HALVED.png COLOURS OUT.png [--dither] [RUNS]
//     chooses at most COLOURS colours for the picture and draws it in them, RUNS times (3 by
//     default), writes the drawing as a PNG and prints the colours used and the best times of
//     the choice and of the drawing, in seconds: "colours 256 choose 0.123 map 0.045".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "colour/palette.h"
#include "picture/picture.h"
#include "picture/pixel_rows.h"
#include "picture_to_workbook.h"
#include "support/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void write_rows(const std::filesystem::path& path, const tavrelon::PixelRows& rows) {
    tavrelon::testing::Image image{rows.row_bytes() / 3, rows.size(), 3, {}};
    image.pixels.reserve(rows.row_bytes() * rows.size());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        image.pixels.insert(image.pixels.end(), rows.row(y), rows.row(y) + rows.row_bytes());
    }
    tavrelon::testing::write_png(path, image);
}

tavrelon::PixelRows copy_of(const tavrelon::PixelRows& rows) {
    tavrelon::PixelRows copy(rows.row_bytes());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::memcpy(copy.add_row(), rows.row(y), rows.row_bytes());
    }
    return copy;
}

int halve(const char* picture_path, const char* out_path) {
    tavrelon::Picture picture = tavrelon::Picture::open(picture_path);
    const tavrelon::PictureSize size =
        tavrelon::shrunk_size(picture.width(), picture.height(), 0.5);
    picture.shrink_to(size.width, size.height);
    write_rows(out_path, picture.rows());
    std::printf("%zux%zu\n", size.width, size.height);
    return 0;
}

int reduce(const char* halved_path, std::size_t colours, const char* out_path, bool dither,
           int runs) {
    tavrelon::Picture picture = tavrelon::Picture::open(halved_path);
    tavrelon::PixelRows& rows = picture.rows();
    double best_choice = std::numeric_limits<double>::infinity();
    double best_map = best_choice;
    std::size_t chosen = 0;
    for (int run = 0; run < runs; ++run) {
        tavrelon::PixelRows drawing = copy_of(rows);
        auto start = Clock::now();
        const tavrelon::Palette palette = tavrelon::Palette::choose(rows.rgb_rows(), colours);
        best_choice = std::min(best_choice, seconds_since(start));
        start = Clock::now();
        palette.apply(drawing.rgb_rows(), dither);
        best_map = std::min(best_map, seconds_since(start));
        chosen = palette.colours().size();
        if (run + 1 == runs) {
            write_rows(out_path, drawing);
        }
    }
    std::printf("colours %zu choose %.4f map %.4f\n", chosen, best_choice, best_map);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "halve") == 0) {
            return halve(argv[2], argv[3]);
        }
        if (argc >= 5 && std::strcmp(argv[1], "reduce") == 0) {
            bool dither = false;
            int runs = 3;
            for (int i = 5; i < argc; ++i) {
                if (std::strcmp(argv[i], "--dither") == 0) {
                    dither = true;
                } else {
                    runs = std::max(1, std::atoi(argv[i]));
                }
            }
            return reduce(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4], dither, runs);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: palette_benchmark halve PICTURE HALVED.png\n"
                 "       palette_benchmark reduce HALVED.png COLOURS OUT.png [--dither] [RUNS]\n");
    return 2;
}
