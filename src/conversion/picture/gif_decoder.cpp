// GIF pictures through giflib, which reads the file through our input function, never by its
// name. The picture is the first frame on the logical screen, the screen grown to hold the whole
// frame as the standard Python imaging reader (Pillow) grows it; its size is known once the
// first frame's descriptor is read, at opening. Read as stored, every GIF is a palette picture,
// refused at its first row like any picture that is not RGB. Read as shown, as Pillow shows it:
// the frame's pixels take their colour from its own colour table or the global one (an index
// past the table, or without any table, is the grey of its own value), its transparent index is
// transparent, and around the frame lies the colour of index 0, or transparency where the frame
// has a transparent index. The frames are counted when the reading is asked for, by walking the
// whole file once without decoding a pixel; a file damaged after its first frame gives that
// frame with a warning, the frames counted up to the damage. The first frame's pixels are
// decoded only from the first row on: row by row, or held whole (one index a pixel) if
// interlaced.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "row_decoder.h"

namespace tavrelon {

namespace {

// Owns giflib's reading handle, which reads through `read` with `reader` as its user data.
struct GifHandle {
    GifHandle(void* reader, InputFunc read) { gif = DGifOpen(reader, read, &open_error); }
    ~GifHandle() {
        if (gif != nullptr) {
            DGifCloseFile(gif, nullptr);
        }
    }
    GifHandle(const GifHandle&) = delete;
    GifHandle& operator=(const GifHandle&) = delete;

    GifFileType* gif = nullptr;
    int open_error = D_GIF_SUCCEEDED;  // why DGifOpen failed, where it did
};

// An index's colour as shown, red, green, blue and alpha.
using Colours = std::array<std::array<std::uint8_t, 4>, 256>;

// The first frame: where the file holds it, and its rectangle on the screen.
struct Frame {
    std::int64_t at = 0;  // its image descriptor's first byte
    std::size_t left = 0;
    std::size_t top = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    bool interlaced = false;
    int code_size = 0;  // its LZW minimum code size where giflib refused it, otherwise 0
};

// giflib decodes LZW minimum code sizes up to 8, an index a byte; Pillow decodes up to 12, and
// no reader beyond that.
constexpr int giflib_code_size = 8;
constexpr int longest_code_size = 12;

// An interlaced frame's rows come in four passes: every 8th row from row 0, every 8th from
// row 4, every 4th from row 2, every 2nd from row 1.
constexpr std::array<std::size_t, 4> pass_start = {0, 4, 2, 1};
constexpr std::array<std::size_t, 4> pass_step = {8, 8, 4, 2};

class GifDecoder final : public RowDecoder {
  public:
    GifDecoder(FilePtr file, const std::filesystem::path& path)
        : file_(std::move(file)), path_(path), handle_(this, &GifDecoder::on_read) {
        gif_ = handle_.gif;
        if (gif_ == nullptr) {
            // The signature, the screen descriptor or the global colour table was cut short.
            if (handle_.open_error == D_GIF_ERR_READ_FAILED ||
                handle_.open_error == D_GIF_ERR_NO_SCRN_DSCR) {
                damaged(read_error_ != 0 ? "读取文件出错：" + system_error_text(read_error_)
                                         : std::string("文件头不完整"));
            }
            library_failure(handle_.open_error);
        }
        find_first_frame();
        // The screen grown to hold the whole frame, as Pillow grows it. Nothing is set aside by
        // this size before the check, nor after it until the rows are read.
        const std::uint64_t width = std::max<std::uint64_t>(
            static_cast<std::uint64_t>(gif_->SWidth), frame_.left + frame_.width);
        const std::uint64_t height = std::max<std::uint64_t>(
            static_cast<std::uint64_t>(gif_->SHeight), frame_.top + frame_.height);
        if (width == 0 || height == 0) {
            damaged("宽或高为 0");
        }
        set_size(width, height, path_);
        model_ = ColourModel::palette;
        components_ = 1;
    }

