// Windows bitmaps, read by our own code: their layout is a header and rows of samples, simple
// enough not to need a library. Rows are stored from the bottom unless the height is negative;
// each is read from its place in the file, a piece at a time, so any order costs the same and
// no buffer follows the picture's width. Palette bitmaps (1, 2, 4 and 8 bits, compressed or not)
// are recognised and refused at their first row, like every picture that is not RGB; 16- and
// 32-bit ones may describe their samples by bit masks. Bitmaps that hold a JPEG or PNG picture,
// 64-bit ones and other kinds we do not read are refused as such when the file opens.
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "row_decoder.h"

namespace tavrelon {

namespace {

enum Compression : std::uint32_t {
    bi_rgb = 0,
    bi_rle8 = 1,
    bi_rle4 = 2,
    bi_bitfields = 3,
    bi_jpeg = 4,
    bi_png = 5,
    bi_alphabitfields = 6,
    bi_cmyk = 11,
    bi_cmykrle8 = 12,
    bi_cmykrle4 = 13
};

// Sizes of the information header: the OS/2 1.x one, Windows' version 1 (40 bytes) and OS/2
// 2.x's (64 bytes, whose compressions 3 and 4 mean other things).
constexpr std::uint32_t core_header = 12;
constexpr std::uint32_t info_header = 40;
constexpr std::uint32_t os2_header = 64;
constexpr std::uint32_t largest_header = 124;

// Bytes of the file header before the information header, and where the masks begin.
constexpr std::size_t file_header = 14;
constexpr std::size_t masks_at = file_header + info_header;

std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// One sample described by a bit mask: where it lies and how it widens to 8 bits.
class Channel {
  public:
    Channel() = default;

    explicit Channel(std::uint32_t mask) : mask_(mask) {
        if (mask_ == 0) {
            return;
        }
        shift_ = std::countr_zero(mask_);
        max_ = mask_ >> shift_;
        if (usable() && max_ <= 0xFFFF) {
            widened_.resize(max_ + 1);
            for (std::uint32_t v = 0; v <= max_; ++v) {
                widened_[v] = widen(v);
            }
        }
    }

    bool present() const { return mask_ != 0; }

    // One run of bits: a field of its own.
    bool usable() const { return mask_ != 0 && (max_ & (max_ + 1)) == 0; }

    std::uint32_t mask() const { return mask_; }

    // The sample as 0 to 255: v * 255 / max rounded down, as the standard reader widens a field
    // of any width (5-bit 3 is 24, 6-bit 1 is 4).
    std::uint8_t value(std::uint32_t pixel) const {
        const std::uint32_t raw = (pixel & mask_) >> shift_;
        return widened_.empty() ? widen(raw) : widened_[raw];
    }

  private:
    std::uint8_t widen(std::uint32_t raw) const {
        return static_cast<std::uint8_t>(std::uint64_t{raw} * 255 / max_);
    }

