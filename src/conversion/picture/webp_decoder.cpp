// WebP pictures, lossy and lossless, through libwebp: RGB when the file has no alpha channel,
// RGBA when it has one, as stored. libwebp decodes a whole picture at once, so the file is read
// into memory and the pixels are decoded at the first row request, directly at the reduced
// size when the picture is to be shrunk: libwebp's own scaler averages areas as it decodes.
#include <webp/decode.h>

#include <cstring>
#include <limits>
#include <vector>

#include "row_decoder.h"

namespace tavrelon {

namespace {

std::string status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "not enough data";
        default:
            return "error " + std::to_string(static_cast<int>(status));
    }
}

class WebpDecoder final : public RowDecoder {
  public:
    WebpDecoder(FilePtr file, const std::filesystem::path& path) : path_(path) {
        read_all(file.get());
        WebPBitstreamFeatures features{};
        const VP8StatusCode status = WebPGetFeatures(data_.data(), data_.size(), &features);
        if (status != VP8_STATUS_OK) {
            throw damaged_picture(path_, status_text(status));
        }
        if (features.has_animation) {
            throw Error("图片“" + path_to_utf8(path_) + "”是动画 WebP，只支持静态图片");
        }
        width_ = static_cast<std::size_t>(features.width);
        height_ = static_cast<std::size_t>(features.height);
        check_picture_size(width_, height_, path_);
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
            throw damaged_picture(path_, "read error");
        }
    }

    void decode() {
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) {
            throw damaged_picture(path_, "libwebp version mismatch");
        }
        const std::size_t stride = width_ * static_cast<std::size_t>(components_);
        // Not zeroed: memory is taken as libwebp writes the rows.
        pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(stride * height_);
        config.output.colorspace = components_ == 4 ? MODE_RGBA : MODE_RGB;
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
            throw damaged_picture(path_, status_text(status));
        }
        data_ = {};
    }

    std::filesystem::path path_;
    std::vector<std::uint8_t> data_;
    std::unique_ptr<std::uint8_t[]> pixels_;
    bool scaled_ = false;
    std::size_t next_row_ = 0;
};

}  // namespace

std::unique_ptr<RowDecoder> open_webp(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<WebpDecoder>(std::move(file), path);
}

}  // namespace tavrelon
