#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pixel_rows.h"

namespace tavrelon {

// How a picture file stores its pixels.
enum class ColourModel { bilevel, grey, grey_alpha, palette, rgb, rgba, cmyk, ycck, ycbcr, other };

// A short Chinese description of a colour model, for messages.
std::string colour_model_text(ColourModel model);

// The failure for a picture that is not RGB: names the picture, its colour model and its
// components per pixel.
class Error;
Error unsupported_colour_model(const std::filesystem::path& picture, ColourModel model,
                               int components);

class RowDecoder;

// The formats a Picture reads, as the user reads their names: for messages and help texts.
inline constexpr const char* readable_formats = "JPEG、PNG、WebP、BMP、TIFF";

// The formats of the pictures Picture reads (a GIF is read only to be refused).
enum class PictureFormat { png, jpeg, webp, tiff, bmp, gif };

// How many of a file's first bytes tell its picture format.
inline constexpr std::size_t file_start_size = 12;

// The format of a picture by the file's first bytes, whatever its name says, as each format's
// reader tells it; std::nullopt for none of them.
std::optional<PictureFormat> picture_format(std::span<const std::uint8_t> start);

// A JPEG, PNG, WebP, BMP or TIFF picture (a GIF is recognised, and refused as the palette
// picture it is), decoded as stored in the file: no orientation tag, no colour profile
// and no change of colour model is applied (16-bit samples keep their high byte). Opening reads
// only the header; pixel data is decoded by the first shrink_to() or rows() call, and damaged
// data fails there. Only RGB pixels are decoded: a picture of any other colour model tells its
// model at opening and is refused by that first call, before any pixel data is read.
class Picture {
  public:
    // Opens the picture file and reads its header. Throws Error if the file is missing, is no
    // picture in a format we know (told by its content, not its name), its header is damaged,
    // or it has more than limits::max_pixels pixels.
    static Picture open(const std::filesystem::path& path);

    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;
    ~Picture();

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    // Values per pixel: 1 for grey or palette, 2 for grey with alpha, 3 for RGB, 4 for RGBA/CMYK.
    int components() const { return components_; }
    ColourModel colour_model() const { return model_; }

    // Decodes the pixels and shrinks them to the given size, which must not be larger than the
    // current size on either side nor zero: by area averaging, after a JPEG's own reduction by
    // eighths while decoding where that comes closer. Throws Error on damaged data, and
    // unsupported_colour_model() before decoding a picture that is not RGB.
    void shrink_to(std::size_t width, std::size_t height);

    // The pixel rows from the top, each width() pixels of components() bytes, left to right,
    // which the caller may rewrite in place. Decodes them first if no shrink_to() has, failing
    // as shrink_to() does.
    PixelRows& rows();

  private:
    Picture(std::filesystem::path path, std::unique_ptr<RowDecoder> decoder);

    std::filesystem::path path_;
    std::unique_ptr<RowDecoder> decoder_;  // null once the pixels are decoded
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    int components_ = 0;
    ColourModel model_ = ColourModel::other;
    PixelRows rows_;
};

}  // namespace tavrelon
