#include "tiff_file.h"

#include <cstdint>
#include <new>

#include "platform/file_handle.h"
#include "platform/path_text.h"
#include "row_decoder.h"

namespace tavrelon {

namespace {

// libtiff may hold no single block larger than this, whatever the file claims.
constexpr tmsize_t max_single_allocation = tmsize_t{256} << 20;

// Owns the per-file options of libtiff.
struct TiffOptions {
    TiffOptions() : options(TIFFOpenOptionsAlloc()) {
        if (options == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~TiffOptions() { TIFFOpenOptionsFree(options); }
    TiffOptions(const TiffOptions&) = delete;
    TiffOptions& operator=(const TiffOptions&) = delete;
    TIFFOpenOptions* options;
};

// The file's length; its position is left anywhere, since every read seeks first.
std::uint64_t size_of(std::FILE* file) {
    if (!seek_file(file, 0, SEEK_END)) {
        return 0;
    }
    const std::int64_t size = tell_file(file);
    return static_cast<std::uint64_t>(size < 0 ? 0 : size);
}

}  // namespace

TiffFile::TiffFile(std::FILE* file, const std::filesystem::path& path) : file_(file), path_(path) {
    TiffOptions options;
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, &TiffFile::on_error, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, &TiffFile::on_warning, this);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.options, max_single_allocation);
    // "m": no memory mapping; libtiff reads through our own file.
    tiff_.reset(TIFFClientOpenExt(quoted_path(path_).c_str(), "rm", this, &on_read, &on_write,
                                  &on_seek, &on_close, &on_size, nullptr, nullptr,
                                  options.options));
    if (!tiff_) {
        damaged("无法读取 TIFF 的文件头");
    }
}

TiffFile::~TiffFile() = default;

std::unique_ptr<TiffFile> TiffFile::another() const {
    return std::make_unique<TiffFile>(file_, path_);
}

std::uint64_t TiffFile::file_size() const {
    return size_of(file_);
}

void TiffFile::damaged(const std::string& what) const {
    throw damaged_picture(path_,
                          complaint_.empty() ? what : what + "（libtiff：" + complaint_ + "）");
}

int TiffFile::on_error(TIFF*, void* self, const char* module, const char* format,
                       va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    // The module is a function of libtiff's, or the file, which our message names already.
    auto* file = static_cast<TiffFile*>(self);
    const bool names_the_file = module != nullptr && quoted_path(file->path_) == module;
    file->complaint_ =
        (module != nullptr && !names_the_file ? std::string(module) + ": " : std::string()) + text;
    return 1;
}

// Warnings (unknown tags, odd but readable layouts) do not stop reading.
int TiffFile::on_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

tmsize_t TiffFile::on_read(thandle_t self, void* buffer, tmsize_t size) {
    auto* handle = static_cast<TiffFile*>(self);
    // Another handle may have moved the file's position since.
    if (!seek_file(handle->file_, handle->position_, SEEK_SET)) {
        return -1;
    }
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), handle->file_);
    handle->position_ += static_cast<std::int64_t>(got);
    return static_cast<tmsize_t>(got);
}

tmsize_t TiffFile::on_write(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t TiffFile::on_seek(thandle_t self, toff_t offset, int whence) {
    auto* handle = static_cast<TiffFile*>(self);
    if (offset > static_cast<toff_t>(INT64_MAX)) {
        return static_cast<toff_t>(-1);
    }
    const auto distance = static_cast<std::int64_t>(offset);
    std::int64_t from = 0;
    if (whence == SEEK_CUR) {
        from = handle->position_;
    } else if (whence == SEEK_END) {
        from = static_cast<std::int64_t>(size_of(handle->file_));
    }
    if (distance > INT64_MAX - from) {
        return static_cast<toff_t>(-1);
    }
    handle->position_ = from + distance;
    return static_cast<toff_t>(handle->position_);
}

// The file is the caller's to close.
int TiffFile::on_close(thandle_t) {
    return 0;
}

toff_t TiffFile::on_size(thandle_t self) {
    return static_cast<toff_t>(size_of(static_cast<TiffFile*>(self)->file_));
}

}  // namespace tavrelon
