#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "colour/rgb.h"
#include "pixel_rows.h"

namespace tavrelon {

// How a picture file stores its pixels.
enum class ColourModel { bilevel, grey, grey_alpha, palette, rgb, rgba, cmyk, ycck, ycbcr, other };

// A short Chinese description of a colour model, for messages.
std::string colour_model_text(ColourModel model);

// The failure for a picture whose colours are not read: names the picture, its colour model
// and its components per pixel. Read as stored, only RGB is read, and the message says so; read
// as shown, it says that this one model is not.
class Error;
Error unsupported_colour_model(const std::filesystem::path& picture, ColourModel model,
                               int components, bool as_shown = false);

class RowDecoder;
class SrgbTransform;

// The formats a Picture reads, as the user reads their names: for messages and help texts.
inline constexpr const char* readable_formats = "JPEG、PNG、WebP、BMP、TIFF、GIF、HEIC、AVIF";

// The formats of the pictures Picture reads; HEIF holds HEIC and AVIF.
enum class PictureFormat { png, jpeg, webp, tiff, bmp, gif, heif };

// How many of a file's first bytes tell its picture format.
inline constexpr std::size_t file_start_size = 12;

// The format of a picture by the file's first bytes, whatever its name says, as each format's
// reader tells it; std::nullopt for none of them.
std::optional<PictureFormat> picture_format(std::span<const std::uint8_t> start);

// How a picture is read: as stored in the file (what the window reads: RGB pixels only, no
// orientation tag applied, no change of colour model), or as a viewer shows it (what the
// companion reads unless told otherwise: any colour model it can turn into RGB, transparency
// composited over a background, turned upright by its orientation tag).
enum class PictureReading { as_stored, as_shown };

// A picture of a format we read, decoded as `PictureReading` says, 16-bit samples keeping their
// high byte. Read as shown, its colour profile turns its colours into sRGB (colour/
// colour_profile.h); as stored, none is read. Opening reads only the header; pixel data
// is decoded by the first shrink_to() or rows() call, and damaged data fails there. A picture
// of a colour model that is not read tells its model at opening and is refused by that first
// call, before any pixel data is read.
class Picture {
  public:
    // Opens the picture file and reads its header, to be read as `reading` says, transparency
    // over `background`. Throws Error if the file is missing, is no picture in a format we know
    // (told by its content, not its name), its header is damaged, or it has more than
    // limits::max_pixels pixels.
    static Picture open(const std::filesystem::path& path,
                        PictureReading reading = PictureReading::as_stored,
                        Rgb background = 0xFFFFFF);

    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;
    ~Picture();

    // The picture's size, upright where it is read as shown.
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    // Values per pixel: 1 for grey or palette, 2 for grey with alpha, 3 for RGB, 4 for RGBA/CMYK.
    // A picture read as shown whose colours turn into RGB has 3, and the model rgb.
    int components() const { return components_; }
    ColourModel colour_model() const { return model_; }
    // The frames the file holds, 1 for a still picture; an animation is read by its first.
    std::size_t frames() const { return frames_; }
    // What reading the picture passed over that the user should hear of: Chinese sentences
    // that follow the picture's quoted name, without a line break, one for a colour profile
    // that cannot be used among them. Those of the header are known at opening; the list is
    // complete once the pixels are decoded.
    std::vector<std::string> warnings() const;

    // Decodes the pixels and shrinks them to the given size, which must not be larger than the
    // current size on either side nor zero: by area averaging, after a JPEG's own reduction by
    // eighths while decoding where that comes closer, and only then turned upright, so that a
    // turned picture is never held at full size. Read as shown, a profile's colours become
    // sRGB as each row is decoded, before the rows are shrunk and before colours with alpha
    // are shown over the background. Throws Error on damaged data, and
    // unsupported_colour_model() before decoding a picture whose colours are not read.
    void shrink_to(std::size_t width, std::size_t height);

    // The pixel rows from the top, each width() pixels of components() bytes, left to right,
    // which the caller may rewrite in place. Decodes them first if no shrink_to() has, failing
    // as shrink_to() does.
    PixelRows& rows();

  private:
    Picture(std::filesystem::path path, std::unique_ptr<RowDecoder> decoder, PictureReading reading,
            Rgb background);

    std::filesystem::path path_;
    std::unique_ptr<RowDecoder> decoder_;  // null once the pixels are decoded
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    int components_ = 0;
    ColourModel model_ = ColourModel::other;
    std::size_t frames_ = 1;
    std::vector<std::string> warnings_;  // the decoder's, kept once it is gone
    std::string profile_warning_;        // why the colour profile was passed over, if it was
    // Read as shown, until the pixels are decoded: the picture's colours into sRGB; null where
    // they are sRGB already, or the profile was passed over.
    std::unique_ptr<SrgbTransform> profile_;
    // Read as shown: the decoder's rows turned into RGB over `background_`, and the picture
    // turned by `orientation_` once shrunk.
    bool shown_ = false;
    Rgb background_ = 0xFFFFFF;
    int orientation_ = 1;
    PixelRows rows_;
};

}  // namespace tavrelon