    // The first frame on the screen, as RGB unless the frame has a transparent index, then as
    // RGBA. Reads the whole file once to count its frames.
    void deliver_shown() override {
        if (frame_.code_size > longest_code_size) {
            damaged("第一帧的 LZW 最小码长是 " + std::to_string(frame_.code_size) + " 位，超过了 " +
                    std::to_string(longest_code_size) + " 位");
        }
        if (frame_.code_size != 0) {
            throw unsupported_picture(path_, "LZW 最小码长为 " + std::to_string(frame_.code_size) +
                                                 " 位的 GIF（解码库 giflib 最多支持 " +
                                                 std::to_string(giflib_code_size) + " 位）");
        }
        walk();
        model_ = transparent_ ? ColourModel::rgba : ColourModel::rgb;
        components_ = transparent_ ? 4 : 3;
    }

    void read_row(std::uint8_t* row) override {
        if (model_ == ColourModel::palette) {
            // Never decoded as stored: the converter takes RGB pictures only, and says so.
            throw unsupported_colour_model(path_, model_, components_);
        }
        if (!started_) {
            start();
        }
        const std::size_t y = next_row_++;
        const auto channels = static_cast<std::size_t>(components_);
        if (y < frame_.top || y - frame_.top >= frame_.height || frame_.width == 0) {
            fill_around(row, width_);
            return;
        }
        const std::size_t frame_row = y - frame_.top;
        const std::uint8_t* indices = nullptr;
        if (frame_.interlaced) {
            indices = held_.data() + slot_of(frame_row) * frame_.width;
        } else {
            check(DGifGetLine(gif_, line_.data(), static_cast<int>(line_.size())));
            indices = line_.data();
        }
        fill_around(row, frame_.left);
        std::uint8_t* out = row + frame_.left * channels;
        for (std::size_t x = 0; x < frame_.width; ++x, out += channels) {
            std::copy_n(colours_[indices[x]].begin(), channels, out);
        }
        const std::size_t right = frame_.left + frame_.width;
        fill_around(row + right * channels, width_ - right);
    }

  private:
    [[noreturn]] void damaged(const std::string& detail) const {
        throw damaged_picture(path_, detail);
    }

    [[noreturn]] void library_failure(int error) const {
        const char* text = GifErrorString(error);
        damaged(library_text("giflib", text != nullptr ? text : std::to_string(error)));
    }

    // What giflib's failed call met, in our words where the file ended or held a byte that
    // begins no record, in giflib's for what it found wrong in the data; nothing where it
    // succeeded. A file that could not be read fails at once, wherever that happens.
    std::optional<std::string> failure(int result) const {
        if (result == GIF_OK) {
            return std::nullopt;
        }
        if (read_error_ != 0) {
            damaged("读取文件出错：" + system_error_text(read_error_));
        }
        // Tells where giflib's error code does not: reading the LZW code size leaves none behind
        // when the file ends there.
        if (ended_) {
            return "文件不完整";
        }
        if (gif_->Error == D_GIF_ERR_EOF_TOO_SOON) {
            return "第一帧的图像数据在像素读完之前就结束了";
        }
        if (gif_->Error == D_GIF_ERR_WRONG_RECORD) {
            return "有无法识别的数据";
        }
        const char* text = GifErrorString(gif_->Error);
        return library_text("giflib", text != nullptr ? text : std::to_string(gif_->Error));
    }

    // giflib's result, a failure thrown as damage.
    void check(int result) const {
        if (const std::optional<std::string> detail = failure(result)) {
            damaged(*detail);
        }
    }

    // What reading a frame's header gave.
    struct FrameHeader {
        std::optional<std::string> failure;
        int refused_code_size = 0;  // its LZW code size where giflib refused it, otherwise 0
    };

    // A frame's image descriptor, colour table and LZW code size. giflib refuses a code size
    // above 8 once it has read the rest, and reports it as a failed read: told apart here by
    // the file having gone on.
    FrameHeader read_frame_header() {
        const int result = DGifGetImageHeader(gif_);
        if (result == GIF_OK || read_error_ != 0 || ended_ ||
            gif_->Error != D_GIF_ERR_READ_FAILED) {
            return {failure(result)};
        }
        // The code size is the byte read last.
        const std::int64_t at = tell_file(file_.get());
        int code_size = EOF;
        if (at > 0 && seek_file(file_.get(), at - 1, SEEK_SET)) {
            code_size = std::getc(file_.get());
        }
        if (code_size == EOF) {
            damaged("读取文件出错：" + system_error_text(errno));
        }
        return {std::nullopt, code_size};
    }

