#pragma once

#include <filesystem>
#include <optional>

#include "picture/picture.h"

namespace tavrelon {

// What a file holds, told by its first bytes whatever its name says: the one place both
// programs ask, each kind told by its own reader (the picture formats' readers, the workbook
// reader's container sniff).
struct FileContent {
    enum class Kind {
        unreadable,  // missing, a folder, a pipe or a device, or it cannot be opened
        empty,
        workbook,  // a zip archive or an OLE compound file: what workbooks come in
        picture,   // in a format Picture knows, `format`
        other,
    };
    Kind kind = Kind::unreadable;
    std::optional<PictureFormat> format;
};

// Opens the file once and reads its first bytes.
FileContent file_content(const std::filesystem::path& path);

}  // namespace tavrelon
