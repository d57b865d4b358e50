/*
 * Finds the zip parts needed to draw a workbook's first sheet, in two passes over streamed XML.
 * The first pass takes the id and name of the first sheet from the workbook part; the second looks
 * that id up among the workbook's relationships and picks up the styles and theme on the way. The
 * order is fixed, as the relationships handler is built with the id the first pass found. Targets
 * are turned into archive names before they are kept, and a first sheet that can't be drawn ends
 * in an Error worded for the user.
 */
#include "workbook_part.h"

#include <optional>
#include <vector>

#include "error.h"
#include "xml_stream.h"

namespace tavrelon::xlsx_reading {

namespace {

// The workbook part lists sheets and defined names; its relationships, one per part.
constexpr std::uint64_t max_workbook_bytes = 64 << 20;

constexpr std::string_view relationships_part = "xl/_rels/workbook.xml.rels";

// The first sheet the workbook lists.
class WorkbookHandler final : public XmlHandler {
  public:
    void start(std::string_view name, const Attributes& attributes) override {
        // A set first_id marks the first sheet as taken, so it is set even when the attribute is
        // absent; otherwise a later sheet would pass for the first one.
        if (name != "sheet" || first_id) {
            return;
        }
        const char* id = attributes.find("id");
        const char* sheet_name = attributes.find("name");
        first_id = id != nullptr ? id : "";
        first_name = sheet_name != nullptr ? sheet_name : "";
    }

    std::optional<std::string> first_id;
    std::string first_name;
};

// The relationships that matter here, kept as they come: a part may list any number of others.
class RelationshipsHandler final : public XmlHandler {
  public:
    explicit RelationshipsHandler(std::string sheet_id) : sheet_id_(std::move(sheet_id)) {}

    void start(std::string_view name, const Attributes& attributes) override {
        if (name != "Relationship") {
            return;
        }
        const auto text = [&](std::string_view attribute) {
            const char* value = attributes.find(attribute);
            return std::string_view(value != nullptr ? value : "");
        };
        // An external target lies outside the archive and names no part to read, so a first sheet
        // linked this way counts as not found.
        if (text("TargetMode") == "External") {
            return;
        }
        // Transitional and strict packages name the types under different roots.
        std::string_view type = text("Type");
        // Keeps what follows the last slash: a type ending in "/relationships/styles" becomes
        // "styles", and one without a slash stays whole.
        type.remove_prefix(type.rfind('/') == std::string_view::npos ? 0 : type.rfind('/') + 1);
        const std::string target = resolve_target(workbook_part_name, text("Target"));
        // The sheet is matched by id whatever its type, so that a chart sheet is found too and can
        // be reported as one. The first match for the sheet, the styles and the theme stays; later
        // ones don't replace it.
        if (text("Id") == sheet_id_ && !sheet_found) {
            sheet_found = true;
            sheet_type = type;
            parts.sheet = target;
        } else if (type == "styles" && parts.styles.empty()) {
            parts.styles = target;
        } else if (type == "theme" && parts.theme.empty()) {
            parts.theme = target;
        }
    }

    WorkbookParts parts;
    bool sheet_found = false;
    std::string sheet_type;  // the last segment of its type's URI: "worksheet", "chartsheet"...

  private:
    std::string sheet_id_;
};

void parse_part(ZipReader& zip, std::string_view part, XmlHandler& handler,
                const std::string& describe) {
    XmlStream xml(handler, describe, std::string(part));
    zip.read(part, max_workbook_bytes, [&](std::string_view bytes) { xml.feed(bytes); });
    xml.finish();
}

std::string sheet_kind_text(const std::string& type) {
    if (type == "chartsheet") {
        return "图表";
    }
    if (type == "dialogsheet") {
        return "对话框工作表";
    }
    if (type == "macrosheet" || type == "xlMacrosheet" || type == "xlIntlMacrosheet") {
        return "宏表";
    }
    return "“" + type + "”类的表";
}

}  // namespace

// Starts from the folders of `source` and applies the target's segments one by one. From
// "xl/workbook.xml", "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", "../a.xml" gives
// "a.xml", and "/xl/styles.xml" drops the "xl" start and gives "xl/styles.xml".
std::string resolve_target(std::string_view source, std::string_view target) {
    std::vector<std::string> segments;
    if (!target.starts_with('/')) {
        const std::size_t slash = source.rfind('/');
        if (slash != std::string_view::npos) {
            std::string_view folder = source.substr(0, slash);
            while (!folder.empty()) {
                const std::size_t next = folder.find('/');
                segments.emplace_back(folder.substr(0, next));
                folder = next == std::string_view::npos ? "" : folder.substr(next + 1);
            }
        }
    }
    while (!target.empty()) {
        const std::size_t next = target.find('/');
        const std::string_view segment = target.substr(0, next);
        target = next == std::string_view::npos ? "" : target.substr(next + 1);
        if (segment.empty() || segment == ".") {
            continue;
        }
        if (segment == "..") {
            // A ".." with no folder left to drop would climb out of the package; the empty name
            // tells the caller so.
            if (segments.empty()) {
                return {};
            }
            segments.pop_back();
            continue;
        }
        segments.emplace_back(segment);
    }
    std::string name;
    for (const std::string& segment : segments) {
        name += name.empty() ? segment : "/" + segment;
    }
    return name;
}

WorkbookParts read_workbook_parts(ZipReader& zip, const std::string& describe) {
    WorkbookHandler workbook;
    parse_part(zip, workbook_part_name, workbook, describe);
    if (!workbook.first_id) {
        throw Error(describe + "里没有工作表");
    }
    RelationshipsHandler relations(*workbook.first_id);
    // Without a relationships part the handler keeps sheet_found false, and the check below
    // reports the damage.
    if (zip.has(relationships_part)) {
        parse_part(zip, relationships_part, relations, describe);
    }
    WorkbookParts parts = std::move(relations.parts);
    parts.sheet_name = workbook.first_name;
    // The sheet's name is empty here when its target climbs out of the package.
    if (!relations.sheet_found || parts.sheet.empty()) {
        throw Error(describe + "的数据已损坏：找不到第一个工作表“" + parts.sheet_name + "”的内容");
    }
    // The kind is checked before the part's presence, so a chart sheet gets its own message. The
    // styles and theme parts are not looked up in the archive here, unlike the sheet's.
    if (relations.sheet_type != "worksheet") {
        throw Error(describe + "的第一个工作表“" + parts.sheet_name + "”是" +
                    sheet_kind_text(relations.sheet_type) +
                    "，不是由单元格组成的工作表，没有可画的内容");
    }
    if (!zip.has(parts.sheet)) {
        throw Error(describe + "的数据已损坏：缺少第一个工作表的“" + parts.sheet + "”部分");
    }
    return parts;
}

}  // namespace tavrelon::xlsx_reading
