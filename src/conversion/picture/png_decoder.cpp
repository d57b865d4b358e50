// PNG rows through libpng. As stored, with no transformation beyond unpacking small samples and
// keeping the high byte of 16-bit ones: palette pictures stay indices, a tRNS key colour is not
// turned into alpha. As shown, palettes expanded, small grey samples widened to 8 bits and a
// tRNS colour or palette transparency turned into alpha, as viewers show them, and the colour
// profile (iCCP, as libpng has read and checked it) or the sRGB chunk found for the converter to
// apply; gamma and chromaticities alone (gAMA, cHRM) are not applied, as the standard Python
// imaging reader does not. The orientation comes from an eXIf chunk before the image data.
#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <string>
#include <string_view>

#include "conversion_limits.h"
#include "exif.h"
#include "row_decoder.h"

namespace tavrelon {

namespace {

// Owns libpng's read and info structures.
struct PngHandles {
    PngHandles(void* error_context, png_error_ptr on_error, png_error_ptr on_warning) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error_context, on_error, on_warning);
        if (png != nullptr) {
            info = png_create_info_struct(png);
        }
        if (png == nullptr || info == nullptr) {
            png_destroy_read_struct(&png, &info, nullptr);
            throw std::bad_alloc();
        }
    }
    ~PngHandles() { png_destroy_read_struct(&png, &info, nullptr); }
    PngHandles(const PngHandles&) = delete;
    PngHandles& operator=(const PngHandles&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Deflate packs at most 1032 bytes into one (a 258-byte match in two one-bit codes): image data
// of n bytes in the file never inflates to more than 1032 * n bytes.
constexpr std::uint64_t max_inflation = 1032;

// Every call into libpng sits in a function that has called setjmp and holds no object with a
// destructor, since libpng reports errors by longjmp.
class PngDecoder final : public RowDecoder {
  public:
    PngDecoder(FilePtr file, const std::filesystem::path& path)
        : file_(std::move(file)),
          path_(path),
          handles_(this, &PngDecoder::on_error, &PngDecoder::on_warning),
          png_(handles_.png),
          info_(handles_.info) {
        png_set_read_fn(png_, this, &PngDecoder::on_read);
        // No side may pass the pixel limit, and ancillary chunks (text, profiles) may not make
        // libpng hold much memory, whatever the file claims. A row may be as wide as the pixel
        // limit allows: libpng's row buffers wait for start(), which checks that the file can
        // hold such a row.
        png_set_user_limits(png_, static_cast<png_uint_32>(limits::max_pixels),
                            static_cast<png_uint_32>(limits::max_pixels));
        png_set_chunk_cache_max(png_, 1000);
        png_set_chunk_malloc_max(png_, 8 << 20);
        if (setjmp(png_jmpbuf(png_))) {
            throw_failure();
        }
        read_header();
    }

    void deliver_shown() override {
        if (setjmp(png_jmpbuf(png_))) {
            throw_failure();
        }
        const int colour_type = png_get_color_type(png_, info_);
        const bool transparent = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
        if (colour_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_palette_to_rgb(png_);
        } else if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth_ < 8) {
            png_set_expand_gray_1_2_4_to_8(png_);
        }
        if (transparent) {
            png_set_tRNS_to_alpha(png_);
        }
        const bool grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
        const bool alpha = transparent || (colour_type & PNG_COLOR_MASK_ALPHA) != 0;
        model_ = grey ? (alpha ? ColourModel::grey_alpha : ColourModel::grey)
                      : (alpha ? ColourModel::rgba : ColourModel::rgb);
        components_ = (grey ? 1 : 3) + (alpha ? 1 : 0);
        read_colour_tag();
    }

    void read_row(std::uint8_t* row) override {
        if (!started_) {
            start();
        }
        if (setjmp(png_jmpbuf(png_))) {
            throw_failure();
        }
        if (passes_ == 1) {
            png_read_row(png_, row, nullptr);
            return;
        }
        // Interlaced rows are complete only after the last pass, so the whole picture is read
        // at the first request and held at full size.
        if (!interlaced_) {
            read_interlaced();
        }
        const std::size_t stride = width_ * static_cast<std::size_t>(components_);
        std::copy_n(interlaced_.get() + next_row_ * stride, stride, row);
        ++next_row_;
    }

  private:
    void read_header() {
        png_read_info(png_, info_);
        // Before anything is set aside by the claimed size. No libpng frame lies between here
        // and the constructor, so the failure can be thrown.
        set_size(png_get_image_width(png_, info_), png_get_image_height(png_, info_), path_);
        bit_depth_ = png_get_bit_depth(png_, info_);
        switch (png_get_color_type(png_, info_)) {
            case PNG_COLOR_TYPE_GRAY:
                model_ = bit_depth_ == 1 ? ColourModel::bilevel : ColourModel::grey;
                break;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                model_ = ColourModel::grey_alpha;
                break;
            case PNG_COLOR_TYPE_PALETTE:
                model_ = ColourModel::palette;
                break;
            case PNG_COLOR_TYPE_RGB:
                model_ = ColourModel::rgb;
                break;
            case PNG_COLOR_TYPE_RGB_ALPHA:
                model_ = ColourModel::rgba;
                break;
            default:
                model_ = ColourModel::other;
                break;
        }
        if (bit_depth_ == 16) {
            png_set_strip_16(png_);
        }
        if (bit_depth_ < 8) {
            png_set_packing(png_);
        }
        passes_ = png_set_interlace_handling(png_);
        // Neither transformation changes the number of samples a pixel has.
        components_ = png_get_channels(png_, info_);
        stored_bits_per_pixel_ = static_cast<std::uint64_t>(components_) * bit_depth_;
        png_uint_32 exif_size = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(png_, info_, &exif_size, &exif) != 0 && exif != nullptr) {
            orientation_ = exif_orientation(std::span<const std::uint8_t>(exif, exif_size));
        }
    }

