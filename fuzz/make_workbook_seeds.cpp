// Writes the workbook fuzzer's seed corpus into a folder: workbooks of ours converted from small
// pictures, hand-made ones with every way of storing a fill, colour scales and merged cells, the
// fixtures saved by openpyxl and LibreOffice, and hostile ones: a document type, huge claims,
// lying archives, files that are no workbook.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "picture_to_workbook.h"
#include "support/fixtures.h"
#include "support/workbook_fixtures.h"

using namespace tavrelon::testing;

namespace {

void write_text(const std::filesystem::path& file, const std::string& text) {
    write_file(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void write_hand_made(const std::filesystem::path& file, const HandMadeWorkbook& workbook) {
    write_zip(file, workbook_parts(workbook));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_workbook_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    // Ours, whole and with the window's settings.
    write_png(folder / "picture.png", rgb_image(13, 7, [](std::size_t x, std::size_t y) {
                  return static_cast<std::uint32_t>((x * 19) << 16 | (y * 37) << 8 | (x ^ y) * 11);
              }));
    const std::filesystem::path picture = folder / "picture.png";
    tavrelon::ExcelPicture(picture, {.ratio = 1.0, .rounding = false})
        .process(folder / "ours.xlsx");
    tavrelon::ExcelPicture(picture, {}).process(folder / "ours_halved.xlsx");
    // Numbers shown by colour scales: grey levels, and red, green and blue side by side.
    tavrelon::ExcelPicture(picture, {.ratio = 1.0, .values = tavrelon::CellValues::grey})
        .process(folder / "ours_grey.xlsx");
    tavrelon::ExcelPicture(picture, {.ratio = 1.0, .values = tavrelon::CellValues::rgb})
        .process(folder / "ours_rgb.xlsx");
    std::filesystem::remove(folder / "picture.png");

    // Saved by other writers.
    const std::filesystem::path fixtures = TAVRELON_WORKBOOK_FIXTURES;
    for (const char* name : {"openpyxl_styles.xlsx", "libreoffice_calc.xlsx"}) {
        std::filesystem::copy_file(fixtures / name, folder / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // By hand: every kind of colour, styles from rows and columns, positions left out.
    HandMadeWorkbook colours;
    colours.theme = theme_xml({"111111", "EEEEEE", "222222", "DDDDDD", "A00001", "A00002", "A00003",
                               "A00004", "A00005", "A00006", "A00007", "A00008"});
    colours.styles =
        R"(<fills><fill><patternFill patternType="none"/></fill>)"
        R"(<fill><patternFill patternType="gray125"/></fill>)"
        R"(<fill><patternFill patternType="solid"><fgColor rgb="FF123456"/></patternFill></fill>)"
        R"(<fill><patternFill patternType="solid"><fgColor theme="4" tint="-0.25"/></patternFill></fill>)"
        R"(<fill><patternFill patternType="solid"><fgColor indexed="3"/></patternFill></fill>)"
        R"(<fill><patternFill patternType="darkGray"><fgColor auto="1"/><bgColor indexed="65"/></patternFill></fill>)"
        R"(<fill><gradientFill degree="90"><stop position="0"><color theme="1"/></stop>)"
        R"(<stop position="1"><color rgb="FFFF0000"/></stop></gradientFill></fill></fills>)"
        R"(<cellXfs><xf/><xf fillId="2"/><xf fillId="3"/><xf fillId="4"/><xf fillId="5"/>)"
        R"(<xf fillId="6"/></cellXfs><colors><indexedColors><rgbColor rgb="FF010203"/>)"
        R"(<rgbColor rgb="FF040506"/></indexedColors></colors>)";
    colours.sheet =
        R"(<cols><col min="2" max="3" style="2"/></cols><sheetData>)"
        R"(<row r="1"><c r="A1" s="1"/><c r="B1" s="2"/><c r="C1" s="3"/><c s="4"/><c s="5"/></row>)"
        R"(<row r="3" s="1" customFormat="1"><c r="B3"/></row><row><c r="E4" s="3"/></row>)"
        R"(</sheetData><conditionalFormatting sqref="A1"/>)";
    write_hand_made(folder / "colours.xlsx", colours);

    // Numbers coloured by colour scales: the grey form, and three rules over every third column
    // as the red, green and blue form has them, with the other kinds of points and colours.
    HandMadeWorkbook grey;
    grey.sheet =
        R"(<sheetData><row r="1"><c><v>0</v></c><c><v>128</v></c><c t="s"><v>0</v></c></row>)"
        R"(<row><c><v>255</v></c><c><f>1+1</f><v>2</v></c><c><v>7.5</v></c></row></sheetData>)"
        R"(<conditionalFormatting sqref="A1:C2"><cfRule type="colorScale" priority="1">)"
        R"(<colorScale><cfvo type="num" val="0"/><cfvo type="num" val="255"/>)"
        R"(<color rgb="FF000000"/><color rgb="FFFFFFFF"/></colorScale></cfRule>)"
        R"(</conditionalFormatting>)";
    write_hand_made(folder / "colour_scale_grey.xlsx", grey);
    HandMadeWorkbook scales;
    scales.sheet = R"(<sheetData><row r="1"><c><v>10</v></c><c><v>20</v></c><c><v>30</v></c>)"
                   R"(<c><v>255</v></c><c><v>0</v></c><c><v>128</v></c></row></sheetData>)";
    const char* scale_colours[] = {"rgb=\"FFFF0000\"", "theme=\"4\" tint=\"0.5\"", "indexed=\"4\""};
    const char* scale_ranges[] = {"A1 D1", "$B$1:B1 E1", "C:C F1:F9"};
    const char* scale_points[] = {R"(<cfvo type="num" val="0"/><cfvo type="num" val="255"/>)",
                                  R"(<cfvo type="min"/><cfvo type="percent" val="50"/>)",
                                  R"(<cfvo type="percentile" val="10"/><cfvo type="max"/>)"};
    for (int rule = 0; rule < 3; ++rule) {
        scales.sheet += std::string(R"(<conditionalFormatting sqref=")") + scale_ranges[rule] +
                        R"("><cfRule type="colorScale" priority=")" + std::to_string(rule + 1) +
                        R"("><colorScale>)" + scale_points[rule] + R"(<color rgb="FF000000"/>)" +
                        "<color " + scale_colours[rule] +
                        "/></colorScale></cfRule></conditionalFormatting>";
    }
    write_hand_made(folder / "colour_scales.xlsx", scales);

    // Merged areas over fills and over numbers under a scale, some overlapping, one unreadable,
    // one past the used range; a cell value rule whose differential format writes white text.
    HandMadeWorkbook merged;
    merged.styles = colours.styles + R"(<dxfs count="2"><dxf><font><color rgb="FFFFFFFF"/>)"
                                     R"(</font></dxf><dxf><fill><patternFill><bgColor )"
                                     R"(rgb="FFFF0000"/></patternFill></fill></dxf></dxfs>)";
    merged.sheet =
        R"(<sheetData><row r="1"><c s="1"/><c s="2"/><c s="3"><v>7</v></c><c><v>200</v></c>)"
        R"(</row><row r="2"><c s="4"/><c s="5"/><c><v>0</v></c><c><v>90</v></c></row>)"
        R"(<row r="4"><c r="D4" s="1"/></row></sheetData><mergeCells count="7">)"
        R"(<mergeCell ref="A1:B2"/><mergeCell ref="$C$1:D2"/><mergeCell ref="B2:C3"/>)"
        R"(<mergeCell ref="D4:A3"/><mergeCell ref="E1:F9"/><mergeCell ref="A1:B"/>)"
        R"(<mergeCell ref="C4"/></mergeCells><conditionalFormatting sqref="C1:D2">)"
        R"(<cfRule type="colorScale" priority="1"><colorScale><cfvo type="num" val="0"/>)"
        R"(<cfvo type="num" val="255"/><color rgb="FF000000"/><color rgb="FFFFFFFF"/>)"
        R"(</colorScale></cfRule><cfRule type="cellIs" dxfId="0" priority="2" )"
        R"(operator="lessThan"><formula>118</formula></cfRule><cfRule type="cellIs" )"
        R"(dxfId="1" priority="3" operator="greaterThan"><formula>250</formula></cfRule>)"
        R"(</conditionalFormatting>)";
    write_hand_made(folder / "merged_cells.xlsx", merged);

    HandMadeWorkbook prefixed;
    prefixed.sheet =
        R"(<x:sheetData xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<x:row><x:c/><x:c/></x:row><x:row r="4"><x:c r="C4"/></x:row></x:sheetData>)";
    write_hand_made(folder / "prefixed.xlsx", prefixed);

    // Parts alone, which the fuzzer packs itself: sheet, styles and theme after an "X".
    for (const auto& [name, workbook] :
         {std::pair{"parts_colours", colours}, std::pair{"parts_prefixed", prefixed},
          std::pair{"parts_colour_scales", scales}, std::pair{"parts_merged_cells", merged}}) {
        const std::vector<ZipPart> parts = workbook_parts(workbook);
        std::string input = "X";
        for (const char* part :
             {"xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/theme/theme1.xml"}) {
            for (const ZipPart& zip_part : parts) {
                if (zip_part.name == part) {
                    input += zip_part.bytes;
                }
            }
            input += '\0';
        }
        write_text(folder / name, input);
    }

    // Hostile.
    HandMadeWorkbook doctype;
    doctype.sheet = "<sheetData><row><c/></row></sheetData>";
    std::vector<ZipPart> parts = workbook_parts(doctype);
    parts[3].bytes =
        "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaa\">]>"
        "<worksheet><sheetData><row><c><v>&a;</v></c></row></sheetData></worksheet>";
    write_zip(folder / "doctype.xlsx", parts);
    HandMadeWorkbook last_cell;
    last_cell.sheet = R"(<sheetData><row r="1048576"><c r="XFD1048576"/></row></sheetData>)";
    write_hand_made(folder / "last_cell.xlsx", last_cell);
    HandMadeWorkbook wide;
    wide.sheet =
        R"(<sheetData><row r="1"><c r="XFD1"/></row><row r="9000"><c r="A9000"/></row></sheetData>)";
    write_hand_made(folder / "wide.xlsx", wide);
    HandMadeWorkbook chart;
    chart.sheet = "<sheetData/>";
    chart.sheet_type = "chartsheet";
    write_hand_made(folder / "chart.xlsx", chart);
    write_text(folder / "encrypted.xlsx", compound_file("EncryptedPackage"));
    write_text(folder / "old.xls", compound_file("Workbook"));
    write_zip(folder / "spreadsheet.ods",
              {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
               {"content.xml", "<office:document-content/>"}});
    std::vector<std::uint8_t> cut = read_file(folder / "ours.xlsx");
    cut.resize(cut.size() / 2);
    write_file(folder / "cut.xlsx", cut);
    return 0;
}
