// One reader for each way a TIFF lays out its pixel data. Strips are read a row at a time through
// libtiff's scanline interface, which decodes each strip only as far as it is needed (separate
// planes through one handle each, so that no plane's strip is decoded twice); tiles are decoded
// one band of rows, a tile high, at a time. Each reader first makes sure that the data of the
// first row is in the file at all, and takes the buffers that follow the picture's size only
// when its first row is read. Samples of 1, 2 or 4 bits, packed in the file, are unpacked to a
// byte each as their rows are read, so that the decoder sees one byte per sample whatever the
// depth.
#include "tiff_rows.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "row_decoder.h"

namespace tavrelon {

namespace {

// The most one tile may decode to: tiles are meant to be small pieces of a picture, and the
// size of a tile is only what the header claims.
constexpr std::uint64_t max_tile_bytes = std::uint64_t{64} << 20;

using Buffer = std::unique_ptr<std::uint8_t[]>;

// Memory for bytes that are written before they are read: nothing is zero-filled.
Buffer buffer_of(std::size_t bytes) {
    return std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
}

// Throws unless the strip or tile `unit` has data inside the file: all of the `unit_bytes` it
// decodes to if it is stored uncompressed, at least a byte otherwise.
void require_in_file(TiffFile& file, std::uint32_t unit, std::uint64_t unit_bytes) {
    TIFF* tiff = file.get();
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t least = compression == COMPRESSION_NONE ? unit_bytes : 1;
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, unit);
    const std::uint64_t count = TIFFGetStrileByteCount(tiff, unit);
    const std::uint64_t size = file.file_size();
    if (count < least || count == 0 || offset >= size || count > size - offset) {
        file.damaged("文件不完整，第一行像素的数据不在文件里");
    }
}

[[noreturn]] void undecodable(const TiffFile& file, std::size_t row) {
    file.damaged("第 " + std::to_string(row + 1) + " 行像素无法解码");
}

// Bytes that `count` samples of `bits` bits take packed, as TIFF stores a row.
std::size_t packed_bytes(std::size_t count, std::size_t bits) {
    return (count * bits + 7) / 8;
}

// Puts `count` samples of `bits` bits, packed as TIFF packs them from the first bit of `packed`
// on (the first sample in the highest bits of its byte), one at every `step` bytes from `out`,
// unpacked as TiffShape says. Samples of 1, 2 or 4 bits never straddle two bytes.
void unpack(const std::uint8_t* packed, std::size_t count, std::size_t bits, std::uint8_t* out,
            std::size_t step) {
    if (bits >= 8) {
        const std::size_t sample_bytes = bits / 8;
        if (step == sample_bytes) {
            std::memcpy(out, packed, count * sample_bytes);
            return;
        }
        for (std::size_t i = 0; i < count; ++i, out += step, packed += sample_bytes) {
            std::memcpy(out, packed, sample_bytes);
        }
        return;
    }
    const std::size_t per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (std::size_t i = 0; i < count; ++i, out += step) {
        const std::size_t shift = 8 - bits * (i % per_byte + 1);
        *out = static_cast<std::uint8_t>(packed[i / per_byte] >> shift & mask);
    }
}

// Strips of interleaved samples: each row decoded straight into the caller's buffer, or, packed
// several samples to a byte, beside it and then unpacked into it.
class InterleavedStrips final : public TiffRows {
  public:
    InterleavedStrips(TiffFile& file, const TiffShape& shape) : file_(file), shape_(shape) {
        if (static_cast<std::uint64_t>(TIFFScanlineSize64(file.get())) !=
            packed_bytes(shape.width * shape.samples, shape.bits)) {
            file.damaged("每行的数据长度与宽度不符");
        }
        require_in_file(file, TIFFComputeStrip(file.get(), 0, 0),
                        static_cast<std::uint64_t>(TIFFStripSize64(file.get())));
    }

