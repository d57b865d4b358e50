// TIFF pictures through libtiff, first page only, with any compression this libtiff reads. As
// stored, RGB is read as it is, 16-bit samples keeping their high byte, and pictures that are not
// RGB are recognised by their tags and refused at their first row, like every picture that is not
// RGB. As shown, grey (1 to 16 bits, either way round), palette (1 to 8 bits), RGB and CMYK
// pictures are delivered 8 bits a sample, with an alpha sample where the file has one. The rows
// come from one reader for the file's layout, chosen when the rows are first asked for
// (tiff_rows.h); how a row's samples become the delivered ones is decided once, from the header.
// As shown, the colour profile is the ICC profile tag's (34675).
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "row_decoder.h"
#include "tiff_file.h"
#include "tiff_rows.h"

namespace tavrelon {

namespace {

// The tags that say how a TIFF's pixels are stored.
struct TiffTags {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 1;
    std::uint16_t bits = 1;
    std::uint16_t photometric = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t ink_set = INKSET_CMYK;
    // How many samples ExtraSamples describes, the last ones of a pixel, and what the first of
    // them holds.
    std::uint16_t extra_count = 0;
    std::uint16_t first_extra = EXTRASAMPLE_UNSPECIFIED;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

ColourModel colour_model_of(const TiffTags& tags) {
    switch (tags.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            if (tags.samples == 1) {
                return tags.bits == 1 ? ColourModel::bilevel : ColourModel::grey;
            }
            return tags.samples == 2 ? ColourModel::grey_alpha : ColourModel::other;
        case PHOTOMETRIC_PALETTE:
            return ColourModel::palette;
        case PHOTOMETRIC_SEPARATED:
            // Inks other than cyan, magenta, yellow and black are no CMYK.
            return tags.samples == 4 && tags.ink_set == INKSET_CMYK ? ColourModel::cmyk
                                                                    : ColourModel::other;
        case PHOTOMETRIC_YCBCR:
            // Compressed by JPEG with its samples interleaved, the picture holds its colour as a
            // JPEG file does, and is RGB to its readers: libjpeg gives RGB. Otherwise (separate
            // planes, which libjpeg compresses one by one, or no JPEG) its samples are YCbCr.
            if (tags.compression == COMPRESSION_JPEG && tags.samples == 3 &&
                tags.planar == PLANARCONFIG_CONTIG) {
                return ColourModel::rgb;
            }
            return ColourModel::ycbcr;
        case PHOTOMETRIC_RGB:
            if (tags.samples == 3) {
                return ColourModel::rgb;
            }
            return tags.samples == 4 ? ColourModel::rgba : ColourModel::other;
        default:
            return ColourModel::other;
    }
}

// How a pixel's colour is stored, as far as showing it goes.
enum class StoredColour { grey, palette, rgb, cmyk };

// What the sample after the colour samples says about the pixel's opacity.
enum class StoredAlpha { none, straight, premultiplied };

// How the samples of a stored pixel become the samples delivered, decided once from the header.
struct Delivery {
    StoredColour colour = StoredColour::rgb;
    StoredAlpha alpha = StoredAlpha::none;
    bool min_is_white = false;  // grey stored as ink: 0 is white

    // Colour samples a stored pixel has, before its first extra sample.
    std::size_t stored_colours() const {
        switch (colour) {
            case StoredColour::grey:
            case StoredColour::palette:
                return 1;
            case StoredColour::rgb:
                return 3;
            case StoredColour::cmyk:
                break;
        }
        return 4;
    }
    // Colour samples a delivered pixel has, before its alpha.
    std::size_t colours() const { return colour == StoredColour::palette ? 3 : stored_colours(); }
    std::size_t components() const { return colours() + (alpha == StoredAlpha::none ? 0 : 1); }

    ColourModel model() const {
        const bool alpha_too = alpha != StoredAlpha::none;
        switch (colour) {
            case StoredColour::grey:
                return alpha_too ? ColourModel::grey_alpha : ColourModel::grey;
            case StoredColour::cmyk:
                return ColourModel::cmyk;
            case StoredColour::palette:
            case StoredColour::rgb:
                break;
        }
        return alpha_too ? ColourModel::rgba : ColourModel::rgb;
    }

