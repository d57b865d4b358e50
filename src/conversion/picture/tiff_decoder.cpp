// TIFF pictures through libtiff, first page only, samples as stored: 8-bit RGB as it is, 16-bit
// keeping the high byte, with any compression this libtiff reads. The rows come from one reader
// for the file's layout, chosen when the file opens (tiff_rows.h). Pictures that are not RGB are
// recognised by their tags and refused at their first row, like every picture that is not RGB.
#include <tiffio.h>

#include <cstring>
#include <memory>
#include <string>

#include "row_decoder.h"
#include "tiff_file.h"
#include "tiff_rows.h"

namespace tavrelon {

namespace {

ColourModel colour_model_of(std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits,
                            std::uint16_t compression, std::uint16_t planar) {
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
            // Compressed by JPEG with its samples interleaved, the picture holds its colour as a
            // JPEG file does, and is RGB to its readers: libjpeg gives RGB. Otherwise (separate
            // planes, which libjpeg compresses one by one, or no JPEG) its samples are YCbCr.
            if (compression == COMPRESSION_JPEG && samples == 3 && planar == PLANARCONFIG_CONTIG) {
                return ColourModel::rgb;
            }
            return ColourModel::ycbcr;
        case PHOTOMETRIC_RGB:
            if (samples == 3) {
                return ColourModel::rgb;
            }
            return samples == 4 ? ColourModel::rgba : ColourModel::other;
        default:
            return ColourModel::other;
    }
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

class TiffDecoder final : public RowDecoder {
  public:
    TiffDecoder(FilePtr file, const std::filesystem::path& path)
        : file_(std::move(file)),
          path_(path),
          tiff_(std::make_unique<TiffFile>(file_.get(), path)) {
        read_header();
    }

    void read_row(std::uint8_t* row) override {
        if (model_ != ColourModel::rgb) {
            // Never decoded: the converter takes RGB pictures only, and says so.
            throw unsupported_colour_model(path_, model_, components_);
        }
        if (shape_.sample_bytes == 1) {
            rows_->read(row);
            return;
        }
        if (!wide_row_) {
            wide_row_ = std::make_unique_for_overwrite<std::uint8_t[]>(shape_.row_bytes());
        }
        rows_->read(wide_row_.get());
        const std::size_t count = shape_.width * shape_.samples;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t sample = 0;
            std::memcpy(&sample, wide_row_.get() + 2 * i, 2);  // libtiff gives native byte order
            row[i] = static_cast<std::uint8_t>(sample >> 8);
        }
    }

  private:
    void read_header() {
        TIFF* tiff = tiff_->get();
        std::uint32_t width = 0, height = 0;
        std::uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
        std::uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
        if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
            !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) ||
            !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
            tiff_->damaged("缺少宽度、高度或颜色类型（Photometric）标签");
        }
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        if (width == 0 || height == 0) {
            tiff_->damaged("宽或高为 0");
        }
        set_size(width, height, path_);
        components_ = samples;
        model_ = colour_model_of(photometric, samples, bits, compression, planar);
        if (model_ != ColourModel::rgb) {
            return;
        }
        if (format != SAMPLEFORMAT_UINT) {
            throw unsupported_picture(path_, sample_format_kind(format));
        }
        if (bits != 8 && bits != 16) {
            throw unsupported_picture(path_, "每个样本 " + std::to_string(bits) +
                                                 " 位的 TIFF（只读每个样本 8 位或 16 位的）");
        }
        if (!TIFFIsCODECConfigured(compression)) {
            throw unsupported_picture(path_, "压缩方式编号为 " + std::to_string(compression) +
                                                 " 的 TIFF（读不了这种压缩）");
        }
        if (photometric == PHOTOMETRIC_YCBCR) {
            // Asked for here, once: libjpeg turns the JPEG data into RGB as it decodes it.
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        shape_ = {width_, height_, samples, static_cast<std::size_t>(bits / 8)};
        rows_ = tiff_rows(*tiff_, shape_);
    }

    FilePtr file_;
    std::filesystem::path path_;
    std::unique_ptr<TiffFile> tiff_;
    TiffShape shape_;
    std::unique_ptr<TiffRows> rows_;
    std::unique_ptr<std::uint8_t[]> wide_row_;  // a row of 16-bit samples, from the first row on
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
