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

#include <tiffio.h>
#include <webp/encode.h>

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
    if (!options.icc.empty()) {
        png_set_iCCP(png, info, "fixture", PNG_COMPRESSION_TYPE_BASE, options.icc.data(),
                     static_cast<png_uint_32>(options.icc.size()));
    }
    if (options.srgb) {
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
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
                    // The value in the high byte and its complement in the low one: they
                    // always differ, so that a reader keeping the low byte reads another
                    // picture, and one that rounds value / 257 instead reads another for
                    // values below 64 or above 191.
                    wide[2 * i] = row[i];
                    wide[2 * i + 1] = static_cast<std::uint8_t>(255 - row[i]);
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

void write_jpeg_with_profile(const std::filesystem::path& path, const Image& image,
                             const std::vector<std::uint8_t>& icc, std::size_t segment_bytes,
                             const std::vector<int>& sequence) {
    J_COLOR_SPACE space = JCS_RGB;
    if (image.components == 1) {
        space = JCS_GRAYSCALE;
    } else if (image.components == 4) {
        space = JCS_CMYK;
    }
    JpegWriter writer(path, image.width, image.height, image.components, space, 95);
    writer.start();
    const std::size_t count = (icc.size() + segment_bytes - 1) / segment_bytes;
    std::vector<int> order = sequence;
    if (order.empty()) {
        for (std::size_t i = 1; i <= count; ++i) {
            order.push_back(static_cast<int>(i));
        }
    }
    for (const int number : order) {
        // A number past the count, or 0, is a segment with no data.
        const std::size_t start =
            number < 1 ? icc.size()
                       : std::min(icc.size(), static_cast<std::size_t>(number - 1) * segment_bytes);
        const std::size_t length = std::min(segment_bytes, icc.size() - start);
        std::vector<std::uint8_t> segment = {'I',
                                             'C',
                                             'C',
                                             '_',
                                             'P',
                                             'R',
                                             'O',
                                             'F',
                                             'I',
                                             'L',
                                             'E',
                                             0,
                                             static_cast<std::uint8_t>(number),
                                             static_cast<std::uint8_t>(count)};
        segment.insert(segment.end(), icc.begin() + static_cast<long>(start),
                       icc.begin() + static_cast<long>(start + length));
        jpeg_write_marker(&writer.info, JPEG_APP0 + 2, segment.data(),
                          static_cast<unsigned>(segment.size()));
    }
    const std::size_t stride = image.width * static_cast<std::size_t>(image.components);
    for (std::size_t y = 0; y < image.height; ++y) {
        writer.row(image.pixels.data() + y * stride);
    }
}

void write_jpeg_rows(const std::filesystem::path& path, std::size_t width, std::size_t height,
                     const std::function<void(std::size_t, std::uint8_t*)>& row, int quality,
                     bool progressive) {
    JpegWriter writer(path, width, height, 3, JCS_RGB, quality);
    if (progressive) {
        jpeg_simple_progression(&writer.info);
    }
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

void write_webp(const std::filesystem::path& path, const Image& image, bool lossless) {
    std::uint8_t* output = nullptr;
    const int stride = static_cast<int>(image.width) * image.components;
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    std::size_t size = 0;
    if (image.components == 4) {
        size = lossless ? WebPEncodeLosslessRGBA(image.pixels.data(), w, h, stride, &output)
                        : WebPEncodeRGBA(image.pixels.data(), w, h, stride, 90, &output);
    } else {
        size = lossless ? WebPEncodeLosslessRGB(image.pixels.data(), w, h, stride, &output)
                        : WebPEncodeRGB(image.pixels.data(), w, h, stride, 90, &output);
    }
    if (size == 0) {
        throw std::runtime_error("libwebp could not encode the image");
    }
    write_file(path, std::vector<std::uint8_t>(output, output + size));
    WebPFree(output);
}

void write_tiff(const std::filesystem::path& path, const Image& image, const TiffOptions& options) {
    TIFF* tiff = TIFFOpen(path.string().c_str(), "w");
    if (tiff == nullptr) {
        throw std::runtime_error("libtiff could not create " + path.string());
    }
    const auto samples = static_cast<std::uint16_t>(image.components);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(options.bits));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(options.photometric));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(options.compression));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 options.separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(options.sample_format));
    if (options.photometric == PHOTOMETRIC_YCBCR && options.compression == COMPRESSION_JPEG) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
        if (!options.separate_planes) {
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            // Every plane as large as the picture: the image holds every sample.
            TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        }
    }
    if (!options.icc.empty()) {
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(options.icc.size()),
                     options.icc.data());
    }
    if (samples == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (options.photometric == PHOTOMETRIC_PALETTE) {
        const std::vector<std::uint16_t> map(std::size_t{1} << options.bits, 0);
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    const std::size_t bytes = static_cast<std::size_t>(options.bits / 8);
    // The sample of pixel (x, y), plane `plane` (or all planes interleaved), at the file's depth.
    const auto put = [&](std::vector<std::uint8_t>& out, std::size_t x, std::size_t y, int plane) {
        const std::size_t first = plane < 0 ? 0 : static_cast<std::size_t>(plane);
        const std::size_t last = plane < 0 ? samples : first + 1;
        for (std::size_t c = first; c < last; ++c) {
            const std::uint8_t value = image.pixels[(y * image.width + x) * samples + c];
            if (bytes == 1) {
                out.push_back(value);
            } else if (bytes == 2) {
                // The value in the high byte and a low byte that always differs from it, so
                // that a reader keeping the wrong byte reads another picture.
                const auto wide = static_cast<std::uint16_t>(value << 8 | (value ^ 0x5A));
                const auto* raw = reinterpret_cast<const std::uint8_t*>(&wide);
                out.insert(out.end(), raw, raw + 2);
            } else {
                const std::uint32_t wide = value * 0x01010101u;
                const auto* raw = reinterpret_cast<const std::uint8_t*>(&wide);
                out.insert(out.end(), raw, raw + 4);
            }
        }
    };
    const int planes = options.separate_planes ? samples : 1;
    if (options.tiled) {
        const auto side = static_cast<std::size_t>(options.tile_side);
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(side));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(side));
        for (int plane = 0; plane < planes; ++plane) {
            for (std::size_t top = 0; top < image.height; top += side) {
                for (std::size_t left = 0; left < image.width; left += side) {
                    std::vector<std::uint8_t> tile;
                    for (std::size_t y = top; y < top + side; ++y) {
                        for (std::size_t x = left; x < left + side; ++x) {
                            if (x < image.width && y < image.height) {
                                put(tile, x, y, options.separate_planes ? plane : -1);
                            } else {
                                tile.resize(tile.size() +
                                            (options.separate_planes ? 1 : samples) * bytes);
                            }
                        }
                    }
                    TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(left),
                                  static_cast<std::uint32_t>(top), 0,
                                  static_cast<std::uint16_t>(plane));
                }
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                     static_cast<std::uint32_t>(options.rows_per_strip));
        for (int plane = 0; plane < planes; ++plane) {
            for (std::size_t y = 0; y < image.height; ++y) {
                std::vector<std::uint8_t> row;
                for (std::size_t x = 0; x < image.width; ++x) {
                    put(row, x, y, options.separate_planes ? plane : -1);
                }
                TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y),
                                  static_cast<std::uint16_t>(plane));
            }
        }
    }
    TIFFClose(tiff);
}