    // The depths read for this colour; a text for the message that refuses any other.
    bool reads_depth(std::uint16_t bits) const {
        switch (colour) {
            case StoredColour::grey:
                return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
            case StoredColour::palette:
                return bits == 1 || bits == 2 || bits == 4 || bits == 8;
            case StoredColour::rgb:
            case StoredColour::cmyk:
                break;
        }
        return bits == 8 || bits == 16;
    }
    std::string depths_text() const {
        switch (colour) {
            case StoredColour::grey:
                return "灰度只读每个样本 1、2、4、8 或 16 位的";
            case StoredColour::palette:
                return "调色板只读每个样本 1、2、4 或 8 位的";
            case StoredColour::rgb:
                return "只读每个样本 8 位或 16 位的";
            case StoredColour::cmyk:
                break;
        }
        return "CMYK 只读每个样本 8 位或 16 位的";
    }
};

// How the picture is delivered as shown, or std::nullopt for a colour model that is not: one
// whose colours are none of grey, palette, RGB or CMYK inks, a palette whose alpha is
// premultiplied, or CMYK with alpha.
std::optional<Delivery> shown_delivery(const TiffTags& tags, ColourModel stored_model) {
    Delivery delivery;
    switch (tags.photometric) {
        case PHOTOMETRIC_MINISWHITE:
            delivery.min_is_white = true;
            [[fallthrough]];
        case PHOTOMETRIC_MINISBLACK:
            delivery.colour = StoredColour::grey;
            break;
        case PHOTOMETRIC_PALETTE:
            delivery.colour = StoredColour::palette;
            break;
        case PHOTOMETRIC_RGB:
            delivery.colour = StoredColour::rgb;
            break;
        case PHOTOMETRIC_YCBCR:
            // Only what libjpeg turns into RGB.
            if (stored_model != ColourModel::rgb) {
                return std::nullopt;
            }
            return delivery;
        case PHOTOMETRIC_SEPARATED:
            if (tags.ink_set != INKSET_CMYK) {
                return std::nullopt;
            }
            delivery.colour = StoredColour::cmyk;
            break;
        default:
            return std::nullopt;
    }
    if (tags.samples < delivery.stored_colours()) {
        return std::nullopt;
    }
    if (tags.samples > delivery.stored_colours() &&
        tags.extra_count + delivery.stored_colours() == tags.samples) {
        // The sample after the colours is the alpha where ExtraSamples says so; unspecified
        // extra samples, or ones the tag does not describe, mean nothing to a viewer and are
        // left out.
        if (tags.first_extra == EXTRASAMPLE_ASSOCALPHA) {
            delivery.alpha = StoredAlpha::premultiplied;
        } else if (tags.first_extra == EXTRASAMPLE_UNASSALPHA) {
            delivery.alpha = StoredAlpha::straight;
        }
    }
    if (delivery.alpha == StoredAlpha::premultiplied && delivery.colour == StoredColour::palette) {
        return std::nullopt;
    }
    if (delivery.alpha != StoredAlpha::none && delivery.colour == StoredColour::cmyk) {
        return std::nullopt;
    }
    return delivery;
}

std::string sample_format_kind(std::uint16_t format) {
    switch (format) {
        case SAMPLEFORMAT_INT:
            return "样本为有符号整数的 TIFF";
        case SAMPLEFORMAT_IEEEFP:
            return "样本为浮点数的 TIFF";
        default:
            return "样本格式编号为 " + std::to_string(format) + " 的 TIFF";
    }
}

// A colour `value` premultiplied by `alpha`, as it is without: rounded down and at most 255, as
// the standard Python imaging reader takes premultiplied samples; nothing where nothing shows.
std::uint8_t unpremultiplied(unsigned value, unsigned alpha) {
    if (alpha == 0) {
        return 0;
    }
    return static_cast<std::uint8_t>(std::min(255u, value * 255 / alpha));
}

class TiffDecoder final : public RowDecoder {
  public:
    TiffDecoder(FilePtr file, const std::filesystem::path& path)
        : file_(std::move(file)),
          path_(path),
          tiff_(std::make_unique<TiffFile>(file_.get(), path)) {
        read_header();
    }

