#include "workbook.h"

#include <stdexcept>
#include <system_error>

#include "../error.h"
#include "../file_handle.h"
#include "../file_replace.h"
#include "../path_text.h"
#include "deflate_pieces.h"
#include "package_parts.h"
#include "zip_writer.h"

namespace tavrelon::xlsx {

namespace {

std::string describe(const std::filesystem::path& path) {
    return "Excel文件“" + path_to_utf8(path) + "”";
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::uint32_t parse_colour(const std::string& text) {
    std::uint32_t rgb = 0;
    bool valid = text.size() == 7 && text[0] == '#';
    for (std::size_t i = 1; valid && i < text.size(); ++i) {
        const int digit = hex_value(text[i]);
        valid = digit >= 0;
        rgb = rgb << 4 | static_cast<std::uint32_t>(digit);
    }
    if (!valid) {
        throw Error("无效的颜色“" + text + "”，应为 #RRGGBB");
    }
    return rgb;
}

}  // namespace

Workbook::Workbook(std::filesystem::path path) : path_(std::move(path)) {}

Workbook::~Workbook() = default;

Worksheet& Workbook::add_worksheet(std::string name) {
    if (sheet_) {
        throw std::logic_error("a workbook holds one worksheet");
    }
    sheet_ = std::make_unique<Worksheet>(name.empty() ? "Sheet1" : std::move(name));
    return *sheet_;
}

Format Workbook::add_format(const FormatProperties& properties) {
    fills_.push_back(parse_colour(properties.bg_color));
    return Format(static_cast<std::uint32_t>(fills_.size()));
}

void Workbook::check_writable() const {
    check_replaceable(replaced_file(path_), describe(path_));
}

void Workbook::close() {
    if (closed_) {
        throw std::logic_error("workbook already closed");
    }
    if (!sheet_) {
        add_worksheet();
    }
    // Through a symbolic link the file it points to is replaced, and the link stays.
    const std::filesystem::path target = replaced_file(path_);
    check_replaceable(target, describe(path_));
    const std::filesystem::path temporary = temporary_path_beside(target);
    std::error_code ignored;
    const bool had_target = std::filesystem::exists(target, ignored);
    try {
        write_package(temporary);
    } catch (...) {
        discard_temporary_file(temporary);
        throw;
    }
    try {
        replace_with(temporary, target, describe(path_));
    } catch (...) {
        // The unplaced workbook goes only while the earlier one is still in place: where the
        // system has already taken that away, the new one is all that is left, and the message
        // says where it is.
        if (!had_target || std::filesystem::exists(target, ignored)) {
            discard_temporary_file(temporary);
        }
        throw;
    }
    closed_ = true;
}

void Workbook::write_package(const std::filesystem::path& file) {
    ZipWriter zip(file, describe(path_));
    // [Content_Types].xml comes first: some readers look for it there.
    write_deflated_entry(zip, "[Content_Types].xml", content_types_xml());
    write_deflated_entry(zip, "_rels/.rels", root_relationships_xml());
    write_deflated_entry(zip, "xl/workbook.xml", workbook_xml(sheet_->name()));
    write_deflated_entry(zip, "xl/_rels/workbook.xml.rels", workbook_relationships_xml());
    const StylesXml styles(fills_);
    write_deflated_entry(zip, "xl/styles.xml", styles.bound(), styles.pieces(),
                         [&](std::size_t index, TextBuffer& out) { styles.piece(index, out); });
    // The sheet goes last, so that only its own entry can need Zip64 fields.
    const Worksheet& sheet = *sheet_;
    write_deflated_entry(
        zip, "xl/worksheets/sheet1.xml", sheet.sheet_xml_bound(), sheet.sheet_xml_pieces(),
        [&](std::size_t index, TextBuffer& out) { sheet.sheet_xml_piece(index, out); });
    zip.close();
}

}  // namespace tavrelon::xlsx