    // Reads the records up to the first frame's descriptor, keeping its place, rectangle and
    // colours; anything wrong before the first frame's data is damage.
    void find_first_frame() {
        int transparent = NO_TRANSPARENT_COLOR;
        for (;;) {
            if (at_end()) {
                damaged("文件里没有图像");
            }
            const std::int64_t at = tell_file(file_.get());
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            check(DGifGetRecordType(gif_, &type));
            if (type == TERMINATE_RECORD_TYPE) {
                damaged("文件里没有图像");
            }
            if (type == IMAGE_DESC_RECORD_TYPE) {
                const FrameHeader header = read_frame_header();
                if (header.failure) {
                    damaged(*header.failure);
                }
                keep_first_frame(at, transparent);
                frame_.code_size = header.refused_code_size;
                return;
            }
            int code = 0;
            GifByteType* block = nullptr;
            check(DGifGetExtension(gif_, &code, &block));
            // The last graphic control extension before the first frame is that frame's.
            GraphicsControlBlock control{};
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
                DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                transparent = control.TransparentColor;
            }
            while (block != nullptr) {
                check(DGifGetExtensionNext(gif_, &block));
            }
        }
    }

    // Skips a frame's compressed data block by block without decoding it.
    std::optional<std::string> skip_frame_data() {
        GifByteType* block = nullptr;
        int code_size = 0;
        std::optional<std::string> detail = failure(DGifGetCode(gif_, &code_size, &block));
        while (!detail && block != nullptr) {
            detail = failure(DGifGetCodeNext(gif_, &block));
        }
        return detail;
    }

    // The rest of the file read once, from the first frame's data on, so that a long animation
    // costs little: counts the frames. A file that ends where a record would begin has only
    // lost its trailer, which viewers forgive. Damage in the first frame's data fails; damage
    // after it stops the count there, with a warning, since the first frame is whole. A later
    // frame's code size does not matter: only the first is decoded.
    void walk() {
        if (const std::optional<std::string> detail = skip_frame_data()) {
            damaged(*detail);
        }
        std::size_t frames = 1;
        std::optional<std::string> detail;
        while (!detail && !at_end()) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            detail = failure(DGifGetRecordType(gif_, &type));
            if (detail || type == TERMINATE_RECORD_TYPE) {
                break;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                detail = failure(DGifGetExtension(gif_, &code, &block));
                while (!detail && block != nullptr) {
                    detail = failure(DGifGetExtensionNext(gif_, &block));
                }
                continue;
            }
            detail = read_frame_header().failure;
            if (!detail) {
                detail = skip_frame_data();
            }
            if (!detail) {
                ++frames;
            }
        }
        frames_ = frames;
        if (detail) {
            warn("在第 " + std::to_string(frames) + " 帧之后损坏了（" + *detail +
                 "），只转换了完好的第一帧");
        }
    }

    // The first frame's place and rectangle, and its colours: its own table or the global one.
    void keep_first_frame(std::int64_t at, int transparent) {
        const GifImageDesc& image = gif_->Image;
        frame_ = {at,
                  static_cast<std::size_t>(image.Left),
                  static_cast<std::size_t>(image.Top),
                  static_cast<std::size_t>(image.Width),
                  static_cast<std::size_t>(image.Height),
                  image.Interlace};
        const ColorMapObject* table = image.ColorMap != nullptr ? image.ColorMap : gif_->SColorMap;
        const std::size_t count =
            table != nullptr ? static_cast<std::size_t>(table->ColorCount) : 0;
        for (std::size_t i = 0; i < colours_.size(); ++i) {
            const auto grey = static_cast<std::uint8_t>(i);
            colours_[i] = i < count ? std::array<std::uint8_t, 4>{table->Colors[i].Red,
                                                                  table->Colors[i].Green,
                                                                  table->Colors[i].Blue, 255}
                                    : std::array<std::uint8_t, 4>{grey, grey, grey, 255};
        }
        transparent_ = transparent >= 0 && transparent < static_cast<int>(colours_.size());
        // Pillow lays the frame on a screen of its transparent index, or else of index 0.
        around_ = transparent_ ? static_cast<std::size_t>(transparent) : 0;
        if (transparent_) {
            colours_[around_][3] = 0;
        }
    }

