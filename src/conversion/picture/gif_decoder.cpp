// GIF pictures through giflib, which reads the file through our input function, never by its
// name. Read as stored, every GIF is a palette picture, refused at its first row like any
// picture that is not RGB. Read as shown, the first frame is drawn on the logical screen: pixels
// outside the frame's rectangle and those of its transparent index are transparent, the others
// take their colour from the frame's own colour table or the global one (an index past the
// table, or without any table, is the grey of its own value, as the standard Python imaging
// reader shows it). The frames are counted when the reading is asked for, by walking the whole
// file once without decoding a pixel; the first frame's pixels are decoded only from the first
// row on: row by row, or held whole (one index a pixel, the visible part only) if interlaced.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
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
};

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
        if (gif_->SWidth <= 0 || gif_->SHeight <= 0) {
            damaged("宽或高为 0");
        }
        // Nothing is set aside by the screen's size before this check, nor after it until the
        // rows are read.
        set_size(static_cast<std::uint64_t>(gif_->SWidth),
                 static_cast<std::uint64_t>(gif_->SHeight), path_);
        model_ = ColourModel::palette;
        components_ = 1;
    }

    // The first frame on the screen, as RGB where it covers the screen without a transparent
    // index, otherwise as RGBA. Reads the whole file once to count its frames.
    void deliver_shown() override {
        walk();
        const bool covers = frame_.left == 0 && frame_.top == 0 && frame_.width >= width_ &&
                            frame_.height >= height_;
        const bool alpha = !covers || transparent_;
        model_ = alpha ? ColourModel::rgba : ColourModel::rgb;
        components_ = alpha ? 4 : 3;
        // What of the frame lies on the screen: giflib gives its rows whole, and the rest of
        // each is left out.
        visible_width_ = frame_.left < width_ ? std::min(frame_.width, width_ - frame_.left) : 0;
        visible_height_ = frame_.top < height_ ? std::min(frame_.height, height_ - frame_.top) : 0;
        if (visible_width_ == 0) {
            visible_height_ = 0;
        }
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
        std::fill_n(row, width_ * channels, std::uint8_t{0});
        if (y < frame_.top || y - frame_.top >= visible_height_) {
            return;
        }
        const std::size_t frame_row = y - frame_.top;
        const std::uint8_t* indices = nullptr;
        if (frame_.interlaced) {
            indices = held_.data() + slot_of(frame_row) * visible_width_;
        } else {
            check(DGifGetLine(gif_, line_.data(), static_cast<int>(line_.size())));
            indices = line_.data();
        }
        std::uint8_t* out = row + frame_.left * channels;
        for (std::size_t x = 0; x < visible_width_; ++x, out += channels) {
            std::copy_n(colours_[indices[x]].begin(), channels, out);
        }
    }

  private:
    [[noreturn]] void damaged(const std::string& detail) const {
        throw damaged_picture(path_, detail);
    }

    [[noreturn]] void library_failure(int error) const {
        const char* text = GifErrorString(error);
        damaged(library_text("giflib", text != nullptr ? text : std::to_string(error)));
    }

    // giflib's result: a failure thrown as damage, in our words where the file ended or could
    // not be read, in giflib's for what it found wrong in the data.
    void check(int result) const {
        if (result == GIF_OK) {
            return;
        }
        if (read_error_ != 0) {
            damaged("读取文件出错：" + system_error_text(read_error_));
        }
        // Reading the LZW code size leaves no error code behind when the file ends there.
        if (gif_->Error == D_GIF_ERR_READ_FAILED || gif_->Error == D_GIF_SUCCEEDED) {
            damaged("文件不完整");
        }
        if (gif_->Error == D_GIF_ERR_EOF_TOO_SOON) {
            damaged("第一帧的图像数据在像素读完之前就结束了");
        }
        library_failure(gif_->Error);
    }

    // The file read to its end once, giflib skipping every frame's compressed data block by
    // block without decoding it, so that a long animation costs little: counts the frames, and
    // keeps the first one's place, rectangle and colours. A file that ends where a record would
    // begin has only lost its trailer, which viewers forgive; one cut anywhere else is damaged.
    void walk() {
        std::size_t frames = 0;
        int transparent = NO_TRANSPARENT_COLOR;
        while (!at_end()) {
            const std::int64_t at = tell_file(file_.get());
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            check(DGifGetRecordType(gif_, &type));
            if (type == TERMINATE_RECORD_TYPE) {
                break;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                check(DGifGetExtension(gif_, &code, &block));
                // The last graphic control extension before the first frame is that frame's.
                GraphicsControlBlock control{};
                if (frames == 0 && code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
                    DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                    transparent = control.TransparentColor;
                }
                while (block != nullptr) {
                    check(DGifGetExtensionNext(gif_, &block));
                }
                continue;
            }
            // Unlike DGifGetImageDesc, the header alone keeps no record of the frame.
            check(DGifGetImageHeader(gif_));
            if (frames == 0) {
                keep_first_frame(at, transparent);
            }
            ++frames;
            int code_size = 0;
            GifByteType* block = nullptr;
            check(DGifGetCode(gif_, &code_size, &block));
            while (block != nullptr) {
                check(DGifGetCodeNext(gif_, &block));
            }
        }
        if (frames == 0) {
            damaged("文件里没有图像");
        }
        frames_ = frames;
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
        if (transparent_) {
            colours_[static_cast<std::size_t>(transparent)][3] = 0;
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
        if (visible_height_ == 0) {
            return;
        }
        if (!seek_file(file_.get(), frame_.at, SEEK_SET)) {
            damaged("无法定位到第一帧");
        }
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        check(DGifGetRecordType(gif_, &type));
        check(DGifGetImageHeader(gif_));
        // A row of the frame as giflib gives it: at most 65535 indices.
        line_.resize(frame_.width);
        if (frame_.interlaced) {
            read_interlaced();
        }
    }

    // Holds the visible part of the frame's rows in the order the passes bring them, taking
    // memory as they arrive; stops decoding once every visible row is held.
    void read_interlaced() {
        std::size_t held_rows = 0;
        for (std::size_t pass = 0; pass < pass_start.size(); ++pass) {
            for (std::size_t r = pass_start[pass]; r < frame_.height; r += pass_step[pass]) {
                if (held_rows == visible_height_) {
                    return;
                }
                check(DGifGetLine(gif_, line_.data(), static_cast<int>(line_.size())));
                if (r < visible_height_) {
                    held_.insert(held_.end(), line_.begin(),
                                 line_.begin() + static_cast<std::ptrdiff_t>(visible_width_));
                    ++held_rows;
                }
            }
        }
    }

    // Where read_interlaced() holds visible row `r` of the frame: after the visible rows of
    // the passes before its own, and those of its own pass above it.
    std::size_t slot_of(std::size_t r) const {
        std::size_t slot = 0;
        for (std::size_t pass = 0; pass < pass_start.size(); ++pass) {
            const std::size_t start = pass_start[pass];
            const std::size_t step = pass_step[pass];
            if (r % step == start) {
                return slot + (r - start) / step;
            }
            if (visible_height_ > start) {
                slot += (visible_height_ - start + step - 1) / step;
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
        if (got < wanted && std::ferror(self->file_.get())) {
            self->read_error_ = errno;
        }
        return static_cast<int>(got);
    }

    FilePtr file_;
    std::filesystem::path path_;
    int read_error_ = 0;  // errno of a failed read in on_read; before handle_, which reads
    GifHandle handle_;
    GifFileType* gif_ = nullptr;
    // Read as shown: the first frame, decided by walk().
    Frame frame_;
    Colours colours_{};
    bool transparent_ = false;
    std::size_t visible_width_ = 0;
    std::size_t visible_height_ = 0;
    bool started_ = false;
    std::vector<GifPixelType> line_;
    std::vector<std::uint8_t> held_;  // an interlaced frame's visible rows, in pass order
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