void set_tiff_field(std::vector<std::uint8_t>& tiff, std::uint16_t tag, std::uint32_t value) {
    const auto u16_at = [&](std::size_t at) {
        return static_cast<std::uint32_t>(tiff.at(at) | tiff.at(at + 1) << 8);
    };
    const std::size_t directory = u16_at(4) | u16_at(6) << 16;
    const std::size_t entries = u16_at(directory);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = directory + 2 + 12 * i;
        const std::uint32_t type = u16_at(at + 2);
        if (u16_at(at) != tag || u16_at(at + 4) != 1 || u16_at(at + 6) != 0 ||
            (type != 3 && type != 4)) {
            continue;
        }
        for (std::size_t byte = 0; byte < (type == 3 ? 2u : 4u); ++byte) {
            tiff.at(at + 8 + byte) = static_cast<std::uint8_t>(value >> (8 * byte));
        }
        return;
    }
    throw std::runtime_error("no one-valued entry for tag " + std::to_string(tag));
}

namespace {

void put_u16_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_u16_le(out, value & 0xFFFF);
    put_u16_le(out, value >> 16);
}

}  // namespace

void write_bmp(const std::filesystem::path& path, const Image& image, const BmpOptions& options) {
    const int bits = options.bits;
    const bool palette = bits <= 8;
    const bool v5 = options.alpha_mask != 0 || !options.icc.empty();
    const std::uint32_t info_size = v5 ? 124 : 40;
    const std::uint32_t mask_bytes = options.bitfields && !v5 ? 12 : 0;
    const std::uint32_t palette_bytes = palette ? 4u << bits : 0;
    const std::uint32_t offset = 14 + info_size + mask_bytes + palette_bytes;
    const std::size_t stride = (static_cast<std::size_t>(bits) * image.width + 31) / 32 * 4;
    std::uint32_t red = 0, green = 0, blue = 0;
    if (options.bitfields) {
        red = bits == 16 ? 0xF800 : 0xFF0000;
        green = bits == 16 ? 0x07E0 : 0x00FF00;
        blue = bits == 16 ? 0x001F : 0x0000FF;
    }
    std::vector<std::uint8_t> out = {'B', 'M'};
    put_u32_le(out, static_cast<std::uint32_t>(offset + stride * image.height));
    put_u32_le(out, 0);
    put_u32_le(out, offset);
    put_u32_le(out, info_size);
    put_u32_le(out, static_cast<std::uint32_t>(image.width));
    const auto height = static_cast<std::int32_t>(image.height);
    put_u32_le(out, static_cast<std::uint32_t>(options.top_down ? -height : height));
    put_u16_le(out, 1);
    put_u16_le(out, static_cast<std::uint32_t>(bits));
    put_u32_le(out, options.bitfields ? 3 : 0);
    put_u32_le(out, static_cast<std::uint32_t>(stride * image.height));
    put_u32_le(out, 2835);
    put_u32_le(out, 2835);
    put_u32_le(out, 0);
    put_u32_le(out, 0);
    if (v5) {
        for (const std::uint32_t mask : {red, green, blue, options.alpha_mask}) {
            put_u32_le(out, mask);
        }
        out.resize(14 + info_size, 0);
    } else if (options.bitfields) {
        for (const std::uint32_t mask : {red, green, blue}) {
            put_u32_le(out, mask);
        }
    }
    for (std::uint32_t i = 0; palette && i < (1u << bits); ++i) {
        const auto grey = static_cast<std::uint8_t>(i * 255 / ((1u << bits) - 1));
        out.insert(out.end(), {grey, grey, grey, 0});
    }
    for (std::size_t row = 0; row < image.height; ++row) {
        const std::size_t y = options.top_down ? row : image.height - 1 - row;
        std::vector<std::uint8_t> line(stride, 0);
        for (std::size_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixels.data() + (y * image.width + x) * image.components;
            if (palette) {
                const std::size_t bit = x * bits;
                line[bit / 8] |= static_cast<std::uint8_t>(p[0] << (8 - bits - bit % 8));
            } else if (bits == 24) {
                line[3 * x] = p[2];
                line[3 * x + 1] = p[1];
                line[3 * x + 2] = p[0];
            } else if (bits == 32) {
                line[4 * x] = p[2];
                line[4 * x + 1] = p[1];
                line[4 * x + 2] = p[0];
                line[4 * x + 3] = image.components == 4 ? p[3] : options.fourth_byte;
            } else {
                const std::uint32_t value = options.bitfields
                                                ? (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3
                                                : (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3;
                line[2 * x] = static_cast<std::uint8_t>(value);
                line[2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
            }
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    if (!options.icc.empty()) {
        // An embedded profile after the pixels, where its offset counts from the information
        // header's start.
        const auto put_at = [&](std::size_t at, std::uint32_t value) {
            for (std::size_t byte = 0; byte < 4; ++byte) {
                out[at + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
            }
        };
        put_at(14 + 56, 0x4D424544);  // 'MBED'
        put_at(14 + 112, static_cast<std::uint32_t>(out.size() - 14));
        put_at(14 + 116, static_cast<std::uint32_t>(options.icc.size()));
        out.insert(out.end(), options.icc.begin(), options.icc.end());
    }
    write_file(path, out);
}

std::vector<std::uint8_t> bmp_header(std::int32_t width, std::int32_t height, int bits,
                                     std::uint32_t compression, std::uint32_t info_size) {
    std::vector<std::uint8_t> out = {'B', 'M'};
    put_u32_le(out, 54);
    put_u32_le(out, 0);
    put_u32_le(out, 54);
    put_u32_le(out, info_size);
    put_u32_le(out, static_cast<std::uint32_t>(width));
    put_u32_le(out, static_cast<std::uint32_t>(height));
    put_u16_le(out, 1);
    put_u16_le(out, static_cast<std::uint32_t>(bits));
    put_u32_le(out, compression);
    out.resize(54, 0);
    return out;
}

std::vector<std::uint8_t> bmp_of_pixels(int bits, const BmpMasks& masks,
                                        const std::vector<std::uint32_t>& pixels) {
    const std::uint32_t mask_count = masks.alpha != 0 ? 4 : 3;
    const std::uint32_t offset = 54 + 4 * mask_count;
    std::vector<std::uint8_t> out =
        bmp_header(static_cast<std::int32_t>(pixels.size()), 1, bits, masks.alpha != 0 ? 6 : 3);
    out[10] = static_cast<std::uint8_t>(offset);
    for (const std::uint32_t mask : {masks.red, masks.green, masks.blue, masks.alpha}) {
        if (out.size() < offset) {
            put_u32_le(out, mask);
        }
    }
    for (const std::uint32_t pixel : pixels) {
        if (bits == 16) {
            put_u16_le(out, pixel);
        } else {
            put_u32_le(out, pixel);
        }
    }
    out.resize(offset + (out.size() - offset + 3) / 4 * 4, 0);
    for (std::size_t byte = 0; byte < 4; ++byte) {
        out[2 + byte] = static_cast<std::uint8_t>(out.size() >> (8 * byte));
    }
    return out;
}

void write_gif(const std::filesystem::path& path, std::uint16_t width, std::uint16_t height) {
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    put_u16_le(out, width);
    put_u16_le(out, height);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, ',', 0, 0, 0, 0});
    put_u16_le(out, width);
    put_u16_le(out, height);
    out.insert(out.end(), {0, 2, 2, 0x4C, 0x01, 0, ';'});
    write_file(path, out);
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
