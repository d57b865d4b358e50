// Windows bitmaps, read by our own code: their layout is a header and rows of samples, simple
// enough not to need a library. Rows are stored from the bottom unless the height is negative;
// each is read from its place in the file, so any order costs the same. Palette bitmaps (1, 4
// and 8 bits, compressed or not) are recognised and refused at their first row, like every
// picture that is not RGB; 16- and 32-bit ones may describe their samples by bit masks.
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "row_decoder.h"

namespace tavrelon {

namespace {

enum Compression : std::uint32_t {
    bi_rgb = 0,
    bi_rle8 = 1,
    bi_rle4 = 2,
    bi_bitfields = 3,
    bi_alphabitfields = 6
};

std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// One sample described by a bit mask: where it lies and how to widen it to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    static Channel of(std::uint32_t mask) {
        Channel channel;
        channel.mask = mask;
        if (mask != 0) {
            channel.shift = std::countr_zero(mask);
            channel.bits = std::popcount(mask);
        }
        return channel;
    }

    // A mask is usable if it is one run of bits.
    bool contiguous() const { return mask != 0 && ((mask >> shift) & ((mask >> shift) + 1)) == 0; }

    std::uint8_t value(std::uint32_t pixel) const {
        const std::uint32_t raw = (pixel & mask) >> shift;
        if (bits >= 8) {
            return static_cast<std::uint8_t>(raw >> (bits - 8));
        }
        // Narrow samples are widened by repeating their bits, as Windows shows them: 5-bit 31
        // becomes 255 and 5-bit 3 becomes 24.
        std::uint32_t wide = 0;
        for (int place = 8 - bits; place > -bits; place -= bits) {
            wide |= place >= 0 ? raw << place : raw >> -place;
        }
        return static_cast<std::uint8_t>(wide);
    }
};

class BmpDecoder final : public RowDecoder {
  public:
    BmpDecoder(FilePtr file, const std::filesystem::path& path)
        : file_(std::move(file)), path_(path) {
        std::array<std::uint8_t, 14 + 124> header{};
        const std::size_t got = std::fread(header.data(), 1, header.size(), file_.get());
        if (got < 14 + 12) {
            damaged("the header is cut short");
        }
        data_offset_ = u32(&header[10]);
        const std::uint32_t info_size = u32(&header[14]);
        const std::uint8_t* info = &header[14];
        std::int64_t signed_height = 0;
        std::uint32_t compression = bi_rgb;
        if (info_size == 12) {
            width_ = u16(&info[4]);
            signed_height = u16(&info[6]);
            bits_ = u16(&info[10]);
        } else if (info_size >= 40 && info_size <= 124 && got >= 14 + info_size) {
            const auto signed_width = static_cast<std::int32_t>(u32(&info[4]));
            if (signed_width <= 0) {
                damaged("the width is not positive");
            }
            width_ = static_cast<std::size_t>(signed_width);
            signed_height = static_cast<std::int32_t>(u32(&info[8]));
            bits_ = u16(&info[14]);
            compression = u32(&info[16]);
            read_masks(header, info_size, got, compression);
        } else {
            damaged("unknown header size " + std::to_string(info_size));
        }
        top_down_ = signed_height < 0;
        height_ = static_cast<std::size_t>(signed_height < 0 ? -signed_height : signed_height);
        if (width_ == 0 || height_ == 0) {
            damaged("the picture has no pixels");
        }
        check_picture_size(width_, height_, path_);
        stride_ = (static_cast<std::uint64_t>(bits_) * width_ + 31) / 32 * 4;
        classify(compression);
    }

