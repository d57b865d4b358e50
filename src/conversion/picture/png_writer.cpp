#include "png_writer.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <new>

#include "conversion_limits.h"
#include "error.h"
#include "platform/file_handle.h"
#include "workbook/worksheet.h"

namespace tavrelon::xlsx_reading {

namespace {

// zlib's fastest level, and one filter for every row instead of libpng's trial of all five: a
// drawn sheet is large areas of one colour or a photo, where more effort costs time for a file
// barely smaller. The Sub filter turns a run of one colour into zeros, which zlib's run-length
// strategy packs best: on the benchmark's photo this pair took 0.12 s where libpng's defaults
// at level 1 took 0.28 s, for a file of 2.1 MB instead of 3.1 MB.
constexpr int compression_level = 1;

// Owns libpng's write and info structures.
struct PngWriteHandles {
    PngWriteHandles(void* error_context, png_error_ptr on_error, png_error_ptr on_warning) {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error_context, on_error, on_warning);
        if (png != nullptr) {
            info = png_create_info_struct(png);
        }
        if (png == nullptr || info == nullptr) {
            png_destroy_write_struct(&png, &info);
            throw std::bad_alloc();
        }
    }
    ~PngWriteHandles() { png_destroy_write_struct(&png, &info); }
    PngWriteHandles(const PngWriteHandles&) = delete;
    PngWriteHandles& operator=(const PngWriteHandles&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
};

}  // namespace

// Every call into libpng sits in a function that has called setjmp and holds no object with a
// destructor, since libpng reports errors by longjmp.
struct PngWriter::State {
    State(std::FILE* out, std::string what)
        : file(out),
          describe(std::move(what)),
          handles(this, &State::on_error, &State::on_warning),
          png(handles.png),
          info(handles.info) {}

    [[noreturn]] void throw_failure() const {
        throw Error("无法写入" + describe + "：" +
                    (own_message.empty() ? "libpng 报告：" + message : own_message));
    }

    static void on_write(png_structp png, png_bytep data, png_size_t length) {
        auto* self = static_cast<State*>(png_get_io_ptr(png));
        errno = 0;
        if (std::fwrite(data, 1, length, self->file) != length) {
            self->own_message = errno != 0 ? system_error_text(errno) : "写入失败";
            png_error(png, "write failed");
        }
    }

    // The file is flushed once, by the caller, when the picture is complete.
    static void on_flush(png_structp) {}

    [[noreturn]] static void on_error(png_structp png, png_const_charp text) {
        static_cast<State*>(png_get_error_ptr(png))->message = text;
        png_longjmp(png, 1);
    }

    static void on_warning(png_structp, png_const_charp) {}

    std::FILE* file;
    std::string describe;
    PngWriteHandles handles;
    png_structp png;
    png_infop info;
    std::string message;      // libpng's words for its last error
    std::string own_message;  // ours, where writing the file failed
};

PngWriter::PngWriter(std::FILE* file, std::size_t width, std::size_t height, std::string describe)
    : state_(std::make_unique<State>(file, std::move(describe))) {
    State& state = *state_;
    if (setjmp(png_jmpbuf(state.png))) {
        state.throw_failure();
    }
    png_set_write_fn(state.png, &state, &State::on_write, &State::on_flush);
    // libpng refuses more than a million rows unless told otherwise; a sheet has 1,048,576.
    png_set_user_limits(state.png, static_cast<png_uint_32>(limits::sheet_columns),
                        static_cast<png_uint_32>(limits::sheet_rows));
    png_set_compression_level(state.png, compression_level);
    png_set_filter(state.png, 0, PNG_FILTER_SUB);
    png_set_compression_strategy(state.png, Z_RLE);
    png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A cell's colour is sRGB: the chunk tells a viewer so, rather than leave it to assume.
    png_set_sRGB(state.png, state.info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(state.png, state.info);
}

PngWriter::~PngWriter() = default;

void PngWriter::write_row(const std::uint8_t* rgb) {
    State& state = *state_;
    if (setjmp(png_jmpbuf(state.png))) {
        state.throw_failure();
    }
    png_write_row(state.png, rgb);
}

void PngWriter::finish() {
    State& state = *state_;
    if (setjmp(png_jmpbuf(state.png))) {
        state.throw_failure();
    }
    png_write_end(state.png, nullptr);
}

}  // namespace tavrelon::xlsx_reading
