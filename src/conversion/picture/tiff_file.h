#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace tavrelon {

// One libtiff handle reading an open file through a read position of its own, so that several
// handles can read the same file side by side (one for each plane of samples). What libtiff
// says on the way is kept, to be given with the failure it leads to.
class TiffFile {
  public:
    // Opens the TIFF held by `file`, which stays open and owned by the caller for the handle's
    // lifetime. Throws Error naming `path` if libtiff cannot read its first directory.
    TiffFile(std::FILE* file, const std::filesystem::path& path);
    ~TiffFile();
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const { return tiff_.get(); }

    // The picture's path, for messages.
    const std::filesystem::path& path() const { return path_; }

    // A second handle on the same file, reading independently of this one.
    std::unique_ptr<TiffFile> another() const;

    // Number of bytes in the file.
    std::uint64_t file_size() const;

    // Throws the failure for damaged data: `what` (in Chinese), then libtiff's own words.
    [[noreturn]] void damaged(const std::string& what) const;

  private:
    struct Closer {
        void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
    };

    static int on_error(TIFF*, void* self, const char* module, const char* format,
                        va_list arguments);
    static int on_warning(TIFF*, void*, const char*, const char*, va_list);
    static tmsize_t on_read(thandle_t self, void* buffer, tmsize_t size);
    static tmsize_t on_write(thandle_t, void*, tmsize_t);
    static toff_t on_seek(thandle_t self, toff_t offset, int whence);
    static int on_close(thandle_t);
    static toff_t on_size(thandle_t self);

    std::FILE* file_;
    std::filesystem::path path_;
    std::int64_t position_ = 0;
    std::string complaint_;
    std::unique_ptr<TIFF, Closer> tiff_;
};

}  // namespace tavrelon