    std::uint32_t mask_ = 0;
    int shift_ = 0;
    std::uint32_t max_ = 0;
    std::vector<std::uint8_t> widened_;  // every value's widening, for fields up to 16 bits
};

// The samples of 16- and 32-bit pixels. Whether the picture has alpha is decided with them,
// once: it has if an alpha mask applies.
struct Masks {
    Channel red, green, blue, alpha;
};

// Pixels converted at a time: the piece of a row read from the file at once.
constexpr std::size_t piece_pixels = 4096;

class BmpDecoder final : public RowDecoder {
  public:
    BmpDecoder(FilePtr file, const std::filesystem::path& path)
        : file_(std::move(file)), path_(path) {
        std::array<std::uint8_t, file_header + largest_header> header{};
        const std::size_t got = std::fread(header.data(), 1, header.size(), file_.get());
        if (got < file_header + 4) {
            damaged("文件头不完整");
        }
        data_offset_ = u32(&header[10]);
        const std::uint32_t info_size = u32(&header[file_header]);
        const std::uint8_t* info = &header[file_header];
        if (info_size != core_header && (info_size < info_header || info_size > largest_header)) {
            throw unsupported_picture(
                path_, "文件头为 " + std::to_string(info_size) + " 字节的 BMP（未知的版本）");
        }
        if (got < file_header + info_size) {
            damaged("文件头不完整");
        }
        std::int64_t signed_height = 0;
        std::uint32_t compression = bi_rgb;
        std::size_t width = 0;
        if (info_size == core_header) {
            width = u16(&info[4]);
            signed_height = u16(&info[6]);
            bits_ = u16(&info[10]);
        } else {
            const auto signed_width = static_cast<std::int32_t>(u32(&info[4]));
            if (signed_width < 0) {
                damaged("宽度是负数");
            }
            width = static_cast<std::size_t>(signed_width);
            signed_height = static_cast<std::int32_t>(u32(&info[8]));
            bits_ = u16(&info[14]);
            compression = u32(&info[16]);
        }
        top_down_ = signed_height < 0;
        const auto height =
            static_cast<std::size_t>(signed_height < 0 ? -signed_height : signed_height);
        refuse_unread_kinds(info_size, compression);
        if (width == 0 || height == 0) {
            damaged("宽或高为 0");
        }
        set_size(width, height, path_);
        stride_ = (static_cast<std::uint64_t>(bits_) * width_ + 31) / 32 * 4;
        if (bits_ <= 8) {
            // Refused at the first row, by its colour model.
            model_ = ColourModel::palette;
            components_ = 1;
            return;
        }
        masks_ = masks_of(header, info_size, got, compression);
        // A picture with alpha tells its model and is refused before any row is read.
        const bool has_alpha = masks_.alpha.present();
        model_ = has_alpha ? ColourModel::rgba : ColourModel::rgb;
        components_ = has_alpha ? 4 : 3;
        require_pixel_data();
    }

    void read_row(std::uint8_t* row) override {
        if (model_ == ColourModel::palette) {
            // Never decoded: the converter takes RGB pictures only, and says so.
            throw unsupported_colour_model(path_, model_, components_);
        }
        const std::uint64_t index = top_down_ ? next_row_ : height_ - 1 - next_row_;
        ++next_row_;
        // Below INT64_MAX: require_pixel_data found the whole of the pixel data in the file.
        const std::uint64_t offset = data_offset_ + index * stride_;
        if (!seek_file(file_.get(), static_cast<std::int64_t>(offset), SEEK_SET)) {
            damaged("无法定位到像素数据");
        }
        const std::size_t pixel_bytes = bits_ / 8;
        for (std::size_t done = 0; done < width_; done += piece_pixels) {
            const std::size_t count = std::min(piece_pixels, width_ - done);
            if (std::fread(piece_.data(), 1, count * pixel_bytes, file_.get()) !=
                count * pixel_bytes) {
                damaged(std::ferror(file_.get()) ? "读取文件出错：" + system_error_text(errno)
                                                 : std::string("文件不完整"));
            }
            row = convert(piece_.data(), count, row);
        }
    }

  private:
    [[noreturn]] void damaged(const std::string& detail) const {
        throw damaged_picture(path_, detail);
    }

    // Bitmaps of a kind that exists but that we do not read are no damage, and are told apart.
    void refuse_unread_kinds(std::uint32_t info_size, std::uint32_t compression) const {
        if (info_size == os2_header && (compression == 3 || compression == 4)) {
            throw unsupported_picture(path_, compression == 3 ? "用 Huffman 编码压缩的 OS/2 BMP"
                                                              : "用 RLE24 压缩的 OS/2 BMP");
        }
        switch (compression) {
            case bi_jpeg:
                throw unsupported_picture(path_, "内嵌 JPEG 数据的 BMP");
            case bi_png:
                throw unsupported_picture(path_, "内嵌 PNG 数据的 BMP");
            case bi_cmyk:
            case bi_cmykrle8:
            case bi_cmykrle4:
                throw unsupported_picture(path_, "CMYK 颜色的 BMP");
            case bi_rgb:
            case bi_rle8:
            case bi_rle4:
            case bi_bitfields:
            case bi_alphabitfields:
                break;
            default:
                throw unsupported_picture(
                    path_, "压缩方式编号为 " + std::to_string(compression) + " 的 BMP");
        }
        if (bits_ == 64) {
            throw unsupported_picture(path_, "每像素 64 位的 BMP");
        }
        const bool palette = bits_ == 1 || bits_ == 2 || bits_ == 4 || bits_ == 8;
        if (!palette && bits_ != 16 && bits_ != 24 && bits_ != 32) {
            damaged("每像素 " + std::to_string(bits_) + " 位，BMP 没有这种位数");
        }
        const bool run_length = compression == bi_rle8 || compression == bi_rle4;
        const bool masked = compression == bi_bitfields || compression == bi_alphabitfields;
        if ((run_length && !palette) || (masked && bits_ != 16 && bits_ != 32)) {
            damaged("压缩方式 " + std::to_string(compression) + " 不能用于每像素 " +
                    std::to_string(bits_) + " 位的 BMP");
        }
    }

