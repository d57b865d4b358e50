#include "picture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "area_resampler.h"
#include "conversion_limits.h"
#include "error.h"
#include "platform/path_text.h"
#include "row_decoder.h"

namespace tavrelon {

namespace {

enum class FileKind { png, jpeg, webp, tiff, bmp, gif, unknown };

// The format of a file by its first bytes, whatever its name says.
FileKind sniff(std::FILE* file) {
    std::array<unsigned char, 12> head{};
    const std::size_t got = std::fread(head.data(), 1, head.size(), file);
    std::rewind(file);
    const auto starts_with = [&](std::string_view signature, std::size_t at = 0) {
        return got >= at + signature.size() &&
               std::equal(
                   signature.begin(), signature.end(), head.begin() + at,
                   [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
    };
    if (starts_with("\x89PNG\r\n\x1A\n")) {
        return FileKind::png;
    }
    if (starts_with("\xFF\xD8\xFF")) {
        return FileKind::jpeg;
    }
    if (starts_with("RIFF") && starts_with("WEBP", 8)) {
        return FileKind::webp;
    }
    // Classic and big TIFF, in either byte order.
    if (starts_with(std::string_view("II*\0", 4)) || starts_with(std::string_view("MM\0*", 4)) ||
        starts_with(std::string_view("II+\0", 4)) || starts_with(std::string_view("MM\0+", 4))) {
        return FileKind::tiff;
    }
    if (starts_with("BM")) {
        return FileKind::bmp;
    }
    if (starts_with("GIF87a") || starts_with("GIF89a")) {
        return FileKind::gif;
    }
    return FileKind::unknown;
}

}  // namespace

bool is_picture_file(const std::filesystem::path& path) {
    const FilePtr file = open_file(path, "rb");
    return file && sniff(file.get()) != FileKind::unknown;
}

std::string colour_model_text(ColourModel model) {
    switch (model) {
        case ColourModel::bilevel:
            return "1 位黑白";
        case ColourModel::grey:
            return "灰度";
        case ColourModel::grey_alpha:
            return "带透明通道的灰度";
        case ColourModel::palette:
            return "调色板";
        case ColourModel::rgb:
            return "RGB 彩色";
        case ColourModel::rgba:
            return "带透明通道的 RGB（RGBA）";
        case ColourModel::cmyk:
            return "CMYK";
        case ColourModel::ycck:
            return "YCCK";
        case ColourModel::ycbcr:
            return "YCbCr";
        case ColourModel::other:
            break;
    }
    return "未知";
}

Error unsupported_colour_model(const std::filesystem::path& picture, ColourModel model,
                               int components) {
    return Error("图片" + quoted_path(picture) + "的颜色模式是" + colour_model_text(model) +
                 "（每个像素 " + std::to_string(components) + " 个分量），只支持 RGB 彩色图片");
}

Error damaged_picture(const std::filesystem::path& path, const std::string& detail) {
    return Error("图片文件" + quoted_path(path) + "的数据已损坏：" + detail);
}

Error unsupported_picture(const std::filesystem::path& path, const std::string& kind) {
    return Error("图片文件" + quoted_path(path) + "是" + kind + "，不支持这种图片");
}

std::string library_text(const std::string& library, const std::string& text) {
    return "解码库 " + library + " 报告：" + text;
}

void RowDecoder::set_size(std::uint64_t width, std::uint64_t height,
                          const std::filesystem::path& path) {
    // Both sides are below 2^32 in every format we read, so the product cannot overflow.
    const std::uint64_t pixels = width * height;
    if (pixels > limits::max_pixels) {
        throw Error("图片" + quoted_path(path) + "有 " + std::to_string(width) + " × " +
                    std::to_string(height) + " = " + std::to_string(pixels) +
                    " 个像素，超过了能转换的上限 " + std::to_string(limits::max_pixels) +
                    " 个像素");
    }
    width_ = static_cast<std::size_t>(width);
    height_ = static_cast<std::size_t>(height);
}

Picture Picture::open(const std::filesystem::path& path) {
    std::error_code status_error;
    const auto status = std::filesystem::status(path, status_error);
    if (!std::filesystem::exists(status)) {
        throw Error("找不到图片文件" + quoted_path(path));
    }
    if (std::filesystem::is_directory(status)) {
        throw Error(quoted_path(path) + "是一个文件夹，不是图片文件");
    }
    // A pipe or a device would be read for ever, or take a reader's data from it.
    if (!std::filesystem::is_regular_file(status)) {
        throw Error(quoted_path(path) + "不是普通文件（可能是管道或设备），不能作为图片读取");
    }
    FilePtr file = open_file(path, "rb");
    if (!file) {
        throw Error("无法打开图片文件" + quoted_path(path) + "：" + system_error_text(errno));
    }
    switch (sniff(file.get())) {
        case FileKind::png:
            return Picture(path, open_png(std::move(file), path));
        case FileKind::jpeg:
            return Picture(path, open_jpeg(std::move(file), path));
        case FileKind::webp:
            return Picture(path, open_webp(std::move(file), path));
        case FileKind::tiff:
            return Picture(path, open_tiff(std::move(file), path));
        case FileKind::bmp:
            return Picture(path, open_bmp(std::move(file), path));
        case FileKind::gif:
            return Picture(path, open_gif(std::move(file), path));
        case FileKind::unknown:
            break;
    }
    if (std::filesystem::is_regular_file(status) &&
        std::filesystem::file_size(path, status_error) == 0) {
        throw Error("图片文件" + quoted_path(path) + "是空的");
    }
    throw Error(quoted_path(path) + "不是能识别的图片（支持 " + readable_formats + "）");
}

Picture::Picture(std::filesystem::path path, std::unique_ptr<RowDecoder> decoder)
    : path_(std::move(path)),
      decoder_(std::move(decoder)),
      width_(decoder_->width()),
      height_(decoder_->height()),
      components_(decoder_->components()),
      model_(decoder_->model()),
      rows_(width_ * static_cast<std::size_t>(components_)) {}

Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;

void Picture::shrink_to(std::size_t width, std::size_t height) {
    if (decoder_) {
        // Only RGB pictures convert: any other is refused before a byte of its pixel data is
        // decoded, however large it claims to be.
        if (model_ != ColourModel::rgb) {
            throw unsupported_colour_model(path_, model_, components_);
        }
        decoder_->reduce_towards(width, height);
    } else if (width == width_ && height == height_) {
        return;
    }
    // One path for both sources: the decoder's rows at the size it delivers them, or the rows
    // decoded before. The resampler copies rows that already have the size asked for.
    const std::size_t in_width = decoder_ ? decoder_->width() : width_;
    const std::size_t in_height = decoder_ ? decoder_->height() : height_;
    const std::size_t channels = static_cast<std::size_t>(components_);
    PixelRows shrunk(width * channels);
    AreaResampler resampler(in_width, in_height, width, height, components_, shrunk);
    // Not zeroed: the decoder writes all of it, so memory is taken only as a row arrives.
    const auto decoded =
        decoder_ ? std::make_unique_for_overwrite<std::uint8_t[]>(in_width * channels) : nullptr;
    for (std::size_t y = 0; y < in_height; ++y) {
        if (decoder_) {
            decoder_->read_row(decoded.get());
            resampler.push_row(decoded.get());
        } else {
            resampler.push_row(rows_.row(y));
        }
    }
    decoder_.reset();
    rows_ = std::move(shrunk);
    width_ = width;
    height_ = height;
}

PixelRows& Picture::rows() {
    // At the picture's own size: decodes it the first time, and is nothing after that.
    shrink_to(width_, height_);
    return rows_;
}

}  // namespace tavrelon