    // `count` pixels of what lies around the frame.
    void fill_around(std::uint8_t* out, std::size_t count) const {
        const auto channels = static_cast<std::size_t>(components_);
        for (std::size_t x = 0; x < count; ++x, out += channels) {
            std::copy_n(colours_[around_].begin(), channels, out);
        }
    }

    // Whether the file has no byte left; a failure to read is damage.
    bool at_end() {
        const int next = std::getc(file_.get());
        if (next == EOF) {
            if (std::ferror(file_.get())) {
                damaged("读取文件出错：" + system_error_text(errno));
            }
            return true;
        }
        std::ungetc(next, file_.get());
        return false;
    }

    // Back to the first frame, whose header giflib reads again; giflib keeps no bytes of its
    // own ahead of what it has asked for, so the file's place is its place. An interlaced
    // frame is decoded whole here.
    void start() {
        started_ = true;
        if (frame_.width == 0 || frame_.height == 0) {
            return;
        }
        if (!seek_file(file_.get(), frame_.at, SEEK_SET)) {
            damaged("无法定位到第一帧");
        }
        // The walk may have met the file's end after the first frame.
        ended_ = false;
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        check(DGifGetRecordType(gif_, &type));
        check(DGifGetImageHeader(gif_));
        // A row of the frame as giflib gives it: at most 65535 indices.
        line_.resize(frame_.width);
        if (frame_.interlaced) {
            read_interlaced();
        }
    }

    // Holds the frame's rows in the order the passes bring them, taking memory as they arrive.
    void read_interlaced() {
        for (std::size_t pass = 0; pass < pass_start.size(); ++pass) {
            for (std::size_t r = pass_start[pass]; r < frame_.height; r += pass_step[pass]) {
                check(DGifGetLine(gif_, line_.data(), static_cast<int>(line_.size())));
                held_.insert(held_.end(), line_.begin(), line_.end());
            }
        }
    }

    // Where read_interlaced() holds row `r` of the frame: after the rows of the passes before
    // its own, and those of its own pass above it.
    std::size_t slot_of(std::size_t r) const {
        std::size_t slot = 0;
        for (std::size_t pass = 0; pass < pass_start.size(); ++pass) {
            const std::size_t start = pass_start[pass];
            const std::size_t step = pass_step[pass];
            if (r % step == start) {
                return slot + (r - start) / step;
            }
            if (frame_.height > start) {
                slot += (frame_.height - start + step - 1) / step;
            }
        }
        return slot;  // not reached: every row belongs to a pass
    }

    // giflib's input function: the file's next bytes, fewer at its end or on a read error.
    static int on_read(GifFileType* gif, GifByteType* data, int length) {
        auto* self = static_cast<GifDecoder*>(gif->UserData);
        if (length <= 0) {
            return 0;
        }
        const std::size_t wanted = static_cast<std::size_t>(length);
        const std::size_t got = std::fread(data, 1, wanted, self->file_.get());
        if (got < wanted) {
            if (std::ferror(self->file_.get())) {
                self->read_error_ = errno;
            } else {
                self->ended_ = true;
            }
        }
        return static_cast<int>(got);
    }

    FilePtr file_;
    std::filesystem::path path_;
    // What on_read met: errno of a failed read, or the file's end; before handle_, which reads.
    int read_error_ = 0;
    bool ended_ = false;
    GifHandle handle_;
    GifFileType* gif_ = nullptr;
    // The first frame, found at opening.
    Frame frame_;
    Colours colours_{};
    bool transparent_ = false;
    std::size_t around_ = 0;  // the index around the frame
    // Read as shown.
    bool started_ = false;
    std::vector<GifPixelType> line_;
    std::vector<std::uint8_t> held_;  // an interlaced frame's rows, in pass order
    std::size_t next_row_ = 0;
};

}  // namespace

bool is_gif(FileStart start) {
    return starts_with(start, "GIF87a") || starts_with(start, "GIF89a");
}

std::unique_ptr<RowDecoder> open_gif(FilePtr file, const std::filesystem::path& path) {
    return std::make_unique<GifDecoder>(std::move(file), path);
}

}  // namespace tavrelon