    void read(std::uint8_t* samples) override {
        const bool packed = shape_.bits < 8;
        if (packed && !packed_row_) {
            packed_row_ = buffer_of(packed_bytes(shape_.width * shape_.samples, shape_.bits));
        }
        if (TIFFReadScanline(file_.get(), packed ? packed_row_.get() : samples, row_, 0) < 0) {
            undecodable(file_, row_);
        }
        if (packed) {
            unpack(packed_row_.get(), shape_.width * shape_.samples, shape_.bits, samples, 1);
        }
        ++row_;
    }

  private:
    TiffFile& file_;
    TiffShape shape_;
    Buffer packed_row_;
    std::uint32_t row_ = 0;
};

// Strips of one sample each, plane after plane: every plane is read through a handle of its
// own, a row at a time, and its samples spread among each pixel's.
class SeparateStrips final : public TiffRows {
  public:
    SeparateStrips(TiffFile& file, const TiffShape& shape) : shape_(shape) {
        if (static_cast<std::uint64_t>(TIFFScanlineSize64(file.get())) !=
            packed_bytes(shape.width, shape.bits)) {
            file.damaged("每行的数据长度与宽度不符");
        }
        const auto strip_bytes = static_cast<std::uint64_t>(TIFFStripSize64(file.get()));
        for (std::size_t plane = 0; plane < shape.samples; ++plane) {
            require_in_file(file,
                            TIFFComputeStrip(file.get(), 0, static_cast<std::uint16_t>(plane)),
                            strip_bytes);
        }
        planes_.push_back(&file);
        while (planes_.size() < shape.samples) {
            others_.push_back(file.another());
            planes_.push_back(others_.back().get());
        }
    }

    void read(std::uint8_t* samples) override {
        if (!plane_row_) {
            plane_row_ = buffer_of(packed_bytes(shape_.width, shape_.bits));
        }
        const std::size_t sample_bytes = shape_.sample_bytes();
        for (std::size_t plane = 0; plane < planes_.size(); ++plane) {
            TiffFile& file = *planes_[plane];
            if (TIFFReadScanline(file.get(), plane_row_.get(), row_,
                                 static_cast<std::uint16_t>(plane)) < 0) {
                undecodable(file, row_);
            }
            unpack(plane_row_.get(), shape_.width, shape_.bits, samples + plane * sample_bytes,
                   shape_.samples * sample_bytes);
        }
        ++row_;
    }

  private:
    TiffShape shape_;
    std::vector<TiffFile*> planes_;  // the first is the caller's handle
    std::vector<std::unique_ptr<TiffFile>> others_;
    Buffer plane_row_;
    std::uint32_t row_ = 0;
};

// Tiles, of interleaved samples or of one plane each: the tiles of a band of rows are decoded
// together into the band, which then gives out its rows.
class Tiles final : public TiffRows {
  public:
    Tiles(TiffFile& file, const TiffShape& shape, bool separate)
        : file_(file),
          shape_(shape),
          planes_(separate ? shape.samples : 1),
          tile_samples_(separate ? 1 : shape.samples) {
        TIFF* tiff = file.get();
        std::uint32_t tile_width = 0, tile_length = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_length);
        if (tile_width == 0 || tile_length == 0) {
            file.damaged("缺少图块的大小");
        }
        tile_width_ = tile_width;
        tile_row_bytes_ = packed_bytes(tile_width_ * tile_samples_, shape.bits);
        const auto tile_bytes = static_cast<std::uint64_t>(TIFFTileSize64(tiff));
        if (tile_bytes != static_cast<std::uint64_t>(tile_row_bytes_) * tile_length) {
            file.damaged("图块的数据长度与图块大小不符");
        }
        // A band is a tile high; a tile that reaches below the picture is decoded only as far
        // as the picture goes. Counted unpacked, as the band holds it.
        band_rows_ = std::min<std::size_t>(tile_length, shape.height);
        const std::uint64_t decoded =
            std::uint64_t{tile_width_} * tile_samples_ * shape.sample_bytes() * band_rows_;
        if (decoded > max_tile_bytes) {
            throw unsupported_picture(file.path(), "图块超过 64 MiB 的 TIFF（每个图块解码后有 " +
                                                       std::to_string(decoded) + " 字节）");
        }
        for (std::size_t plane = 0; plane < planes_; ++plane) {
            for (std::size_t left = 0; left < shape.width; left += tile_width_) {
                require_in_file(file, tile_at(left, 0, plane), tile_bytes);
            }
        }
    }

