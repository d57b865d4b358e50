// GIF pictures are recognised but not decoded: every GIF is a palette picture, which the
// converter refuses in any case. The header gives the size, so the refusal can name the model
// exactly as for any other picture that is not RGB.
#include <array>

#include "row_decoder.h"

namespace tavrelon {

namespace {

class GifDecoder final : public RowDecoder {
  public:
    GifDecoder(FilePtr file, const std::filesystem::path& path) : path_(path) {
        std::array<std::uint8_t, 10> header{};
        if (std::fread(header.data(), 1, header.size(), file.get()) != header.size()) {
            throw damaged_picture(path_, "文件头不完整");
        }
        const auto width = static_cast<std::size_t>(header[6] | header[7] << 8);
        const auto height = static_cast<std::size_t>(header[8] | header[9] << 8);
        if (width == 0 || height == 0) {
            throw damaged_picture(path_, "宽或高为 0");
        }
        set_size(width, height, path_);
        model_ = ColourModel::palette;
        components_ = 1;
    }

    void read_row(std::uint8_t*) override {
        throw unsupported_colour_model(path_, model_, components_);
    }

  private:
    std::filesystem::path path_;
};

}  // namespace

bool is_gif(FileStart start) {
    return starts_with(start, "GIF87a") || starts_with(start, "GIF89a");
}

std::unique_ptr<RowDecoder> open_gif(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<GifDecoder>(std::move(file), path);
}

}  // namespace tavrelon
