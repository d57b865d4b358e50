#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavrelon::testing {

// Pixel bytes of an image, row by row from the top.
struct Image {
    std::size_t width = 0;
    std::size_t height = 0;
    int components = 3;
    std::vector<std::uint8_t> pixels;

    std::uint8_t* at(std::size_t x, std::size_t y) {
        return pixels.data() + (y * width + x) * static_cast<std::size_t>(components);
    }
};

// An RGB image whose pixel (x, y) is colour(x, y) as 0xRRGGBB.
Image rgb_image(std::size_t width, std::size_t height,
                const std::function<std::uint32_t(std::size_t, std::size_t)>& colour);

struct PngOptions {
    int colour_type = 2;  // PNG_COLOR_TYPE_RGB; 0 grey, 3 palette, 4 grey+alpha, 6 RGBA
    int bit_depth = 8;
    bool interlaced = false;
    bool rgb_key_transparency = false;  // a tRNS chunk naming one key colour
    std::vector<std::uint8_t> icc;      // a colour profile for an iCCP chunk, none if empty
    bool srgb = false;                  // an sRGB chunk
};

// Writes a PNG of the image's samples as they are (8-bit samples; for 16-bit each sample is
// stored with the value as its high byte and 255 - value as its low byte, for depths below 8
// the samples must fit the depth).
void write_png(const std::filesystem::path& path, const Image& image,
               const PngOptions& options = {});

// Writes a JPEG: components 3 writes YCbCr from RGB, 1 grey, 4 CMYK (or YCCK if `ycck`).
void write_jpeg(const std::filesystem::path& path, const Image& image, int quality = 95,
                bool ycck = false);

// Writes a JPEG as write_jpeg does, carrying `icc` in APP2 ICC_PROFILE segments of at most
// `segment_bytes` each. `sequence` lists the segments written, by their numbers from 1, in the
// file's order (missing or repeated ones make a damaged profile); empty, all in order.
void write_jpeg_with_profile(const std::filesystem::path& path, const Image& image,
                             const std::vector<std::uint8_t>& icc,
                             std::size_t segment_bytes = 65'519,
                             const std::vector<int>& sequence = {});

// Writes a WebP of an RGB (3 components) or RGBA (4) image, lossless or lossy.
void write_webp(const std::filesystem::path& path, const Image& image, bool lossless = true);

struct TiffOptions {
    // 8, 16 (the value as the high byte, value ^ 0x5A as the low one) or 32 (the value in
    // every byte)
    int bits = 8;
    bool tiled = false;  // tiles of `tile_side` pixels, else strips of `rows_per_strip` rows
    int rows_per_strip = 3;
    bool separate_planes = false;  // one plane per sample
    int compression = 1;           // COMPRESSION_NONE; 5 LZW, 7 JPEG, 8 deflate, 32773 PackBits
    // PHOTOMETRIC_RGB; 1 grey (min is black), 3 palette, 6 YCbCr: with JPEG and interleaved
    // samples the image is RGB and libjpeg turns it into YCbCr, otherwise the image holds the
    // Y, Cb and Cr samples themselves
    int photometric = 2;
    int sample_format = 1;  // SAMPLEFORMAT_UINT; 2 signed, 3 floating point (only as a tag)
    int tile_side = 16;
    std::vector<std::uint8_t> icc;  // a colour profile for the ICC profile tag, none if empty
};

// Writes a TIFF of the image's samples (1 component grey or palette indices, 3 RGB, 4 RGBA with
// an associated alpha sample).
void write_tiff(const std::filesystem::path& path, const Image& image,
                const TiffOptions& options = {});

// Replaces the value of a one-valued SHORT or LONG entry (such as the width, 256) in the first
// directory of a little-endian classic TIFF. Throws if there is no such entry.
void set_tiff_field(std::vector<std::uint8_t>& tiff, std::uint16_t tag, std::uint32_t value);

struct BmpOptions {
    int bits = 24;                  // 24; 32 (see the masks); 16 (5-5-5, or the masks); 8, 4 or 1
    bool top_down = false;          // rows from the top, told by a negative height
    bool bitfields = false;         // masks given (BI_BITFIELDS): 5-6-5 for 16 bits, 8-8-8 for 32
    std::uint32_t alpha_mask = 0;   // with bitfields and a version 5 header
    std::uint8_t fourth_byte = 0;   // what the unused byte of 32-bit BI_RGB pixels holds
    std::vector<std::uint8_t> icc;  // an embedded colour profile, in a version 5 header
};

// Writes a Windows bitmap by hand. RGB images give 16, 24 or 32 bits; for 8, 4 and 1 bits the
// image holds palette indices (1 component) and a grey palette is written.
void write_bmp(const std::filesystem::path& path, const Image& image,
               const BmpOptions& options = {});

// Bit masks of 16- or 32-bit bitmap pixels; an alpha mask of 0 means none.
struct BmpMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    std::uint32_t alpha = 0;
};

// A bitmap of one row of 16- or 32-bit pixels given as they are stored, described by `masks`:
// BI_BITFIELDS after a 40-byte header, or BI_ALPHABITFIELDS if an alpha mask is given.
std::vector<std::uint8_t> bmp_of_pixels(int bits, const BmpMasks& masks,
                                        const std::vector<std::uint32_t>& pixels);

// The 54 bytes of a bitmap's headers with these fields and no pixel data, what a cut or hostile
// file looks like: a 40-byte information header, whatever size `info_size` claims.
std::vector<std::uint8_t> bmp_header(std::int32_t width, std::int32_t height, int bits,
                                     std::uint32_t compression = 0, std::uint32_t info_size = 40);

// Writes the header of a GIF of the given size with a two-colour palette and one blank image.
void write_gif(const std::filesystem::path& path, std::uint16_t width, std::uint16_t height);

// Writes a JPEG row by row from a generator, never holding the whole picture: for benchmarks.
// A progressive one is stored in libjpeg's usual series of scans.
void write_jpeg_rows(const std::filesystem::path& path, std::size_t width, std::size_t height,
                     const std::function<void(std::size_t y, std::uint8_t* rgb_row)>& row,
                     int quality = 90, bool progressive = false);

// A photo-like picture: smooth shading, edges and fine texture, with tens of thousands of
// distinct colours after halving and rounding. Deterministic.
void photo_row(std::size_t width, std::size_t height, std::size_t y, std::uint8_t* rgb_row);

// A PNG that claims width x height RGB pixels but holds only a few bytes of image data: what a
// truncated or hostile file looks like to a reader that trusts its header.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height,
                                          bool interlaced = false);

// A baseline JPEG's bytes with the size in its frame header replaced.
std::vector<std::uint8_t> with_jpeg_size(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                         std::uint16_t height);

// The text of the exception that `action` throws, or "(no failure)".
std::string failure_text(const std::function<void()>& action);

// Reads a whole file.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A fresh empty folder under the system's temporary folder, removed by the destructor.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace tavrelon::testing
