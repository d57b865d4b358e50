// WebP pictures, lossy and lossless, through libwebp: RGB when the file has no alpha channel;
// one with alpha is an RGBA picture, refused before it is decoded. libwebp decodes a whole picture
// at once, so the file is read into memory and the pixels are decoded at the first row request,
// directly at the reduced size when the picture is to be shrunk: libwebp's own scaler averages
// areas as it decodes.
#include <webp/decode.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "row_decoder.h"

namespace tavrelon {

namespace {

// libwebp's status in our words, followed by its own name for it.
std::string status_text(VP8StatusCode status) {
    const auto with_name = [](const std::string& text, const char* name) {
        return text + "（" + library_text("libwebp", name) + "）";
    };
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return with_name("内存不足", "VP8_STATUS_OUT_OF_MEMORY");
        case VP8_STATUS_INVALID_PARAM:
            return with_name("参数无效", "VP8_STATUS_INVALID_PARAM");
        case VP8_STATUS_BITSTREAM_ERROR:
            return with_name("压缩数据有错误", "VP8_STATUS_BITSTREAM_ERROR");
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return with_name("数据不完整，文件在读完之前就结束了", "VP8_STATUS_NOT_ENOUGH_DATA");
        default:
            return library_text("libwebp", "状态 " + std::to_string(static_cast<int>(status)));
    }
}

class WebpDecoder final : public RowDecoder {
  public:
    WebpDecoder(FilePtr file, const std::filesystem::path& path) : path_(path) {
        read_all(file.get());
        WebPBitstreamFeatures features{};
        const VP8StatusCode status = WebPGetFeatures(data_.data(), data_.size(), &features);
        if (status != VP8_STATUS_OK) {
            throw failure(status);
        }
        if (features.has_animation) {
            throw unsupported_picture(path_, "动画 WebP");
        }
        set_size(static_cast<std::uint64_t>(features.width),
                 static_cast<std::uint64_t>(features.height), path_);
        // A picture with alpha tells its model and is refused before its pixels are decoded.
        model_ = features.has_alpha ? ColourModel::rgba : ColourModel::rgb;
        components_ = features.has_alpha ? 4 : 3;
    }

    // libwebp scales to any size while decoding, so the rows come at exactly the size asked.
    void reduce_towards(std::size_t at_least_width, std::size_t at_least_height) override {
        if (at_least_width < width_ || at_least_height < height_) {
            width_ = at_least_width;
            height_ = at_least_height;
            scaled_ = true;
        }
    }

    void read_row(std::uint8_t* row) override {
        if (!pixels_) {
            decode();
        }
        const std::size_t stride = width_ * static_cast<std::size_t>(components_);
        std::memcpy(row, pixels_.get() + next_row_ * stride, stride);
        ++next_row_;
    }

  private:
    void read_all(std::FILE* file) {
        std::uint8_t buffer[64 * 1024];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            data_.insert(data_.end(), buffer, buffer + got);
        }
        if (std::ferror(file)) {
            throw damaged_picture(path_, "读取文件出错：" + system_error_text(errno));
        }
    }

    void decode() {
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) {
            throw Error("解码库 libwebp 的版本与本程序不符，无法读取 WebP 图片" +
                        quoted_path(path_));
        }
        const std::size_t stride = width_ * static_cast<std::size_t>(components_);
        // Not zeroed: memory is taken as libwebp writes the rows.
        pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(stride * height_);
        config.output.colorspace = MODE_RGB;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = pixels_.get();
        config.output.u.RGBA.stride = static_cast<int>(stride);
        config.output.u.RGBA.size = stride * height_;
        if (scaled_) {
            config.options.use_scaling = 1;
            config.options.scaled_width = static_cast<int>(width_);
            config.options.scaled_height = static_cast<int>(height_);
        }
        const VP8StatusCode status = WebPDecode(data_.data(), data_.size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) {
            throw failure(status);
        }
        data_ = {};
    }

    // A feature libwebp does not decode makes a picture of a kind we do not read; anything
    // else is damage.
    Error failure(VP8StatusCode status) const {
        if (status == VP8_STATUS_UNSUPPORTED_FEATURE) {
            return unsupported_picture(
                path_, "用到了解码库不支持的功能的 WebP（" +
                           library_text("libwebp", "VP8_STATUS_UNSUPPORTED_FEATURE") + "）");
        }
        return damaged_picture(path_, status_text(status));
    }

    std::filesystem::path path_;
    std::vector<std::uint8_t> data_;
    std::unique_ptr<std::uint8_t[]> pixels_;
    bool scaled_ = false;
    std::size_t next_row_ = 0;
};

}  // namespace

bool is_webp(FileStart start) {
    return starts_with(start, "RIFF") && starts_with(start, "WEBP", 8);
}

std::unique_ptr<RowDecoder> open_webp(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<WebpDecoder>(std::move(file), path);
}

}  // namespace tavrelon
