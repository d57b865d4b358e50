#include "zip_writer.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>

#include "../file_replace.h"

namespace tavrelon::xlsx {

namespace {

// minizip's file operations, mapped onto the FILE* that the writer opened. Closing is left to
// the writer, which has to flush and sync the file first.
std::FILE* file_of(voidpf stream) {
    return static_cast<std::FILE*>(stream);
}

voidpf open_file_func(voidpf opaque, const void*, int) {
    return opaque;
}

uLong read_file_func(voidpf, voidpf stream, void* buffer, uLong size) {
    return static_cast<uLong>(std::fread(buffer, 1, size, file_of(stream)));
}

uLong write_file_func(voidpf, voidpf stream, const void* buffer, uLong size) {
    return static_cast<uLong>(std::fwrite(buffer, 1, size, file_of(stream)));
}

ZPOS64_T tell_file_func(voidpf, voidpf stream) {
    return static_cast<ZPOS64_T>(tell_file(file_of(stream)));
}

long seek_file_func(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        whence = SEEK_CUR;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        whence = SEEK_END;
    }
    return seek_file(file_of(stream), static_cast<std::int64_t>(offset), whence) ? 0 : -1;
}

int close_file_func(voidpf, voidpf) {
    return 0;
}

int error_file_func(voidpf, voidpf stream) {
    return std::ferror(file_of(stream));
}

}  // namespace

ZipWriter::ZipWriter(const std::filesystem::path& path, const std::string& describe)
    : file_(create_temporary_file(path)), describe_(describe) {
    if (!file_) {
        fail(errno);
    }
    zlib_filefunc64_def functions{};
    functions.zopen64_file = open_file_func;
    functions.zread_file = read_file_func;
    functions.zwrite_file = write_file_func;
    functions.ztell64_file = tell_file_func;
    functions.zseek64_file = seek_file_func;
    functions.zclose_file = close_file_func;
    functions.zerror_file = error_file_func;
    functions.opaque = file_.get();
    zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
    if (zip_ == nullptr) {
        fail(errno);
    }
}

ZipWriter::~ZipWriter() {
    if (zip_ != nullptr) {
        zipClose(zip_, nullptr);  // an abandoned archive; its file is removed by the caller
    }
}

void ZipWriter::fail(int error_number) {
    throw write_failure(describe_,
                        error_number != 0 ? system_error_text(error_number) : "写入失败");
}

void ZipWriter::open_entry(const std::string& name, bool zip64) {
    zip_fileinfo info{};
    // A fixed time stamp (1980-01-01) keeps the archive the same for the same picture.
    info.tmz_date.tm_year = 1980;
    info.tmz_date.tm_mday = 1;
    errno = 0;
    const int result = zipOpenNewFileInZip4_64(
        zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, /*raw=*/1,
        -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, /*versionMadeBy=*/0,
        /*flagBase=*/0, zip64 ? 1 : 0);
    if (result != ZIP_OK) {
        fail(errno);
    }
}

void ZipWriter::write_raw(std::span<const std::uint8_t> data) {
    // minizip takes at most an unsigned int per call.
    constexpr std::size_t most = 1u << 30;
    while (!data.empty()) {
        const std::size_t count = std::min(data.size(), most);
        errno = 0;
        if (zipWriteInFileInZip(zip_, data.data(), static_cast<unsigned>(count)) != ZIP_OK) {
            fail(errno);
        }
        data = data.subspan(count);
    }
}

void ZipWriter::close_entry(std::uint64_t uncompressed_size, std::uint32_t crc) {
    errno = 0;
    if (zipCloseFileInZipRaw64(zip_, uncompressed_size, crc) != ZIP_OK) {
        fail(errno);
    }
}

void ZipWriter::close() {
    errno = 0;
    const int result = zipClose(zip_, nullptr);
    zip_ = nullptr;
    if (result != ZIP_OK) {
        fail(errno);
    }
    close_durably(std::move(file_), describe_);
}

}  // namespace tavrelon::xlsx