    // The sRGB chunk, or the profile libpng has read from the iCCP chunk and checked against
    // the picture's colour type; or libpng's words where it passed a profile over. libpng's
    // getters report no errors.
    void read_colour_tag() {
        if (png_get_valid(png_, info_, PNG_INFO_sRGB) != 0) {
            colour_tag_.srgb = true;
            return;
        }
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png_, info_, &name, &compression, &profile, &length) != 0 &&
            profile != nullptr && length > 0) {
            colour_tag_.icc.assign(profile, profile + length);
        } else if (profile_complaint_[0] != '\0') {
            colour_tag_.unreadable = library_text("libpng", profile_complaint_.data());
        }
    }

    // Before the first row: libpng sets aside its row buffers by the claimed width here.
    void start() {
        check_data_can_fill();
        if (setjmp(png_jmpbuf(png_))) {
            throw_failure();
        }
        png_start_read_image(png_);
        started_ = true;
    }

    // The file must be long enough to hold, at deflate's best, the image data of what is set
    // aside next (a row, or the whole of an interlaced picture), so that a few bytes claiming
    // a huge picture fail having taken nothing by its size.
    void check_data_can_fill() {
        const std::uint64_t bits_per_row = std::uint64_t{width_} * stored_bits_per_pixel_;
        const bool whole = passes_ > 1;
        const std::uint64_t needed = whole ? bits_per_row * height_ / 8 : (bits_per_row + 7) / 8;
        const std::uint64_t left = bytes_left();
        if (left * max_inflation >= needed) {
            return;
        }
        const std::string claimed =
            whole ? "整张图片（" + std::to_string(width_) + " × " + std::to_string(height_)
                  : "一行像素（宽 " + std::to_string(width_);
        throw damaged_picture(
            path_, "文件里的图像数据只剩 " + std::to_string(left) + " 字节，装不下它声称的" +
                       claimed + " 像素，压缩后至少也要 " +
                       std::to_string((needed + max_inflation - 1) / max_inflation) +
                       " 字节）：文件不完整");
    }

    // The bytes after what libpng has read so far: the image data and what follows it.
    std::uint64_t bytes_left() {
        std::FILE* file = file_.get();
        const std::int64_t here = tell_file(file);
        if (here < 0 || !seek_file(file, 0, SEEK_END)) {
            throw damaged_picture(path_, "无法读取文件：" + system_error_text(errno));
        }
        const std::int64_t end = tell_file(file);
        if (end < here || !seek_file(file, here, SEEK_SET)) {
            throw damaged_picture(path_, "无法读取文件：" + system_error_text(errno));
        }
        return static_cast<std::uint64_t>(end - here);
    }

    void read_interlaced() {
        const std::size_t stride = width_ * static_cast<std::size_t>(components_);
        // Not zeroed, so that memory is taken only as the passes reach it; no table of row
        // pointers either, which would follow the claimed height.
        interlaced_ = std::make_unique_for_overwrite<std::uint8_t[]>(stride * height_);
        for (int pass = 0; pass < passes_; ++pass) {
            for (std::size_t y = 0; y < height_; ++y) {
                // Each pass writes only its own pixels of the rows it has.
                png_read_row(png_, interlaced_.get() + y * stride, nullptr);
            }
        }
    }

    [[noreturn]] void throw_failure() {
        if (!own_message_.empty()) {
            throw damaged_picture(path_, own_message_);
        }
        throw damaged_picture(path_, library_text("libpng", message_));
    }

    static void on_read(png_structp png, png_bytep data, png_size_t length) {
        auto* self = static_cast<PngDecoder*>(png_get_io_ptr(png));
        if (std::fread(data, 1, length, self->file_.get()) != length) {
            self->own_message_ = std::ferror(self->file_.get())
                                     ? "读取文件出错：" + system_error_text(errno)
                                     : "文件在读完之前就结束了，文件不完整";
            png_error(png, "read failed");
        }
    }

    [[noreturn]] static void on_error(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngDecoder*>(png_get_error_ptr(png));
        self->message_ = message;
        png_longjmp(png, 1);
    }

    // Warnings (an unusual colour profile, a bad ancillary chunk) do not stop decoding. The
    // first about the colour profile is kept, to say why one was passed over: libpng names the
    // chunk first. It is C calling, in the middle of its work: nothing is allocated.
    static void on_warning(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngDecoder*>(png_get_error_ptr(png));
        const std::string_view text = message != nullptr ? message : "";
        if (self->profile_complaint_[0] == '\0' && text.starts_with("iCCP")) {
            const std::size_t length = std::min(text.size(), self->profile_complaint_.size() - 1);
            std::copy_n(text.begin(), length, self->profile_complaint_.begin());
            self->profile_complaint_[length] = '\0';
        }
    }

    FilePtr file_;
    std::filesystem::path path_;
    PngHandles handles_;
    png_structp png_;
    png_infop info_;
    std::string message_;                        // libpng's words for its last error
    std::string own_message_;                    // ours, where reading the file failed
    std::array<char, 200> profile_complaint_{};  // libpng's first warning about the iCCP chunk
    int bit_depth_ = 8;                          // as stored
    std::uint64_t stored_bits_per_pixel_ = 24;
    int passes_ = 1;
    bool started_ = false;
    std::unique_ptr<std::uint8_t[]> interlaced_;
    std::size_t next_row_ = 0;
};

}  // namespace

bool is_png(FileStart start) {
    return starts_with(start, "\x89PNG\r\n\x1A\n");
}

std::unique_ptr<RowDecoder> open_png(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<PngDecoder>(std::move(file), path);
}

}  // namespace tavrelon
