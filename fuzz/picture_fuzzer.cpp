// libFuzzer target: any bytes as a picture file, opened as stored (as the window reads it) and as
// a viewer shows it (as the companion reads it: any colour model, turned upright), shrunk as the
// window shrinks and read row by row. Only the converter's own failure (Error) may come out;
// anything else, and every memory or undefined-behaviour fault, is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "error.h"
#include "picture/picture.h"
#include "picture_to_workbook.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

// Pictures up to this size are decoded; larger ones are opened only, since decoding them tells
// nothing new and would cost the fuzzer its speed.
constexpr std::uint64_t decoded_pixels = std::uint64_t{1} << 22;

std::filesystem::path input_file() {
    return std::filesystem::temp_directory_path() /
           ("tavrelon-picture-fuzz-" + std::to_string(getpid()) + ".bin");
}

// Opens the file as `reading` says, and decodes and shrinks it if it is small enough.
void read(const std::filesystem::path& path, tavrelon::PictureReading reading) {
    try {
        tavrelon::Picture picture = tavrelon::Picture::open(path, reading);
        if (static_cast<std::uint64_t>(picture.width()) * picture.height() > decoded_pixels) {
            return;
        }
        const tavrelon::PictureSize half =
            tavrelon::shrunk_size(picture.width(), picture.height(), 0.5);
        picture.shrink_to(half.width, half.height);
        const tavrelon::PixelRows& rows = picture.rows();
        unsigned sum = 0;
        for (std::size_t y = 0; y < rows.size(); ++y) {
            const std::uint8_t* row = rows.row(y);
            for (std::size_t i = 0; i < rows.row_bytes(); ++i) {
                sum += row[i];  // every byte of every row must have been written
            }
        }
        if (rows.size() != picture.height() ||
            rows.row_bytes() != picture.width() * static_cast<std::size_t>(picture.components())) {
            __builtin_trap();
        }
        static_cast<void>(sum);
    } catch (const tavrelon::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = input_file();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (const auto reading :
         {tavrelon::PictureReading::as_stored, tavrelon::PictureReading::as_shown}) {
        read(path, reading);
    }
    return 0;
}
