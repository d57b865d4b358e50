#include "picture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "area_resampler.h"
#include "colour/colour_profile.h"
#include "conversion_limits.h"
#include "error.h"
#include "platform/path_text.h"
#include "row_decoder.h"
#include "shown_colour.h"
#include "turn.h"

namespace tavrelon {

namespace {

// The readers by format, each telling its own files by their first bytes.
struct Reader {
    PictureFormat format;
    bool (*is)(FileStart start);
    std::unique_ptr<RowDecoder> (*open)(FilePtr file, const std::filesystem::path& path);
};
constexpr Reader readers[] = {
    {PictureFormat::png, is_png, open_png},    {PictureFormat::jpeg, is_jpeg, open_jpeg},
    {PictureFormat::webp, is_webp, open_webp}, {PictureFormat::tiff, is_tiff, open_tiff},
    {PictureFormat::bmp, is_bmp, open_bmp},    {PictureFormat::gif, is_gif, open_gif},
    {PictureFormat::heif, is_heif, open_heif},
};

// The samples a profile describes, for a model ShownColour can show.
ProfiledSamples profiled_samples(ColourModel model) {
    switch (model) {
        case ColourModel::grey:
            return ProfiledSamples::grey;
        case ColourModel::grey_alpha:
            return ProfiledSamples::grey_alpha;
        case ColourModel::rgba:
            return ProfiledSamples::rgba;
        case ColourModel::cmyk:
            return ProfiledSamples::cmyk;
        default:
            return ProfiledSamples::rgb;
    }
}

const Reader* reader_of(FileStart start) {
    for (const Reader& reader : readers) {
        if (reader.is(start)) {
            return &reader;
        }
    }
    return nullptr;
}

}  // namespace

bool starts_with(FileStart start, std::string_view signature, std::size_t at) {
    return start.size() >= at + signature.size() &&
           std::equal(signature.begin(), signature.end(), start.begin() + static_cast<long>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::optional<PictureFormat> picture_format(FileStart start) {
    const Reader* reader = reader_of(start);
    return reader != nullptr ? std::optional(reader->format) : std::nullopt;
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
                               int components, bool as_shown) {
    return Error("图片" + quoted_path(picture) + "的颜色模式是" + colour_model_text(model) +
                 "（每个像素 " + std::to_string(components) + " 个分量），" +
                 (as_shown ? "不能转换这种颜色模式" : "只支持 RGB 彩色图片"));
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

void check_pixel_limit(std::uint64_t width, std::uint64_t height,
                       const std::filesystem::path& path) {
    // Both sides are below 2^32 in every format we read, so the product cannot overflow.
    const std::uint64_t pixels = width * height;
    if (pixels > limits::max_pixels) {
        throw Error("图片" + quoted_path(path) + "有 " + std::to_string(width) + " × " +
                    std::to_string(height) + " = " + std::to_string(pixels) +
                    " 个像素，超过了能转换的上限 " + std::to_string(limits::max_pixels) +
                    " 个像素");
    }
}

void RowDecoder::set_size(std::uint64_t width, std::uint64_t height,
                          const std::filesystem::path& path) {
    check_pixel_limit(width, height, path);
    width_ = static_cast<std::size_t>(width);
    height_ = static_cast<std::size_t>(height);
}

Picture Picture::open(const std::filesystem::path& path, PictureReading reading, Rgb background) {
    FilePtr file = open_to_read(path, "图片文件", "图片");
    const std::vector<std::uint8_t> start = read_start(file.get(), file_start_size);
    if (const Reader* reader = reader_of(start)) {
        return Picture(path, reader->open(std::move(file), path), reading, background);
    }
    if (start.empty()) {
        throw Error("图片文件" + quoted_path(path) + "是空的");
    }
    throw Error(quoted_path(path) + "不是能识别的图片（支持 " + readable_formats + "）");
}

Picture::Picture(std::filesystem::path path, std::unique_ptr<RowDecoder> decoder,
                 PictureReading reading, Rgb background)
    : path_(std::move(path)),
      decoder_(std::move(decoder)),
      shown_(reading == PictureReading::as_shown),
      background_(background) {
    if (shown_) {
        decoder_->deliver_shown();
        orientation_ = decoder_->orientation();
    }
    model_ = decoder_->model();
    components_ = decoder_->components();
    if (shown_ && ShownColour::can_show(model_, components_)) {
        ShownProfile profile = shown_profile(decoder_->take_colour_tag(), profiled_samples(model_));
        profile_ = std::move(profile.transform);
        if (!profile.passed_over.empty()) {
            profile_warning_ =
                "的颜色配置文件无法使用，已按没有配置文件转换（" + profile.passed_over + "）";
        }
        // What the rows are once turned into RGB.
        model_ = ColourModel::rgb;
        components_ = 3;
    }
    const bool swap = shown_ && swaps_sides(orientation_);
    width_ = swap ? decoder_->height() : decoder_->width();
    height_ = swap ? decoder_->width() : decoder_->height();
    frames_ = decoder_->frames();
    rows_ = PixelRows(width_ * static_cast<std::size_t>(components_));
}

Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;

void Picture::shrink_to(std::size_t width, std::size_t height) {
    // The decoder works in the picture's stored orientation, which a picture read as shown
    // leaves only once it is shrunk.
    const bool turn = decoder_ && shown_ && orientation_ != 1;
    const bool swap = turn && swaps_sides(orientation_);
    const std::size_t out_width = swap ? height : width;
    const std::size_t out_height = swap ? width : height;
    std::optional<ShownColour> shown;
    // A profile's transform, applied to each decoded row.
    const SrgbTransform* each_row = nullptr;
    if (decoder_) {
        // Only pictures whose colours are read convert: any other is refused before a byte of
        // its pixel data is decoded, however large it claims to be.
        if (model_ != ColourModel::rgb || components_ != 3) {
            throw unsupported_colour_model(path_, model_, components_, shown_);
        }
        ColourModel decoded_model = decoder_->model();
        int decoded_components = decoder_->components();
        if (profile_) {
            // Converted as decoded, before the rows are shrunk: a profile's curves are not
            // straight, so an average of converted colours differs from the converted average
            // where neighbours differ much (one-pixel stripes, noise, pixel art) by up to tens of
            // levels. JPEG and WebP decode at about the shrunk size already. Grey and CMYK become
            // RGB, and colours with alpha are sRGB before they are shown over the background.
            each_row = profile_.get();
            decoded_components = each_row->output_components();
            decoded_model = decoded_components == 4 ? ColourModel::rgba : ColourModel::rgb;
        }
        if (shown_ && decoded_model != ColourModel::rgb) {
            shown.emplace(decoded_model, decoded_components, background_);
        }
        decoder_->reduce_towards(out_width, out_height);
    } else if (width == width_ && height == height_) {
        return;
    }
    // One path for both sources: the decoder's rows at the size it delivers them, or the rows
    // decoded before. The resampler copies rows that already have the size asked for.
    const std::size_t in_width = decoder_ ? decoder_->width() : width_;
    const std::size_t in_height = decoder_ ? decoder_->height() : height_;
    const std::size_t channels = static_cast<std::size_t>(components_);
    PixelRows shrunk(out_width * channels);
    AreaResampler resampler(in_width, in_height, out_width, out_height, components_, shrunk);
    // Not zeroed: the decoder writes all of it, so memory is taken only as a row arrives.
    const auto decoded = decoder_ ? std::make_unique_for_overwrite<std::uint8_t[]>(
                                        in_width * static_cast<std::size_t>(decoder_->components()))
                                  : nullptr;
    const auto profiled =
        each_row ? std::make_unique_for_overwrite<std::uint8_t[]>(
                       in_width * static_cast<std::size_t>(each_row->output_components()))
                 : nullptr;
    const auto converted =
        shown ? std::make_unique_for_overwrite<std::uint8_t[]>(in_width * channels) : nullptr;
    for (std::size_t y = 0; y < in_height; ++y) {
        if (!decoder_) {
            resampler.push_row(rows_.row(y));
            continue;
        }
        decoder_->read_row(decoded.get());
        const std::uint8_t* row = decoded.get();
        if (each_row) {
            each_row->apply(row, profiled.get(), in_width);
            row = profiled.get();
        }
        if (shown) {
            shown->to_rgb(row, in_width, converted.get());
            row = converted.get();
        }
        resampler.push_row(row);
    }
    if (decoder_) {
        // Kept past the decoder; a picture shrunk again has no decoder left to ask, and its
        // rows are sRGB by now.
        warnings_ = decoder_->warnings();
        decoder_.reset();
        profile_.reset();
    }
    rows_ =
        turn ? turned(std::move(shrunk), out_width, out_height, orientation_) : std::move(shrunk);
    width_ = width;
    height_ = height;
}

std::vector<std::string> Picture::warnings() const {
    std::vector<std::string> warnings;
    if (!profile_warning_.empty()) {
        warnings.push_back(profile_warning_);
    }
    const std::vector<std::string>& decoder = decoder_ ? decoder_->warnings() : warnings_;
    warnings.insert(warnings.end(), decoder.begin(), decoder.end());
    return warnings;
}

PixelRows& Picture::rows() {
    // At the picture's own size: decodes it the first time, and is nothing after that.
    shrink_to(width_, height_);
    return rows_;
}

}  // namespace tavrelon
