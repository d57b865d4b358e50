// TIFF pictures through libtiff, first page only, samples as stored: 8-bit RGB as it is, 16-bit
// keeping the high byte, with any compression libtiff reads. Rows stream: strips of
// interleaved samples are read a row at a time, strips of separate planes and tiles one band of
// rows at a time. Pictures that are not RGB are recognised by their photometric tag and refused
// at their first row, like every picture that is not RGB. libtiff reports errors by return
// values and through the handlers set for this file alone.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <vector>

#include "row_decoder.h"

namespace tavrelon {

namespace {

// libtiff may hold no single block larger than this, whatever the file claims.
constexpr tmsize_t max_single_allocation = tmsize_t{256} << 20;

// Owns the per-file options of libtiff.
struct TiffOptions {
    TiffOptions() : options(TIFFOpenOptionsAlloc()) {
        if (options == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~TiffOptions() { TIFFOpenOptionsFree(options); }
    TiffOptions(const TiffOptions&) = delete;
    TiffOptions& operator=(const TiffOptions&) = delete;
    TIFFOpenOptions* options;
};

struct TiffCloser {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};

class TiffDecoder final : public RowDecoder {
  public:
    TiffDecoder(FilePtr file, const std::filesystem::path& path)
        : file_(std::move(file)), path_(path) {
        TiffOptions options;
        TIFFOpenOptionsSetErrorHandlerExtR(options.options, &TiffDecoder::on_error, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options.options, &TiffDecoder::on_warning, this);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.options, max_single_allocation);
        // "m": no memory mapping; libtiff reads through our own file.
        tiff_.reset(TIFFClientOpenExt(path_to_utf8(path_).c_str(), "rm", this, &on_read, &on_write,
                                      &on_seek, &on_close, &on_size, nullptr, nullptr,
                                      options.options));
        if (!tiff_) {
            damaged();
        }
        read_header();
    }

    void read_row(std::uint8_t* row) override {
        if (model_ != ColourModel::rgb) {
            // Never decoded: the converter takes RGB pictures only, and says so.
            throw unsupported_colour_model(path_to_utf8(path_), model_, components_);
        }
        const std::uint8_t* samples = nullptr;
        if (!tiled_ && separate_ == false) {
            if (TIFFReadScanline(tiff_.get(), band_.data(), static_cast<std::uint32_t>(next_row_),
                                 0) < 0) {
                damaged();
            }
            samples = band_.data();
        } else {
            const std::size_t in_band = next_row_ % band_rows_;
            if (in_band == 0) {
                read_band(next_row_ / band_rows_);
            }
            samples = band_.data() + in_band * row_samples() * sample_bytes_;
        }
        ++next_row_;
        const std::size_t count = row_samples();
        if (sample_bytes_ == 1) {
            std::memcpy(row, samples, count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t sample = 0;
            std::memcpy(&sample, samples + 2 * i, 2);  // libtiff gives native byte order
            row[i] = static_cast<std::uint8_t>(sample >> 8);
        }
    }

  private:
    std::size_t row_samples() const { return width_ * static_cast<std::size_t>(components_); }

    void read_header() {
        TIFF* tiff = tiff_.get();
        std::uint32_t w = 0, h = 0;
        std::uint16_t samples_per_pixel = 1, bits = 1, photometric = 0,
                      planar = PLANARCONFIG_CONTIG;
        std::uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
        if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) ||
            !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) ||
            !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
            damaged("width, height or photometric tag missing");
        }
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        width_ = w;
        height_ = h;
        if (width_ == 0 || height_ == 0) {
            damaged("the picture has no pixels");
        }
        check_picture_size(width_, height_, path_);
        components_ = samples_per_pixel;
        model_ = classify(photometric, samples_per_pixel, bits, compression);
        if (model_ != ColourModel::rgb) {
            return;
        }
        if ((bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT) {
            damaged("unsupported samples: " + std::to_string(bits) + " bits, format " +
                    std::to_string(format));
        }
        sample_bytes_ = bits / 8;
        tiled_ = TIFFIsTiled(tiff) != 0;
        separate_ = planar == PLANARCONFIG_SEPARATE;
        prepare_band();
    }

