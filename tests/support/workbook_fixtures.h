#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrelon::testing {

// An entry of a zip archive: its name and its bytes.
struct ZipPart {
    std::string name;
    std::string bytes;
};

// Writes a zip archive of the parts in order, deflated.
void write_zip(const std::filesystem::path& path, const std::vector<ZipPart>& parts);

// A workbook made by hand, part by part: what another writer might have written.
struct HandMadeWorkbook {
    // The worksheet's children (cols, sheetData, conditionalFormatting, ...).
    std::string sheet;
    // The styles part's children (fills, cellXfs, colors, ...); no styles part if empty.
    std::string styles;
    // The theme part whole; no theme part if empty.
    std::string theme;
    // The type of the first sheet's relationship: "worksheet", "chartsheet", ...
    std::string sheet_type = "worksheet";
};

// The parts of the workbook package: content types, relationships, workbook, sheet, styles
// and theme, under their usual names.
std::vector<ZipPart> workbook_parts(const HandMadeWorkbook& workbook);

// A theme part whose scheme stores these colours ("RRGGBB") in its own order: dk1, lt1, dk2,
// lt2, accent1 to accent6, hlink, folHlink.
std::string theme_xml(const std::vector<std::string>& scheme);

// The bytes of an OLE compound file whose directory holds the root and one stream of this
// name, as Office's encrypted workbooks (EncryptedPackage) and old .xls files (Workbook) are.
std::string compound_file(const std::string& stream_name);

}  // namespace tavrelon::testing
