// The chart and legend sheets and the shared strings they use, as the workbook's XML holds them:
// what openpyxl cannot tell apart (a text's kept spaces, a sheet name's quoting in the print
// titles, where the pages break for each size of cell and grid) is checked here.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "workbook/chart_sheet.h"
#include "workbook/legend_sheet.h"
#include "workbook/workbook.h"
#include "zip_reader.h"

namespace tavrelon::xlsx {
namespace {

using tavrelon::testing::TemporaryFolder;
using tavrelon::testing::zip_part;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(SharedStrings, EachTextIsListedOnceKeepingItsSpacesAndCellsNameItsPlace) {
    TemporaryFolder folder;
    Workbook workbook(folder / "texts.xlsx");
    Worksheet& sheet = workbook.add_worksheet();
    const Format plain = workbook.add_format({});
    sheet.write_string(0, 0, workbook.add_string("A1"), plain);
    sheet.write_string(0, 1, workbook.add_string(" 白 "), plain);
    sheet.write_string(1, 0, workbook.add_string("A1"), plain);
    sheet.write_string(1, 1, workbook.add_string("<&>"), plain);
    // A blank written over a text leaves no text behind.
    sheet.write_blank(1, 1, plain);
    workbook.close();
    const std::string strings = zip_part(folder / "texts.xlsx", "xl/sharedStrings.xml");
    EXPECT_NE(strings.find(R"(count="3" uniqueCount="3")"), std::string::npos) << strings;
    EXPECT_NE(strings.find(R"(<si><t>A1</t></si><si><t xml:space="preserve"> 白 </t></si>)"
                           R"(<si><t>&lt;&amp;&gt;</t></si>)"),
              std::string::npos)
        << strings;
    const std::string cells = zip_part(folder / "texts.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_NE(cells.find(R"(<c r="A1" s="1" t="s"><v>0</v></c><c r="B1" s="1" t="s"><v>1</v></c>)"),
              std::string::npos)
        << cells;
    EXPECT_NE(cells.find(R"(<c r="A2" s="1" t="s"><v>0</v></c><c r="B2" s="1"/>)"),
              std::string::npos)
        << cells;
    EXPECT_NE(zip_part(folder / "texts.xlsx", "[Content_Types].xml").find("/xl/sharedStrings.xml"),
              std::string::npos);
    EXPECT_NE(zip_part(folder / "texts.xlsx", "xl/_rels/workbook.xml.rels")
                  .find(R"(Target="sharedStrings.xml")"),
              std::string::npos);
    EXPECT_THROW(workbook.add_string(std::string(32768, 'x')), std::length_error);
}

struct LayoutCase {
    std::string name;
    std::size_t code_units;
    std::uint32_t grid;
    int scale;
    std::uint32_t columns_per_page, rows_per_page;
};

class ChartLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// A4 upright holds whole blocks at 100% where one fits; a larger block is scaled down to fit,
// not below 50%, and past that split where the page ends.
TEST_P(ChartLayoutTest, PagesHoldWholeBlocksAtAReadableSize) {
    const LayoutCase& c = GetParam();
    const ChartLayout layout = chart_layout(c.code_units, 1000, c.grid);
    EXPECT_EQ(layout.cell_pixels, std::max<std::uint32_t>(18, 5 * c.code_units + 6));
    EXPECT_EQ(layout.scale, c.scale);
    EXPECT_EQ(layout.columns_per_page, c.columns_per_page);
    EXPECT_EQ(layout.rows_per_page, c.rows_per_page);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ChartLayoutTest,
    ::testing::Values(LayoutCase{"TwoCharactersGrid10", 2, 10, 100, 30, 50},
                      LayoutCase{"ThreeCharactersGrid10", 3, 10, 100, 30, 40},
                      LayoutCase{"Grid5", 2, 5, 100, 35, 55},
                      LayoutCase{"BoardOf29", 2, 29, 100, 29, 29},
                      LayoutCase{"Grid50Scaled", 2, 50, 77, 50, 50},
                      // Too large for a page even at 50%: split on whole cells.
                      LayoutCase{"Grid200Split", 2, 200, 50, 78, 113},
                      LayoutCase{"LongCodes", 32, 10, 50, 7, 10}),
    [](const auto& param_info) { return param_info.param.name; });

// A chart on a sheet whose name needs quoting, `rows` by 2 cells in two colours.
std::string chart_workbook_part(const std::filesystem::path& file, const std::string& part,
                                std::uint32_t rows, std::uint32_t grid) {
    Workbook workbook(file);
    Worksheet& sheet = workbook.add_worksheet("It's 图");
    const std::vector<ChartColour> colours = {{"A", "白", 0xFFFFFF, 0x000000, rows},
                                              {"B", "黑", 0x000000, 0xFFFFFF, rows}};
    ChartCells cells{2, rows, {}};
    for (std::uint32_t y = 0; y < rows; ++y) {
        cells.colours.insert(cells.colours.end(), {0, 1});
    }
    write_chart(workbook, sheet, 0, colours, cells, grid);
    write_legend(workbook, colours);
    workbook.close();
    return zip_part(file, part);
}

TEST(Chart, PrintTitlesNameTheSheetQuotedAndPagesBreakOnTheGrid) {
    TemporaryFolder folder;
    const std::string book = chart_workbook_part(folder / "c.xlsx", "xl/workbook.xml", 120, 10);
    EXPECT_NE(
        book.find(
            R"(<definedName name="_xlnm.Print_Titles" localSheetId="0">)"
            R"(&apos;It&apos;&apos;s 图&apos;!$A:$A,&apos;It&apos;&apos;s 图&apos;!$1:$1</definedName>)"),
        std::string::npos)
        << book;
    EXPECT_NE(book.find(R"(<sheet name="图例" sheetId="2")"), std::string::npos) << book;
    const std::string sheet =
        chart_workbook_part(folder / "c.xlsx", "xl/worksheets/sheet1.xml", 120, 10);
    // 50 rows a page: breaks after picture rows 50 and 100, which are sheet rows 51 and 101.
    EXPECT_NE(sheet.find(R"(<rowBreaks count="2" manualBreakCount="2">)"
                         R"(<brk id="51" max="16383" man="1"/><brk id="101" max="16383" man="1"/>)"
                         R"(</rowBreaks>)"),
              std::string::npos)
        << sheet;
    EXPECT_EQ(sheet.find("colBreaks"), std::string::npos);
    EXPECT_NE(sheet.find(R"(<pageSetup paperSize="9" scale="100" orientation="portrait"/>)"),
              std::string::npos);
    EXPECT_NE(sheet.find(R"(xSplit="1" ySplit="1" topLeftCell="B2")"), std::string::npos);
}

TEST(Chart, PageBreaksStopAtWhatExcelKeeps) {
    TemporaryFolder folder;
    // A page a row: more breaks than Excel keeps, the first 1,023 of them written.
    const std::string sheet =
        chart_workbook_part(folder / "c.xlsx", "xl/worksheets/sheet1.xml", 60000, 1);
    EXPECT_NE(sheet.find(R"(<rowBreaks count="1023" manualBreakCount="1023">)"), std::string::npos);
    EXPECT_EQ(occurrences(sheet, "<brk "), max_page_breaks);
}

TEST(Chart, AChartOneCellWideHasSquareCellsToo) {
    TemporaryFolder folder;
    Workbook workbook(folder / "c.xlsx");
    Worksheet& sheet = workbook.add_worksheet("图纸");
    write_chart(workbook, sheet, 0, {{"1", "", 0xFF0000, 0x000000, 3}}, ChartCells{1, 3, {0, 0, 0}},
                10);
    workbook.close();
    const std::string part = zip_part(folder / "c.xlsx", "xl/worksheets/sheet1.xml");
    // 18 pixels: the row 13.5 points high, column B as wide.
    EXPECT_NE(part.find(R"(<col min="2" max="2" width="2.5703125" customWidth="1"/>)"),
              std::string::npos)
        << part;
    EXPECT_NE(part.find(R"(defaultRowHeight="13.5")"), std::string::npos) << part;
}

TEST(TextUnits, WideCharactersCountTwo) {
    EXPECT_EQ(text_units(""), 0U);
    EXPECT_EQ(text_units("T01"), 3U);
    EXPECT_EQ(text_units("绿9"), 3U);
    EXPECT_EQ(text_units("Ａ"), 2U);      // full-width
    EXPECT_EQ(text_units("\uFF60"), 2U);  // the last of the full-width forms
    EXPECT_EQ(text_units("\uFF61"), 1U);  // half-width from here
    EXPECT_EQ(text_units("é"), 1U);
    EXPECT_EQ(text_units("ж9"), 2U);  // a two-byte character, then the next
    EXPECT_EQ(text_units("한"), 2U);
    EXPECT_EQ(text_units("𠀀"), 2U);  // past the basic plane
}

}  // namespace
}  // namespace tavrelon::xlsx