    ColourModel classify(std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits,
                         std::uint16_t compression) {
        switch (photometric) {
            case PHOTOMETRIC_MINISWHITE:
            case PHOTOMETRIC_MINISBLACK:
                if (samples == 1) {
                    return bits == 1 ? ColourModel::bilevel : ColourModel::grey;
                }
                return samples == 2 ? ColourModel::grey_alpha : ColourModel::other;
            case PHOTOMETRIC_PALETTE:
                return ColourModel::palette;
            case PHOTOMETRIC_SEPARATED:
                return samples == 4 ? ColourModel::cmyk : ColourModel::other;
            case PHOTOMETRIC_YCBCR:
                // JPEG-compressed TIFFs keep their colour as YCbCr, like JPEG files, which are
                // RGB pictures to their readers; libjpeg gives them as RGB.
                if (compression == COMPRESSION_JPEG && samples == 3) {
                    TIFFSetField(tiff_.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                    return ColourModel::rgb;
                }
                return ColourModel::other;
            case PHOTOMETRIC_RGB:
                if (samples == 3) {
                    return ColourModel::rgb;
                }
                return samples == 4 ? ColourModel::rgba : ColourModel::other;
            default:
                return ColourModel::other;
        }
    }

    // The buffer that rows are read through: one row for interleaved strips, otherwise one
    // band of rows as high as a strip or a tile.
    void prepare_band() {
        TIFF* tiff = tiff_.get();
        const std::size_t row_bytes = row_samples() * sample_bytes_;
        if (!tiled_ && !separate_) {
            if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) != row_bytes) {
                damaged("unexpected scanline size");
            }
            band_rows_ = 1;
        } else if (tiled_) {
            std::uint32_t tile_width = 0, tile_length = 0;
            TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_length);
            if (tile_width == 0 || tile_length == 0) {
                damaged("no tile size");
            }
            tile_width_ = tile_width;
            band_rows_ = tile_length;
            const std::uint64_t tile_bytes = static_cast<std::uint64_t>(TIFFTileSize64(tiff));
            if (tile_bytes == 0 || tile_bytes > static_cast<std::uint64_t>(max_single_allocation)) {
                damaged("unusable tile size");
            }
            piece_.resize(static_cast<std::size_t>(tile_bytes));
        } else {
            std::uint32_t rows_per_strip = 0;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
            band_rows_ = std::clamp<std::size_t>(rows_per_strip, 1, height_);
            const std::uint64_t strip_bytes = static_cast<std::uint64_t>(TIFFStripSize64(tiff));
            if (strip_bytes == 0 ||
                strip_bytes > static_cast<std::uint64_t>(max_single_allocation)) {
                damaged("unusable strip size");
            }
            piece_.resize(static_cast<std::size_t>(strip_bytes));
        }
        const std::uint64_t band_bytes = static_cast<std::uint64_t>(row_bytes) * band_rows_;
        if (band_bytes > static_cast<std::uint64_t>(max_single_allocation)) {
            damaged("bands of rows too large");
        }
        band_.resize(static_cast<std::size_t>(band_bytes));
    }

