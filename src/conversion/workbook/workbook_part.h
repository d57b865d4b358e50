#pragma once

#include <string>
#include <string_view>

#include "zip_reader.h"

namespace tavrelon::xlsx_reading {

// The workbook part, which every workbook package holds at this name.
inline constexpr std::string_view workbook_part_name = "xl/workbook.xml";

// The parts of a workbook that drawing its first sheet reads, as names in the zip archive.
struct WorkbookParts {
    std::string sheet;       // the first sheet's part
    std::string sheet_name;  // as the workbook names it, for messages
    std::string styles;      // empty where the workbook has none
    std::string theme;       // empty where the workbook has none
};

// Reads the workbook part and its relationships. Throws Error if they are damaged, if the
// workbook has no sheet, or if its first sheet is a chart (or another kind of sheet that holds
// no cells): nothing to draw.
WorkbookParts read_workbook_parts(ZipReader& zip, const std::string& describe);

// The zip name of a relationship's target, relative to the folder of the part `source` (or to
// the package's root where it starts with "/"); empty if it leaves the package.
std::string resolve_target(std::string_view source, std::string_view target);

}  // namespace tavrelon::xlsx_reading