    void read(std::uint8_t* samples) override {
        const std::size_t in_band = row_ % band_rows_;
        if (in_band == 0) {
            decode_band();
        }
        std::memcpy(samples, band_.get() + in_band * shape_.row_bytes(), shape_.row_bytes());
        ++row_;
    }

  private:
    std::uint32_t tile_at(std::size_t left, std::size_t top, std::size_t plane) const {
        return TIFFComputeTile(file_.get(), static_cast<std::uint32_t>(left),
                               static_cast<std::uint32_t>(top), 0,
                               static_cast<std::uint16_t>(plane));
    }

    void decode_band() {
        const std::size_t rows = std::min(band_rows_, shape_.height - row_);
        const std::size_t tile_bytes = rows * tile_row_bytes_;
        if (!tile_) {
            tile_ = buffer_of(band_rows_ * tile_row_bytes_);
        }
        for (std::size_t plane = 0; plane < planes_; ++plane) {
            for (std::size_t left = 0; left < shape_.width; left += tile_width_) {
                if (TIFFReadEncodedTile(file_.get(), tile_at(left, row_, plane), tile_.get(),
                                        static_cast<tmsize_t>(tile_bytes)) < 0) {
                    undecodable(file_, row_);
                }
                if (!band_) {
                    // After the first tile has decoded: the data has shown up.
                    band_ = buffer_of(band_rows_ * shape_.row_bytes());
                }
                place(plane, left, rows);
            }
        }
    }

    // Unpacks the decoded tile at column `left` into its place in the band.
    void place(std::size_t plane, std::size_t left, std::size_t rows) {
        const std::size_t columns = std::min(tile_width_, shape_.width - left);
        const std::size_t sample_bytes = shape_.sample_bytes();
        const std::size_t pixel_bytes = shape_.samples * sample_bytes;
        // A plane's samples go to every pixel's place for them; interleaved ones side by side.
        const std::size_t step = planes_ == 1 ? sample_bytes : pixel_bytes;
        for (std::size_t y = 0; y < rows; ++y) {
            const std::uint8_t* in = tile_.get() + y * tile_row_bytes_;
            std::uint8_t* out =
                band_.get() + y * shape_.row_bytes() + left * pixel_bytes + plane * sample_bytes;
            unpack(in, columns * tile_samples_, shape_.bits, out, step);
        }
    }

    TiffFile& file_;
    TiffShape shape_;
    std::size_t planes_;
    std::size_t tile_samples_;
    std::size_t tile_width_ = 0;
    std::size_t tile_row_bytes_ = 0;
    std::size_t band_rows_ = 0;
    Buffer tile_;
    Buffer band_;
    std::size_t row_ = 0;
};

}  // namespace

std::unique_ptr<TiffRows> tiff_rows(TiffFile& file, const TiffShape& shape) {
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(file.get(), TIFFTAG_PLANARCONFIG, &planar);
    const bool separate = planar == PLANARCONFIG_SEPARATE && shape.samples > 1;
    if (TIFFIsTiled(file.get())) {
        return std::make_unique<Tiles>(file, shape, separate);
    }
    if (separate) {
        return std::make_unique<SeparateStrips>(file, shape);
    }
    return std::make_unique<InterleavedStrips>(file, shape);
}

}  // namespace tavrelon
