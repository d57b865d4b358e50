#include "workbook.h"

#include <algorithm>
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
    if (name.empty()) {
        name = "Sheet" + std::to_string(sheets_.size() + 1);
    }
    for (const auto& sheet : sheets_) {
        if (sheet->name() == name) {
            throw std::invalid_argument("two sheets of one name");
        }
    }
    sheets_.push_back(std::make_unique<Worksheet>(std::move(name)));
    // Only the first sheet is the one shown when the workbook opens.
    sheets_.back()->set_selected(sheets_.size() == 1);
    return *sheets_.back();
}

std::uint32_t Workbook::font_of(const Font& font) {
    if (font == Font{}) {
        return 0;
    }
    const auto found = std::find(tables_.fonts.begin(), tables_.fonts.end(), font);
    if (found != tables_.fonts.end()) {
        return static_cast<std::uint32_t>(found - tables_.fonts.begin()) + 1;
    }
    tables_.fonts.push_back(font);
    return static_cast<std::uint32_t>(tables_.fonts.size());
}

std::uint32_t Workbook::fill_of(std::optional<Rgb> colour) {
    if (!colour) {
        return 0;
    }
    const auto [at, added] =
        fill_positions_.try_emplace(*colour, static_cast<std::uint32_t>(tables_.fills.size() + 2));
    if (added) {
        tables_.fills.push_back(*colour);
    }
    return at->second;
}

std::uint32_t Workbook::border_of(const Border& border) {
    if (border == Border{}) {
        return 0;
    }
    const auto found = std::find(tables_.borders.begin(), tables_.borders.end(), border);
    if (found != tables_.borders.end()) {
        return static_cast<std::uint32_t>(found - tables_.borders.begin()) + 1;
    }
    tables_.borders.push_back(border);
    return static_cast<std::uint32_t>(tables_.borders.size());
}

Format Workbook::add_format(const FormatProperties& properties) {
    const auto too_large = [](std::optional<Rgb> colour) { return colour && *colour > 0xFFFFFF; };
    const Border& border = properties.border;
    if (too_large(properties.bg_color) || too_large(properties.font.colour) ||
        border.left.colour > 0xFFFFFF || border.right.colour > 0xFFFFFF ||
        border.top.colour > 0xFFFFFF || border.bottom.colour > 0xFFFFFF) {
        throw std::invalid_argument("a colour is 0xRRGGBB");
    }
    tables_.formats.push_back({font_of(properties.font), fill_of(properties.bg_color),
                               border_of(properties.border), properties.centred,
                               properties.number_format});
    return Format(
        static_cast<std::uint32_t>(tables_.formats.size() + (tables_.number_format ? 1 : 0)));
}

Format Workbook::add_number_format(double points) {
    if (tables_.number_format || !tables_.formats.empty() || !tables_.fonts.empty()) {
        throw std::logic_error("the number format comes once, before the others");
    }
    tables_.number_format = true;
    tables_.fonts.push_back(Font{points});
    return Format(1);
}

DifferentialFormat Workbook::add_white_text_format() {
    if (tables_.white_text) {
        throw std::logic_error("the white text format comes once");
    }
    tables_.white_text = true;
    return DifferentialFormat(0);
}

void Workbook::define_name(std::string name, std::string formula,
                           std::optional<std::uint32_t> sheet) {
    names_.push_back({std::move(name), std::move(formula), sheet});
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
    if (sheets_.empty()) {
        add_worksheet();
    }
    check_writable();
    target_->write("新的工作簿",
                   [this](const std::filesystem::path& temporary) { write_package(temporary); });
    closed_ = true;
}

void Workbook::write_package(const std::filesystem::path& file) {
    ZipWriter zip(file, describe(path_));
    std::vector<std::string> names;
    std::uint64_t text_cells = 0;
    for (const auto& sheet : sheets_) {
        names.push_back(sheet->name());
        text_cells += sheet->text_cells();
    }
    const bool shared_strings = !strings_.empty();
    // [Content_Types].xml comes first: some readers look for it there.
    write_deflated_entry(zip, "[Content_Types].xml",
                         content_types_xml(sheets_.size(), shared_strings));
    write_deflated_entry(zip, "_rels/.rels", root_relationships_xml());
    write_deflated_entry(zip, "xl/workbook.xml", workbook_xml(names, names_));
    write_deflated_entry(zip, "xl/_rels/workbook.xml.rels",
                         workbook_relationships_xml(sheets_.size(), shared_strings));
    const StylesXml styles(tables_);
    write_deflated_entry(zip, "xl/styles.xml", styles.bound(), styles.pieces(),
                         [&](std::size_t index, TextBuffer& out) { styles.piece(index, out); });
    if (shared_strings) {
        write_deflated_entry(zip, "xl/sharedStrings.xml", strings_.part_xml(text_cells));
    }
    // The sheets go last, so that only their own entries can need Zip64 fields.
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        const Worksheet& sheet = *sheets_[i];
        write_deflated_entry(
            zip, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheet.sheet_xml_bound(),
            sheet.sheet_xml_pieces(),
            [&](std::size_t index, TextBuffer& out) { sheet.sheet_xml_piece(index, out); });
    }
    zip.close();
}

}  // namespace tavrelon::xlsx