    void deliver_shown() override {
        // libtiff has read the tag with the directory.
        std::uint32_t length = 0;
        const void* profile = nullptr;
        if (TIFFGetField(tiff_->get(), TIFFTAG_ICCPROFILE, &length, &profile) && length > 0 &&
            profile != nullptr) {
            if (length > max_profile_bytes) {
                colour_tag_.unreadable = profile_too_large(length);
            } else {
                const auto* bytes = static_cast<const std::uint8_t*>(profile);
                colour_tag_.icc.assign(bytes, bytes + length);
            }
        }
        if (!shown_ || rows_) {
            // Not delivered as shown, or RGB, which is delivered as stored already.
            return;
        }
        throw_if_unreadable(*shown_);
        if (shown_->colour == StoredColour::palette) {
            read_palette();
        }
        open_rows(*shown_);
    }

    void read_row(std::uint8_t* row) override {
        if (!rows_) {
            // Never decoded: the converter takes RGB pictures only, and says so.
            throw unsupported_colour_model(path_, model_, components_);
        }
        if (as_is_) {
            rows_->read(row);
            return;
        }
        if (!stored_row_) {
            stored_row_ = std::make_unique_for_overwrite<std::uint8_t[]>(shape_.row_bytes());
        }
        rows_->read(stored_row_.get());
        if (shape_.bits == 16) {
            narrow(stored_row_.get(), shape_.width * shape_.samples);
        }
        deliver(stored_row_.get(), row);
    }

