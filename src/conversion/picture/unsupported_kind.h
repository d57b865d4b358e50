#pragma once

#include <filesystem>
#include <string>

#include "../error.h"
#include "../path_text.h"

namespace tavrelon {

// The failure for a picture file of a kind the converter does not read, which is no damage:
// names the file and the kind, such as "内嵌 JPEG 数据的 BMP".
inline Error unsupported_kind(const std::filesystem::path& path, const std::string& kind) {
    return Error("图片文件“" + path_to_utf8(path) + "”是" + kind + "，不支持这种图片");
}

}  // namespace tavrelon
