#include "zip_writer.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_replace.h"
#include "platform/zip_file_functions.h"

namespace tavrelon::xlsx {

ZipWriter::ZipWriter(const std::filesystem::path& path, const std::string& describe)
    : file_(create_temporary_file(path)), describe_(describe) {
    if (!file_) {
        fail(errno);
    }
    zlib_filefunc64_def functions = zip_file_functions(file_.get());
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
