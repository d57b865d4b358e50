// JPEG rows through libjpeg-turbo in the file's own colour model: YCbCr and RGB pictures give
// RGB, grey ones grey, CMYK and YCCK ones four components. As shown, the four components are
// CMYK taken as the standard Python imaging reader takes every four-component JPEG, stored
// inverted as Adobe's programs write them. The orientation comes from the Exif segment (APP1),
// and as shown the colour profile from the ICC_PROFILE segments (APP2).
// jpeglib.h needs size_t and FILE declared before it, and jerror.h needs jpeglib.h.
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exif.h"
#include "row_decoder.h"

namespace tavrelon {

namespace {

// libjpeg's error manager with a place to jump back to and the last message.
struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    std::array<char, JMSG_LENGTH_MAX> message{};
};

// Reads the file through our own buffer, so that libjpeg never handles a FILE* itself.
struct JpegSource {
    jpeg_source_mgr manager{};
    std::FILE* file = nullptr;
    std::array<JOCTET, 64 * 1024> buffer{};
};

JpegErrors& errors_of(j_common_ptr info) {
    return *reinterpret_cast<JpegErrors*>(info->err);
}

// libjpeg's fatal errors: keep the message and jump back to the last setjmp.
[[noreturn]] void on_jpeg_error(j_common_ptr info) {
    JpegErrors& errors = errors_of(info);
    (*info->err->format_message)(info, errors.message.data());
    std::longjmp(errors.jump, 1);
}

// Owns libjpeg's decompressor, so that it is destroyed on every path, a failure in the
// decoder's own constructor included.
struct JpegHandles {
    explicit JpegHandles(JpegErrors& errors) {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = &on_jpeg_error;
        // libjpeg reports running out of memory here by longjmp; nothing exists to destroy then.
        if (setjmp(errors.jump)) {
            throw std::bad_alloc();
        }
        jpeg_create_decompress(&info);
    }
    ~JpegHandles() { jpeg_destroy_decompress(&info); }
    JpegHandles(const JpegHandles&) = delete;
    JpegHandles& operator=(const JpegHandles&) = delete;

    jpeg_decompress_struct info{};
};

// Where one segment of an embedded ICC profile lies in the file: its number in the sequence, the
// number of segments it says the profile has, and where its data starts and how long it is.
struct IccSegment {
    unsigned sequence = 0;
    unsigned count = 0;
    std::int64_t offset = -1;
    std::size_t length = 0;
};

// A profile has at most 255 segments, numbered by one byte.
constexpr std::size_t max_icc_segments = 255;

// An empty vector with room for `bytes`, which it fills without allocating.
std::vector<std::uint8_t> empty_with_capacity(std::size_t bytes) {
    std::vector<std::uint8_t> vector;
    vector.reserve(bytes);
    return vector;
}

// Every call into libjpeg sits in a function that has called setjmp and holds no object with a
// destructor, since libjpeg reports errors by longjmp.
class JpegDecoder final : public RowDecoder {
  public:
    JpegDecoder(FilePtr file, const std::filesystem::path& path)
        : file_(std::move(file)), path_(path), handles_(errors_), info_(handles_.info) {
        errors_.manager.emit_message = &JpegDecoder::on_message;
        source_.file = file_.get();
        source_.manager.init_source = [](j_decompress_ptr) {};
        source_.manager.fill_input_buffer = &JpegDecoder::fill_input_buffer;
        source_.manager.skip_input_data = &JpegDecoder::skip_input_data;
        source_.manager.resync_to_restart = jpeg_resync_to_restart;
        source_.manager.term_source = [](j_decompress_ptr) {};
        if (setjmp(errors_.jump)) {
            throw_failure();
        }
        info_.src = &source_.manager;
        start();
    }

    // libjpeg-turbo can decode at n/8 of the size by a reduced inverse DCT, which keeps only
    // the low frequencies: an antialiased reduction that also spares most of the decoding work.
    void reduce_towards(std::size_t at_least_width, std::size_t at_least_height) override {
        if (setjmp(errors_.jump)) {
            throw_failure();
        }
        // The picture at eighths/8 must hold at least as many pixels' worth as asked for, not
        // only as many pixels: libjpeg rounds a scaled side up, and a 7-pixel side at 7/8 still
        // comes out 7 pixels wide, its 6.125 pixels of content spread over them.
        unsigned eighths = 1;
        while (eighths < 8 && (std::size_t{info_.image_width} * eighths < at_least_width * 8 ||
                               std::size_t{info_.image_height} * eighths < at_least_height * 8)) {
            ++eighths;
        }
        info_.scale_num = eighths;
        info_.scale_denom = 8;
        jpeg_calc_output_dimensions(&info_);
        width_ = info_.output_width;
        height_ = info_.output_height;
    }

