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

// The default font, as a spreadsheet application's new workbook has it; `points` high.
void font(XmlText& xml, double points) {
    xml.start("font");
    xml.empty("sz", {{"val", number_text(points)}});
    xml.empty("name", {{"val", "Calibri"}});
    xml.empty("family", {{"val", "2"}});
    xml.end("font");
}

// The format of number cells: font 1, the number centred in its cell and shrunk where it would
// not fit, so that it never shows as "###".
void number_format(XmlText& xml) {
    xml.start("xf", {{"numFmtId", "0"},
                     {"fontId", "1"},
                     {"fillId", "0"},
                     {"borderId", "0"},
                     {"xfId", "0"},
                     {"applyFont", "1"},
                     {"applyAlignment", "1"}});
    xml.empty("alignment",
              {{"horizontal", "center"}, {"vertical", "center"}, {"shrinkToFit", "1"}});
    xml.end("xf");
}

void fill_format(XmlText& xml, std::size_t fill) {
    xml.empty("xf", {{"numFmtId", "0"},
                     {"fontId", "0"},
                     {"fillId", std::to_string(fill)},
                     {"borderId", "0"},
                     {"xfId", "0"},
                     {"applyFill", "1"}});
}

std::string styles_head(std::size_t format_count, std::optional<double> number_font) {
    std::string out;
    XmlText xml(out);
    xml.declaration();
    xml.start("styleSheet", {{"xmlns", main_namespace}});
    xml.start("fonts", {{"count", number_font ? "2" : "1"}});
    font(xml, 11);
    if (number_font) {
        font(xml, *number_font);
    }
    xml.end("fonts");
    // Fills 0 and 1 are reserved by the format (none and gray125) before any of ours.
    xml.start("fills", {{"count", std::to_string(format_count + 2)}});
    xml.start("fill");
    xml.empty("patternFill", {{"patternType", "none"}});
    xml.end("fill");
    xml.start("fill");
    xml.empty("patternFill", {{"patternType", "gray125"}});
    xml.end("fill");
    return out;
}

std::string styles_middle(std::size_t format_count, bool with_number_format) {
    std::string out;
    XmlText xml(out);
    xml.end("fills");
    xml.start("borders", {{"count", "1"}});
    xml.start("border");
    for (const char* side : {"left", "right", "top", "bottom", "diagonal"}) {
        xml.empty(side);
    }
    xml.end("border");
    xml.end("borders");
    xml.start("cellStyleXfs", {{"count", "1"}});
    xml.empty("xf", {{"numFmtId", "0"}, {"fontId", "0"}, {"fillId", "0"}, {"borderId", "0"}});
    xml.end("cellStyleXfs");
    // Format 0 is the workbook's default; ours follow it.
    xml.start("cellXfs",
              {{"count", std::to_string(format_count + 1 + (with_number_format ? 1 : 0))}});
    xml.empty(
        "xf",
        {{"numFmtId", "0"}, {"fontId", "0"}, {"fillId", "0"}, {"borderId", "0"}, {"xfId", "0"}});
    if (with_number_format) {
        number_format(xml);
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

std::string content_types_xml() {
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
    content_type_override(
        xml, "/xl/worksheets/sheet1.xml",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
    content_type_override(xml, "/xl/styles.xml",
                          "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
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

std::string workbook_xml(const std::string& sheet_name) {
    std::string out;
    XmlText xml(out);
    xml.declaration();
    xml.start("workbook", {{"xmlns", main_namespace}, {"xmlns:r", relationships_namespace}});
    xml.empty("workbookPr");
    xml.start("bookViews");
    xml.empty("workbookView");
    xml.end("bookViews");
    xml.start("sheets");
    xml.empty("sheet", {{"name", sheet_name}, {"sheetId", "1"}, {"r:id", "rId1"}});
    xml.end("sheets");
    xml.empty("calcPr", {{"calcId", "124519"}});
    xml.end("workbook");
    return out;
}

std::string workbook_relationships_xml() {
    std::string out;
    XmlText xml(out);
    xml.declaration();
    xml.start("Relationships", {{"xmlns", package_relationships_namespace}});
    relationship(xml, "rId1",
                 "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet",
                 "worksheets/sheet1.xml");
    relationship(xml, "rId2",
                 "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles",
                 "styles.xml");
    xml.end("Relationships");
    return out;
}

std::size_t StylesXml::runs() const {
    return (fills_.size() + formats_per_piece - 1) / formats_per_piece;
}

std::size_t StylesXml::pieces() const {
    // head, the fills in runs, the middle, the formats in runs, the tail
    return 3 + 2 * runs();
}

void StylesXml::piece(std::size_t index, TextBuffer& buffer) const {
    const std::size_t runs = this->runs();
    std::string out;
    XmlText xml(out);
    if (index == 0) {
        out += styles_head(fills_.size(), number_font_);
    } else if (index <= runs) {
        const std::size_t first = (index - 1) * formats_per_piece;
        const std::size_t end = std::min(fills_.size(), first + formats_per_piece);
        for (std::size_t i = first; i < end; ++i) {
            solid_fill(xml, fills_[i]);
        }
    } else if (index == runs + 1) {
        out += styles_middle(fills_.size(), number_font_.has_value());
    } else if (index <= 2 * runs + 1) {
        const std::size_t first = (index - runs - 2) * formats_per_piece;
        const std::size_t end = std::min(fills_.size(), first + formats_per_piece);
        for (std::size_t i = first; i < end; ++i) {
            fill_format(xml, i + 2);
        }
    } else {
        out += styles_tail(white_text_);
    }
    buffer.append(out);
}

std::uint64_t StylesXml::bound() const {
    // A fill and its format take under 250 bytes; the fixed text under 2 KB.
    return 2048 + 250 * static_cast<std::uint64_t>(fills_.size());
}

}  // namespace tavrelon::xlsx
