// HEIF pictures (HEIC and AVIF among them) through libheif.
#include "row_decoder.h"

namespace tavrelon {

bool is_heif(FileStart start) {
    // An ISO base media file whose first box is its file type box.
    return starts_with(start, "ftyp", 4) &&
           (starts_with(start, "heic", 8) || starts_with(start, "heix", 8) ||
            starts_with(start, "mif1", 8) || starts_with(start, "avif", 8) ||
            starts_with(start, "msf1", 8) || starts_with(start, "heim", 8) ||
            starts_with(start, "heis", 8) || starts_with(start, "hevc", 8) ||
            starts_with(start, "avis", 8));
}

std::unique_ptr<RowDecoder> open_heif(FilePtr file, const std::filesystem::path& path) {
    (void)file;
    throw unsupported_picture(path, "HEIF 图片");
}

}  // namespace tavrelon