    void deliver_shown() override {
        if (model_ == ColourModel::cmyk || model_ == ColourModel::ycck) {
            model_ = ColourModel::cmyk;
            inverted_ = true;
        }
        read_icc_profile();
    }

    void read_row(std::uint8_t* row) override {
        if (setjmp(errors_.jump)) {
            throw_failure();
        }
        if (!started_) {
            jpeg_start_decompress(&info_);
            started_ = true;
        }
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&info_, rows, 1) != 1) {
            throw damaged_picture(path_, "图像的行数比文件头声称的少");
        }
        if (inverted_) {
            const std::size_t samples = width_ * static_cast<std::size_t>(components_);
            for (std::size_t i = 0; i < samples; ++i) {
                row[i] = static_cast<std::uint8_t>(255 - row[i]);
            }
        }
    }

  private:
    void start() {
        info_.client_data = this;
        jpeg_set_marker_processor(&info_, JPEG_APP0 + 1, &JpegDecoder::on_app1);
        jpeg_set_marker_processor(&info_, JPEG_APP0 + 2, &JpegDecoder::on_app2);
        jpeg_read_header(&info_, TRUE);
        if (!exif_.empty()) {
            orientation_ = exif_orientation(exif_);
        }
        // Before libjpeg sets aside anything by the claimed size. No libjpeg frame lies between
        // here and the constructor, so the failure can be thrown.
        set_size(info_.image_width, info_.image_height, path_);
        check_data_can_fill_scans();
        switch (info_.jpeg_color_space) {
            case JCS_GRAYSCALE:
                model_ = ColourModel::grey;
                info_.out_color_space = JCS_GRAYSCALE;
                break;
            case JCS_YCbCr:
            case JCS_RGB:
                model_ = ColourModel::rgb;
                info_.out_color_space = JCS_RGB;
                break;
            case JCS_CMYK:
                model_ = ColourModel::cmyk;
                info_.out_color_space = JCS_CMYK;
                break;
            case JCS_YCCK:
                model_ = ColourModel::ycck;
                info_.out_color_space = JCS_CMYK;
                break;
            default:
                model_ = ColourModel::other;
                info_.out_color_space = JCS_UNKNOWN;
                break;
        }
        jpeg_calc_output_dimensions(&info_);
        width_ = info_.output_width;
        height_ = info_.output_height;
        components_ = info_.output_components;
    }

    // A JPEG stored in several scans (progressive, or a component a scan) is decoded through
    // coefficient buffers for the whole picture, 128 bytes a block, which libjpeg sets aside
    // when decoding starts. Every block of every component costs at least one bit of the file's
    // Huffman-coded data, so a file with fewer bits than its picture has blocks cannot hold
    // the picture it claims: it is refused before anything is set aside by the claim.
    void check_data_can_fill_scans() {
        if (!info_.progressive_mode && info_.comps_in_scan >= info_.num_components) {
            return;  // one scan, decoded a row of blocks at a time
        }
        std::uint64_t blocks = 0;
        for (int i = 0; i < info_.num_components; ++i) {
            blocks += std::uint64_t{info_.comp_info[i].width_in_blocks} *
                      info_.comp_info[i].height_in_blocks;
        }
        // Buffers of a few megabytes are no harm whatever the file holds.
        constexpr std::uint64_t harmless_blocks = (16u << 20) / 128;
        const std::int64_t length = file_length(file_.get());
        if (blocks <= harmless_blocks || length < 0 ||
            static_cast<std::uint64_t>(length) * 8 >= blocks) {
            return;
        }
        throw damaged_picture(
            path_, "文件只有 " + std::to_string(length) + " 字节，装不下它声称的 " +
                       std::to_string(info_.image_width) + " × " +
                       std::to_string(info_.image_height) + " 像素的分次扫描数据（至少要 " +
                       std::to_string((blocks + 7) / 8) + " 字节）：文件不完整");
    }

    // libjpeg's failure in its own words, after our summary: a JPEG of a kind libjpeg does not
    // decode is told apart from a damaged one.
    [[noreturn]] void throw_failure() {
        const std::string words = library_text("libjpeg", errors_.message.data());
        switch (errors_.manager.msg_code) {
            case JERR_BAD_PRECISION:
                throw unsupported_picture(path_, std::to_string(info_.data_precision) +
                                                     " 位精度的 JPEG（" + words + "）");
            case JERR_SOF_UNSUPPORTED:
                throw unsupported_picture(path_, "无损或分层编码的 JPEG（" + words + "）");
            case JERR_ARITH_NOTIMPL:
            case JERR_NOT_COMPILED:
                throw unsupported_picture(path_, "解码库不支持其编码方式的 JPEG（" + words + "）");
            default:
                throw damaged_picture(path_, words);
        }
    }

    // Warnings about broken entropy-coded data mean libjpeg is filling in pixels it could not
    // read; such a picture is damaged, not converted. Other warnings are harmless.
    static void on_message(j_common_ptr info, int level) {
        if (level != -1) {
            return;
        }
        switch (info->err->msg_code) {
            case JWRN_JPEG_EOF:
            case JWRN_HIT_MARKER:
            case JWRN_MUST_RESYNC:
            case JWRN_NOT_SEQUENTIAL:
            case JWRN_HUFF_BAD_CODE:
                on_jpeg_error(info);
            default:
                break;
        }
    }

    // libjpeg's reader of APP1 segments: the first Exif segment is kept whole for its
    // orientation, at most 64 KB as every segment, and any other APP1 segment is skipped. Kept
    // by jpeg_save_markers, every APP1 segment stayed in memory until the picture was decoded,
    // and some photos carry megabytes of XMP metadata in over a hundred of them.
    static boolean on_app1(j_decompress_ptr info) {
        auto* self = static_cast<JpegDecoder*>(info->client_data);
        std::size_t length = next_byte(info) << 8;
        length |= next_byte(info);
        // The length counts its own two bytes. One that says less is passed over, as libjpeg
        // passes over a segment it does not keep, and the markers after it are read on.
        if (length < 2) {
            return TRUE;
        }
        length -= 2;
        constexpr std::string_view exif_start("Exif\0\0", 6);
        std::array<std::uint8_t, exif_start.size()> start{};
        std::size_t read = 0;
        while (read < start.size() && read < length) {
            start[read++] = static_cast<std::uint8_t>(next_byte(info));
        }
        if (self->exif_.empty() && read == start.size() &&
            std::equal(start.begin(), start.end(), exif_start.begin())) {
            // Within the capacity set aside when the decoder was made: nothing is allocated
            // while libjpeg's frames are on the stack.
            self->exif_.assign(start.begin(), start.end());
            while (self->exif_.size() < length) {
                self->exif_.push_back(static_cast<std::uint8_t>(next_byte(info)));
            }
        } else if (length > read) {
            (*info->src->skip_input_data)(info, static_cast<long>(length - read));
        }
        return TRUE;
    }

    // libjpeg's reader of APP2 segments: of each ICC_PROFILE segment only its place in the
    // sequence and where its data lies in the file are kept, in a table made with the decoder,
    // and its data is skipped: the profile is read from the file only when the picture is read
    // as shown. Any other APP2 segment is skipped.
    static boolean on_app2(j_decompress_ptr info) {
        auto* self = static_cast<JpegDecoder*>(info->client_data);
        std::size_t length = next_byte(info) << 8;
        length |= next_byte(info);
        if (length < 2) {  // as in on_app1
            return TRUE;
        }
        length -= 2;
        constexpr std::string_view icc_start("ICC_PROFILE\0", 12);
        std::array<std::uint8_t, icc_start.size() + 2> start{};
        std::size_t read = 0;
        while (read < start.size() && read < length) {
            start[read++] = static_cast<std::uint8_t>(next_byte(info));
        }
        if (read == start.size() && std::equal(icc_start.begin(), icc_start.end(), start.begin())) {
            if (self->icc_found_ < self->icc_segments_.size()) {
                const std::int64_t here = tell_file(self->source_.file);
                self->icc_segments_[self->icc_found_] = {
                    start[12], start[13],
                    here < 0 ? -1 : here - static_cast<std::int64_t>(info->src->bytes_in_buffer),
                    length - read};
            }
            ++self->icc_found_;
        }
        if (length > read) {
            (*info->src->skip_input_data)(info, static_cast<long>(length - read));
        }
        return TRUE;
    }

    // The embedded ICC profile, its segments joined in their order, as the colour tag; or why
    // it cannot be, where segments are missing, repeated or numbered past their count.
    void read_icc_profile() {
        if (icc_found_ == 0) {
            return;
        }
        const unsigned count = icc_segments_[0].count;
        std::array<const IccSegment*, max_icc_segments> in_order{};
        bool whole = count > 0 && icc_found_ == count;
        std::size_t total = 0;
        for (std::size_t i = 0; whole && i < icc_found_; ++i) {
            const IccSegment& segment = icc_segments_[i];
            if (segment.count != count || segment.sequence < 1 || segment.sequence > count ||
                in_order[segment.sequence - 1] != nullptr || segment.offset < 0) {
                whole = false;
                break;
            }
            in_order[segment.sequence - 1] = &segment;
            total += segment.length;
        }
        if (!whole) {
            colour_tag_.unreadable = "JPEG 的 " + std::to_string(icc_found_) +
                                     " 个配置文件分段不完整或有重复（第一段说共有 " +
                                     std::to_string(count) + " 段）";
            return;
        }
        if (total == 0) {
            colour_tag_.unreadable = "JPEG 的配置文件分段里没有数据";
            return;
        }
        std::vector<std::uint8_t> profile(total);
        std::FILE* file = file_.get();
        const std::int64_t here = tell_file(file);
        std::size_t at = 0;
        bool read = here >= 0;
        for (std::size_t i = 0; read && i < count; ++i) {
            const IccSegment& segment = *in_order[i];
            read = seek_file(file, segment.offset, SEEK_SET) &&
                   std::fread(profile.data() + at, 1, segment.length, file) == segment.length;
            at += segment.length;
        }
        // libjpeg reads on from where it was; the segments lie before it, so a short read
        // means the file cannot be read, not that it ends early.
        if (here < 0 || !seek_file(file, here, SEEK_SET)) {
            throw damaged_picture(path_, "无法读取文件：" + system_error_text(errno));
        }
        if (!read) {
            colour_tag_.unreadable = "无法从文件读出 JPEG 的配置文件";
            return;
        }
        colour_tag_.icc = std::move(profile);
    }

    // The next byte of the file, for a marker's reader.
    static unsigned next_byte(j_decompress_ptr info) {
        jpeg_source_mgr* source = info->src;
        if (source->bytes_in_buffer == 0) {
            (*source->fill_input_buffer)(info);  // never suspends: a short file ends in EOI
        }
        --source->bytes_in_buffer;
        return *source->next_input_byte++;
    }

    static boolean fill_input_buffer(j_decompress_ptr info) {
        auto* source = reinterpret_cast<JpegSource*>(info->src);
        std::size_t got = std::fread(source->buffer.data(), 1, source->buffer.size(), source->file);
        if (got == 0) {
            // The usual libjpeg answer to a short file: warn and end the data with an EOI
            // marker; the warning is then reported as damage.
            WARNMS(info, JWRN_JPEG_EOF);
            source->buffer[0] = 0xFF;
            source->buffer[1] = JPEG_EOI;
            got = 2;
        }
        source->manager.next_input_byte = source->buffer.data();
        source->manager.bytes_in_buffer = got;
        return TRUE;
    }

    static void skip_input_data(j_decompress_ptr info, long count) {
        auto* source = reinterpret_cast<JpegSource*>(info->src);
        while (count > 0) {
            const auto available = static_cast<long>(source->manager.bytes_in_buffer);
            if (count <= available) {
                source->manager.next_input_byte += count;
                source->manager.bytes_in_buffer -= static_cast<std::size_t>(count);
                return;
            }
            count -= available;
            source->manager.bytes_in_buffer = 0;
            fill_input_buffer(info);
        }
    }

    FilePtr file_;
    std::filesystem::path path_;
    JpegErrors errors_;
    JpegSource source_;
    JpegHandles handles_;
    jpeg_decompress_struct& info_;
    bool started_ = false;
    bool inverted_ = false;  // the samples are CMYK stored inverted, and are given back upright
    std::vector<std::uint8_t> exif_ = empty_with_capacity(0xFFFF);  // the first Exif segment
    std::array<IccSegment, max_icc_segments> icc_segments_{};       // the profile's, as they come
    std::size_t icc_found_ = 0;  // ICC_PROFILE segments met, those past the table's room too
};

}  // namespace

bool is_jpeg(FileStart start) {
    return starts_with(start, "\xFF\xD8\xFF");
}

std::unique_ptr<RowDecoder> open_jpeg(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<JpegDecoder>(std::move(file), path);
}

}  // namespace tavrelon
