#include "workbook.h"

#include <stdexcept>
#include <system_error>

#include "container_kind.h"
#include "deflate_pieces.h"
#include "package_parts.h"
#include "platform/file_replace.h"
#include "platform/path_text.h"
#include "zip_writer.h"

namespace tavrelon::xlsx {

namespace {

std::string describe(const std::filesystem::path& path) {
    return "Excel文件" + quoted_path(path);
}

// A workbook replaces only a workbook, or an empty file: anything else at its path (a photo
// named by a slip of -o, a document) is what the user would lose.
void refuse_unless_workbook(const std::filesystem::path& named,
                            const std::filesystem::path& existing) {
    std::error_code unknown;
    if (std::filesystem::file_size(existing, unknown) != 0 &&
        !xlsx_reading::holds_workbook(existing)) {
        throw Error(describe(named) +
                    "已经存在，而且不是 Excel 工作簿，没有覆盖它；请换一个文件名");
    }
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
    if (properties.bg_color > 0xFFFFFF) {
        throw std::invalid_argument("a colour is 0xRRGGBB");
    }
    fills_.push_back(properties.bg_color);
    return Format(static_cast<std::uint32_t>(fills_.size() + (number_font_ ? 1 : 0)));
}

Format Workbook::add_number_format(double points) {
    if (number_font_ || !fills_.empty()) {
        throw std::logic_error("the number format comes once, before the fills");
    }
    number_font_ = points;
    return Format(1);
}

DifferentialFormat Workbook::add_white_text_format() {
    if (white_text_) {
        throw std::logic_error("the white text format comes once");
    }
    white_text_ = true;
    return DifferentialFormat(0);
}

void Workbook::check_writable() {
    if (!target_) {
        target_.emplace(path_, describe(path_),
                        [named = path_](const std::filesystem::path& existing) {
                            refuse_unless_workbook(named, existing);
                        });
    }
}

void Workbook::check_replaceable_content() {
    check_writable();
    target_->check_content();
}

void Workbook::close() {
    if (closed_) {
        throw std::logic_error("workbook already closed");
    }
    if (!sheet_) {
        add_worksheet();
    }
    check_writable();
    target_->write("新的工作簿",
                   [this](const std::filesystem::path& temporary) { write_package(temporary); });
    closed_ = true;
}

void Workbook::write_package(const std::filesystem::path& file) {
    ZipWriter zip(file, describe(path_));
    // [Content_Types].xml comes first: some readers look for it there.
    write_deflated_entry(zip, "[Content_Types].xml", content_types_xml());
    write_deflated_entry(zip, "_rels/.rels", root_relationships_xml());
    write_deflated_entry(zip, "xl/workbook.xml", workbook_xml(sheet_->name()));
    write_deflated_entry(zip, "xl/_rels/workbook.xml.rels", workbook_relationships_xml());
    const StylesXml styles(fills_, number_font_, white_text_);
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
