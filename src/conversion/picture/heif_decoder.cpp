// HEIF pictures (HEIC and AVIF among them) through libheif, which reads the file through our
// open FILE (never by its name, which libheif would open with narrow text on Windows) and finds
// the codec for the primary image: libde265 for HEVC, dav1d or aom for AV1.
//
// The rows are the picture as the HEIF format prescribes it, for the window as well: libheif
// applies the file's own crop, rotation and mirroring (clap, irot, imir), which are part of the
// picture and not a viewer's choice. An EXIF orientation the file also carries is not applied on
// top (orientation() stays 1), since the format's own rotation has already turned it. Pixels are
// 8-bit RGB, or RGBA where the image has an alpha plane, refused as every picture with alpha is
// when read as stored; deeper samples are brought down to 8 bits by libheif. libheif applies the
// matrix and range of the picture's coded colour description (nclx) as it turns its samples into
// RGB; as shown, its ICC profile, or else its primaries and transfer, go to the converter.
//
// libheif holds neither a grid's size nor a coded image's to the sizes the file claims, and
// decodes whatever they say. So once libheif has read the file, and before it decodes anything,
// every image it would decode for the primary one (the tiles of a grid, an alpha image...) is
// measured by our own reader of the boxes and the codecs' headers (heif_bounds.h), and a file
// whose content is larger than it claims, or past the pixel limit, is refused from that.
//
// libheif decodes a whole image at once and can neither deliver rows as they are decoded nor
// reduce while decoding: the first row request decodes the picture at full size. While it
// decodes, libheif holds the compressed image, the codec's own frame with its decoding state,
// its copy of the planes (1.5 bytes a pixel for 8-bit 4:2:0, 3 for 4:4:4, twice that for deeper
// samples, more with an alpha plane), a second copy of them while it turns or mirrors, and the
// RGB it converts them into (3 bytes a pixel, 4 with alpha): a 12-megapixel 4:2:0 photo peaks at
// about 10 bytes a pixel, 120 MB. Once decoded, only the RGB is held, 3 or 4 bytes a pixel
// (36 MB for that photo), until the last row is delivered, which releases it.
#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "heif_bounds.h"
#include "row_decoder.h"

namespace tavrelon {

namespace {

// libheif's own words for a failure, as the detail of ours: without the line end some of them
// carry.
std::string libheif_words(const heif_error& error) {
    std::string_view text = error.message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return library_text("libheif", std::string(text));
}

// The file libheif reads, through our handle, and what went wrong reading it.
struct HeifSource {
    std::FILE* file = nullptr;
    std::int64_t length = 0;
    std::string failure;  // ours, where reading the file failed; empty otherwise
};

// libheif's calls into HeifSource. They return to C code, so they report failure by their
// result and never throw.
std::int64_t source_position(void* source) {
    return tell_file(static_cast<HeifSource*>(source)->file);
}

int source_read(void* data, std::size_t size, void* userdata) {
    auto* source = static_cast<HeifSource*>(userdata);
    if (std::fread(data, 1, size, source->file) == size) {
        return 0;
    }
    try {
        source->failure = std::ferror(source->file) ? "读取文件出错：" + system_error_text(errno)
                                                    : "文件在读完之前就结束了，文件不完整";
    } catch (...) {
        // Without memory for our words, libheif's own say what failed.
    }
    return 1;
}

int source_seek(std::int64_t position, void* source) {
    return seek_file(static_cast<HeifSource*>(source)->file, position, SEEK_SET) ? 0 : 1;
}

// The file is whole when it is opened: what lies past its end never comes.
heif_reader_grow_status source_wait_for_size(std::int64_t size, void* source) {
    return size <= static_cast<HeifSource*>(source)->length
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
}

constexpr heif_reader source_reader = {
    .reader_api_version = 1,
    .get_position = source_position,
    .read = source_read,
    .seek = source_seek,
    .wait_for_file_size = source_wait_for_size,
};

// Holds libheif's plugins (its codecs) and one reading context. heif_init is counted, so every
// decoder holds them for its own lifetime, on any thread, and the last one frees them.
struct HeifContext {
    HeifContext() {
        const heif_error started = heif_init(nullptr);
        if (started.code != heif_error_Ok) {
            // heif_init counts even a failed start, which heif_deinit undoes.
            heif_deinit();
            throw Error("无法启动 HEIF 图片的解码库（" + libheif_words(started) + "）");
        }
        context = heif_context_alloc();
        if (context == nullptr) {
            heif_deinit();
            throw std::bad_alloc();
        }
    }
    ~HeifContext() {
        heif_context_free(context);
        heif_deinit();
    }
    HeifContext(const HeifContext&) = delete;
    HeifContext& operator=(const HeifContext&) = delete;

    heif_context* context = nullptr;
};

// Owns an image handle: the primary image's description, before anything is decoded.
struct HeifHandle {
    HeifHandle() = default;
    ~HeifHandle() { heif_image_handle_release(handle); }
    HeifHandle(const HeifHandle&) = delete;
    HeifHandle& operator=(const HeifHandle&) = delete;

