/*
 * Runs the spreadsheet writer against real files in temporary folders, then opens the results with
 * a zip reader and compares the XML inside. Formats come from a Workbook and cells go into its
 * Worksheet. The target stays untouched until close(), so a test has to close the workbook before
 * it reads anything back. A second group of tests changes what lies at the target before or during
 * the work, to pin down what may be replaced and what must survive a failure. The last group
 * drives the temporary file functions and the deflated zip entries directly, without a workbook.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "error.h"
#include "support/fixtures.h"
#include "support/workbook_fixtures.h"
#include "workbook/cell_ref.h"
#include "workbook/deflate_pieces.h"
#include "workbook/workbook.h"
#include "workbook/zip_writer.h"
#include "zip_reader.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/file_replace.h"
#include "platform/path_text.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace tavrelon::xlsx {
namespace {

using tavrelon::testing::read_zip;
using tavrelon::testing::TemporaryFolder;
using tavrelon::testing::zip_part;

// A colour of its own for each i, scattered over the RGB cube.
std::uint32_t colour_of(int i) {
    // The product wraps modulo 2^32, which is well defined for unsigned values, and the remainder
    // stays below 0xFFFFFF, so add_format accepts the result. For i = 1 it is 2654435761 %
    // 16777215 = 3635791, or 0x377A4F; i = 0 gives black.
    return static_cast<std::uint32_t>(i) * 2654435761u % 0xFFFFFFu;
}

// Kept apart because the tiny workbook test compares a whole sheet part for equality, so these
// bytes and the newline at their end count.
const std::string xml_declaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Names of the direct entries of a folder, subfolders included but not their contents. The tests
// use it to show that no temporary file stayed beside the target.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so without the sort a comparison with a fixed
    // list could fail by chance.
    std::sort(names.begin(), names.end());
    return names;
}

// Pins down one small workbook almost to the byte: the order of its parts, the complete sheet XML,
// and the fill and format tables that the sheet's style numbers point into.
TEST(Workbook, WritesTheSheetAndStylesOfATinyWorkbook) {
    TemporaryFolder folder;
    Workbook workbook(folder / "tiny.xlsx");
    Worksheet& sheet = workbook.add_worksheet();
    EXPECT_EQ(sheet.name(), "Sheet1");
    sheet.set_default_row_height(9);
    // Columns are counted from zero here and from one in the file, so 0 to 5000 becomes min 1 and
    // max 5001. The width 1 is written as 1.7109375.
    sheet.set_column_width(0, 5000, 1);
    // Format 0 is the default cell format, so red becomes s="1" and blue s="2" in the sheet.
    const Format red = workbook.add_format({.bg_color = 0xFF0000});
    const Format blue = workbook.add_format({.bg_color = 0x0000FF});
    // Written out of order; the file has rows ascending and cells ascending within a row.
    sheet.write_blank(1, 2, blue);
    sheet.write_blank(0, 0, red);
    sheet.write_blank(1, 0, blue);
    sheet.write_blank(0, 2, red);
    workbook.close();

    const auto entries = read_zip(folder / "tiny.xlsx");
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        names.push_back(entry.name);
        EXPECT_FALSE(entry.zip64) << entry.name;
    }
    // The order is checked as well as the names, with the content types first and the sheet last.
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                               "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                               "xl/styles.xml", "xl/worksheets/sheet1.xml"}));

    // Equality rather than a search, so a moved or additional attribute fails too. B1 and B2 were
    // not written and have no element, though the dimension A1:C2 spans them. The default height
    // of 9 is repeated on both rows.
    EXPECT_EQ(
        zip_part(folder / "tiny.xlsx", "xl/worksheets/sheet1.xml"),
        xml_declaration +
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<dimension ref=\"A1:C2\"/>"
            "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
            "<sheetFormatPr defaultRowHeight=\"9\" customHeight=\"1\"/>"
            "<cols><col min=\"1\" max=\"5001\" width=\"1.7109375\" customWidth=\"1\"/></cols>"
            "<sheetData>"
            "<row r=\"1\" ht=\"9\" customHeight=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"C1\" "
            "s=\"1\"/></row>"
            "<row r=\"2\" ht=\"9\" customHeight=\"1\"><c r=\"A2\" s=\"2\"/><c r=\"C2\" "
            "s=\"2\"/></row>"
            "</sheetData>"
            "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
            "footer=\"0.3\"/></worksheet>");

    // Two fixed fills, none and gray125, come before the ones asked for, so red is fill 2 and blue
    // fill 3, which is what fillId says in the formats below. Each 0xRRGGBB colour gains a leading
    // FF for alpha.
    const std::string styles = zip_part(folder / "tiny.xlsx", "xl/styles.xml");
    const std::string fills =
        "<fills count=\"4\">"
        "<fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFF0000\"/><bgColor "
        "indexed=\"64\"/></patternFill></fill>"
        "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF0000FF\"/><bgColor "
        "indexed=\"64\"/></patternFill></fill>"
        "</fills>";
    EXPECT_NE(styles.find(fills), std::string::npos) << styles;
    const std::string formats =
        "<cellXfs count=\"3\">"
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>"
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"3\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>"
        "</cellXfs>";
    EXPECT_NE(styles.find(formats), std::string::npos) << styles;

    EXPECT_NE(zip_part(folder / "tiny.xlsx", "xl/workbook.xml")
                  .find("<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"),
              std::string::npos);
    EXPECT_EQ(files_in(folder.path()), std::vector<std::string>{"tiny.xlsx"})
        << "no temporary file left";
}

// One column index, counted from zero, with its expected letters. The letters also serve as the
// name of the generated test, so they must be unique and alphanumeric.
struct ColumnNameCase {
    std::uint32_t column;
    std::string name;
};

class ColumnNameTest : public ::testing::TestWithParam<ColumnNameCase> {};

TEST_P(ColumnNameTest, CountsInLettersFromZero) {
    // The letters work like base 26 without a zero digit. For GJI, 7 * 676 + 10 * 26 + 9 = 5001
    // counted from one, which is column 5000 from zero.
    EXPECT_EQ(column_name(GetParam().column), GetParam().name);
    // Rows are counted from zero as well, so row 41 has to come out as 42.
    EXPECT_EQ(cell_ref(41, GetParam().column), GetParam().name + "42");
}

// The values sit on both sides of each point where the name gains a letter (25 and 26, 701 and
// 702) or its first letter changes (51 and 52). 16383 is the last column a sheet has.
INSTANTIATE_TEST_SUITE_P(Columns, ColumnNameTest,
                         ::testing::Values(ColumnNameCase{0, "A"}, ColumnNameCase{25, "Z"},
                                           ColumnNameCase{26, "AA"}, ColumnNameCase{51, "AZ"},
                                           ColumnNameCase{52, "BA"}, ColumnNameCase{701, "ZZ"},
                                           ColumnNameCase{702, "AAA"}, ColumnNameCase{5000, "GJI"},
                                           ColumnNameCase{16383, "XFD"}),
                         [](const auto& param_info) { return param_info.param.name; });

// No worksheet is added before close(), yet the file must contain one, with the dimension A1 and
// no rows.
TEST(Workbook, AnEmptyWorkbookStillHasItsSheet) {
    TemporaryFolder folder;
    Workbook workbook(folder / "empty.xlsx");
    workbook.close();
    const std::string sheet = zip_part(folder / "empty.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<dimension ref=\"A1\"/>"), std::string::npos);
    EXPECT_NE(sheet.find("<sheetData></sheetData>"), std::string::npos);
}

// The name ends up inside an XML attribute, so the ampersand, both angle brackets and the quotes
// must become entities, while the Chinese character stays as plain UTF-8.
TEST(Workbook, EscapesTheSheetName) {
    TemporaryFolder folder;
    Workbook workbook(folder / "named.xlsx");
    workbook.add_worksheet("A&B <\"图\">");
    workbook.close();
    EXPECT_NE(zip_part(folder / "named.xlsx", "xl/workbook.xml")
                  .find("name=\"A&amp;B &lt;&quot;图&quot;&gt;\""),
              std::string::npos);
}

// Indexes count from zero, so 1,048,575 and 16,383 are the last valid row and column. A cell
// beyond them is reported through the return value and not by an exception.
TEST(Worksheet, RefusesCellsBeyondTheSheetsLimits) {
    TemporaryFolder folder;
    Workbook workbook(folder / "limits.xlsx");
    Worksheet& sheet = workbook.add_worksheet();
    const Format format = workbook.add_format({.bg_color = 0x010203});
    EXPECT_EQ(sheet.write_blank(1'048'576, 0, format), CellResult::out_of_range);
    EXPECT_EQ(sheet.write_blank(0, 16'384, format), CellResult::out_of_range);
    EXPECT_EQ(sheet.write_blank(1'048'575, 16'383, format), CellResult::written);
    workbook.close();
    const std::string xml = zip_part(folder / "limits.xlsx", "xl/worksheets/sheet1.xml");
    // The dimension is the single cell XFD1048576, which shows that the two refused writes did not
    // widen the used area.
    EXPECT_NE(xml.find("<dimension ref=\"XFD1048576\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<c r=\"XFD1048576\" s=\"1\"/>"), std::string::npos);
}

// Reserving 3 rows of 4 columns must not leave empty rows or cells in the XML. With no default row
// height set, the row element has no ht attribute either.
TEST(Worksheet, RoomReservedHoldsNoCellsUntilWritten) {
    TemporaryFolder folder;
    Workbook workbook(folder / "reserved.xlsx");
    Worksheet& sheet = workbook.add_worksheet();
    sheet.reserve(3, 4);
    sheet.write_blank(1, 2, workbook.add_format({.bg_color = 0x010203}));
    workbook.close();
    const std::string xml = zip_part(folder / "reserved.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<sheetData><row r=\"2\"><c r=\"C2\" s=\"1\"/></row></sheetData>"),
              std::string::npos)
        << xml;
}

// Number of times `part` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
    // The search resumes one character after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa". The tags counted in these tests cannot overlap themselves.
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Covers a number block from the callback to the XML: cell values, the merging of ranges into one
// sqref, the numbering of rule priorities, and the font and alignment that the number format
// brings with it.
TEST(Worksheet, WritesATinyBlockOfNumbersWithItsColourScales) {
    TemporaryFolder folder;
    Workbook workbook(folder / "numbers.xlsx");
    Worksheet& sheet = workbook.add_worksheet();
    const Format format = workbook.add_number_format(4);
    // Index 1 because the default format holds 0. The argument 4 reappears below as the font size
    // in styles.xml.
    EXPECT_EQ(format.index(), 1u);
    sheet.write_numbers(2, 3, format, [](std::uint32_t row, std::uint8_t* values) {
        for (std::uint8_t c = 0; c < 3; ++c) {
            // The largest value is 1 * 100 + 2 * 77 = 254, so no cell wraps in its eight bits.
            values[c] = static_cast<std::uint8_t>(row * 100 + c * 77);
        }
    });
    const DifferentialFormat white = workbook.add_white_text_format();
    EXPECT_EQ(white.index(), 0u);
    // A range is first row, first column, last row, last column, all inclusive: {0, 0, 1, 0} is
    // A1:A2 and {0, 2, 1, 2} is C1:C2. The text rule applies to values under 237 and refers to the
    // white format by its index 0.
    sheet.add_colour_scale({{0, 0, 1, 0}, {0, 2, 1, 2}}, 0x000000, 0xFF0000, TextBelow{237, white});
    // Past the sheet, or inside out: left out, and a scale left with no range is no scale.
    sheet.add_colour_scale({{0, 1, 1'048'576, 1}, {1, 1, 0, 1}}, 0x000000, 0x00FF00,
                           TextBelow{138, white});
    // Given without a text rule, so its block below holds a colour scale and nothing more.
    sheet.add_colour_scale({{1, 1, 1, 1}}, 0x102030, 0xFFFFFF);
    workbook.close();

    const std::string xml = zip_part(folder / "numbers.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<dimension ref=\"A1:C2\"/>"), std::string::npos) << xml;
    // The conditional formatting has to sit between the sheet data and the page margins. The two
    // scales take priorities 1 and 2 and the text rule follows with 3, so the scale that was
    // dropped used up no number. Each scale runs from 0 to 255 whatever values the cells hold.
    EXPECT_NE(xml.find("<sheetData>"
                       "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c><c r=\"B1\" "
                       "s=\"1\"><v>77</v></c><c r=\"C1\" s=\"1\"><v>154</v></c></row>"
                       "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>100</v></c><c r=\"B2\" "
                       "s=\"1\"><v>177</v></c><c r=\"C2\" s=\"1\"><v>254</v></c></row>"
                       "</sheetData>"
                       "<conditionalFormatting sqref=\"A1:A2 C1:C2\"><cfRule type=\"colorScale\" "
                       "priority=\"1\"><colorScale><cfvo type=\"num\" val=\"0\"/><cfvo "
                       "type=\"num\" val=\"255\"/><color rgb=\"FF000000\"/><color "
                       "rgb=\"FFFF0000\"/></colorScale></cfRule><cfRule type=\"cellIs\" "
                       "dxfId=\"0\" priority=\"3\" operator=\"lessThan\"><formula>237</formula>"
                       "</cfRule></conditionalFormatting>"
                       "<conditionalFormatting sqref=\"B2\"><cfRule type=\"colorScale\" "
                       "priority=\"2\"><colorScale><cfvo type=\"num\" val=\"0\"/><cfvo "
                       "type=\"num\" val=\"255\"/><color rgb=\"FF102030\"/><color "
                       "rgb=\"FFFFFFFF\"/></colorScale></cfRule></conditionalFormatting>"
                       "<pageMargins "),
              std::string::npos)
        << xml;
    // Font 0 is the default at size 11. The number format adds font 1 at size 4, which the second
    // cell format picks up through fontId="1".
    const std::string styles = zip_part(folder / "numbers.xlsx", "xl/styles.xml");
    EXPECT_NE(styles.find("<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/>"
                          "<family val=\"2\"/></font><font><sz val=\"4\"/><name "
                          "val=\"Calibri\"/><family val=\"2\"/></font></fonts>"),
              std::string::npos)
        << styles;
    EXPECT_NE(styles.find("<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
                          "borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"0\" fontId=\"1\" "
                          "fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
                          "applyAlignment=\"1\"><alignment horizontal=\"center\" "
                          "vertical=\"center\" shrinkToFit=\"1\"/></xf></cellXfs>"),
              std::string::npos)
        << styles;
    // The white text changes the font's colour alone, so that the scale's fill still shows.
    EXPECT_NE(styles.find("<dxfs count=\"1\"><dxf><font><color rgb=\"FFFFFFFF\"/></font></dxf>"
                          "</dxfs>"),
              std::string::npos)
        << styles;
    // Counts the default format and the number format. The white text format lives in the separate
    // dxfs table and is not included.
    EXPECT_EQ(workbook.cell_formats_in_file(), 2u);
}

TEST(Workbook, TheWhiteTextFormatComesOnceAndOnlyWhenAsked) {
    TemporaryFolder folder;
    Workbook plain(folder / "plain.xlsx");
    plain.add_worksheet();
    plain.close();
    EXPECT_NE(zip_part(folder / "plain.xlsx", "xl/styles.xml").find("<dxfs count=\"0\"/>"),
              std::string::npos);
    // This workbook is never closed, so no file called unused.xlsx appears and no temporary folder
    // is needed.
    Workbook workbook("unused.xlsx");
    workbook.add_white_text_format();
    EXPECT_THROW(workbook.add_white_text_format(), std::logic_error);
}

// Checks that splitting the block into pieces neither skips nor repeats a row. 32,768 / 20 gives
// 1,638 whole rows a piece, and 5,000 rows need three such pieces and a shorter fourth.
TEST(Worksheet, NumbersAreAskedForRowByRowInPiecesThatTogetherHoldEveryRowOnce) {
    // 32,768 cells a piece: 5,000 rows of 20 numbers are four pieces, asked for on both cores.
    TemporaryFolder folder;
    Workbook workbook(folder / "rows.xlsx");
    Worksheet& sheet = workbook.add_worksheet();
    const Format format = workbook.add_number_format(2);
    // Atomic because the callback may run on several threads at once. The callback holds the
    // counters by reference, so they have to outlive close().
    std::vector<std::atomic<int>> asked(5000);
    sheet.write_numbers(5000, 20, format, [&](std::uint32_t row, std::uint8_t* values) {
        ++asked[row];
        // The value depends on the row alone, so a row that lands in the wrong place shows up in
        // the XML. Row 4321 in the file is index 4320, and 4320 % 251 = 53; the last row gives
        // 4999 % 251 = 230.
        std::fill(values, values + 20, static_cast<std::uint8_t>(row % 251));
    });
    workbook.close();
    EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](const auto& n) { return n == 1; }));
    const std::string xml = zip_part(folder / "rows.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_EQ(occurrences(xml, "<row "), 5000u);
    EXPECT_EQ(occurrences(xml, "<v>"), 100'000u);
    EXPECT_NE(xml.find("<row r=\"4321\"><c r=\"A4321\" s=\"1\"><v>53</v></c>"), std::string::npos);
    EXPECT_NE(xml.find("<c r=\"T5000\" s=\"1\"><v>230</v></c></row></sheetData>"),
              std::string::npos);
}

// The arguments here are counts, not indexes, so 1,048,576 rows by 16,384 columns is the largest
// block accepted and one more of either throws. That block would have about 17 billion cells, but
// this sheet is never written out.
TEST(Worksheet, ABlockOfNumbersPastTheSheetIsRefused) {
    Worksheet sheet("Sheet1");
    const NumberRow none = [](std::uint32_t, std::uint8_t*) {};
    EXPECT_THROW(sheet.write_numbers(1, 16'385, Format(), none), std::invalid_argument);
    EXPECT_THROW(sheet.write_numbers(1'048'577, 1, Format(), none), std::invalid_argument);
    EXPECT_NO_THROW(sheet.write_numbers(1'048'576, 16'384, Format(), none));
}

// The number format has to be added before any fill. It takes index 1 and the first fill then gets
// 2; in the second workbook a fill has already taken index 1, so the late call throws.
TEST(Workbook, TheNumberFormatComesOnceAndBeforeTheFills) {
    Workbook workbook("unused.xlsx");
    workbook.add_number_format(4);
    EXPECT_THROW(workbook.add_number_format(4), std::logic_error);
    EXPECT_EQ(workbook.add_format({.bg_color = 0x123456}).index(), 2u);
    Workbook fills_first("unused.xlsx");
    fills_first.add_format({.bg_color = 0x123456});
    EXPECT_THROW(fills_first.add_number_format(4), std::logic_error);
}

// The counts lie just below, at and just above one piece, and at exactly two pieces, where an
// element could be lost or repeated or the closing tags written twice.
TEST(Workbook, StylesHoldEveryFormatOnceWhereverTheirPiecesEnd) {
    // The styles part is made in pieces of 1024 fills and formats each.
    for (const std::size_t formats : {1u, 1023u, 1024u, 1025u, 2048u}) {
        SCOPED_TRACE(formats);
        TemporaryFolder folder;
        Workbook workbook(folder / "styles.xlsx");
        workbook.add_worksheet();
        for (std::size_t i = 0; i < formats; ++i) {
            workbook.add_format({.bg_color = colour_of(static_cast<int>(i))});
        }
        workbook.close();
        const std::string styles = zip_part(folder / "styles.xlsx", "xl/styles.xml");
        // The two additional fills are the fixed none and gray125 entries.
        EXPECT_EQ(occurrences(styles, "<fill>"), formats + 2);
        EXPECT_EQ(occurrences(styles, "applyFill=\"1\""), formats);
        EXPECT_EQ(occurrences(styles, "</styleSheet>"), 1u);
        EXPECT_TRUE(styles.ends_with("</styleSheet>")) << styles.substr(styles.size() - 200);
    }
}

// 0x1000000 is the first value past 24 bits. A refused colour must leave no format behind, and the
// count of 0 also shows that format_count() leaves out the default format.
TEST(Workbook, RefusesColoursBeyondRgb) {
    Workbook workbook("unused.xlsx");
    for (const std::uint32_t colour : {0x1000000u, 0xFF000000u, 0xFFFFFFFFu}) {
        EXPECT_THROW(workbook.add_format({.bg_color = colour}), std::invalid_argument) << colour;
    }
    EXPECT_EQ(workbook.format_count(), 0u);
}

// The inner braces destroy the workbook without a close(). The destructor must not write the file,
// so work that is given up leaves the folder empty.
TEST(Workbook, WritesNothingBeforeClose) {
    TemporaryFolder folder;
    {
        Workbook workbook(folder / "never.xlsx");
        workbook.add_worksheet().write_blank(0, 0, workbook.add_format({.bg_color = 0x000000}));
    }
    EXPECT_TRUE(files_in(folder.path()).empty());
}

// Two targets that cannot be written: one in a folder that does not exist and one that is itself a
// folder. The message must contain the general text, the file name and the particular reason.
TEST(Workbook, FailureNamesTheFileAndTheReason) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "a folder.xlsx");
    for (const auto& [path, reason] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {folder / "missing" / "out.xlsx", "不存在"}, {folder / "a folder.xlsx", "文件夹"}}) {
        Workbook workbook(path);
        try {
            workbook.close();
            ADD_FAILURE() << "no failure for " << path;
        } catch (const Error& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("无法写入Excel文件"), std::string::npos) << text;
            EXPECT_NE(text.find(path.filename().string()), std::string::npos) << text;
            EXPECT_NE(text.find(reason), std::string::npos) << text;
        }
    }
}

// A tiny complete workbook at `path`.
void write_tiny_workbook(const std::filesystem::path& path) {
    // Goes through the same close() as any other workbook, so calling it on an existing path also
    // exercises replacement. Several tests below use it in both ways.
    Workbook workbook(path);
    workbook.add_worksheet().write_blank(0, 0, workbook.add_format({.bg_color = 0x336699}));
    workbook.close();
}

// First a write that breaks off part way and must leave the earlier file as it was, then the same
// content written successfully over it.
TEST(Workbook, ReplacesAnEarlierFileOnlyWhenComplete) {
    TemporaryFolder folder;
    const auto path = folder / "picture.xlsx";
    write_tiny_workbook(path);
    const std::vector<std::uint8_t> earlier = tavrelon::testing::read_file(path);

    // Builds a workbook large enough to pass the 64 KB limit even when compressed. The 3,000
    // formats are scattered over 90,000 cells so that neighbours differ: at y = 0, x = 0 uses
    // format 0 and x = 1 uses 7919 % 3000 = 1919.
    auto fill = [](Workbook& workbook) {
        Worksheet& sheet = workbook.add_worksheet();
        std::vector<Format> formats;
        for (int i = 0; i < 3000; ++i) {
            formats.push_back(workbook.add_format({.bg_color = colour_of(i)}));
        }
        for (std::uint32_t y = 0; y < 300; ++y) {
            for (std::uint32_t x = 0; x < 300; ++x) {
                sheet.write_blank(y, x, formats[(x * 7919 + y * 104729) % formats.size()]);
            }
        }
    };

#ifndef _WIN32
    {
        // Writing fails part way: the process may not write files beyond 64 KB (root too).
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit returns an error; by default the signal
        // would end the whole test process. The old limits are kept so that they can be put back.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays where it was, so the process may
        // raise the soft one again without special rights.
        small.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        Workbook workbook(path);
        fill(workbook);
        EXPECT_THROW(workbook.close(), Error);
        // Restored before the rest of the test, whose second workbook needs more than 64 KB. The
        // check before it is an EXPECT, which carries on after a failure, so this line is still
        // reached.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(tavrelon::testing::read_file(path), earlier);
        EXPECT_EQ(files_in(folder.path()), std::vector<std::string>{"picture.xlsx"});
    }
#endif
    // The same path and content without the limit: now the earlier file is replaced and the new
    // one has its six parts.
    Workbook workbook(path);
    fill(workbook);
    workbook.close();
    EXPECT_EQ(read_zip(path).size(), 6u);
    EXPECT_EQ(files_in(folder.path()), std::vector<std::string>{"picture.xlsx"});
}

// What a workbook may be written over: a workbook of Excel's (ours or another's, .xlsx, .xlsb or
// an old .xls) or an empty file; anything else is left as it is, whatever its name says.
TEST(Workbook, ReplacesOnlyAWorkbookOrAnEmptyFile) {
    // One thing that may already lie at the target. make puts it there, and replaced tells whether
    // closing a workbook over it should succeed. A std::function is needed because some of the
    // makers capture write_text.
    struct Existing {
        const char* name;
        std::function<void(const std::filesystem::path& file)> make;
        bool replaced;
    };
    const auto write_text = [](const std::filesystem::path& file, const std::string& text) {
        tavrelon::testing::write_file(file, std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    // Each case is created under the same name, book.xlsx, so only the content can decide. The old
    // .xls, the encrypted document and the Word document share one container format and differ in
    // the stream name passed to compound_file, so recognising the container is not enough.
    const Existing cases[] = {
        {"ours", [](const auto& file) { write_tiny_workbook(file); }, true},
        {"another writer's",
         [](const auto& file) {
             tavrelon::testing::write_zip(file, tavrelon::testing::workbook_parts({}));
         },
         true},
        {"a binary workbook",
         [](const auto& file) {
             tavrelon::testing::write_zip(file, {{"xl/workbook.bin", "binary"}});
         },
         true},
        {"an old .xls",
         [&](const auto& file) { write_text(file, tavrelon::testing::compound_file("Workbook")); },
         true},
        {"an empty file", [&](const auto& file) { write_text(file, ""); }, true},
        {"a PNG photo",
         [](const auto& file) {
             tavrelon::testing::write_png(
                 file, tavrelon::testing::rgb_image(2, 2, [](auto, auto) { return 0x123456u; }));
         },
         false},
        {"a JPEG photo",
         [](const auto& file) {
             tavrelon::testing::write_jpeg(
                 file, tavrelon::testing::rgb_image(8, 8, [](auto, auto) { return 0x654321u; }));
         },
         false},
        {"text", [&](const auto& file) { write_text(file, "notes"); }, false},
        {"a zip of another kind",
         [](const auto& file) {
             tavrelon::testing::write_zip(file, {{"word/document.xml", "<w:document/>"}});
         },
         false},
        {"a damaged zip", [&](const auto& file) { write_text(file, "PK\x03\x04 cut"); }, false},
        {"an encrypted document",
         [&](const auto& file) {
             write_text(file, tavrelon::testing::compound_file("EncryptedPackage"));
         },
         false},
        {"a Word document",
         [&](const auto& file) {
             write_text(file, tavrelon::testing::compound_file("WordDocument"));
         },
         false},
    };
    for (const Existing& existing : cases) {
        SCOPED_TRACE(existing.name);
        TemporaryFolder folder;
        const auto target = folder / "book.xlsx";
        existing.make(target);
        const std::vector<std::uint8_t> before = tavrelon::testing::read_file(target);
        Workbook workbook(target);
        workbook.add_worksheet().write_blank(0, 0, workbook.add_format({.bg_color = 0xABCDEF}));
        // The early check runs first, while the target is untouched. It must reach the same
        // verdict as close() and, on refusal, give the same message, so the user reads one text
        // whenever the problem is found.
        const std::string early =
            tavrelon::testing::failure_text([&] { workbook.check_replaceable_content(); });
        const std::string text = tavrelon::testing::failure_text([&] { workbook.close(); });
        if (existing.replaced) {
            // failure_text returns this fixed text when the call throws nothing.
            EXPECT_EQ(early, "(no failure)");
            EXPECT_EQ(text, "(no failure)");
            EXPECT_EQ(read_zip(target).size(), 6u);
        } else {
            EXPECT_EQ(early, text);
            EXPECT_NE(text.find("已经存在，而且不是 Excel 工作簿，没有覆盖它"), std::string::npos)
                << text;
            EXPECT_NE(text.find("book.xlsx"), std::string::npos) << text;
            // A refused file must keep its bytes exactly, not merely still exist.
            EXPECT_EQ(tavrelon::testing::read_file(target), before);
        }
        EXPECT_EQ(files_in(folder.path()), std::vector<std::string>{"book.xlsx"});
    }
}

TEST(Workbook, AnyNameTheFileSystemTakesWorksWithoutLeftovers) {
    TemporaryFolder folder;
    // 250 bytes: the longest names leave no room for a temporary name built from them.
    const std::string long_name = std::string(245, 'a') + ".xlsx";
    // The first name has 245 + 5 = 250 bytes. The second has 3 bytes for the Chinese character,
    // 240 letters and 5 for the extension, 248 in all.
    for (const std::string& name :
         {long_name, std::string("图") + std::string(240, 'b') + ".xlsx"}) {
        SCOPED_TRACE(name.size());
        // The names are UTF-8. A path built straight from a narrow string would be read in the
        // system's own encoding on Windows, so the conversion is spelled out.
        write_tiny_workbook(folder / path_from_utf8(name));
        EXPECT_EQ(read_zip(folder / path_from_utf8(name)).size(), 6u);
        std::filesystem::remove(folder / path_from_utf8(name));
        EXPECT_TRUE(files_in(folder.path()).empty());
    }
}

// The check must leave no trial file behind, and a missing folder has to be reported without
// calling close().
TEST(Workbook, CheckWritableWritesNothingAndNamesWhatIsWrong) {
    TemporaryFolder folder;
    Workbook fine(folder / "fine.xlsx");
    fine.check_writable();
    EXPECT_TRUE(files_in(folder.path()).empty());
    Workbook missing(folder / "missing" / "out.xlsx");
    const std::string text = tavrelon::testing::failure_text([&] { missing.check_writable(); });
    EXPECT_NE(text.find("文件夹"), std::string::npos) << text;
    EXPECT_NE(text.find("不存在"), std::string::npos) << text;
}

#ifndef _WIN32
// Moving a finished file over the link's own name would turn the link into a regular file and
// leave the real workbook outdated. The link must therefore be followed first and the file behind
// it replaced.
TEST(Workbook, ThroughASymbolicLinkReplacesTheFileItPointsTo) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "real");
    write_tiny_workbook(folder / "real" / "book.xlsx");
    // A relative link target is resolved from the folder that holds the link, so this one leads to
    // real/book.xlsx whatever the working directory is.
    std::filesystem::create_symlink("real/book.xlsx", folder / "link.xlsx");
    // A chain of links, and a link to a file not there yet.
    std::filesystem::create_symlink("link.xlsx", folder / "chain.xlsx");
    std::filesystem::create_symlink("real/new.xlsx", folder / "dangling.xlsx");
    for (const auto& [link, file] :
         std::vector<std::pair<std::string, std::string>>{{"link.xlsx", "book.xlsx"},
                                                          {"chain.xlsx", "book.xlsx"},
                                                          {"dangling.xlsx", "new.xlsx"}}) {
        SCOPED_TRACE(link);
        write_tiny_workbook(folder / link);
        EXPECT_TRUE(std::filesystem::is_symlink(folder / link));
        EXPECT_EQ(read_zip(folder / "real" / file).size(), 6u);
    }
    // The dangling link has created new.xlsx at the place it points to, and no temporary file
    // remains in that folder.
    EXPECT_EQ(files_in(folder / "real"), (std::vector<std::string>{"book.xlsx", "new.xlsx"}));
}

// What the user puts in the target's place while the picture converts, after the early check:
// looked at again when the workbook is written.
TEST(Workbook, WhatTakesTheTargetsPlaceDuringTheWorkIsLookedAtAgain) {
    // A change made to the target between the early check and close(), with the outcome expected
    // of close(). A plain function pointer is enough because these makers capture nothing.
    struct Change {
        const char* name;
        void (*make)(const std::filesystem::path& target);
        bool refused;
    };
    const Change changes[] = {
        {"a pipe",
         [](const std::filesystem::path& target) {
             std::filesystem::remove(target);
             ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
         },
         true},
        {"a link to another file",
         [](const std::filesystem::path& target) {
             std::filesystem::remove(target);
             // other.xlsx does not exist yet, so there is nothing to protect: the workbook is
             // written through the link and creates it.
             std::filesystem::create_symlink("other.xlsx", target);
         },
         false},
        {"a photo",
         [](const std::filesystem::path& target) {
             tavrelon::testing::write_png(
                 target, tavrelon::testing::rgb_image(2, 2, [](auto, auto) { return 0x123456u; }));
         },
         true},
        {"a link to a photo",
         [](const std::filesystem::path& target) {
             tavrelon::testing::write_png(
                 target.parent_path() / "photo.png",
                 tavrelon::testing::rgb_image(2, 2, [](auto, auto) { return 0x123456u; }));
             std::filesystem::remove(target);
             std::filesystem::create_symlink("photo.png", target);
         },
         true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        TemporaryFolder folder;
        const auto target = folder / "book.xlsx";
        write_tiny_workbook(target);
        Workbook workbook(target);
        workbook.add_worksheet().write_blank(0, 0, workbook.add_format({.bg_color = 0x336699}));
        // Passes because a real workbook is at the target at this moment. The change comes only
        // afterwards, so close() cannot rely on this result.
        workbook.check_writable();
        change.make(target);
        const std::string text = tavrelon::testing::failure_text([&] { workbook.close(); });
        // The pipe gets a branch of its own because its message differs and because reading it
        // back, as the photo branch does, would block with no writer at the other end. Finding it
        // here also shows that it was not replaced.
        if (change.refused && std::filesystem::is_fifo(target)) {
            EXPECT_NE(text.find("不是普通文件"), std::string::npos) << text;
        } else if (change.refused) {
            EXPECT_NE(text.find("不是 Excel 工作簿"), std::string::npos) << text;
            // The photo is still there, behind its link where it had one.
            const std::vector<std::uint8_t> bytes = tavrelon::testing::read_file(target);
            // Bytes 1 to 3 of a PNG file spell its name. Reading follows a link, so this holds for
            // the photo at the target and for the one behind a link.
            EXPECT_TRUE(bytes.size() > 4 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G');
        } else {
            EXPECT_EQ(text, "(no failure)");
            EXPECT_TRUE(std::filesystem::is_symlink(target));
            EXPECT_EQ(read_zip(folder / "other.xlsx").size(), 6u);
        }
    }
}

// Numbers are made as the sheet is written, so the writing may take the conversion's whole
// time: a photo put at the target meanwhile is still there afterwards, and nothing is left.
TEST(Workbook, APhotoPutAtTheTargetWhileTheWorkbookIsWrittenStays) {
    TemporaryFolder folder;
    const auto target = folder / "book.xlsx";
    write_tiny_workbook(target);
    const auto photo = [&] {
        tavrelon::testing::write_png(
            target, tavrelon::testing::rgb_image(2, 2, [](auto, auto) { return 0x123456u; }));
    };
    Workbook workbook(target);
    Worksheet& sheet = workbook.add_worksheet();
    // The callback writes the photo over the target when row 1 is asked for, in the middle of the
    // block. That makes the change fall inside close(), after any check made before the rows are
    // produced.
    sheet.write_numbers(3, 2, workbook.add_number_format(4.0),
                        [&](std::uint32_t row, std::uint8_t* values) {
                            values[0] = values[1] = static_cast<std::uint8_t>(row);
                            if (row == 1) {
                                photo();
                            }
                        });
    // No row has been asked for yet, so the earlier workbook is still at the target and this check
    // passes. An exception here would end the test.
    workbook.check_replaceable_content();
    const std::string text = tavrelon::testing::failure_text([&] { workbook.close(); });
    // The refusal has to come from a look at the target after the rows were made, since the target
    // was still a workbook before that.
    EXPECT_NE(text.find("已经存在，而且不是 Excel 工作簿，没有覆盖它"), std::string::npos) << text;
    const std::vector<std::uint8_t> bytes = tavrelon::testing::read_file(target);
    EXPECT_TRUE(bytes.size() > 4 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G');
    EXPECT_EQ(files_in(folder.path()), std::vector<std::string>{"book.xlsx"});
}

// The replacement must carry over the permissions of the file it replaces instead of those a newly
// created file would get.
TEST(Workbook, ReplacingKeepsTheEarlierFilesPermissions) {
    TemporaryFolder folder;
    using std::filesystem::perms;
    // Two different modes, so at most one of them can match what new files get by default, and the
    // other would expose permissions that were not carried over.
    for (const perms mode : {perms::owner_read | perms::owner_write,
                             perms::owner_read | perms::owner_write | perms::group_read}) {
        // Nothing is there on the first pass, which remove() accepts. On the second pass it makes
        // the next write create a fresh file.
        std::filesystem::remove(folder / "book.xlsx");
        write_tiny_workbook(folder / "book.xlsx");
        std::filesystem::permissions(folder / "book.xlsx", mode);
        write_tiny_workbook(folder / "book.xlsx");
        EXPECT_EQ(std::filesystem::status(folder / "book.xlsx").permissions(), mode);
        EXPECT_EQ(read_zip(folder / "book.xlsx").size(), 6u);
    }
}
#endif

TEST(TemporaryFiles, AreShortAndOnlyWhatThisProcessCreatedIsRemoved) {
    TemporaryFolder folder;
    // The target's name has 240 characters, so a name under 40 shows that the temporary one is not
    // built from all of it. It must lie in the same folder because a rename can replace a file
    // only within one file system.
    const std::filesystem::path temporary = temporary_path_beside(folder / std::string(240, 'x'));
    EXPECT_EQ(temporary.parent_path(), folder.path());
    EXPECT_LT(temporary.filename().string().size(), 40u);
    EXPECT_TRUE(temporary.filename().string().starts_with(temporary_name_prefix()));

    ASSERT_NE(create_temporary_file(temporary), nullptr);
    // Another file already has the next name: creating it fails, and giving it up leaves the
    // other file alone.
    const std::filesystem::path taken = temporary_path_beside(folder / "book.xlsx");
    // Takes the name after it was chosen but before it is created. Creation must then fail and not
    // open the existing file, or another process's data could be overwritten.
    tavrelon::testing::write_file(taken, {'x'});
    EXPECT_EQ(create_temporary_file(taken), nullptr);
    tavrelon::testing::write_file(folder / "book.xlsx", {'x'});
    // Both names are discarded, but only the first was created by this process, so only that file
    // may disappear.
    discard_temporary_file(temporary);
    discard_temporary_file(taken);
    // files_in sorts by name, so this expected order holds as long as the temporary prefix sorts
    // before "book.xlsx".
    EXPECT_EQ(files_in(folder.path()),
              (std::vector<std::string>{taken.filename().string(), "book.xlsx"}));
}

TEST(DeflatedEntry, JoinsManyPiecesIntoOneStream) {
    TemporaryFolder folder;
    std::string expected;
    {
        ZipWriter zip(folder / "pieces.zip", "pieces.zip");
        // Piece lengths vary with the index: piece 0 is just "0,", piece 2 has 2 * 37 + 1 = 75
        // numbers, and piece 28 wraps to 1036 % 1000 + 1 = 37. The text depends only on the index,
        // so a piece comes out the same whenever it is made.
        const auto piece = [](std::size_t index, TextBuffer& out) {
            for (std::size_t i = 0; i <= index * 37 % 1000; ++i) {
                out.append(std::to_string(index * i) + ",");
            }
        };
        // Builds the expected text with the same function, strictly in order, which also gives the
        // total size that the entry is told in advance.
        for (std::size_t i = 0; i < 50; ++i) {
            TextBuffer text;
            piece(i, text);
            expected += text.view();
        }
        write_deflated_entry(zip, "a.txt", expected.size(), 50, piece);
        // An entry with no pieces at all must still be a valid compressed stream that reads back
        // as empty text.
        write_deflated_entry(zip, "empty.txt", 0, 0, [](std::size_t, TextBuffer&) {});
        zip.close();
    }
    const auto entries = read_zip(folder / "pieces.zip");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, expected);  // the reader checks the CRC too
    EXPECT_EQ(entries[1].text, "");
}

TEST(DeflatedEntry, ReservesZip64FieldsForAnEntryThatMayPassFourGigabytes) {
    TemporaryFolder folder;
    {
        ZipWriter zip(folder / "big.zip", "big.zip");
        write_deflated_entry(zip, "small.txt", 5, 1,
                             [](std::size_t, TextBuffer& out) { out.append("small"); });
        // The size passed in decides, not the text: 5 GiB is announced and 10 bytes are written.
        // The announced size is past the 4 GiB that 32-bit fields can hold, so the Zip64 fields
        // are reserved. The braces make the shift 64-bit, since 5 << 30 does not fit an int.
        write_deflated_entry(zip, "maybe-big.txt", std::uint64_t{5} << 30, 1,
                             [](std::size_t, TextBuffer& out) { out.append("not so big"); });
        zip.close();
    }
    const auto entries = read_zip(folder / "big.zip");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].zip64);
    EXPECT_TRUE(entries[1].zip64);
    EXPECT_EQ(entries[1].text, "not so big");
}

TEST(Workbook, AnOrdinaryWorkbookHasNoZip64Fields) {
    // Zip64 fields only where an entry may need them: readers that do not know them still
    // read an ordinary workbook.
    TemporaryFolder folder;
    // 300 by 200 gives 60,000 cells, a sheet of ordinary size and far from 4 GiB.
    Workbook workbook(folder / "plain.xlsx");
    Worksheet& sheet = workbook.add_worksheet();
    const Format format = workbook.add_format({.bg_color = 0x336699});
    for (std::uint32_t y = 0; y < 300; ++y) {
        for (std::uint32_t x = 0; x < 200; ++x) {
            sheet.write_blank(y, x, format);
        }
    }
    workbook.close();
    for (const auto& entry : read_zip(folder / "plain.xlsx")) {
        EXPECT_FALSE(entry.zip64) << entry.name;
    }
}

TEST(DeflatedEntry, AnEntryPastFourGigabytesIsWrittenWithZip64Fields) {
#if defined(_WIN32) || !defined(TAVRELON_PYTHON)
    GTEST_SKIP() << "checked with Python's zipfile on Linux";
#else
    TemporaryFolder folder;
    constexpr std::size_t piece_size = std::size_t{8} << 20;
    constexpr std::size_t pieces = 577;  // 4.5 GiB and 8 MiB
    // 577 * 8 MiB is 4,840,226,816 bytes, past the 4,294,967,296 where 32-bit sizes end.
    constexpr std::uint64_t total = std::uint64_t{piece_size} * pieces;
    {
        ZipWriter zip(folder / "huge.zip", "huge.zip");
        // Goes in front so that the large entry's local header does not start at offset 0, and the
        // script has to find it through the central directory.
        write_deflated_entry(zip, "small.xml", "<a/>");
        write_deflated_entry(zip, "huge.txt", total, pieces,
                             [](std::size_t index, TextBuffer& out) {
                                 char* text = out.reserve(piece_size);
                                 // The letter changes with each piece and starts again at 'a'
                                 // after 26, so pieces joined in the wrong order show up. The
                                 // script reads 16 MiB at a time, two pieces, and compares the
                                 // first byte of each read with the letter due there.
                                 std::memset(text, 'a' + static_cast<int>(index % 26), piece_size);
                                 // commit() takes the end of the text just filled in, and the
                                 // whole reserved piece is used.
                                 out.commit(text + piece_size);
                             });
        zip.close();
    }
    // Long runs of one letter compress very well, so staying under a hundredth of the total, about
    // 48 MB, shows that the entry was deflated and not stored.
    EXPECT_LT(std::filesystem::file_size(folder / "huge.zip"), total / 100);

    // Python's zipfile, an independent reader, streams the whole entry: it checks the size and
    // the CRC of the joined pieces at the end. The local header must carry both sizes in its
    // Zip64 field, version 4.5; the central directory only the size that overflows.
    const std::string check = R"(
import struct, sys, zipfile
path, total = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path) as z:
    info = z.getinfo("huge.txt")
    assert info.file_size == total, info.file_size
    assert info.extract_version == 45, info.extract_version
    assert info.extra == b"\x01\x00\x08\x00" + struct.pack("<Q", total), info.extra.hex()
    read = 0
    with z.open(info) as entry:
        while chunk := entry.read(1 << 24):
            assert chunk[0] == ord("a") + read // (8 << 20) % 26
            read += len(chunk)
    assert read == total
    data = open(path, "rb").read(info.header_offset + 80)[info.header_offset:]
    version, compressed, uncompressed, name_length, extra_length = struct.unpack("<4xH12xIIHH", data[:30])
    assert (version, compressed, uncompressed) == (45, 0xFFFFFFFF, 0xFFFFFFFF)
    extra = data[30 + name_length:30 + name_length + extra_length]
    assert struct.unpack("<HHQQ", extra)[:3] == (1, 16, total), extra.hex()
)";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python opens it. The 80 bytes the script reads from the local header cover the
    // 30 fixed ones, 8 of name and 20 of Zip64 field.
    std::ofstream(folder / "check.py") << check;
    const std::string command = std::string(TAVRELON_PYTHON) + " " +
                                (folder / "check.py").string() + " " +
                                (folder / "huge.zip").string() + " " + std::to_string(total);
    // A failed assertion makes Python exit with a status other than zero, so one comparison covers
    // all the checks in the script.
    EXPECT_EQ(std::system(command.c_str()), 0);
#endif
}

}  // namespace
}  // namespace tavrelon::xlsx
