#include "fixtures.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

// jpeglib.h needs FILE declared before it.
#include <jpeglib.h>
#include <zlib.h>

namespace tavrelon::testing {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::unique_ptr<std::FILE, FileCloser> create(const std::filesystem::path& path) {
#ifdef _WIN32
    std::unique_ptr<std::FILE, FileCloser> file(_wfopen(path.c_str(), L"wb"));
#else
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
#endif
    if (!file) {
        throw std::runtime_error("cannot create fixture " + path.string());
    }
    return file;
}

struct JpegWriter {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    std::unique_ptr<std::FILE, FileCloser> file;

    JpegWriter(const std::filesystem::path& path, std::size_t width, std::size_t height,
               int components, J_COLOR_SPACE in_space, int quality)
        : file(create(path)) {
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, file.get());
        info.image_width = static_cast<JDIMENSION>(width);
        info.image_height = static_cast<JDIMENSION>(height);
        info.input_components = components;
        info.in_color_space = in_space;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
    }
    void start() { jpeg_start_compress(&info, TRUE); }
    void row(const std::uint8_t* data) {
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(data)};
        jpeg_write_scanlines(&info, rows, 1);
    }
    ~JpegWriter() {
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
    }
};

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Smooth value noise in [0, 1) on a lattice of the given cell size.
double value_noise(double x, double y, double cell, std::uint32_t seed) {
    const double fx = x / cell, fy = y / cell;
    const auto ix = static_cast<std::uint32_t>(fx), iy = static_cast<std::uint32_t>(fy);
    const double tx = fx - ix, ty = fy - iy;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    auto corner = [&](std::uint32_t cx, std::uint32_t cy) {
        return (hash(cx, cy, seed) & 0xFFFF) / 65536.0;
    };
    const double top = corner(ix, iy) + (corner(ix + 1, iy) - corner(ix, iy)) * sx;
    const double bottom = corner(ix, iy + 1) + (corner(ix + 1, iy + 1) - corner(ix, iy + 1)) * sx;
    return top + (bottom - top) * sy;
}

}  // namespace

Image rgb_image(std::size_t width, std::size_t height,
                const std::function<std::uint32_t(std::size_t, std::size_t)>& colour) {
    Image image{width, height, 3, std::vector<std::uint8_t>(width * height * 3)};
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t rgb = colour(x, y);
            std::uint8_t* p = image.at(x, y);
            p[0] = static_cast<std::uint8_t>(rgb >> 16);
            p[1] = static_cast<std::uint8_t>(rgb >> 8);
            p[2] = static_cast<std::uint8_t>(rgb);
        }
    }
    return image;
}

void write_png(const std::filesystem::path& path, const Image& image, const PngOptions& options) {
    auto file = create(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file.get());
    // Tall test pictures pass libpng's default limit of a million rows.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), options.bit_depth, options.colour_type,
                 options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (options.colour_type == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(256);
        for (int i = 0; i < 256; ++i) {
            palette[static_cast<std::size_t>(i)] = {static_cast<png_byte>(i), 0, 0};
        }
        png_set_PLTE(png, info, palette.data(), 256);
    }
    if (options.rgb_key_transparency) {
        png_color_16 key{};
        key.red = 1;
        key.green = 2;
        key.blue = 3;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    if (options.bit_depth < 8) {
        png_set_packing(png);
    }
    const std::size_t samples = image.width * static_cast<std::size_t>(image.components);
    std::vector<std::uint8_t> wide(samples * 2);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t y = 0; y < image.height; ++y) {
            const std::uint8_t* row = image.pixels.data() + y * samples;
            if (options.bit_depth == 16) {
                for (std::size_t i = 0; i < samples; ++i) {
                    wide[2 * i] = row[i];  // value * 257: high and low byte alike
                    wide[2 * i + 1] = row[i];
                }
                png_write_row(png, wide.data());
            } else {
                png_write_row(png, row);
            }
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

void write_jpeg(const std::filesystem::path& path, const Image& image, int quality, bool ycck) {
    J_COLOR_SPACE space = JCS_RGB;
    if (image.components == 1) {
        space = JCS_GRAYSCALE;
    } else if (image.components == 4) {
        space = JCS_CMYK;
    }
    JpegWriter writer(path, image.width, image.height, image.components, space, quality);
    if (ycck) {
        jpeg_set_colorspace(&writer.info, JCS_YCCK);
    }
    writer.start();
    const std::size_t stride = image.width * static_cast<std::size_t>(image.components);
    for (std::size_t y = 0; y < image.height; ++y) {
        writer.row(image.pixels.data() + y * stride);
    }
}

void write_jpeg_rows(const std::filesystem::path& path, std::size_t width, std::size_t height,
                     const std::function<void(std::size_t, std::uint8_t*)>& row, int quality) {
    JpegWriter writer(path, width, height, 3, JCS_RGB, quality);
    writer.start();
    std::vector<std::uint8_t> data(width * 3);
    for (std::size_t y = 0; y < height; ++y) {
        row(y, data.data());
        writer.row(data.data());
    }
}

void photo_row(std::size_t width, std::size_t height, std::size_t y, std::uint8_t* rgb_row) {
    const double fy = static_cast<double>(y) / static_cast<double>(height);
    const double py = static_cast<double>(y);
    const double large = static_cast<double>(width) / 6;
    for (std::size_t x = 0; x < width; ++x) {
        const double fx = static_cast<double>(x) / static_cast<double>(width);
        const double px = static_cast<double>(x);
        // Shading from the top down, large soft shapes, a few hard edges, and per channel
        // mid-sized colour variation and sensor grain, as in a photograph.
        const double light = 0.45 * value_noise(px, py, large, 1) + 0.25 * (1.0 - fy) +
                             (std::sin(fx * 9.0 + std::sin(fy * 5.0) * 2.0) > 0.6 ? 0.12 : 0.0);
        const auto sx = static_cast<std::uint32_t>(x), sy = static_cast<std::uint32_t>(y);
        for (int c = 0; c < 3; ++c) {
            const auto seed = static_cast<std::uint32_t>(10 * c);
            const double tint =
                0.35 * value_noise(px, py, 48, seed + 2) + 0.15 * value_noise(px, py, 7, seed + 3);
            const double grain = ((hash(sx, sy, seed + 4) & 0xFF) / 255.0 - 0.5) * 0.08;
            const double value = std::clamp(light + tint + grain - 0.1, 0.0, 1.0);
            rgb_row[3 * x + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(255 * value);
        }
    }
}

std::string failure_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no failure)";
}

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put_u32(out,
            static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

}  // namespace

std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height,
                                          bool interlaced) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put_u32(header, width);
    put_u32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    put_chunk(png, "IHDR", header);
    std::vector<std::uint8_t> zeros(16, 0);
    std::vector<std::uint8_t> data(64);
    uLongf size = static_cast<uLongf>(data.size());
    compress(data.data(), &size, zeros.data(), static_cast<uLong>(zeros.size()));
    data.resize(size);
    put_chunk(png, "IDAT", data);
    put_chunk(png, "IEND", {});
    return png;
}

std::vector<std::uint8_t> with_jpeg_size(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                         std::uint16_t height) {
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // baseline frame header
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    throw std::runtime_error("no baseline frame header in the JPEG");
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TemporaryFolder::TemporaryFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("tavrelon-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tavrelon::testing
