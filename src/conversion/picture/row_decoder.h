#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colour/colour_profile.h"
#include "error.h"
#include "picture.h"
#include "platform/file_handle.h"
#include "platform/path_text.h"

namespace tavrelon {

// A picture file's header together with a source of its rows, decoded in order from the top.
class RowDecoder {
  public:
    virtual ~RowDecoder() = default;

    // Width of the rows read_row delivers, in pixels.
    std::size_t width() const { return width_; }
    // Number of rows read_row delivers.
    std::size_t height() const { return height_; }
    // Bytes per pixel in a delivered row.
    int components() const { return components_; }
    // Colour model of the delivered pixels.
    ColourModel model() const { return model_; }

    // Before the first row: asks for the rows as a viewer shows the picture's colours rather
    // than as stored. The decoder then delivers, 8 bits a sample, grey, grey_alpha, rgb, rgba or
    // cmyk rows (cmyk as the standard Python imaging reader takes it, 0 for no ink), expanding
    // palettes and small samples and turning a transparent colour into alpha, and sets model()
    // and components() to say which. A picture it cannot deliver so keeps its model, to be
    // refused at its first row. It also finds what the file says about its colours (see
    // take_colour_tag). By default nothing changes.
    virtual void deliver_shown() {}

    // After deliver_shown(): what the file says about its colours, an embedded ICC profile (at
    // most max_profile_bytes of it read), HEIF's coded colours or sRGB by name, handed over
    // once. Nothing where the picture is read as stored: no profile is read then.
    ColourTag take_colour_tag() { return std::move(colour_tag_); }

    // How the picture is turned to stand upright, as the file's orientation tag says: 1 to 8,
    // as EXIF numbers them; 1 where there is none. Known once the header is read.
    int orientation() const { return orientation_; }

    // The frames the file holds: 1 for a still picture. The rows are the first frame's.
    std::size_t frames() const { return frames_; }

    // What the decoder passed over that a user should hear of (damage after the part that is
    // converted, say): Chinese sentences that follow the picture's quoted name, without a line
    // break. Grows as the header and the rows are read.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // Before the first row: lets the decoder deliver its rows at a reduced size that is still
    // at least `at_least_width` by `at_least_height`, where its format can reduce cheaply and
    // without aliasing while decoding. Updates width() and height(); by default changes nothing.
    virtual void reduce_towards(std::size_t at_least_width, std::size_t at_least_height) {
        (void)at_least_width;
        (void)at_least_height;
    }

    // Decodes the next row into `row` (width * components bytes). Throws Error on damaged data.
    virtual void read_row(std::uint8_t* row) = 0;

  protected:
    // The size the file's header gives, set as soon as the decoder knows it and before it sets
    // anything aside by it. Throws Error naming the file if a picture of this size has more
    // than limits::max_pixels pixels: a tiny file can claim any size.
    void set_size(std::uint64_t width, std::uint64_t height, const std::filesystem::path& path);

    // Adds a warning (see warnings()).
    void warn(std::string text) { warnings_.push_back(std::move(text)); }

    // Set by each decoder as it reads its header (set_size, and by reduce_towards).
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    int components_ = 0;
    ColourModel model_ = ColourModel::other;
    int orientation_ = 1;
    std::size_t frames_ = 1;
    ColourTag colour_tag_;  // set by deliver_shown()

  private:
    std::vector<std::string> warnings_;
};

// A file's first bytes, as many as a reader needs to tell its format (file_start_size).
using FileStart = std::span<const std::uint8_t>;

// Whether `start` begins with `signature` at `at`.
bool starts_with(FileStart start, std::string_view signature, std::size_t at = 0);

// Each reader tells its own format by a file's first bytes, whatever the file's name says.
bool is_png(FileStart start);
bool is_jpeg(FileStart start);
bool is_webp(FileStart start);
bool is_tiff(FileStart start);
bool is_bmp(FileStart start);
bool is_gif(FileStart start);
bool is_heif(FileStart start);

// Decoders for an opened file whose signature has been checked; `path` is used in messages.
std::unique_ptr<RowDecoder> open_png(FilePtr file, const std::filesystem::path& path);
std::unique_ptr<RowDecoder> open_jpeg(FilePtr file, const std::filesystem::path& path);
std::unique_ptr<RowDecoder> open_webp(FilePtr file, const std::filesystem::path& path);
std::unique_ptr<RowDecoder> open_tiff(FilePtr file, const std::filesystem::path& path);
std::unique_ptr<RowDecoder> open_bmp(FilePtr file, const std::filesystem::path& path);
// A GIF's header only: every GIF is a palette picture, and its rows are refused as such.
std::unique_ptr<RowDecoder> open_gif(FilePtr file, const std::filesystem::path& path);
// HEIF pictures, HEIC and AVIF among them, through libheif.
std::unique_ptr<RowDecoder> open_heif(FilePtr file, const std::filesystem::path& path);

// Throws Error naming the file if a picture of width x height, or a part of one that a decoder
// must hold whole, has more than limits::max_pixels pixels: the rule set_size applies.
void check_pixel_limit(std::uint64_t width, std::uint64_t height,
                       const std::filesystem::path& path);

// The failure for damaged picture data, naming the file and what is wrong, in Chinese.
Error damaged_picture(const std::filesystem::path& path, const std::string& detail);

// The failure for a picture of a kind we do not read, which is not damage: names the file and
// the kind in Chinese, e.g. "动画 WebP" or "12 位精度的 JPEG".
Error unsupported_picture(const std::filesystem::path& path, const std::string& kind);

// A library's own words about a picture, after a Chinese lead naming the library, as the
// detail of a message: kept as the library gives them, since they help when a user reports a
// problem (e.g. damaged_picture(path, library_text("libpng", message))).
std::string library_text(const std::string& library, const std::string& text);

}  // namespace tavrelon