    void read_row(std::uint8_t* row) override {
        if (model_ == ColourModel::palette) {
            // Never decoded: the converter takes RGB pictures only, and says so.
            throw unsupported_colour_model(path_to_utf8(path_), model_, components_);
        }
        const std::uint64_t index = top_down_ ? next_row_ : height_ - 1 - next_row_;
        ++next_row_;
        const std::uint64_t offset = data_offset_ + index * stride_;
        if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
            !seek_file(file_.get(), static_cast<std::int64_t>(offset), SEEK_SET) ||
            std::fread(samples_.data(), 1, samples_.size(), file_.get()) != samples_.size()) {
            damaged(std::ferror(file_.get()) ? "read error" : "unexpected end of file");
        }
        const std::uint8_t* in = samples_.data();
        if (bits_ == 24) {
            for (std::size_t x = 0; x < width_; ++x, in += 3, row += 3) {
                row[0] = in[2];
                row[1] = in[1];
                row[2] = in[0];
            }
            return;
        }
        const int bytes = bits_ / 8;
        for (std::size_t x = 0; x < width_; ++x, in += bytes) {
            const std::uint32_t pixel = bytes == 2 ? u16(in) : u32(in);
            *row++ = red_.value(pixel);
            *row++ = green_.value(pixel);
            *row++ = blue_.value(pixel);
            if (components_ == 4) {
                *row++ = alpha_.value(pixel);
            }
        }
    }

  private:
    [[noreturn]] void damaged(const std::string& detail) const {
        throw damaged_picture(path_, detail);
    }

    // Masks come in the header from version 3 on, or right after a 40-byte header.
    void read_masks(const std::array<std::uint8_t, 14 + 124>& header, std::uint32_t info_size,
                    std::size_t got, std::uint32_t compression) {
        if (compression != bi_bitfields && compression != bi_alphabitfields && info_size < 56) {
            return;
        }
        const std::size_t at = 14 + 40;
        const std::size_t count = compression == bi_alphabitfields || info_size >= 56 ? 4 : 3;
        if (got < at + 4 * count) {
            damaged("the bit masks are cut short");
        }
        masks_given_ = compression == bi_bitfields || compression == bi_alphabitfields;
        if (masks_given_) {
            red_ = Channel::of(u32(&header[at]));
            green_ = Channel::of(u32(&header[at + 4]));
            blue_ = Channel::of(u32(&header[at + 8]));
        }
        if (count == 4) {
            alpha_ = Channel::of(u32(&header[at + 12]));
        }
    }

    void classify(std::uint32_t compression) {
        if (bits_ == 1 || bits_ == 4 || bits_ == 8) {
            if (compression != bi_rgb && compression != bi_rle8 && compression != bi_rle4) {
                damaged("unsupported compression " + std::to_string(compression));
            }
            model_ = ColourModel::palette;
            components_ = 1;
            return;
        }
        const bool masked = compression == bi_bitfields || compression == bi_alphabitfields;
        if ((compression != bi_rgb && !masked) || (bits_ != 16 && bits_ != 24 && bits_ != 32) ||
            (bits_ == 24 && masked)) {
            damaged("unsupported layout: " + std::to_string(bits_) + " bits, compression " +
                    std::to_string(compression));
        }
        if (!masks_given_) {
            // Without masks, 16 bits are 5-5-5 and 32 bits are 8-8-8 with the top byte unused:
            // that byte is no alpha channel, whatever it holds.
            const bool sixteen = bits_ == 16;
            red_ = Channel::of(sixteen ? 0x7C00 : 0xFF0000);
            green_ = Channel::of(sixteen ? 0x03E0 : 0x00FF00);
            blue_ = Channel::of(sixteen ? 0x001F : 0x0000FF);
            if (compression == bi_rgb) {
                alpha_ = Channel{};
            }
        }
        const std::uint32_t room = bits_ == 32 ? 0xFFFFFFFF : (std::uint32_t{1} << bits_) - 1;
        for (const Channel* channel : {&red_, &green_, &blue_}) {
            if (!channel->contiguous() || (channel->mask & ~room) != 0) {
                damaged("invalid bit masks");
            }
        }
        const bool has_alpha = alpha_.mask != 0 && bits_ != 24;
        if (has_alpha && (!alpha_.contiguous() || (alpha_.mask & ~room) != 0)) {
            damaged("invalid alpha mask");
        }
        model_ = has_alpha ? ColourModel::rgba : ColourModel::rgb;
        components_ = has_alpha ? 4 : 3;
        if (stride_ > std::numeric_limits<std::size_t>::max() / 2) {
            damaged("rows too long");
        }
        samples_.resize(static_cast<std::size_t>(stride_));
    }

    FilePtr file_;
    std::filesystem::path path_;
    std::uint64_t data_offset_ = 0;
    std::uint16_t bits_ = 0;
    bool top_down_ = false;
    bool masks_given_ = false;
    std::uint64_t stride_ = 0;
    Channel red_, green_, blue_, alpha_;
    std::vector<std::uint8_t> samples_;
    std::size_t next_row_ = 0;
};

}  // namespace

std::unique_ptr<RowDecoder> open_bmp(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<BmpDecoder>(std::move(file), path);
}

}  // namespace tavrelon