    heif_image_handle* handle = nullptr;
};

// Owns a decoded image, the whole picture's pixels.
struct HeifImage {
    HeifImage() = default;
    ~HeifImage() { heif_image_release(image); }
    HeifImage(const HeifImage&) = delete;
    HeifImage& operator=(const HeifImage&) = delete;

    heif_image* image = nullptr;
};

// Owns decoding options, allocated by libheif so that they match its version.
struct HeifDecodingOptions {
    HeifDecodingOptions() : options(heif_decoding_options_alloc()) {
        if (options == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~HeifDecodingOptions() { heif_decoding_options_free(options); }
    HeifDecodingOptions(const HeifDecodingOptions&) = delete;
    HeifDecodingOptions& operator=(const HeifDecodingOptions&) = delete;

    heif_decoding_options* options = nullptr;
};

class HeifDecoder final : public RowDecoder {
  public:
    HeifDecoder(FilePtr file, const std::filesystem::path& path)
        : file_(std::move(file)), path_(path) {
        source_.file = file_.get();
        source_.length = file_length(source_.file);
        // The sniff has read the file's first bytes; libheif reads the boxes from the start.
        if (source_.length < 0 || !seek_file(source_.file, 0, SEEK_SET)) {
            throw damaged_picture(path_, "无法读取文件：" + system_error_text(errno));
        }
        check(heif_context_read_from_reader(context_.context, &source_reader, &source_, nullptr));
        check(heif_context_get_primary_image_handle(context_.context, &handle_.handle));
        read_header();
        // libheif has read the boxes, checked them its own way and decoded nothing: what it
        // would decode is measured here, from the boxes and the codecs' headers, before it does.
        check_heif_decoding(source_.file, static_cast<std::uint64_t>(source_.length), path_);
    }

    // The ICC profile where the file gives one (a colour box of type prof or rICC), else its
    // coded colour description (nclx).
    void deliver_shown() override {
        const heif_image_handle* handle = handle_.handle;
        const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
        if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
            const std::size_t length = heif_image_handle_get_raw_color_profile_size(handle);
            if (length > max_profile_bytes) {
                colour_tag_.unreadable = profile_too_large(length);
                return;
            }
            if (length == 0) {
                colour_tag_.unreadable = "HEIF 的配置文件里没有数据";
                return;
            }
            std::vector<std::uint8_t> profile(length);
            const heif_error error =
                heif_image_handle_get_raw_color_profile(handle, profile.data());
            if (error.code != heif_error_Ok) {
                colour_tag_.unreadable =
                    "无法读出配置文件，" +
                    library_text("libheif", error.message != nullptr ? error.message : "");
                return;
            }
            colour_tag_.icc = std::move(profile);
            return;
        }
        heif_color_profile_nclx* nclx = nullptr;
        if (type == heif_color_profile_type_nclx &&
            heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok &&
            nclx != nullptr) {
            colour_tag_.coded = CodedColour{static_cast<unsigned>(nclx->color_primaries),
                                            static_cast<unsigned>(nclx->transfer_characteristics)};
        }
        heif_nclx_color_profile_free(nclx);
    }

    void read_row(std::uint8_t* row) override {
        if (image_.image == nullptr) {
            decode();
        }
        const std::size_t row_bytes = width_ * static_cast<std::size_t>(components_);
        std::memcpy(row, pixels_ + next_row_ * stride_, row_bytes);
        if (premultiplied_) {
            unpremultiply(row);
        }
        if (++next_row_ == height_) {
            // The whole picture is held until its last row: let it go as soon as that is read.
            heif_image_release(image_.image);
            image_.image = nullptr;
            pixels_ = nullptr;
        }
    }

  private:
    void read_header() {
        const heif_image_handle* handle = handle_.handle;
        // The handle's size is the picture's as shown: after the crop, and with its sides
        // swapped by a quarter turn. The product is what memory follows; the image libheif
        // decodes before it crops (its ispe box, in the stored orientation) is the larger one.
        const int width = heif_image_handle_get_width(handle);
        const int height = heif_image_handle_get_height(handle);
        if (width <= 0 || height <= 0) {
            throw damaged_picture(path_, "文件声明的图片大小是 " + std::to_string(width) + " × " +
                                             std::to_string(height) + " 像素");
        }
        set_size(static_cast<std::uint64_t>(std::max(heif_image_handle_get_ispe_width(handle), 0)),
                 static_cast<std::uint64_t>(std::max(heif_image_handle_get_ispe_height(handle), 0)),
                 path_);
        set_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), path_);
        // Decided here, before any pixel is decoded: a picture with alpha is refused as stored.
        const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
        model_ = alpha ? ColourModel::rgba : ColourModel::rgb;
        components_ = alpha ? 4 : 3;
    }

