// WebP pictures, lossy and lossless, through libwebp: RGB when the file has no alpha channel;
// one with alpha is an RGBA picture, which as stored is refused before it is decoded. libwebp
// decodes a whole picture at once, so the file is read into memory and the pixels are decoded at
// the first row request, directly at the reduced size when an RGB picture is to be shrunk:
// libwebp's own scaler averages areas as it decodes. (A picture with alpha is decoded at its own
// size: it is shown over its background before it is shrunk, which libwebp's scaler cannot do.)
// An animation is read as shown only, by its first frame as libwebp's animation decoder draws it
// on its canvas; as stored it is refused. The orientation comes from the file's EXIF chunk, and
// as shown the colour profile from its ICCP chunk.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "exif.h"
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

// Owns libwebp's demuxer over the file's bytes.
struct WebpDemux {
    explicit WebpDemux(const std::vector<std::uint8_t>& data) {
        const WebPData bytes{data.data(), data.size()};
        demux = WebPDemux(&bytes);
    }
    ~WebpDemux() { WebPDemuxDelete(demux); }
    WebpDemux(const WebpDemux&) = delete;
    WebpDemux& operator=(const WebpDemux&) = delete;

    WebPDemuxer* demux = nullptr;
};

// Owns libwebp's animation decoder.
struct WebpAnimation {
    explicit WebpAnimation(const std::vector<std::uint8_t>& data) {
        const WebPData bytes{data.data(), data.size()};
        WebPAnimDecoderOptions options;
        if (WebPAnimDecoderOptionsInit(&options)) {
            options.color_mode = MODE_RGBA;
            options.use_threads = 0;
            decoder = WebPAnimDecoderNew(&bytes, &options);
        }
    }
    ~WebpAnimation() { WebPAnimDecoderDelete(decoder); }
    WebpAnimation(const WebpAnimation&) = delete;
    WebpAnimation& operator=(const WebpAnimation&) = delete;

    WebPAnimDecoder* decoder = nullptr;
};

class WebpDecoder final : public RowDecoder {
  public:
    WebpDecoder(FilePtr file, const std::filesystem::path& path) : path_(path) {
        read_all(file.get());
        WebPBitstreamFeatures features{};
        const VP8StatusCode status = WebPGetFeatures(data_.data(), data_.size(), &features);
        if (status != VP8_STATUS_OK) {
            throw failure(status);
        }
        set_size(static_cast<std::uint64_t>(features.width),
                 static_cast<std::uint64_t>(features.height), path_);
        animated_ = features.has_animation != 0;
        // A picture with alpha tells its model and, as stored, is refused before its pixels are
        // decoded; an animation is refused at its first row, as stored.
        const bool alpha = features.has_alpha && !animated_;
        model_ = alpha ? ColourModel::rgba : ColourModel::rgb;
        components_ = alpha ? 4 : 3;
        read_chunks();
    }

    void deliver_shown() override {
        shown_ = true;
        if (animated_) {
            model_ = ColourModel::rgba;
            components_ = 4;
        }
        const WebpDemux demux(data_);
        WebPChunkIterator chunk;
        if (demux.demux != nullptr && WebPDemuxGetChunk(demux.demux, "ICCP", 1, &chunk)) {
            const WebPData& profile = chunk.chunk;
            if (profile.size > max_profile_bytes) {
                colour_tag_.unreadable = profile_too_large(profile.size);
            } else {
                colour_tag_.icc.assign(profile.bytes, profile.bytes + profile.size);
            }
            WebPDemuxReleaseChunkIterator(&chunk);
        }
    }

    // libwebp scales to any size while decoding, so the rows of an RGB picture come at exactly
    // the size asked.
    void reduce_towards(std::size_t at_least_width, std::size_t at_least_height) override {
        if (model_ == ColourModel::rgb && !animated_ &&
            (at_least_width < width_ || at_least_height < height_)) {
            width_ = at_least_width;
            height_ = at_least_height;
            scaled_ = true;
        }
    }

    void read_row(std::uint8_t* row) override {
        if (animated_ && !shown_) {
            throw unsupported_picture(path_, "动画 WebP");
        }
        if (pixels_ == nullptr) {
            animated_ ? decode_first_frame() : decode();
        }
        const std::size_t stride = width_ * static_cast<std::size_t>(components_);
        std::memcpy(row, pixels_ + next_row_ * stride, stride);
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

    // The frame count and the orientation, from the file's chunks.
    void read_chunks() {
        const WebpDemux demux(data_);
        if (demux.demux == nullptr) {
            return;  // decoding says what is wrong
        }
        if (animated_) {
            frames_ = std::max<std::size_t>(1, WebPDemuxGetI(demux.demux, WEBP_FF_FRAME_COUNT));
        }
        WebPChunkIterator chunk;
        if (WebPDemuxGetChunk(demux.demux, "EXIF", 1, &chunk)) {
            orientation_ = exif_orientation(
                std::span<const std::uint8_t>(chunk.chunk.bytes, chunk.chunk.size));
            WebPDemuxReleaseChunkIterator(&chunk);
        }
    }

    // The first frame of an animation, drawn on the animation's canvas, which the animation
    // decoder holds (and reads the file's bytes from).
    void decode_first_frame() {
        animation_ = std::make_unique<WebpAnimation>(data_);
        WebPAnimInfo info;
        if (animation_->decoder == nullptr || !WebPAnimDecoderGetInfo(animation_->decoder, &info)) {
            throw damaged_picture(path_, "动画的数据有错误，无法解码");
        }
        if (info.canvas_width != width_ || info.canvas_height != height_) {
            throw damaged_picture(path_, "动画的画布大小与文件头不符");
        }
        std::uint8_t* frame = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(animation_->decoder, &frame, &timestamp) || frame == nullptr) {
            throw damaged_picture(path_, "动画的第一帧无法解码");
        }
        pixels_ = frame;
    }

    void decode() {
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) {
            throw Error("解码库 libwebp 的版本与本程序不符，无法读取 WebP 图片" +
                        quoted_path(path_));
        }
        const std::size_t stride = width_ * static_cast<std::size_t>(components_);
        // Not zeroed: memory is taken as libwebp writes the rows.
        decoded_ = std::make_unique_for_overwrite<std::uint8_t[]>(stride * height_);
        config.output.colorspace = components_ == 4 ? MODE_RGBA : MODE_RGB;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = decoded_.get();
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
        pixels_ = decoded_.get();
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
    std::unique_ptr<std::uint8_t[]> decoded_;   // a still picture's pixels
    std::unique_ptr<WebpAnimation> animation_;  // an animation's, on its canvas
    const std::uint8_t* pixels_ = nullptr;      // whichever holds them
    bool scaled_ = false;
    bool animated_ = false;
    bool shown_ = false;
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