    // Band `band` of rows, from its strips (one per plane) or its tiles, samples interleaved.
    void read_band(std::size_t band) {
        TIFF* tiff = tiff_.get();
        const std::size_t rows = std::min(band_rows_, height_ - band * band_rows_);
        const std::size_t pixel_samples = static_cast<std::size_t>(components_);
        const std::size_t planes = separate_ ? pixel_samples : 1;
        const std::size_t samples_in_piece = separate_ ? 1 : pixel_samples;
        for (std::size_t plane = 0; plane < planes; ++plane) {
            const std::size_t columns_per_piece = tiled_ ? tile_width_ : width_;
            for (std::size_t left = 0; left < width_; left += columns_per_piece) {
                if (tiled_) {
                    if (TIFFReadTile(tiff, piece_.data(), static_cast<std::uint32_t>(left),
                                     static_cast<std::uint32_t>(band * band_rows_), 0,
                                     static_cast<std::uint16_t>(plane)) < 0) {
                        damaged();
                    }
                } else {
                    const std::size_t strips_per_plane = (height_ + band_rows_ - 1) / band_rows_;
                    const auto strip = static_cast<std::uint32_t>(plane * strips_per_plane + band);
                    if (TIFFReadEncodedStrip(tiff, strip, piece_.data(),
                                             static_cast<tmsize_t>(piece_.size())) < 0) {
                        damaged();
                    }
                }
                const std::size_t columns = std::min(columns_per_piece, width_ - left);
                for (std::size_t y = 0; y < rows; ++y) {
                    const std::uint8_t* in =
                        piece_.data() + y * columns_per_piece * samples_in_piece * sample_bytes_;
                    std::uint8_t* out =
                        band_.data() + (y * width_ + left) * pixel_samples * sample_bytes_;
                    if (!separate_) {
                        std::memcpy(out, in, columns * pixel_samples * sample_bytes_);
                        continue;
                    }
                    for (std::size_t x = 0; x < columns; ++x) {
                        std::memcpy(out + (x * pixel_samples + plane) * sample_bytes_,
                                    in + x * sample_bytes_, sample_bytes_);
                    }
                }
            }
        }
    }

    [[noreturn]] void damaged(const std::string& detail = {}) const {
        throw damaged_picture(path_, detail.empty() ? message_ : detail);
    }

    static int on_error(TIFF*, void* self, const char* module, const char* format,
                        va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        auto* decoder = static_cast<TiffDecoder*>(self);
        decoder->message_ = (module != nullptr ? std::string(module) + ": " : std::string()) + text;
        return 1;
    }

    // Warnings (unknown tags, odd but readable layouts) do not stop reading.
    static int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    static tmsize_t on_read(thandle_t self, void* buffer, tmsize_t size) {
        auto* decoder = static_cast<TiffDecoder*>(self);
        return static_cast<tmsize_t>(
            std::fread(buffer, 1, static_cast<std::size_t>(size), decoder->file_.get()));
    }

    static tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }

    static toff_t on_seek(thandle_t self, toff_t offset, int whence) {
        std::FILE* file = static_cast<TiffDecoder*>(self)->file_.get();
        if (offset > static_cast<toff_t>(INT64_MAX) ||
            !seek_file(file, static_cast<std::int64_t>(offset), whence)) {
            return static_cast<toff_t>(-1);
        }
        return static_cast<toff_t>(tell_file(file));
    }

    // The file is ours to close.
    static int on_close(thandle_t) { return 0; }

    static toff_t on_size(thandle_t self) {
        std::FILE* file = static_cast<TiffDecoder*>(self)->file_.get();
        const std::int64_t here = tell_file(file);
        seek_file(file, 0, SEEK_END);
        const std::int64_t size = tell_file(file);
        seek_file(file, here, SEEK_SET);
        return static_cast<toff_t>(size < 0 ? 0 : size);
    }

    FilePtr file_;
    std::filesystem::path path_;
    std::string message_ = "unreadable TIFF";
    std::unique_ptr<TIFF, TiffCloser> tiff_;
    std::size_t sample_bytes_ = 1;
    bool tiled_ = false;
    bool separate_ = false;
    std::size_t tile_width_ = 0;
    std::size_t band_rows_ = 1;
    std::vector<std::uint8_t> band_;
    std::vector<std::uint8_t> piece_;
    std::size_t next_row_ = 0;
};

}  // namespace

std::unique_ptr<RowDecoder> open_tiff(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<TiffDecoder>(std::move(file), path);
}

}  // namespace tavrelon
