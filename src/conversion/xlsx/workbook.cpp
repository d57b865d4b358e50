#include "workbook.h"

#include <cerrno>
#include <random>
#include <stdexcept>
#include <system_error>

#include "../error.h"
#include "../file_handle.h"
#include "../path_text.h"
#include "deflate_pieces.h"
#include "package_parts.h"
#include "zip_writer.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace tavrelon::xlsx {

namespace {

std::string describe(const std::filesystem::path& path) {
    return "Excel文件“" + path_to_utf8(path) + "”";
}

[[noreturn]] void cannot_write(const std::filesystem::path& path, const std::string& reason) {
    throw Error("无法写入" + describe(path) + "：" + reason);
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

// Refuses early, with a clear reason, a target that the final rename could not replace or
// that the user could not have written to directly.
void check_target(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        cannot_write(path, "文件夹“" + path_to_utf8(folder) + "”不存在");
    }
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::is_directory(status)) {
        cannot_write(path, "这是一个文件夹");
    }
    if (std::filesystem::exists(status)) {
        // Opening for update changes nothing, but fails for a read-only file and, on Windows,
        // for one that a spreadsheet application holds open.
        FilePtr existing = open_file(path, "r+b");
        if (!existing) {
            const int error_number = errno;
            std::string reason = system_error_text(error_number);
            if (error_number == EACCES || error_number == EPERM) {
                reason += "（文件可能是只读的，或正被其他程序打开）";
            }
            cannot_write(path, reason);
        }
    }
}

std::filesystem::path temporary_path_beside(const std::filesystem::path& path) {
    std::random_device random;
    const auto tag =
        std::to_string(std::uniform_int_distribution<std::uint64_t>()(random) % 1'000'000'000);
    std::filesystem::path name = path.filename();
    name += ".tavrelon-" + tag + ".tmp";
    return path.parent_path() / name;
}

// Renames `from` over `to`, replacing an existing file in one step.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& error) {
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return;
    }
    error.clear();
#else
    std::filesystem::rename(from, to, error);
#endif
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

void Workbook::close() {
    if (closed_) {
        throw std::logic_error("workbook already closed");
    }
    if (!sheet_) {
        add_worksheet();
    }
    check_target(path_);
    const std::filesystem::path temporary = temporary_path_beside(path_);
    try {
        write_package(temporary);
        std::error_code error;
        replace_file(temporary, path_, error);
        if (error) {
            cannot_write(path_, error.message());
        }
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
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