  private:
    void read_header() {
        TIFF* tiff = tiff_->get();
        TiffTags tags;
        if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &tags.width) ||
            !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &tags.height) ||
            !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &tags.photometric)) {
            tiff_->damaged("缺少宽度、高度或颜色类型（Photometric）标签");
        }
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &tags.samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &tags.bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &tags.planar);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &tags.format);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &tags.compression);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &tags.ink_set);
        TIFFGetField(tiff, TIFFTAG_ORIENTATION, &tags.orientation);
        const std::uint16_t* extra = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &tags.extra_count, &extra) &&
            tags.extra_count > 0) {
            tags.first_extra = extra[0];
        }
        if (tags.width == 0 || tags.height == 0) {
            tiff_->damaged("宽或高为 0");
        }
        set_size(tags.width, tags.height, path_);
        tags_ = tags;
        orientation_ = tags.orientation >= 1 && tags.orientation <= 8 ? tags.orientation : 1;
        components_ = tags.samples;
        model_ = colour_model_of(tags);
        shown_ = shown_delivery(tags, model_);
        if (model_ != ColourModel::rgb) {
            return;
        }
        // RGB is read in either mode, as stored; everything else only when asked for as shown.
        const Delivery rgb;
        throw_if_unreadable(rgb);
        if (tags.photometric == PHOTOMETRIC_YCBCR) {
            // Asked for here, once: libjpeg turns the JPEG data into RGB as it decodes it.
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        open_rows(rgb);
    }

    // Throws unsupported_picture for samples that are not unsigned whole numbers of a depth
    // this colour is read at, or a compression this libtiff lacks.
    void throw_if_unreadable(const Delivery& delivery) const {
        if (tags_.format != SAMPLEFORMAT_UINT) {
            throw unsupported_picture(path_, sample_format_kind(tags_.format));
        }
        if (!delivery.reads_depth(tags_.bits)) {
            throw unsupported_picture(path_, "每个样本 " + std::to_string(tags_.bits) +
                                                 " 位的 TIFF（" + delivery.depths_text() + "）");
        }
        if (!TIFFIsCODECConfigured(tags_.compression)) {
            throw unsupported_picture(path_, "压缩方式编号为 " + std::to_string(tags_.compression) +
                                                 " 的 TIFF（读不了这种压缩）");
        }
    }

    // The colour map's 16-bit components taken to their high byte, for every index the depth
    // allows: at most 256 colours, whatever the picture's size.
    void read_palette() {
        const std::uint16_t* red = nullptr;
        const std::uint16_t* green = nullptr;
        const std::uint16_t* blue = nullptr;
        if (!TIFFGetField(tiff_->get(), TIFFTAG_COLORMAP, &red, &green, &blue)) {
            tiff_->damaged("调色板图片缺少调色板（ColorMap）标签");
        }
        palette_.resize(std::size_t{1} << tags_.bits);
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            palette_[i] = {static_cast<std::uint8_t>(red[i] >> 8),
                           static_cast<std::uint8_t>(green[i] >> 8),
                           static_cast<std::uint8_t>(blue[i] >> 8)};
        }
    }

    // Sets the model delivered and opens the reader of the rows, which checks that the data of
    // the first row is in the file.
    void open_rows(const Delivery& delivery) {
        delivery_ = delivery;
        model_ = delivery.model();
        components_ = static_cast<int>(delivery.components());
        shape_ = {width_, height_, tags_.samples, tags_.bits};
        // Small samples widened to 8 bits by repeating their bits: 1 bit as 0 or 255, 2 bits
        // times 85, 4 bits times 17; deeper ones are 8 bits by now.
        const unsigned top = tags_.bits < 8 ? (1u << tags_.bits) - 1 : 255;
        for (unsigned value = 0; value < widened_.size(); ++value) {
            widened_[value] = static_cast<std::uint8_t>(std::min(value, top) * 255 / top);
        }
        as_is_ = tags_.bits == 8 && tags_.samples == delivery.components() &&
                 delivery.colour != StoredColour::palette && !delivery.min_is_white &&
                 delivery.alpha != StoredAlpha::premultiplied;
        rows_ = tiff_rows(*tiff_, shape_);
    }

    // 16-bit samples in place to their high byte (libtiff gives native byte order): the
    // i-th narrowed sample lands where the samples before it were.
    static void narrow(std::uint8_t* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t sample = 0;
            std::memcpy(&sample, samples + 2 * i, 2);
            samples[i] = static_cast<std::uint8_t>(sample >> 8);
        }
    }

    // One row of stored samples, 8 bits each by now, as delivered.
    void deliver(const std::uint8_t* stored, std::uint8_t* row) const {
        const Delivery& delivery = delivery_;
        const std::size_t colours = delivery.colours();
        const std::size_t alpha_at = delivery.stored_colours();
        const auto components = static_cast<std::size_t>(components_);
        for (std::size_t x = 0; x < width_; ++x, stored += shape_.samples, row += components) {
            switch (delivery.colour) {
                case StoredColour::grey:
                    row[0] = widened_[stored[0]];
                    break;
                case StoredColour::palette:
                    std::memcpy(row, palette_[stored[0]].data(), 3);
                    break;
                case StoredColour::rgb:
                case StoredColour::cmyk:
                    std::memcpy(row, stored, colours);
                    break;
            }
            if (delivery.alpha != StoredAlpha::none) {
                const std::uint8_t alpha = widened_[stored[alpha_at]];
                row[colours] = alpha;
                if (delivery.alpha == StoredAlpha::premultiplied) {
                    for (std::size_t c = 0; c < colours; ++c) {
                        row[c] = unpremultiplied(row[c], alpha);
                    }
                }
            }
            if (delivery.min_is_white) {
                row[0] = static_cast<std::uint8_t>(255 - row[0]);
            }
        }
    }

    FilePtr file_;
    std::filesystem::path path_;
    std::unique_ptr<TiffFile> tiff_;
    TiffTags tags_;
    std::optional<Delivery> shown_;  // how the picture is delivered if asked for as shown
    Delivery delivery_;              // how it is delivered, once its rows are open
    std::array<std::uint8_t, 256> widened_{};
    std::vector<std::array<std::uint8_t, 3>> palette_;
    // Whether the stored samples are the delivered ones, decoded straight into the caller's row.
    bool as_is_ = false;
    TiffShape shape_;
    std::unique_ptr<TiffRows> rows_;
    std::unique_ptr<std::uint8_t[]> stored_row_;  // a row as stored, from the first row on
};

}  // namespace

bool is_tiff(FileStart start) {
    // Classic and big TIFF, in either byte order.
    return starts_with(start, std::string_view("II*\0", 4)) ||
           starts_with(start, std::string_view("MM\0*", 4)) ||
           starts_with(start, std::string_view("II+\0", 4)) ||
           starts_with(start, std::string_view("MM\0+", 4));
}

std::unique_ptr<RowDecoder> open_tiff(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<TiffDecoder>(std::move(file), path);
}

}  // namespace tavrelon
