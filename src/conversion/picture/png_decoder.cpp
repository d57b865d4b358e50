// PNG rows through libpng, with no transformation beyond unpacking small samples and keeping
// the high byte of 16-bit ones: palette pictures stay indices, a tRNS key colour is not turned
// into alpha, and no gamma or colour profile is applied.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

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
        // libpng hold much memory, whatever the file claims.
        png_set_user_limits(png_, static_cast<png_uint_32>(Picture::max_pixels),
                            static_cast<png_uint_32>(Picture::max_pixels));
        png_set_chunk_cache_max(png_, 1000);
        png_set_chunk_malloc_max(png_, 8 << 20);
        if (setjmp(png_jmpbuf(png_))) {
            throw damaged_picture(path_, message_);
        }
        read_header();
    }

    void read_row(std::uint8_t* row) override {
        if (setjmp(png_jmpbuf(png_))) {
            throw damaged_picture(path_, message_);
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
        width_ = png_get_image_width(png_, info_);
        height_ = png_get_image_height(png_, info_);
        // Before libpng sets aside its row buffers, whose size follows the claimed width. No
        // libpng frame lies between here and the constructor, so the failure can be thrown.
        check_picture_size(width_, height_, path_);
        const int bit_depth = png_get_bit_depth(png_, info_);
        switch (png_get_color_type(png_, info_)) {
            case PNG_COLOR_TYPE_GRAY:
                model_ = bit_depth == 1 ? ColourModel::bilevel : ColourModel::grey;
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
        if (bit_depth == 16) {
            png_set_strip_16(png_);
        }
        if (bit_depth < 8) {
            png_set_packing(png_);
        }
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        components_ = png_get_channels(png_, info_);
    }

    void read_interlaced() {
        const std::size_t stride = width_ * static_cast<std::size_t>(components_);
        // Not zeroed, so that memory is taken only as the passes reach it: a short file with a
        // large header fails having touched little more than what it held.
        interlaced_ = std::make_unique_for_overwrite<std::uint8_t[]>(stride * height_);
        interlaced_rows_.resize(height_);
        for (std::size_t y = 0; y < height_; ++y) {
            interlaced_rows_[y] = interlaced_.get() + y * stride;
        }
        png_read_image(png_, interlaced_rows_.data());
    }

    static void on_read(png_structp png, png_bytep data, png_size_t length) {
        auto* self = static_cast<PngDecoder*>(png_get_io_ptr(png));
        if (std::fread(data, 1, length, self->file_.get()) != length) {
            png_error(png,
                      std::ferror(self->file_.get()) ? "read error" : "unexpected end of file");
        }
    }

    [[noreturn]] static void on_error(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngDecoder*>(png_get_error_ptr(png));
        self->message_ = message;
        png_longjmp(png, 1);
    }

    // Warnings (an unusual colour profile, a bad ancillary chunk) do not stop decoding.
    static void on_warning(png_structp, png_const_charp) {}

    FilePtr file_;
    std::filesystem::path path_;
    PngHandles handles_;
    png_structp png_;
    png_infop info_;
    std::string message_;
    int passes_ = 1;
    std::unique_ptr<std::uint8_t[]> interlaced_;
    std::vector<png_bytep> interlaced_rows_;
    std::size_t next_row_ = 0;
};

}  // namespace

std::unique_ptr<RowDecoder> open_png(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<PngDecoder>(std::move(file), path);
}

}  // namespace tavrelon
