// Windows bitmaps, read by our own code: their layout is a header and rows of samples, simple
// enough not to need a library. Rows are stored from the bottom unless the height is negative;
// each is read from its place in the file, a piece at a time, so any order costs the same and
// no buffer follows the picture's width. Palette bitmaps (1, 2, 4 and 8 bits, compressed or not)
// are refused at their first row when read as stored, like every picture that is not RGB; read
// as shown they become RGB through their palette, as the standard Python imaging reader takes
// them: an index past the palette is the grey of its own value. Run-length compressed ones
// (RLE8, RLE4) are decoded whole into one index a pixel before the first row, since their rows
// come from the bottom and a row's place in the data is known only once the rows before it are
// decoded; pixels the data skips (delta and end-of-line codes, an early end) are index 0. 16- and
// 32-bit ones may describe their samples by bit masks, an alpha mask among them. Bitmaps that
// hold a JPEG or PNG picture, 64-bit ones and other kinds we do not read are refused as such
// when the file opens. As shown, a version 5 header's embedded colour profile is read.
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

// The colours of a palette bitmap's indices as shown: its palette's entries, and past them the
// grey of the index's own value, which is what the standard Python imaging reader shows for an
// index its palette lacks.
using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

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
        info_size_ = u32(&header[file_header]);
        const std::uint8_t* info = &header[file_header];
        if (info_size_ != core_header &&
            (info_size_ < info_header || info_size_ > largest_header)) {
            throw unsupported_picture(
                path_, "文件头为 " + std::to_string(info_size_) + " 字节的 BMP（未知的版本）");
        }
        if (got < file_header + info_size_) {
            damaged("文件头不完整");
        }
        std::int64_t signed_height = 0;
        std::size_t width = 0;
        if (info_size_ == core_header) {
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
            compression_ = u32(&info[16]);
            colours_used_ = u32(&info[32]);
        }
        if (info_size_ == largest_header) {
            // Version 5: the colour space's kind, and where an embedded profile lies, counted
            // from the start of the information header.
            colour_space_ = u32(&info[56]);
            profile_offset_ = file_header + std::uint64_t{u32(&info[112])};
            profile_size_ = u32(&info[116]);
        }
        top_down_ = signed_height < 0;
        const auto height =
            static_cast<std::size_t>(signed_height < 0 ? -signed_height : signed_height);
        refuse_unread_kinds();
        if (width == 0 || height == 0) {
            damaged("宽或高为 0");
        }
        set_size(width, height, path_);
        stride_ = (static_cast<std::uint64_t>(bits_) * width_ + 31) / 32 * 4;
        if (bits_ <= 8) {
            // Refused at the first row by its colour model, unless deliver_shown() is asked for.
            model_ = ColourModel::palette;
            components_ = 1;
            return;
        }
        masks_ = masks_of(header, got);
        // Decided here, once: the model, the components and every delivered row follow it. A
        // picture with alpha read as stored tells its model and is refused before any row.
        alpha_ = masks_.alpha.present();
        model_ = alpha_ ? ColourModel::rgba : ColourModel::rgb;
        components_ = alpha_ ? 4 : 3;
        require_pixel_data();
    }

    // Palette bitmaps become RGB through their palette; the others already deliver what is
    // shown, RGB or, with an alpha mask, RGBA.
    void deliver_shown() override {
        read_profile();
        if (model_ != ColourModel::palette) {
            return;
        }
        read_palette();
        if (!run_length()) {
            require_pixel_data();
        }
        model_ = ColourModel::rgb;
        components_ = 3;
    }

    void read_row(std::uint8_t* row) override {
        if (model_ == ColourModel::palette) {
            // Never decoded as stored: the converter takes RGB pictures only, and says so.
            throw unsupported_colour_model(path_, model_, components_);
        }
        const std::uint64_t index = top_down_ ? next_row_ : height_ - 1 - next_row_;
        ++next_row_;
        if (run_length()) {
            if (!runs_decoded_) {
                decode_runs();
            }
            row_of_indices(static_cast<std::size_t>(index), row);
            return;
        }
        // Below INT64_MAX: require_pixel_data found the whole of the pixel data in the file.
        const std::uint64_t offset = data_offset_ + index * stride_;
        if (!seek_file(file_.get(), static_cast<std::int64_t>(offset), SEEK_SET)) {
            damaged("无法定位到像素数据");
        }
        for (std::size_t done = 0; done < width_; done += piece_pixels) {
            const std::size_t count = std::min(piece_pixels, width_ - done);
            // A piece starts at a whole byte: piece_pixels is a multiple of 8.
            const std::size_t bytes = (count * bits_ + 7) / 8;
            if (std::fread(piece_.data(), 1, bytes, file_.get()) != bytes) {
                read_failed();
            }
            row = convert(piece_.data(), count, row);
        }
    }

  private:
    // A version 5 header's embedded profile (its kind 'MBED'); one linked from another file is
    // not read. A profile past the file's end is passed over, not taken as damage.
    void read_profile() {
        constexpr std::uint32_t embedded = 0x4D424544;  // 'MBED'
        if (colour_space_ != embedded || profile_size_ == 0) {
            return;
        }
        if (profile_size_ > max_profile_bytes) {
            colour_tag_.unreadable = profile_too_large(profile_size_);
            return;
        }
        const std::int64_t length = file_length(file_.get());
        if (length < 0 || profile_offset_ + profile_size_ > static_cast<std::uint64_t>(length)) {
            colour_tag_.unreadable = "BMP 的配置文件超出了文件的末尾";
            return;
        }
        std::vector<std::uint8_t> profile(profile_size_);
        if (!seek_file(file_.get(), static_cast<std::int64_t>(profile_offset_), SEEK_SET) ||
            std::fread(profile.data(), 1, profile.size(), file_.get()) != profile.size()) {
            read_failed();
        }
        colour_tag_.icc = std::move(profile);
    }

    [[noreturn]] void damaged(const std::string& detail) const {
        throw damaged_picture(path_, detail);
    }

    // A read that came short: the file ends early or cannot be read.
    [[noreturn]] void read_failed() const {
        damaged(std::ferror(file_.get()) ? "读取文件出错：" + system_error_text(errno)
                                         : std::string("文件不完整"));
    }

    bool run_length() const { return compression_ == bi_rle8 || compression_ == bi_rle4; }

    // Bitmaps of a kind that exists but that we do not read are no damage, and are told apart.
    void refuse_unread_kinds() const {
        if (info_size_ == os2_header && (compression_ == 3 || compression_ == 4)) {
            throw unsupported_picture(path_, compression_ == 3 ? "用 Huffman 编码压缩的 OS/2 BMP"
                                                               : "用 RLE24 压缩的 OS/2 BMP");
        }
        switch (compression_) {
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
                    path_, "压缩方式编号为 " + std::to_string(compression_) + " 的 BMP");
        }
        if (bits_ == 64) {
            throw unsupported_picture(path_, "每像素 64 位的 BMP");
        }
        const bool palette = bits_ == 1 || bits_ == 2 || bits_ == 4 || bits_ == 8;
        if (!palette && bits_ != 16 && bits_ != 24 && bits_ != 32) {
            damaged("每像素 " + std::to_string(bits_) + " 位，BMP 没有这种位数");
        }
        const bool masked = compression_ == bi_bitfields || compression_ == bi_alphabitfields;
        if ((run_length() && !palette) || (masked && bits_ != 16 && bits_ != 32)) {
            damaged("压缩方式 " + std::to_string(compression_) + " 不能用于每像素 " +
                    std::to_string(bits_) + " 位的 BMP");
        }
    }

    // Masks come with the compressions that name them: in the header from version 2 on (alpha
    // from version 3), or right after a 40-byte header. Without them, 16 bits are 5-5-5 and 32
    // bits are 8-8-8 with the top byte unused: that byte is no alpha channel, whatever it holds.
    Masks masks_of(const std::array<std::uint8_t, file_header + largest_header>& header,
                   std::size_t got) const {
        Masks masks;
        if (compression_ == bi_rgb) {
            const bool sixteen = bits_ == 16;
            masks.red = Channel(sixteen ? 0x7C00 : 0xFF0000);
            masks.green = Channel(sixteen ? 0x03E0 : 0x00FF00);
            masks.blue = Channel(sixteen ? 0x001F : 0x0000FF);
            return masks;
        }
        const bool with_alpha = compression_ == bi_alphabitfields || info_size_ >= 56;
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

    // The palette follows the information header: as many entries as the header's count of
    // colours used, or 2^bits where it gives none, each blue, green, red and (after any but the
    // OS/2 1.x header) a byte unused. Indices reach 255 at most, so no more entries are read.
    void read_palette() {
        const std::size_t entry_size = info_size_ == core_header ? 3 : 4;
        const std::uint64_t entries =
            colours_used_ != 0 ? colours_used_ : std::uint64_t{1} << bits_;
        const auto read = static_cast<std::size_t>(std::min<std::uint64_t>(entries, 256));
        std::array<std::uint8_t, 256 * 4> stored{};
        if (!seek_file(file_.get(), static_cast<std::int64_t>(file_header + info_size_),
                       SEEK_SET) ||
            std::fread(stored.data(), entry_size, read, file_.get()) != read) {
            damaged("调色板不完整");
        }
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            const std::uint8_t* bgr = &stored[i * entry_size];
            const auto grey = static_cast<std::uint8_t>(i);
            palette_[i] =
                i < read ? std::array{bgr[2], bgr[1], bgr[0]} : std::array{grey, grey, grey};
        }
        // Pixel data said to begin where the palette does is taken to follow it, as the standard
        // reader takes it: a writer forgot the palette when it counted.
        if (data_offset_ == file_header + info_size_) {
            data_offset_ += entry_size * entries;
        }
    }

    // The file must hold every row's pixels before any is read: a header's size is only a claim.
    void require_pixel_data() {
        const std::uint64_t pixel_bytes = (static_cast<std::uint64_t>(bits_) * width_ + 7) / 8;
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

    // Decodes the run-length compressed pixels whole, one index a pixel with the rows in the
    // file's order. The indices are stored as the runs arrive, never by the claimed size up
    // front; pixels skipped on the way are index 0, as the standard reader has them, and those
    // after an early end of the data are not stored at all (row_of_indices reads them as 0).
    // Runs of one index stop at the row's end; absolute runs, like the standard reader's, carry
    // on into the next row.
    void decode_runs() {
        runs_decoded_ = true;
        // Below 2^35: the header's offset, and at most 2^32 palette entries past it.
        if (!seek_file(file_.get(), static_cast<std::int64_t>(data_offset_), SEEK_SET)) {
            damaged("无法定位到像素数据");
        }
        const bool four = compression_ == bi_rle4;
        const std::uint64_t width = width_;
        const std::uint64_t total = width * height_;
        // The cursor: its row in the file's order, and its column, which an absolute run may
        // carry past the row's end.
        std::uint64_t y = 0;
        std::uint64_t x = 0;
        while (y * width + x < total) {
            const unsigned count = next_run_byte();
            const unsigned value = next_run_byte();
            if (count != 0) {
                // `count` pixels of one index, or in RLE4 of the byte's two, alternating.
                const std::uint64_t run = x < width ? std::min<std::uint64_t>(count, width - x) : 0;
                for (std::uint64_t i = 0; i < run; ++i) {
                    put(y * width + x + i, four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
                }
                x += run;
            } else if (value == 0) {
                // End of line: on to the start of the next row, past the rows an absolute run
                // reached. At a row's start it skips a whole row.
                y += x == 0 ? 1 : (x + width - 1) / width;
                x = 0;
            } else if (value == 1) {
                return;  // end of the bitmap
            } else if (value == 2) {
                // Delta: the cursor moves right and on by whole rows.
                const unsigned right = next_run_byte();
                const unsigned rows = next_run_byte();
                const std::uint64_t at = y * width + x + right + rows * width;
                y = at / width;
                x = at % width;
            } else {
                // Absolute: `value` indices as stored, their bytes padded to an even count.
                const unsigned bytes = four ? (value + 1) / 2 : value;
                const std::uint64_t at = y * width + x;
                for (unsigned i = 0; i < bytes; ++i) {
                    const unsigned byte = next_run_byte();
                    if (!four) {
                        put(at + i, byte);
                        continue;
                    }
                    put(at + 2 * i, byte >> 4);
                    if (2 * i + 1 < value) {
                        put(at + 2 * i + 1, byte & 0x0F);
                    }
                }
                x += value;
                if (bytes % 2 != 0) {
                    skip_run_pad();
                }
            }
        }
    }

    // Stores the index of the pixel at `at` (in the file's order of rows), past the last pixel
    // ignored; the pixels between the last one stored and it are index 0.
    void put(std::uint64_t at, unsigned index) {
        const std::uint64_t total = std::uint64_t{width_} * height_;
        if (at >= total) {
            return;
        }
        const auto place = static_cast<std::size_t>(at);
        if (place >= indices_.size()) {
            // Grown by doubling, never past the picture: a delta code may jump to its end, and
            // the picture's own size is then all that is set aside.
            if (place >= indices_.capacity()) {
                indices_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                    total, std::max<std::uint64_t>(place + 1, 2 * indices_.capacity()))));
            }
            indices_.resize(place + 1);
            indices_[place] = static_cast<std::uint8_t>(index);
        } else {
            indices_[place] = static_cast<std::uint8_t>(index);
        }
    }

    // The compressed data, a byte at a time through the piece buffer.
    unsigned next_run_byte() {
        if (run_at_ == run_end_) {
            run_end_ = std::fread(piece_.data(), 1, piece_.size(), file_.get());
            run_at_ = 0;
            if (run_end_ == 0) {
                if (std::ferror(file_.get())) {
                    read_failed();
                }
                damaged("文件不完整：压缩的像素数据在图片结束之前就没有了");
            }
        }
        return piece_[run_at_++];
    }

    // The padding after an absolute run, which a file ending there may leave out.
    void skip_run_pad() {
        if (run_at_ == run_end_) {
            run_end_ = std::fread(piece_.data(), 1, piece_.size(), file_.get());
            run_at_ = 0;
        }
        if (run_at_ < run_end_) {
            ++run_at_;
        }
    }

    // Row `index` (in the file's order) of the decoded indices, through the palette.
    void row_of_indices(std::size_t index, std::uint8_t* out) const {
        const std::size_t start = index * width_;
        const std::size_t stored =
            indices_.size() > start ? std::min(width_, indices_.size() - start) : 0;
        for (std::size_t x = 0; x < width_; ++x, out += 3) {
            const auto& colour = palette_[x < stored ? indices_[start + x] : 0];
            std::copy(colour.begin(), colour.end(), out);
        }
    }

    // Converts `count` pixels from the file's layout to RGB, or RGBA where the picture has
    // alpha; returns where the next pixel goes.
    std::uint8_t* convert(const std::uint8_t* in, std::size_t count, std::uint8_t* out) const {
        if (bits_ <= 8) {
            // Indices packed from the high bits of each byte down.
            const unsigned per_byte = 8u / bits_;
            const unsigned mask = (1u << bits_) - 1;
            for (std::size_t x = 0; x < count; ++x, out += 3) {
                const unsigned shift = 8u - bits_ * (static_cast<unsigned>(x % per_byte) + 1);
                const auto& colour = palette_[(in[x / per_byte] >> shift) & mask];
                std::copy(colour.begin(), colour.end(), out);
            }
            return out;
        }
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
            if (alpha_) {
                *out++ = masks_.alpha.value(pixel);
            }
        }
        return out;
    }

    FilePtr file_;
    std::filesystem::path path_;
    std::uint64_t data_offset_ = 0;
    std::uint32_t info_size_ = 0;
    std::uint16_t bits_ = 0;
    std::uint32_t compression_ = bi_rgb;
    std::uint32_t colours_used_ = 0;  // the header's count of palette entries; 0 for 2^bits
    std::uint32_t colour_space_ = 0;  // a version 5 header's kind of colour space
    std::uint64_t profile_offset_ = 0;
    std::uint32_t profile_size_ = 0;
    bool top_down_ = false;
    std::uint64_t stride_ = 0;
    Masks masks_;
    bool alpha_ = false;
    Palette palette_{};
    // Run-length compressed bitmaps: their indices, decoded at the first row.
    bool runs_decoded_ = false;
    std::vector<std::uint8_t> indices_;
    std::size_t run_at_ = 0;
    std::size_t run_end_ = 0;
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
