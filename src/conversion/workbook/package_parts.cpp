#include "package_parts.h"

#include <algorithm>

#include "xml.h"

namespace tavrelon::xlsx {

namespace {

// Formats per piece of the styles part: about 100 KB of XML for the fills or the formats.
constexpr std::size_t formats_per_piece = 1024;

void relationship(XmlText& xml, std::string_view id, std::string_view type,
                  std::string_view target) {
    xml.empty("Relationship", {{"Id", id}, {"Type", type}, {"Target", target}});
}

void content_type_override(XmlText& xml, std::string_view part, std::string_view type) {
    xml.empty("Override", {{"PartName", part}, {"ContentType", type}});
}

void solid_fill(XmlText& xml, Rgb rgb) {
    xml.start("fill");
    xml.start("patternFill", {{"patternType", "solid"}});
    xml.empty("fgColor", {{"rgb", argb_text(rgb)}});
    xml.empty("bgColor", {{"indexed", "64"}});
    xml.end("patternFill");
    xml.end("fill");
}

// A font: the default one, as a spreadsheet application's new workbook has it, at a size, maybe
// bold and coloured.
void font(XmlText& xml, const Font& font) {
    xml.start("font");
    if (font.bold) {
        xml.empty("b");
    }
    xml.empty("sz", {{"val", number_text(font.points)}});
    if (font.colour) {
        xml.empty("color", {{"rgb", argb_text(*font.colour)}});
    }
    xml.empty("name", {{"val", "Calibri"}});
    xml.empty("family", {{"val", "2"}});
    xml.end("font");
}

void border_side(XmlText& xml, std::string_view side, const BorderSide& line) {
    if (line.line == Line::none) {
        xml.empty(side);
        return;
    }
    xml.start(side, {{"style", line.line == Line::thin ? "thin" : "medium"}});
    xml.empty("color", {{"rgb", argb_text(line.colour)}});
    xml.end(side);
}

void border(XmlText& xml, const Border& lines) {
    xml.start("border");
    border_side(xml, "left", lines.left);
    border_side(xml, "right", lines.right);
    border_side(xml, "top", lines.top);
    border_side(xml, "bottom", lines.bottom);
    xml.empty("diagonal");
    xml.end("border");
}

// A cell format: its parts, each part that is not the default applied, and text centred and
// shrunk where it would not fit, so that it never shows as "###".
void cell_format(XmlText& xml, const StyleTables::Format& format) {
    const std::string number = std::to_string(format.number_format);
    const std::string font = std::to_string(format.font);
    const std::string fill = std::to_string(format.fill);
    const std::string border = std::to_string(format.border);
    std::vector<Attribute> attributes = {{"numFmtId", number},
                                         {"fontId", font},
                                         {"fillId", fill},
                                         {"borderId", border},
                                         {"xfId", "0"}};
    if (format.number_format != 0) {
        attributes.emplace_back("applyNumberFormat", "1");
    }
    if (format.font != 0) {
        attributes.emplace_back("applyFont", "1");
    }
    if (format.fill != 0) {
        attributes.emplace_back("applyFill", "1");
    }
    if (format.border != 0) {
        attributes.emplace_back("applyBorder", "1");
    }
    if (!format.centred) {
        xml.empty("xf", attributes);
        return;
    }
    attributes.emplace_back("applyAlignment", "1");
    xml.start("xf", attributes);
    xml.empty("alignment",
              {{"horizontal", "center"}, {"vertical", "center"}, {"shrinkToFit", "1"}});
    xml.end("xf");
}

// The format of number cells: font 1, the number centred in its cell and shrunk where it would
// not fit.
constexpr StyleTables::Format number_format{1, 0, 0, true, 0};

std::string styles_head(const StyleTables& tables) {
    std::string out;
    XmlText xml(out);
    xml.declaration();
    xml.start("styleSheet", {{"xmlns", main_namespace}});
    xml.start("fonts", {{"count", std::to_string(tables.fonts.size() + 1)}});
    font(xml, Font{});
    for (const Font& each : tables.fonts) {
        font(xml, each);
    }
    xml.end("fonts");
    // Fills 0 and 1 are reserved by the format (none and gray125) before any of ours.
    xml.start("fills", {{"count", std::to_string(tables.fills.size() + 2)}});
    xml.start("fill");
    xml.empty("patternFill", {{"patternType", "none"}});
    xml.end("fill");
    xml.start("fill");
    xml.empty("patternFill", {{"patternType", "gray125"}});
    xml.end("fill");
    return out;
}

std::string styles_middle(const StyleTables& tables) {
    std::string out;
    XmlText xml(out);
    xml.end("fills");
    xml.start("borders", {{"count", std::to_string(tables.borders.size() + 1)}});
    border(xml, Border{});
    for (const Border& each : tables.borders) {
        border(xml, each);
    }
    xml.end("borders");
    xml.start("cellStyleXfs", {{"count", "1"}});
    xml.empty("xf", {{"numFmtId", "0"}, {"fontId", "0"}, {"fillId", "0"}, {"borderId", "0"}});
    xml.end("cellStyleXfs");
    // Format 0 is the workbook's default; ours follow it.
    xml.start(
        "cellXfs",
        {{"count", std::to_string(tables.formats.size() + 1 + (tables.number_format ? 1 : 0))}});
    xml.empty(
        "xf",
        {{"numFmtId", "0"}, {"fontId", "0"}, {"fillId", "0"}, {"borderId", "0"}, {"xfId", "0"}});
    if (tables.number_format) {
        cell_format(xml, number_format);
    }
    return out;
}

// The differential format that writes the text white and sets nothing else: a conditional
// format applying it over a colour scale keeps the scale's fill.
void white_text_format(XmlText& xml) {
    xml.start("dxf");
    xml.start("font");
    xml.empty("color", {{"rgb", argb_text(0xFFFFFF)}});
    xml.end("font");
    xml.end("dxf");
}

std::string styles_tail(bool white_text) {
    std::string out;
    XmlText xml(out);
    xml.end("cellXfs");
    xml.start("cellStyles", {{"count", "1"}});
    xml.empty("cellStyle", {{"name", "Normal"}, {"xfId", "0"}, {"builtinId", "0"}});
    xml.end("cellStyles");
    if (white_text) {
        xml.start("dxfs", {{"count", "1"}});
        white_text_format(xml);
        xml.end("dxfs");
    } else {
        xml.empty("dxfs", {{"count", "0"}});
    }
    xml.empty("tableStyles", {{"count", "0"},
                              {"defaultTableStyle", "TableStyleMedium9"},
                              {"defaultPivotStyle", "PivotStyleLight16"}});
    xml.end("styleSheet");
    return out;
}

}  // namespace

std::string content_types_xml(std::size_t sheets, bool shared_strings) {
    std::string out;
    XmlText xml(out);
    xml.declaration();
    xml.start("Types", {{"xmlns", "http://schemas.openxmlformats.org/package/2006/content-types"}});
    xml.empty("Default",
              {{"Extension", "rels"},
               {"ContentType", "application/vnd.openxmlformats-package.relationships+xml"}});
    xml.empty("Default", {{"Extension", "xml"}, {"ContentType", "application/xml"}});
    content_type_override(
        xml, "/xl/workbook.xml",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
    for (std::size_t i = 1; i <= sheets; ++i) {
        content_type_override(
            xml, "/xl/worksheets/sheet" + std::to_string(i) + ".xml",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
    }
    content_type_override(xml, "/xl/styles.xml",
                          "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
    if (shared_strings) {
        content_type_override(
            xml, "/xl/sharedStrings.xml",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
    }
    xml.end("Types");
    return out;
}

std::string root_relationships_xml() {
    std::string out;
    XmlText xml(out);
    xml.declaration();
    xml.start("Relationships", {{"xmlns", package_relationships_namespace}});
    relationship(xml, "rId1",
                 "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                 "officeDocument",
                 "xl/workbook.xml");
    xml.end("Relationships");
    return out;
}

namespace {

void defined_name(XmlText& xml, const DefinedName& name) {
    if (name.sheet) {
        xml.start("definedName",
                  {{"name", name.name}, {"localSheetId", std::to_string(*name.sheet)}});
    } else {
        xml.start("definedName", {{"name", name.name}});
    }
    xml.text(name.formula);
    xml.end("definedName");
}

}  // namespace

std::string workbook_xml(const std::vector<std::string>& sheet_names,
                         const std::vector<DefinedName>& names) {
    std::string out;
    XmlText xml(out);
    xml.declaration();
    xml.start("workbook", {{"xmlns", main_namespace}, {"xmlns:r", relationships_namespace}});
    xml.empty("workbookPr");
    xml.start("bookViews");
    xml.empty("workbookView");
    xml.end("bookViews");
    xml.start("sheets");
    for (std::size_t i = 0; i < sheet_names.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        xml.empty("sheet",
                  {{"name", sheet_names[i]}, {"sheetId", number}, {"r:id", "rId" + number}});
    }
    xml.end("sheets");
    if (!names.empty()) {
        xml.start("definedNames");
        for (const DefinedName& name : names) {
            defined_name(xml, name);
        }
        xml.end("definedNames");
    }
    xml.empty("calcPr", {{"calcId", "124519"}});
    xml.end("workbook");
    return out;
}

std::string workbook_relationships_xml(std::size_t sheets, bool shared_strings) {
    std::string out;
    XmlText xml(out);
    xml.declaration();
    xml.start("Relationships", {{"xmlns", package_relationships_namespace}});
    // The sheets are rId1 on, in their order; the styles and the shared strings follow them.
    for (std::size_t i = 1; i <= sheets; ++i) {
        relationship(
            xml, "rId" + std::to_string(i),
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet",
            "worksheets/sheet" + std::to_string(i) + ".xml");
    }
    relationship(xml, "rId" + std::to_string(sheets + 1),
                 "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles",
                 "styles.xml");
    if (shared_strings) {
        relationship(
            xml, "rId" + std::to_string(sheets + 2),
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings",
            "sharedStrings.xml");
    }
    xml.end("Relationships");
    return out;
}

std::size_t StylesXml::fill_runs() const {
    return (tables_.fills.size() + formats_per_piece - 1) / formats_per_piece;
}

std::size_t StylesXml::format_runs() const {
    return (tables_.formats.size() + formats_per_piece - 1) / formats_per_piece;
}

std::size_t StylesXml::pieces() const {
    // head, the fills in runs, the middle, the formats in runs, the tail
    return 3 + fill_runs() + format_runs();
}

void StylesXml::piece(std::size_t index, TextBuffer& buffer) const {
    const std::size_t fills = fill_runs(), formats = format_runs();
    std::string out;
    XmlText xml(out);
    if (index == 0) {
        out += styles_head(tables_);
    } else if (index <= fills) {
        const std::size_t first = (index - 1) * formats_per_piece;
        const std::size_t end = std::min(tables_.fills.size(), first + formats_per_piece);
        for (std::size_t i = first; i < end; ++i) {
            solid_fill(xml, tables_.fills[i]);
        }
    } else if (index == fills + 1) {
        out += styles_middle(tables_);
    } else if (index <= fills + 1 + formats) {
        const std::size_t first = (index - fills - 2) * formats_per_piece;
        const std::size_t end = std::min(tables_.formats.size(), first + formats_per_piece);
        for (std::size_t i = first; i < end; ++i) {
            cell_format(xml, tables_.formats[i]);
        }
    } else {
        out += styles_tail(tables_.white_text);
    }
    buffer.append(out);
}

std::uint64_t StylesXml::bound() const {
    // A fill or a format takes under 300 bytes, a font or a border under 400; the fixed text
    // under 2 KB.
    return 2048 + 300 * static_cast<std::uint64_t>(tables_.fills.size() + tables_.formats.size()) +
           400 * static_cast<std::uint64_t>(tables_.fonts.size() + tables_.borders.size());
}

}  // namespace tavrelon::xlsx
