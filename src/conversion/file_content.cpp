#include "file_content.h"

#include <algorithm>
#include <system_error>

#include "platform/file_handle.h"
#include "workbook/container_kind.h"

namespace tavrelon {

FileContent file_content(const std::filesystem::path& path) {
    std::error_code ignored;
    // A pipe or a device would be read for ever, or take a reader's data from it.
    if (!std::filesystem::is_regular_file(path, ignored)) {
        return {};
    }
    const FilePtr file = open_file(path, "rb");
    if (!file) {
        return {};
    }
    const std::vector<std::uint8_t> start = read_start(file.get(), file_start_size);
    if (start.empty()) {
        return {FileContent::Kind::empty, {}};
    }
    if (xlsx_reading::starts_as_container(start)) {
        return {FileContent::Kind::workbook, {}};
    }
    if (const auto format = picture_format(start)) {
        return {FileContent::Kind::picture, format};
    }
    return {FileContent::Kind::other, {}};
}

}  // namespace tavrelon