    // Masks come with the compressions that name them: in the header from version 2 on (alpha
    // from version 3), or right after a 40-byte header. Without them, 16 bits are 5-5-5 and 32
    // bits are 8-8-8 with the top byte unused: that byte is no alpha channel, whatever it holds.
    Masks masks_of(const std::array<std::uint8_t, file_header + largest_header>& header,
                   std::uint32_t info_size, std::size_t got, std::uint32_t compression) const {
        Masks masks;
        if (compression == bi_rgb) {
            const bool sixteen = bits_ == 16;
            masks.red = Channel(sixteen ? 0x7C00 : 0xFF0000);
            masks.green = Channel(sixteen ? 0x03E0 : 0x00FF00);
            masks.blue = Channel(sixteen ? 0x001F : 0x0000FF);
            return masks;
        }
        const bool with_alpha = compression == bi_alphabitfields || info_size >= 56;
        const std::size_t count = with_alpha ? 4 : 3;
        if (got < masks_at + 4 * count) {
            damaged("颜色位掩码不完整");
        }
        masks.red = Channel(u32(&header[masks_at]));
        masks.green = Channel(u32(&header[masks_at + 4]));
        masks.blue = Channel(u32(&header[masks_at + 8]));
        if (with_alpha) {
            masks.alpha = Channel(u32(&header[masks_at + 12]));
        }
        const std::uint32_t room = bits_ == 32 ? 0xFFFFFFFF : 0xFFFF;
        for (const Channel* channel : {&masks.red, &masks.green, &masks.blue, &masks.alpha}) {
            if (channel != &masks.alpha || channel->present()) {
                if (!channel->usable() || (channel->mask() & ~room) != 0) {
                    damaged("颜色位掩码无效");
                }
            }
        }
        return masks;
    }

    // The file must hold every row's pixels before any is read: a header's size is only a claim.
    void require_pixel_data() {
        const std::uint64_t pixel_bytes = static_cast<std::uint64_t>(bits_) / 8 * width_;
        const std::uint64_t needed = data_offset_ + (height_ - 1) * stride_ + pixel_bytes;
        if (!seek_file(file_.get(), 0, SEEK_END)) {
            damaged("无法读取文件长度");
        }
        const std::int64_t size = tell_file(file_.get());
        if (size < 0 || static_cast<std::uint64_t>(size) < needed) {
            damaged("文件不完整：像素数据应到第 " + std::to_string(needed) + " 字节，文件只有 " +
                    std::to_string(size < 0 ? 0 : size) + " 字节");
        }
    }

    // Converts `count` pixels from the file's layout to RGB; returns where the next pixel goes.
    std::uint8_t* convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) const {
        if (bits_ == 24) {
            for (std::size_t x = 0; x < count; ++x, in += 3, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            return out;
        }
        const bool sixteen = bits_ == 16;
        for (std::size_t x = 0; x < count; ++x) {
            const std::uint32_t pixel = sixteen ? u16(in) : u32(in);
            in += sixteen ? 2 : 4;
            *out++ = masks_.red.value(pixel);
            *out++ = masks_.green.value(pixel);
            *out++ = masks_.blue.value(pixel);
        }
        return out;
    }

    FilePtr file_;
    std::filesystem::path path_;
    std::uint64_t data_offset_ = 0;
    std::uint16_t bits_ = 0;
    bool top_down_ = false;
    std::uint64_t stride_ = 0;
    Masks masks_;
    std::array<std::uint8_t, piece_pixels * 4> piece_{};
    std::size_t next_row_ = 0;
};

}  // namespace

bool is_bmp(FileStart start) {
    return starts_with(start, "BM");
}

std::unique_ptr<RowDecoder> open_bmp(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<BmpDecoder>(std::move(file), path);
}

}  // namespace tavrelon