    void decode() {
        HeifDecodingOptions decoding;
        // 10- and 12-bit pictures come as 8-bit samples, as 16-bit PNG and TIFF samples keep
        // their high byte.
        decoding.options->convert_hdr_to_8bit = 1;
        check(heif_decode_image(
            handle_.handle, &image_.image, heif_colorspace_RGB,
            components_ == 4 ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
            decoding.options));
        heif_image* image = image_.image;
        // libheif does not hold the codec's picture to the size the file's boxes claim: a file
        // may claim one size and hold a picture of another.
        const int width = heif_image_get_width(image, heif_channel_interleaved);
        const int height = heif_image_get_height(image, heif_channel_interleaved);
        if (width != static_cast<int>(width_) || height != static_cast<int>(height_)) {
            throw damaged_picture(path_, "文件声明图片是 " + std::to_string(width_) + " × " +
                                             std::to_string(height_) + " 像素，解码出的却是 " +
                                             std::to_string(width) + " × " +
                                             std::to_string(height) + " 像素");
        }
        if (heif_image_get_bits_per_pixel(image, heif_channel_interleaved) != 8 * components_) {
            throw unsupported_picture(path_, "解码库 libheif 无法转换成每个分量 8 位的 HEIF 图片");
        }
        int stride = 0;
        pixels_ = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        stride_ = static_cast<std::size_t>(stride);
        // libheif gives premultiplied colours as they are stored; the rows carry straight ones,
        // as every picture with alpha does here.
        premultiplied_ = components_ == 4 && heif_image_is_premultiplied_alpha(image) != 0;
    }

    // Undoes premultiplication in a row of RGBA: each colour divided by its alpha, rounded to
    // the nearest value and at most 255 (a damaged file may hold colours above their alpha).
    // A fully transparent pixel shows nothing of its colour, which stays 0.
    void unpremultiply(std::uint8_t* row) const {
        for (std::size_t x = 0; x < width_; ++x, row += 4) {
            const unsigned alpha = row[3];
            for (int c = 0; c < 3; ++c) {
                row[c] = alpha == 0 ? 0
                                    : static_cast<std::uint8_t>(
                                          std::min(255u, (row[c] * 255u + alpha / 2) / alpha));
            }
        }
    }

    // Throws the failure libheif reported, if it did; running out of memory as everywhere.
    void check(const heif_error& error) const {
        if (error.code == heif_error_Memory_allocation_error &&
            error.subcode != heif_suberror_Security_limit_exceeded) {
            throw std::bad_alloc();
        }
        if (error.code != heif_error_Ok) {
            throw failure(error);
        }
    }

    // libheif's failure in our words, followed by its own. A file it cannot decode (a codec
    // without a decoder here, a feature it lacks, a size past its own limits) is a kind of
    // picture we do not read; anything else is damage, or a failure to read the file at all.
    Error failure(const heif_error& error) const {
        const std::string words = libheif_words(error);
        if (!source_.failure.empty()) {
            return damaged_picture(path_, source_.failure + "（" + words + "）");
        }
        switch (error.code) {
            case heif_error_Unsupported_feature:
            case heif_error_Unsupported_filetype: {
                // A codec without a decoder here, or an image type libheif does not know.
                const bool coding = error.subcode == heif_suberror_Unsupported_codec ||
                                    error.subcode == heif_suberror_Unsupported_image_type;
                return unsupported_picture(
                    path_, (coding ? "用解码库 libheif 不能解码的编码或图像类型存储的 HEIF 图片（"
                                   : "用到了解码库 libheif 不支持的功能的 HEIF 图片（") +
                               words + "）");
            }
            case heif_error_Memory_allocation_error:
                // Its security limits: a side longer than 32768 pixels, too many boxes or items.
                return unsupported_picture(
                    path_, "大小或结构超出了解码库 libheif 安全上限的 HEIF 图片（" + words + "）");
            default:
                break;
        }
        if (error.subcode == heif_suberror_End_of_data) {
            return damaged_picture(path_, "文件在读完之前就结束了，文件不完整（" + words + "）");
        }
        return damaged_picture(path_, words);
    }

    FilePtr file_;
    std::filesystem::path path_;
    HeifSource source_;
    HeifContext context_;
    HeifHandle handle_;
    HeifImage image_;                       // the whole picture, from the first row to the last
    const std::uint8_t* pixels_ = nullptr;  // its rows, `stride_` bytes apart
    std::size_t stride_ = 0;
    bool premultiplied_ = false;
    std::size_t next_row_ = 0;
};

}  // namespace

bool is_heif(FileStart start) {
    // An ISO base media file whose first box is its file type box, naming a HEIF brand as its
    // major brand. Its compatible brands follow at byte 16, past the bytes a sniff is given.
    constexpr std::string_view brands[] = {"heic", "heix", "heim", "heis", "hevc",
                                           "hevx", "mif1", "msf1", "avif", "avis"};
    return starts_with(start, "ftyp", 4) &&
           std::ranges::any_of(
               brands, [&](std::string_view brand) { return starts_with(start, brand, 8); });
}

std::unique_ptr<RowDecoder> open_heif(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<HeifDecoder>(std::move(file), path);
}

}  // namespace tavrelon
