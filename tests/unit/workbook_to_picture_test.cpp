// Drawing a workbook back into a PNG: our own workbooks round trip exactly, every way a fill's
// colour is stored reads as a spreadsheet application shows it, files that are no workbook and
// damaged or hostile ones fail cleanly with nothing written, and the PNG is written whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "error.h"
#include "file_content.h"
#include "picture/picture.h"
#include "picture_to_workbook.h"
#include "pixels_of.h"
#include "platform/path_text.h"
#include "support/fixtures.h"
#include "support/workbook_fixtures.h"
#include "workbook_to_picture.h"

namespace tavrelon {
namespace {

using testing::HandMadeWorkbook;
using testing::Image;
using testing::pixels_of;
using testing::TemporaryFolder;
using testing::ZipPart;

// The drawn picture: its size and its pixels as 0xRRGGBB, row by row.
struct Drawn {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint32_t> pixels;
    bool operator==(const Drawn&) const = default;
};

void PrintTo(const Drawn& drawn, std::ostream* out) {
    *out << drawn.width << "x" << drawn.height << " {";
    for (const std::uint32_t pixel : drawn.pixels) {
        char text[8];
        std::snprintf(text, sizeof text, " %06X", pixel);
        *out << text;
    }
    *out << " }";
}

// The PNG as our own reader reads it.
Drawn read_drawn(const std::filesystem::path& png) {
    Picture picture = Picture::open(png);
    EXPECT_EQ(picture.colour_model(), ColourModel::rgb);
    Drawn drawn{picture.width(), picture.height(), {}};
    const std::vector<std::uint8_t> bytes = pixels_of(picture);
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        drawn.pixels.push_back(std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                               bytes[i + 2]);
    }
    return drawn;
}

Drawn draw(const std::filesystem::path& workbook, const std::filesystem::path& png) {
    const DrawnWorkbook result = draw_workbook(workbook, png);
    Drawn drawn = read_drawn(png);
    EXPECT_EQ(result.width, drawn.width);
    EXPECT_EQ(result.height, drawn.height);
    return drawn;
}

Drawn draw_hand_made(const HandMadeWorkbook& workbook) {
    TemporaryFolder folder;
    testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
    return draw(folder / "book.xlsx", folder / "book.png");
}

// The names in a folder, apart from the given ones: what a failed drawing left behind.
std::vector<std::string> other_files(const std::filesystem::path& folder,
                                     const std::vector<std::string>& expected) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = path_to_utf8(entry.path().filename());
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
            names.push_back(name);
        }
    }
    return names;
}

// ---- Round trip: our own workbooks come back as the picture they were made from.

Image colourful() {
    return testing::rgb_image(21, 18, [](std::size_t x, std::size_t y) {
        return static_cast<std::uint32_t>((x * 12) << 16 | (y * 14) << 8 | ((x * 7 + y * 5) % 256));
    });
}

struct RoundTripCase {
    std::string name;
    std::function<void(const std::filesystem::path&)> write;
    double ratio;
    bool rounding;
};

void PrintTo(const RoundTripCase& param, std::ostream* out) {
    *out << param.name;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, DrawsBackTheShrunkAndRoundedPicture) {
    const RoundTripCase& param = GetParam();
    TemporaryFolder folder;
    const auto picture_file = folder / "picture.dat";
    param.write(picture_file);
    ExcelPicture converter(picture_file, {.ratio = param.ratio, .rounding = param.rounding});
    ::testing::internal::CaptureStdout();
    converter.process(folder / "book.xlsx");
    ::testing::internal::GetCapturedStdout();

    // What the workbook was made from, as the converter sees it.
    Picture picture = Picture::open(picture_file);
    if (param.ratio < 1.0) {
        converter.zoom_out(picture);
    }
    Drawn expected{picture.width(), picture.height(), {}};
    const std::vector<std::uint8_t> bytes = pixels_of(picture);
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        std::vector<int> rgb = {bytes[i], bytes[i + 1], bytes[i + 2]};
        if (param.rounding) {
            rgb = ExcelPicture::round_rgb(rgb, 5.0);
        }
        expected.pixels.push_back(static_cast<std::uint32_t>(rgb[0] << 16 | rgb[1] << 8 | rgb[2]));
    }
    EXPECT_EQ(draw(folder / "book.xlsx", folder / "book.png"), expected);
}

std::vector<RoundTripCase> round_trip_cases() {
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>
        formats = {
            {"png", [](const auto& file) { testing::write_png(file, colourful()); }},
            {"jpeg", [](const auto& file) { testing::write_jpeg(file, colourful()); }},
            {"webp", [](const auto& file) { testing::write_webp(file, colourful()); }},
            {"bmp", [](const auto& file) { testing::write_bmp(file, colourful()); }},
            {"tiff", [](const auto& file) { testing::write_tiff(file, colourful()); }},
        };
    std::vector<RoundTripCase> cases;
    for (const auto& [name, write] : formats) {
        cases.push_back({name + "_whole", write, 1.0, false});
        cases.push_back({name + "_window_settings", write, 0.5, true});
    }
    // White pixels are cells filled white, and a picture one pixel wide a column.
    cases.push_back({"white_and_black",
                     [](const auto& file) {
                         testing::write_png(file, testing::rgb_image(3, 2, [](auto x, auto y) {
                                                return (x + y) % 2 ? 0xFFFFFFu : 0u;
                                            }));
                     },
                     1.0, false});
    cases.push_back({"one_column",
                     [](const auto& file) {
                         testing::write_png(file, testing::rgb_image(1, 40, [](auto, auto y) {
                                                return static_cast<std::uint32_t>(y * 0x060504);
                                            }));
                     },
                     1.0, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// ---- Workbooks from other writers, with the pictures they draw as (see their README).

class ForeignWorkbookTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ForeignWorkbookTest, DrawsAsTheCheckedPicture) {
    const std::filesystem::path fixtures = path_from_utf8(TAVRELON_WORKBOOK_FIXTURES);
    TemporaryFolder folder;
    EXPECT_EQ(draw(fixtures / (GetParam() + ".xlsx"), folder / "drawn.png"),
              read_drawn(fixtures / (GetParam() + ".png")));
}

INSTANTIATE_TEST_SUITE_P(Writers, ForeignWorkbookTest,
                         ::testing::Values("openpyxl_styles", "libreoffice_calc"));

// ---- Colours: each way a fill stores its colour, one cell each.

struct ColourCase {
    std::string name;
    std::string fill;  // the <fill> element
    std::uint32_t expected;
    std::string theme = {};    // a theme part, else the default Office theme
    std::string palette = {};  // rgbColor elements of the workbook's own palette
};

void PrintTo(const ColourCase& param, std::ostream* out) {
    *out << param.name;
}

class FillColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(FillColourTest, ShowsTheColourASpreadsheetShows) {
    const ColourCase& param = GetParam();
    HandMadeWorkbook workbook;
    workbook.styles =
        "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill>" +
        param.fill +
        "</fills><cellXfs count=\"2\"><xf fillId=\"0\"/><xf fillId=\"2\" "
        "applyFill=\"1\"/></cellXfs>";
    if (!param.palette.empty()) {
        workbook.styles += "<colors><indexedColors>" + param.palette + "</indexedColors></colors>";
    }
    workbook.theme = param.theme;
    workbook.sheet = R"(<sheetData><row r="1"><c r="A1" s="1"/></row></sheetData>)";
    EXPECT_EQ(draw_hand_made(workbook), (Drawn{1, 1, {param.expected}}));
}

std::string solid(const std::string& colour) {
    return "<fill><patternFill patternType=\"solid\"><fgColor " + colour +
           "/><bgColor indexed=\"64\"/></patternFill></fill>";
}

std::string pattern(const std::string& type, const std::string& front, const std::string& back) {
    return "<fill><patternFill patternType=\"" + type + "\"><fgColor " + front + "/><bgColor " +
           back + "/></patternFill></fill>";
}

// A path gradient from white at its inner rectangle to blue at the cell's edges.
std::string path_gradient(const std::string& left, const std::string& right, const std::string& top,
                          const std::string& bottom) {
    return R"(<fill><gradientFill type="path" left=")" + left + R"(" right=")" + right +
           R"(" top=")" + top + R"(" bottom=")" + bottom +
           R"("><stop position="0"><color rgb="FFFFFFFF"/></stop>)"
           R"(<stop position="1"><color rgb="FF0000FF"/></stop></gradientFill></fill>)";
}

// A scheme that tells the four first colours apart, stored dk1, lt1, dk2, lt2, ...
const std::string test_theme =
    testing::theme_xml({"111111", "EEEEEE", "222222", "DDDDDD", "A00001", "A00002", "A00003",
                        "A00004", "A00005", "A00006", "A00007", "A00008"});

INSTANTIATE_TEST_SUITE_P(
    Kinds, FillColourTest,
    ::testing::Values(
        ColourCase{"rgb", solid(R"(rgb="FF123456")"), 0x123456},
        ColourCase{"rgb_alpha_ignored", solid(R"(rgb="00ABCDEF")"), 0xABCDEF},
        ColourCase{"rgb_six_digits", solid(R"(rgb="abcdef")"), 0xABCDEF},
        // Cells number the scheme lt1, dk1, lt2, dk2, accent1...
        ColourCase{"theme_0_is_lt1", solid(R"(theme="0")"), 0xEEEEEE, test_theme},
        ColourCase{"theme_1_is_dk1", solid(R"(theme="1")"), 0x111111, test_theme},
        ColourCase{"theme_2_is_lt2", solid(R"(theme="2")"), 0xDDDDDD, test_theme},
        ColourCase{"theme_3_is_dk2", solid(R"(theme="3")"), 0x222222, test_theme},
        ColourCase{"theme_4_is_accent1", solid(R"(theme="4")"), 0xA00001, test_theme},
        ColourCase{"theme_11_is_folHlink", solid(R"(theme="11")"), 0xA00008, test_theme},
        ColourCase{"default_office_theme", solid(R"(theme="4")"), 0x4F81BD},
        // Tints by ECMA-376's rule: HLS lightness L becomes L(1 + t) for t < 0 and
        // L(1 - t) + t for t > 0. Grey 128/255 halved is 64; white at 3/4 is 191.25; pure red
        // (L 1/2, S 1) at L 3/4 is (255, 127.5, 127.5), at L 1/4 (127.5, 0, 0).
        ColourCase{"tint_darkens_grey", solid(R"(rgb="FF808080" tint="-0.5")"), 0x404040},
        ColourCase{"tint_darkens_white", solid(R"(rgb="FFFFFFFF" tint="-0.25")"), 0xBFBFBF},
        ColourCase{"tint_lightens_red", solid(R"(rgb="FFFF0000" tint="0.5")"), 0xFF8080},
        ColourCase{"tint_darkens_red", solid(R"(rgb="FFFF0000" tint="-0.5")"), 0x800000},
        // Office's own tints of accent 1 (4F81BD: H 0.5946, L 0.5255, S 0.4628): lighter 40%
        // and 80%, darker 25%.
        ColourCase{"theme_lighter_40", solid(R"(theme="4" tint="0.3999755851924192")"), 0x95B3D7},
        ColourCase{"theme_lighter_80", solid(R"(theme="4" tint="0.7999816888943144")"), 0xDCE6F2},
        ColourCase{"theme_darker_25", solid(R"(theme="4" tint="-0.249977111117893")"), 0x376092},
        ColourCase{"theme_white_darker_5", solid(R"(theme="0" tint="-4.9989318521683403E-2")"),
                   0xF2F2F2},
        ColourCase{"indexed_standard", solid(R"(indexed="2")"), 0xFF0000},
        ColourCase{"indexed_standard_silver", solid(R"(indexed="22")"), 0xC0C0C0},
        ColourCase{"indexed_system_foreground", solid(R"(indexed="64")"), 0x000000},
        ColourCase{"indexed_own_palette",
                   solid(R"(indexed="1")"),
                   0x0A0B0C,
                   {},
                   R"(<rgbColor rgb="FF010203"/><rgbColor rgb="FF0A0B0C"/>)"},
        ColourCase{"indexed_past_own_palette",
                   solid(R"(indexed="40")"),
                   0x00CCFF,
                   {},
                   R"(<rgbColor rgb="FF010203"/><rgbColor rgb="FF0A0B0C"/>)"},
        ColourCase{"indexed_with_tint", solid(R"(indexed="2" tint="-0.5")"), 0x800000},
        ColourCase{"solid_without_colour_is_black",
                   "<fill><patternFill patternType=\"solid\"/></fill>", 0x000000},
        ColourCase{"no_pattern", "<fill><patternFill patternType=\"none\"/></fill>", 0xFFFFFF},
        ColourCase{"pattern_without_type",
                   "<fill><patternFill><fgColor rgb=\"FF00FF00\"/></patternFill></fill>", 0xFFFFFF},
        // Other patterns: their two colours mixed by the share the dots cover.
        ColourCase{"gray125_default_colours", "<fill><patternFill patternType=\"gray125\"/></fill>",
                   0xDFDFDF},
        ColourCase{"dark_gray_red_on_blue",
                   pattern("darkGray", R"(rgb="FFFF0000")", R"(rgb="FF0000FF")"), 0xBF0040},
        ColourCase{"medium_gray_theme", pattern("mediumGray", R"(theme="1")", R"(theme="0")"),
                   0x808080},
        // A gradient: its mean colour across the cell.
        ColourCase{
            "gradient_black_to_white",
            R"(<fill><gradientFill degree="90"><stop position="0"><color rgb="FF000000"/></stop><stop position="1"><color theme="0"/></stop></gradientFill></fill>)",
            0x808080},
        // Without a type a gradient is linear, the schema's default: the inner rectangle that
        // only a path gradient has is passed over, and white to blue means (128, 128, 255).
        ColourCase{
            "gradient_without_type_is_linear",
            R"(<fill><gradientFill left="0.5" right="0.5" top="0.5" bottom="0.5"><stop position="0"><color rgb="FFFFFFFF"/></stop><stop position="1"><color rgb="FF0000FF"/></stop></gradientFill></fill>)",
            0x8080FF},
        ColourCase{
            "gradient_held_to_its_stops",
            R"(<fill><gradientFill><stop position="0.5"><color rgb="FF0000FF"/></stop><stop position="0.5"><color rgb="FFFF0000"/></stop></gradientFill></fill>)",
            0x800080},
        // A path gradient grows in rectangles from an inner one: from a white centre point to
        // blue edges, the points at Chebyshev distance t from the centre take (1 - t) white,
        // and a share 2t dt of the cell lies at t, so the mean is a third white: (85, 85, 255).
        ColourCase{"path_gradient_from_the_centre", path_gradient("0.5", "0.5", "0.5", "0.5"),
                   0x5555FF},
        // From the top left corner the rectangles grow the same way.
        ColourCase{"path_gradient_from_a_corner", path_gradient("0", "0", "0", "0"), 0x5555FF},
        // An inner rectangle of half the cell each way holds a quarter of it in white; around
        // it the rest averages to 1/3 white: 255 * 7/12 = 148.75.
        ColourCase{"path_gradient_from_an_inner_rectangle",
                   path_gradient("0.25", "0.75", "0.25", "0.75"), 0x9595FF},
        ColourCase{"path_gradient_whose_inner_rectangle_is_the_cell",
                   path_gradient("0", "1", "0", "1"), 0xFFFFFF}),
    [](const auto& param_info) { return param_info.param.name; });

// ---- Which style a cell shows: its own, its row's, its column's.

// Styles whose formats are 0 none, 1 red, 2 green, 3 blue, 4 none.
std::string red_green_blue_styles() {
    return "<fills><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill>" +
           solid(R"(rgb="FFFF0000")") + solid(R"(rgb="FF00FF00")") + solid(R"(rgb="FF0000FF")") +
           "</fills><cellXfs><xf fillId=\"0\"/><xf fillId=\"2\"/><xf fillId=\"3\"/>"
           "<xf fillId=\"4\"/><xf fillId=\"0\"/></cellXfs>";
}

TEST(WorkbookDrawing, CellsTakeTheirOwnStyleElseTheRowsElseTheColumns) {
    HandMadeWorkbook workbook;
    workbook.styles = red_green_blue_styles();
    // Column B is green, columns D to E blue. Row 2 is red for its cells, row 3 has a style
    // but no customFormat, row 4 is left out, row 5 holds the last cell at D5.
    workbook.sheet =
        R"(<cols><col min="2" max="2" style="2" width="3"/>)"
        R"(<col min="4" max="5" style="3"/></cols><sheetData>)"
        R"(<row r="1"><c r="A1" s="2"/><c r="C1"/></row>)"
        R"(<row r="2" s="1" customFormat="1"><c r="B2" s="4"/><c r="D2"><v>7</v></c></row>)"
        R"(<row r="3" s="1"><c r="A3"/></row>)"
        R"(<row r="5"><c r="D5" s="0"/></row></sheetData>)";
    const std::uint32_t w = 0xFFFFFF, r = 0xFF0000, g = 0x00FF00, b = 0x0000FF;
    EXPECT_EQ(draw_hand_made(workbook), (Drawn{4,
                                               5,
                                               {
                                                   g, g, w, b,  // A1 own, B1 column, C1 none
                                                   r, w, r, r,  // B2 own (none), the rest the row's
                                                   w, g, w, b,  // no customFormat: columns
                                                   w, g, w, b,  // row left out: columns
                                                   w, g, w, w,  // D5's own format 0
                                               }}));
}

struct PaneCase {
    std::string name;
    std::string pane;  // the sheet view's pane element
    Drawn drawn;
};

class FrozenPaneTest : public ::testing::TestWithParam<PaneCase> {};

// Rows and columns frozen at the top and left are titles, as a chart's numbers are: left out.
TEST_P(FrozenPaneTest, LeavesOutTheTitlesKeptInView) {
    HandMadeWorkbook workbook;
    workbook.styles = red_green_blue_styles();
    workbook.sheet =
        R"(<sheetViews><sheetView workbookViewId="0">)" + GetParam().pane +
        R"(</sheetView></sheetViews><sheetData>)"
        R"(<row r="1"><c r="A1"/><c r="B1" s="1"><v>1</v></c><c r="C1" s="1"/></row>)"
        R"(<row r="2"><c r="A2" s="1"><v>1</v></c><c r="B2" s="2"/><c r="C2" s="3"/></row>)"
        R"(<row r="3"><c r="A3" s="1"/><c r="B3" s="3"/><c r="C3" s="2"/></row>)"
        R"(</sheetData>)";
    EXPECT_EQ(draw_hand_made(workbook), GetParam().drawn);
}

constexpr std::uint32_t white = 0xFFFFFF, red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;

INSTANTIATE_TEST_SUITE_P(
    Panes, FrozenPaneTest,
    ::testing::Values(
        PaneCase{
            "RowAndColumnFrozen",
            R"(<pane xSplit="1" ySplit="1" topLeftCell="B2" activePane="bottomRight" state="frozen"/>)",
            {2, 2, {green, blue, blue, green}}},
        PaneCase{"RowsOnly",
                 R"(<pane ySplit="2" topLeftCell="A3" state="frozen"/>)",
                 {3, 1, {red, blue, green}}},
        PaneCase{
            "FrozenSplit", R"(<pane xSplit="2" state="frozenSplit"/>)", {1, 3, {red, blue, green}}},
        // A split only divides the view: nothing is a title.
        PaneCase{"SplitNotFrozen",
                 R"(<pane xSplit="1500" ySplit="900" topLeftCell="B2"/>)",
                 {3, 3, {white, red, red, red, green, blue, red, blue, green}}},
        // Frozen past the cells: nothing would be left, so nothing is left out.
        PaneCase{"FrozenPastTheCells",
                 R"(<pane xSplit="3" ySplit="1" state="frozen"/>)",
                 {3, 3, {white, red, red, red, green, blue, red, blue, green}}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(WorkbookDrawing, LaterColumnRangesGoOverEarlierOnesAndNoneComesAfterTheCells) {
    HandMadeWorkbook workbook;
    workbook.styles = red_green_blue_styles();
    // A-F red, then C-D red again and green, D-XFD blue, A blue; the cols after the cells
    // would make every column green, and come too late to.
    workbook.sheet = R"(<cols><col min="1" max="6" style="1"/><col min="3" max="4" style="1"/>)"
                     R"(<col min="3" max="4" style="2"/><col min="4" max="16384" style="3"/>)"
                     R"(<col min="1" max="1" style="3"/></cols>)"
                     R"(<sheetData><row r="1"><c r="H1" s="0"/></row></sheetData>)"
                     R"(<cols><col min="1" max="16384" style="2"/></cols>)";
    const std::uint32_t w = 0xFFFFFF, r = 0xFF0000, g = 0x00FF00, b = 0x0000FF;
    EXPECT_EQ(draw_hand_made(workbook), (Drawn{8, 1, {b, r, g, b, b, b, b, w}}));

    // A range over the end of one and the start of the next, which each keep the rest; two
    // cols elements, the second adding to the first.
    workbook.sheet = R"(<cols><col min="1" max="2" style="1"/><col min="3" max="5" style="2"/>)"
                     R"(</cols><cols><col min="2" max="3" style="3"/></cols>)"
                     R"(<sheetData><row r="1"><c r="F1" s="0"/></row></sheetData>)";
    EXPECT_EQ(draw_hand_made(workbook), (Drawn{6, 1, {r, b, b, g, g, w}}));
}

TEST(WorkbookDrawing, PositionsFollowThePreviousCellWhereTheyAreNotGiven) {
    HandMadeWorkbook workbook;
    workbook.styles = "<fills><fill><patternFill/></fill><fill><patternFill/></fill>" +
                      solid(R"(rgb="FF000000")") +
                      "</fills><cellXfs><xf/><xf fillId=\"2\"/></cellXfs>";
    // Prefixed names, as other writers store them; rows and cells without r.
    workbook.sheet =
        R"(<x:sheetData xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<x:row><x:c s="1"/><x:c/><x:c s="1"/></x:row>)"
        R"(<x:row r="3"><x:c r="B3" s="1"/><x:c s="1"/></x:row>)"
        R"(<x:row><x:c s="1"/></x:row></x:sheetData>)";
    const std::uint32_t w = 0xFFFFFF, k = 0x000000;
    EXPECT_EQ(draw_hand_made(workbook), (Drawn{3, 4, {k, w, k, w, w, w, w, k, k, k, w, w}}));
}

TEST(WorkbookDrawing, CellsFarApartSpanTheWholeRangeBetweenThem) {
    HandMadeWorkbook workbook;
    workbook.styles = "<fills><fill><patternFill/></fill><fill><patternFill/></fill>" +
                      solid(R"(rgb="FF000000")") +
                      "</fills><cellXfs><xf/><xf fillId=\"2\"/></cellXfs>";
    workbook.sheet = R"(<sheetData><row r="1"><c r="A1" s="1"/><c r="XFD1" s="1"/></row>)"
                     R"(<row r="3"><c r="B3" s="1"/><c r="C3" s="1"/><c r="XFC3" s="1"/></row>)"
                     R"(</sheetData>)";
    const Drawn drawn = draw_hand_made(workbook);
    ASSERT_EQ(drawn.width, 16384u);
    ASSERT_EQ(drawn.height, 3u);
    std::vector<std::uint32_t> expected(16384 * 3, 0xFFFFFF);
    const std::size_t row3 = 2 * 16384;
    for (const std::size_t black :
         {std::size_t{0}, std::size_t{16383}, row3 + 1, row3 + 2, row3 + 16382}) {
        expected[black] = 0x000000;
    }
    EXPECT_TRUE(drawn.pixels == expected);
}

TEST(WorkbookDrawing, TheLastRowOfASheetIsDrawnToo) {
    // A sheet has 1,048,576 rows, more than the million that libpng takes unless told.
    HandMadeWorkbook workbook;
    workbook.styles = "<fills><fill><patternFill/></fill><fill><patternFill/></fill>" +
                      solid(R"(rgb="FF000000")") +
                      "</fills><cellXfs><xf/><xf fillId=\"2\"/></cellXfs>";
    workbook.sheet = R"(<sheetData><row r="1048576"><c r="B1048576" s="1"/></row></sheetData>)";
    const Drawn drawn = draw_hand_made(workbook);
    ASSERT_EQ(drawn.width, 2u);
    ASSERT_EQ(drawn.height, 1048576u);
    EXPECT_EQ(drawn.pixels.back(), 0x000000u);
    EXPECT_EQ(drawn.pixels[drawn.pixels.size() - 2], 0xFFFFFFu);
    EXPECT_EQ(drawn.pixels.front(), 0xFFFFFFu);
}

// ---- References that point nowhere: drawn as if nothing were given, and said with the cells
// they touched.

struct DanglingCase {
    std::string name;
    std::string fill;    // the <fill> element of format 1
    std::string format;  // format 1's xf element
    std::uint32_t drawn;
    std::string says;
};

void PrintTo(const DanglingCase& param, std::ostream* out) {
    *out << param.name;
}

class DanglingReferenceTest : public ::testing::TestWithParam<DanglingCase> {};

TEST_P(DanglingReferenceTest, IsDrawnAsIfNotGivenAndCountedInAWarning) {
    const DanglingCase& param = GetParam();
    TemporaryFolder folder;
    HandMadeWorkbook workbook;
    workbook.styles = "<fills><fill><patternFill/></fill><fill><patternFill/></fill>" + param.fill +
                      "</fills><cellXfs><xf/>" + param.format + "</cellXfs>";
    // Format 1 in two cells of row 1, and through column C's style in C1 and in C2 and C3,
    // rows the sheet leaves out; A1 is fine.
    workbook.sheet = R"(<cols><col min="3" max="3" style="1"/></cols><sheetData>)"
                     R"(<row r="1"><c r="A1"/><c r="B1" s="1"/><c r="C1"/><c r="D1" s="1"/></row>)"
                     R"(<row r="3"><c r="A3" s="0"/></row></sheetData>)";
    testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
    const DrawnWorkbook result = draw_workbook(folder / "book.xlsx", folder / "book.png");
    const std::uint32_t w = 0xFFFFFF, d = param.drawn;
    EXPECT_EQ(read_drawn(folder / "book.png"), (Drawn{4, 3, {w, d, d, d, w, w, d, w, w, w, d, w}}));
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("有 5 个单元格" + param.says), std::string::npos)
        << result.warnings[0];
    EXPECT_NE(result.warnings[0].find("“Sheet1”"), std::string::npos) << result.warnings[0];
    EXPECT_EQ(result.warnings[0].back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DanglingReferenceTest,
    ::testing::Values(
        DanglingCase{"format_past_the_formats", solid(R"(rgb="FF00FF00")"), "", 0xFFFFFF,
                     "用了样式里没有的单元格格式（样式里列出了 1 个单元格格式），画成了白色"},
        DanglingCase{"fill_past_the_fills", solid(R"(rgb="FF00FF00")"), R"(<xf fillId="7"/>)",
                     0xFFFFFF, "的格式用了样式里没有的填充（样式里列出了 3 个填充），画成了白色"},
        DanglingCase{"fill_that_is_no_number", solid(R"(rgb="FF00FF00")"),
                     R"(<xf fillId="4294967296"/>)", 0xFFFFFF, "的格式用了样式里没有的填充"},
        DanglingCase{"indexed_past_the_palettes", solid(R"(indexed="66")"), R"(<xf fillId="2"/>)",
                     0xFFFFFF, "的填充用了调色板里没有的颜色编号"},
        DanglingCase{"theme_past_the_scheme", solid(R"(theme="12")"), R"(<xf fillId="2"/>)",
                     0xFFFFFF, "的填充用了主题里没有的主题颜色编号"},
        DanglingCase{"theme_that_is_no_number", solid(R"(theme="-1")"), R"(<xf fillId="2"/>)",
                     0xFFFFFF, "的填充用了主题里没有的主题颜色编号"},
        DanglingCase{"indexed_that_is_no_number", solid(R"(indexed="4294967296")"),
                     R"(<xf fillId="2"/>)", 0xFFFFFF, "的填充用了调色板里没有的颜色编号"},
        // A pattern's missing colour is white: dark grey (3/4) red on white, white on red.
        DanglingCase{"pattern_background_past_the_palettes",
                     pattern("darkGray", R"(rgb="FFFF0000")", R"(indexed="99")"),
                     R"(<xf fillId="2"/>)", 0xFF4040, "的填充用了调色板里没有的颜色编号"},
        DanglingCase{"pattern_foreground_past_the_palettes",
                     pattern("darkGray", R"(indexed="99")", R"(rgb="FFFF0000")"),
                     R"(<xf fillId="2"/>)", 0xFFBFBF, "的填充用了调色板里没有的颜色编号"},
        // A gradient's missing stop colour is white: blue to white.
        DanglingCase{"gradient_stop_past_the_scheme",
                     R"(<fill><gradientFill><stop position="0"><color rgb="FF0000FF"/></stop>)"
                     R"(<stop position="1"><color theme="40"/></stop></gradientFill></fill>)",
                     R"(<xf fillId="2"/>)", 0x8080FF, "的填充用了主题里没有的主题颜色编号"},
        DanglingCase{"tint_that_is_no_number", solid(R"(rgb="FFFF0000" tint="dark")"),
                     R"(<xf fillId="2"/>)", 0xFF0000,
                     "的填充颜色的色调（tint）不是 -1 到 1 之间的数"},
        DanglingCase{"tint_past_one", solid(R"(rgb="FFFF0000" tint="1.5")"), R"(<xf fillId="2"/>)",
                     0xFF0000, "的填充颜色的色调（tint）不是 -1 到 1 之间的数"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(WorkbookDrawing, StyleNumbersThatCannotBeReadPointNowhere) {
    TemporaryFolder folder;
    HandMadeWorkbook workbook;
    workbook.styles = "<fills><fill><patternFill/></fill><fill><patternFill/></fill>" +
                      solid(R"(rgb="FF000000")") +
                      "</fills><cellXfs><xf/><xf fillId=\"2\"/></cellXfs>";
    // Column A is black; B1's and C1's numbers pass 32 bits or are no number at all, and they
    // take no column's format in their place.
    workbook.sheet = R"(<cols><col min="1" max="3" style="1"/></cols><sheetData><row r="1">)"
                     R"(<c r="A1"/><c r="B1" s="4294967297"/><c r="C1" s=""/></row></sheetData>)";
    testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
    const DrawnWorkbook result = draw_workbook(folder / "book.xlsx", folder / "book.png");
    EXPECT_EQ(read_drawn(folder / "book.png"), (Drawn{3, 1, {0x000000, 0xFFFFFF, 0xFFFFFF}}));
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("有 2 个单元格用了样式里没有的单元格格式（样式里列出了 2 个"),
              std::string::npos)
        << result.warnings[0];
}

TEST(WorkbookDrawing, ConditionalFormatsAreNotDrawnAndSaySo) {
    TemporaryFolder folder;
    HandMadeWorkbook workbook;
    workbook.sheet = R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)"
                     R"(<conditionalFormatting sqref="A1"><cfRule type="cellIs" dxfId="0" )"
                     R"(priority="1" operator="greaterThan"><formula>0</formula></cfRule>)"
                     R"(</conditionalFormatting>)";
    testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
    const DrawnWorkbook drawn = draw_workbook(folder / "book.xlsx", folder / "book.png");
    ASSERT_EQ(drawn.warnings.size(), 1u);
    EXPECT_NE(drawn.warnings[0].find("条件格式"), std::string::npos) << drawn.warnings[0];
    EXPECT_EQ(drawn.warnings[0].back(), '\n');

    workbook.sheet = R"(<sheetData><row r="1"><c r="A1"/></row></sheetData>)";
    testing::write_zip(folder / "plain.xlsx", testing::workbook_parts(workbook));
    EXPECT_TRUE(draw_workbook(folder / "plain.xlsx", folder / "plain.png").warnings.empty());
}

// ---- Colour scales: a cell holding a number within a scale's range shows the scale's colour.

// The conditional formatting of one colour scale rule over `sqref`, its colorScale holding
// `scale` (cfvo and color elements).
std::string colour_scale(const std::string& sqref, const std::string& scale,
                         const std::string& priority = "1") {
    return R"(<conditionalFormatting sqref=")" + sqref +
           R"("><cfRule type="colorScale" priority=")" + priority + R"("><colorScale>)" + scale +
           "</colorScale></cfRule></conditionalFormatting>";
}

std::string point(const std::string& type, const std::string& value = {}) {
    return R"(<cfvo type=")" + type + "\"" + (value.empty() ? "" : R"( val=")" + value + "\"") +
           "/>";
}

const std::string black_to_white = R"(<color rgb="FF000000"/><color rgb="FFFFFFFF"/>)";
const std::string numbers_0_to_255 = point("num", "0") + point("num", "255");

// A row of cells holding these values, from A1 on, positions left out.
std::string number_row(const std::vector<std::string>& values) {
    std::string row = R"(<sheetData><row r="1">)";
    for (const std::string& value : values) {
        row += "<c><v>" + value + "</v></c>";
    }
    return row + "</row></sheetData>";
}

struct ScaleCase {
    std::string name;
    std::vector<std::string> values;  // of A1, B1, ...
    std::string scale;                // cfvo and color elements
    std::vector<std::uint32_t> expected;
    std::string theme = {};
    std::string styles = {};
};

void PrintTo(const ScaleCase& param, std::ostream* out) {
    *out << param.name;
}

class ColourScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ColourScaleTest, ColoursEachNumberAsSpreadsheetsShowIt) {
    const ScaleCase& param = GetParam();
    HandMadeWorkbook workbook;
    workbook.theme = param.theme;
    workbook.styles = param.styles;
    workbook.sheet = number_row(param.values) + colour_scale("A1:Z1", param.scale);
    TemporaryFolder folder;
    testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
    const DrawnWorkbook drawn = draw_workbook(folder / "book.xlsx", folder / "book.png");
    EXPECT_EQ(read_drawn(folder / "book.png"), (Drawn{param.values.size(), 1, param.expected}));
    EXPECT_TRUE(drawn.warnings.empty()) << drawn.warnings[0];
}

INSTANTIATE_TEST_SUITE_P(
    Points, ColourScaleTest,
    ::testing::Values(
        // The grey form: each number comes back as its own grey.
        ScaleCase{"grey_0_to_255",
                  {"0", "1", "7", "127", "128", "200", "254", "255"},
                  numbers_0_to_255 + black_to_white,
                  {0x000000, 0x010101, 0x070707, 0x7F7F7F, 0x808080, 0xC8C8C8, 0xFEFEFE, 0xFFFFFF}},
        ScaleCase{"formula_points_that_are_numbers",
                  {"3", "250"},
                  point("formula", "0") + point("formula", "255") + black_to_white,
                  {0x030303, 0xFAFAFA}},
        // Held at the ends; between points each component rounded to nearest (127.5 up).
        ScaleCase{"below_first_and_above_last",
                  {"-5", "10", "15", "20", "1E6", "12.5"},
                  point("num", "10") + point("num", "20") + black_to_white,
                  {0x000000, 0x000000, 0x808080, 0xFFFFFF, 0xFFFFFF, 0x404040}},
        ScaleCase{"three_points_through_a_middle_colour",
                  {"0", "50", "100", "150", "200"},
                  point("num", "0") + point("num", "100") + point("num", "200") +
                      R"(<color rgb="FF0000FF"/><color rgb="FFFFFFFF"/><color rgb="FFFF0000"/>)",
                  {0x0000FF, 0x8080FF, 0xFFFFFF, 0xFF8080, 0xFF0000}},
        ScaleCase{"lowest_and_highest",
                  {"30", "10", "20"},
                  point("min") + point("max") + black_to_white,
                  {0xFFFFFF, 0x000000, 0x808080}},
        ScaleCase{"percent_of_the_way",
                  {"0", "25", "50", "100"},
                  point("min") + point("percent", "50") + point("max") +
                      R"(<color rgb="FF000000"/><color rgb="FFFF0000"/><color rgb="FFFFFFFF"/>)",
                  {0x000000, 0x800000, 0xFF0000, 0xFFFFFF}},
        // PERCENTILE.INC of 1, 2, 3, 4, 100: the 10th at rank 0.4 is 1.4, the 90th at rank 3.6
        // is 61.6; so 2 is at 0.6 / 60.2 of the way (2.54), 3 at 6.78, 4 at 11.01.
        ScaleCase{"percentiles_between_ranks",
                  {"1", "2", "3", "4", "100"},
                  point("percentile", "10") + point("percentile", "90") + black_to_white,
                  {0x000000, 0x030303, 0x070707, 0x0B0B0B, 0xFFFFFF}},
        // Numbers far from 0 whose differences count, as times in seconds: 120 of 240 is
        // 127.5, a half rounded up; kept to a float's 24 bits, 1700000120 would be 1700000128.
        ScaleCase{"large_numbers_close_together",
                  {"1700000000", "1700000120", "1700000240"},
                  point("min") + point("max") + black_to_white,
                  {0x000000, 0x808080, 0xFFFFFF}},
        // Points at the ends of doubles, whose distance passes the largest double: 0 lies
        // halfway (127.5, up to 128) and 5E307 three quarters of the way (191.25).
        ScaleCase{"points_at_the_ends_of_doubles",
                  {"-1E308", "0", "5E307", "1E308"},
                  point("num", "-1E308") + point("num", "1E308") + black_to_white,
                  {0x000000, 0x808080, 0xBFBFBF, 0xFFFFFF}},
        // The same distance between the lowest and highest: 50 percent of the way is 0, red.
        ScaleCase{"percent_between_the_ends_of_doubles",
                  {"-1E308", "0", "1E308"},
                  point("min") + point("percent", "50") + point("max") +
                      R"(<color rgb="FF000000"/><color rgb="FFFF0000"/><color rgb="FFFFFFFF"/>)",
                  {0x000000, 0xFF0000, 0xFFFFFF}},
        // The 25th percentile of -1E308, 1E308, 1E308 lies halfway between the first two, at 0:
        // the highest is above it, white.
        ScaleCase{"percentile_between_the_ends_of_doubles",
                  {"-1E308", "1E308", "1E308"},
                  point("percentile", "25") + point("max") + black_to_white,
                  {0x000000, 0xFFFFFF, 0xFFFFFF}},
        // Theme colours as cells number them (1 is dk1, 0 lt1): 17 + 221 * 128 / 255 = 127.9.
        ScaleCase{"theme_colours",
                  {"0", "128", "255"},
                  numbers_0_to_255 + R"(<color theme="1"/><color theme="0"/>)",
                  {0x111111, 0x808080, 0xEEEEEE},
                  test_theme},
        // The workbook's own palette, the standard one past it, and a tint.
        ScaleCase{"palette_colours_and_tint",
                  {"0", "255"},
                  numbers_0_to_255 + R"(<color indexed="1"/><color indexed="2" tint="-0.5"/>)",
                  {0x0A0B0C, 0x800000},
                  {},
                  R"(<fills><fill><patternFill/></fill></fills><cellXfs><xf/></cellXfs><colors>)"
                  R"(<indexedColors><rgbColor rgb="FF010203"/>)"
                  R"(<rgbColor rgb="FF0A0B0C"/></indexedColors></colors>)"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(ColourScales, TheRedGreenBlueFormComesBackAsEachColumnsComponent) {
    // Each pixel three cells (red, green, blue), each a scale from black to its component's
    // colour over every third column.
    HandMadeWorkbook workbook;
    workbook.sheet = R"(<sheetData><row r="1"><c><v>10</v></c><c><v>20</v></c><c><v>30</v></c>)"
                     R"(<c><v>255</v></c><c><v>0</v></c><c><v>128</v></c></row>)"
                     R"(<row r="2"><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c>)"
                     R"(<c><v>4</v></c><c><v>5</v></c><c><v>6</v></c></row></sheetData>)";
    const std::string colours[] = {"FFFF0000", "FF00FF00", "FF0000FF"};
    const std::string ranges[] = {"A1:A2 D1:D2", "B1:B2 E1:E2", "C1:C2 F1:F2"};
    for (int component = 0; component < 3; ++component) {
        workbook.sheet += colour_scale(ranges[component],
                                       numbers_0_to_255 + R"(<color rgb="FF000000"/><color rgb=")" +
                                           colours[component] + R"("/>)",
                                       std::to_string(component + 1));
    }
    EXPECT_EQ(draw_hand_made(workbook),
              (Drawn{6,
                     2,
                     {0x0A0000, 0x001400, 0x00001E, 0xFF0000, 0x000000, 0x000080, 0x010000,
                      0x000200, 0x000003, 0x040000, 0x000500, 0x000006}}));
}

TEST(ColourScales, WhereScalesOverlapTheLowestPriorityNumberWins) {
    HandMadeWorkbook workbook;
    // Red over B1:D1 has priority 1 though it comes second; grey over A1:C1 priority 2.
    workbook.sheet =
        number_row({"100", "100", "100", "100"}) +
        colour_scale("A1:C1", numbers_0_to_255 + black_to_white, "2") +
        colour_scale("B1:D1",
                     numbers_0_to_255 + R"(<color rgb="FF000000"/><color rgb="FFFF0000"/>)", "1");
    EXPECT_EQ(draw_hand_made(workbook), (Drawn{4, 1, {0x646464, 0x640000, 0x640000, 0x640000}}));
}

TEST(ColourScales, CellsThatHoldNoNumberOrLieOutsideKeepTheirFill) {
    HandMadeWorkbook workbook;
    workbook.styles = "<fills><fill><patternFill/></fill><fill><patternFill/></fill>" +
                      solid(R"(rgb="FF00FF00")") +
                      "</fills><cellXfs><xf/><xf fillId=\"2\"/></cellXfs>";
    // Numbers: A1, a formula's cached number in H1, I1 typed "n". The rest is text of every
    // kind, a blank cell, and M1, a number outside the range.
    workbook.sheet =
        R"(<sheetData><row r="1"><c s="1"><v>9</v></c><c s="1" t="s"><v>0</v></c>)"
        R"(<c s="1" t="str"><f>"1"&amp;"2"</f><v>12</v></c><c s="1" t="b"><v>1</v></c>)"
        R"(<c s="1" t="e"><v>#DIV/0!</v></c><c s="1" t="inlineStr"><is><t>5</t></is></c>)"
        R"(<c s="1"/><c s="1"><f>1+1</f><v>2</v></c><c s="1" t="n"><v>3</v></c>)"
        R"(<c s="1" t="d"><v>2024-01-01</v></c><c s="1"><v>abc</v></c><c s="1"><v>inf</v></c>)"
        R"(<c s="1"><v>5</v></c></row><row r="2"><c r="A2" s="1"/></row></sheetData>)" +
        colour_scale("A1:L2", numbers_0_to_255 + black_to_white);
    const std::uint32_t g = 0x00FF00;
    EXPECT_EQ(draw_hand_made(workbook),
              (Drawn{13, 2, {0x090909, g,        g,        g,        g,        g,        g,
                             0x020202, 0x030303, g,        g,        g,        g,        g,
                             0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                             0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}}));
}

TEST(ColourScales, ASqrefOfSeveralRangesIsClippedToTheUsedRange) {
    HandMadeWorkbook workbook;
    workbook.sheet = R"(<sheetData><row r="1"><c><v>100</v></c><c><v>100</v></c><c><v>100</v></c>)"
                     R"(</row><row r="2"><c><v>100</v></c><c><v>100</v></c><c><v>100</v></c>)"
                     R"(</row><row r="3"><c><v>100</v></c><c><v>100</v></c><c><v>100</v></c>)"
                     R"(</row></sheetData>)" +
                     colour_scale("A1 $C$1:$C$2 C3:B3 B2:XFD1048576 AA100",
                                  point("min") + point("num", "255") + black_to_white);
    const std::uint32_t w = 0xFFFFFF, k = 0x000000;
    // All of them hold 100, the lowest, drawn black.
    EXPECT_EQ(draw_hand_made(workbook), (Drawn{3, 3, {k, w, k, w, k, k, w, k, k}}));
}

TEST(ColourScales, ARulesLowestAndHighestAreOfItsOwnCellsAlone) {
    // B1's 0 lies between the first rule's ranges and is none of its numbers: its lowest is 10
    // and its highest 40, so 20 is a third of the way (85). B1 takes the second rule, whose 10th
    // percentile of 0, 10, 20, 40 is 3: black.
    HandMadeWorkbook workbook;
    workbook.sheet = number_row({"10", "0", "20", "40"}) +
                     colour_scale("A1 C1:D1 C1", point("min") + point("max") + black_to_white) +
                     R"(<conditionalFormatting sqref="A1:D1">)"
                     R"(<cfRule type="colorScale" priority="2"><colorScale>)" +
                     point("percentile", "10") + point("percentile", "90") + black_to_white +
                     "</colorScale></cfRule></conditionalFormatting>";
    EXPECT_EQ(draw_hand_made(workbook), (Drawn{4, 1, {0x000000, 0x000000, 0x555555, 0xFFFFFF}}));
}

struct ConditionalCase {
    std::string name;
    std::string formats;  // the conditional formatting over A1, which holds 100
    std::uint32_t drawn;
    bool said;
    std::string styles = {};  // the styles part's children, its dxfs among them
};

void PrintTo(const ConditionalCase& param, std::ostream* out) {
    *out << param.name;
}

class UndrawnConditionalFormatTest : public ::testing::TestWithParam<ConditionalCase> {};

TEST_P(UndrawnConditionalFormatTest, IsSaidWhereverARuleIsNotDrawn) {
    const ConditionalCase& param = GetParam();
    HandMadeWorkbook workbook;
    workbook.sheet = number_row({"100"}) + param.formats;
    workbook.styles = param.styles;
    TemporaryFolder folder;
    testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
    const DrawnWorkbook drawn = draw_workbook(folder / "book.xlsx", folder / "book.png");
    EXPECT_EQ(read_drawn(folder / "book.png"), (Drawn{1, 1, {param.drawn}}));
    if (param.said) {
        ASSERT_EQ(drawn.warnings.size(), 1u);
        EXPECT_NE(drawn.warnings[0].find("“Sheet1”有条件格式，条件格式显示的颜色没有画进图片\n"),
                  std::string::npos)
            << drawn.warnings[0];
    } else {
        EXPECT_TRUE(drawn.warnings.empty()) << drawn.warnings[0];
    }
}

const std::string grey_scale = numbers_0_to_255 + black_to_white;

// A cell value rule over A1 applying differential format `dxf`.
std::string cell_is(const std::string& dxf, const std::string& priority = "1") {
    return R"(<conditionalFormatting sqref="A1"><cfRule type="cellIs" dxfId=")" + dxf +
           R"(" priority=")" + priority +
           R"(" operator="lessThan"><formula>118</formula></cfRule></conditionalFormatting>)";
}

// Styles whose differential formats are 0 white text, 1 a red fill, 2 a border and bold text.
const std::string dxf_styles =
    R"(<fills><fill><patternFill/></fill></fills><cellXfs><xf/></cellXfs><dxfs count="3">)"
    R"(<dxf><font><color rgb="FFFFFFFF"/></font></dxf>)"
    R"(<dxf><font><b/></font><fill><patternFill><bgColor rgb="FFFF0000"/></patternFill></fill></dxf>)"
    R"(<dxf><font><b/></font><border><left style="thin"/></border></dxf></dxfs>)";

INSTANTIATE_TEST_SUITE_P(
    Rules, UndrawnConditionalFormatTest,
    ::testing::Values(
        ConditionalCase{"colour_scale_drawn", colour_scale("A1", grey_scale), 0x646464, false},
        // What follows the scale in its rule, as an extension, is not part of the scale.
        ConditionalCase{"extension_after_the_scale",
                        R"(<conditionalFormatting sqref="A1"><cfRule type="colorScale" )"
                        R"(priority="1"><colorScale>)" +
                            grey_scale +
                            R"(</colorScale><extLst><ext><x14:cfvo xmlns:x14="x14" )"
                            R"(type="min"/><x14:color xmlns:x14="x14" rgb="FF00FF00"/>)"
                            R"(</ext></extLst></cfRule></conditionalFormatting>)",
                        0x646464, false},
        ConditionalCase{"empty_formatting", R"(<conditionalFormatting sqref="A1"/>)", 0xFFFFFF,
                        false},
        ConditionalCase{"cell_is",
                        R"(<conditionalFormatting sqref="A1"><cfRule type="cellIs" dxfId="0" )"
                        R"(priority="1" operator="greaterThan"><formula>0</formula></cfRule>)"
                        R"(</conditionalFormatting>)",
                        0xFFFFFF, true},
        // A rule whose format changes the text and the border but no fill changes no colour
        // drawn: Tavrelon's own white numbers on a scale's dark end.
        ConditionalCase{"cell_is_writing_white_text", cell_is("0"), 0xFFFFFF, false, dxf_styles},
        ConditionalCase{"white_text_over_a_drawn_scale",
                        colour_scale("A1", grey_scale) + cell_is("0", "2"), 0x646464, false,
                        dxf_styles},
        ConditionalCase{"cell_is_with_a_border", cell_is("2"), 0xFFFFFF, false, dxf_styles},
        ConditionalCase{"cell_is_filling", cell_is("1"), 0xFFFFFF, true, dxf_styles},
        ConditionalCase{"cell_is_past_the_dxfs", cell_is("3"), 0xFFFFFF, true, dxf_styles},
        ConditionalCase{"cell_is_without_dxf",
                        R"(<conditionalFormatting sqref="A1"><cfRule type="cellIs" priority="1" )"
                        R"(operator="lessThan"><formula>118</formula></cfRule>)"
                        R"(</conditionalFormatting>)",
                        0xFFFFFF, true, dxf_styles},
        ConditionalCase{"white_text_beside_a_filling_rule", cell_is("0") + cell_is("1", "2"),
                        0xFFFFFF, true, dxf_styles},
        ConditionalCase{"data_bar_beside_a_drawn_scale",
                        colour_scale("A1", grey_scale) +
                            R"(<conditionalFormatting sqref="A1"><cfRule type="dataBar" )"
                            R"(priority="2"><dataBar>)" +
                            point("min") + point("max") +
                            R"(<color rgb="FF638EC6"/></dataBar></cfRule></conditionalFormatting>)",
                        0x646464, true},
        ConditionalCase{"unreadable_sqref", colour_scale("A1 A1:B", grey_scale), 0xFFFFFF, true},
        ConditionalCase{"sqref_past_the_sheet", colour_scale("XFE1", grey_scale), 0xFFFFFF, true},
        ConditionalCase{
            "point_a_formula_of_cells",
            colour_scale("A1", point("formula", "$B$1") + point("max") + black_to_white), 0xFFFFFF,
            true},
        ConditionalCase{"fewer_colours_than_points",
                        colour_scale("A1", numbers_0_to_255 + R"(<color rgb="FF000000"/>)"),
                        0xFFFFFF, true},
        ConditionalCase{
            "colour_past_the_theme",
            colour_scale("A1", numbers_0_to_255 + R"(<color theme="20"/><color rgb="FFFFFFFF"/>)"),
            0xFFFFFF, true},
        // An extension's formatting names its cells in an element of its own.
        ConditionalCase{"extension_without_sqref",
                        R"(<extLst><ext><x14:conditionalFormattings xmlns:x14="x14">)"
                        R"(<x14:conditionalFormatting><x14:cfRule type="colorScale" priority="1">)"
                        R"(<x14:colorScale><x14:cfvo type="min"/><x14:cfvo type="max"/>)"
                        R"(<x14:color rgb="FF000000"/><x14:color rgb="FFFFFFFF"/>)"
                        R"(</x14:colorScale></x14:cfRule></x14:conditionalFormatting>)"
                        R"(</x14:conditionalFormattings></ext></extLst>)",
                        0xFFFFFF, true}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(ColourScales, AFormulaWithoutItsResultIsNoNumberAndSaysSo) {
    // A1's formula was calculated and its result stored; B1's was not; C1 is text.
    HandMadeWorkbook workbook;
    workbook.sheet = R"(<sheetData><row r="1"><c><f>B1/2</f><v>50</v></c><c><f>A1*2</f></c>)"
                     R"(<c t="str"><f>"x"</f></c></row></sheetData>)" +
                     colour_scale("A1:C1", grey_scale);
    TemporaryFolder folder;
    testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
    const DrawnWorkbook drawn = draw_workbook(folder / "book.xlsx", folder / "book.png");
    EXPECT_EQ(read_drawn(folder / "book.png"), (Drawn{3, 1, {0x323232, 0xFFFFFF, 0xFFFFFF}}));
    ASSERT_EQ(drawn.warnings.size(), 1u);
    EXPECT_NE(drawn.warnings[0].find("“Sheet1”有 1 个公式单元格没有保存计算结果"),
              std::string::npos)
        << drawn.warnings[0];
}

// A sqref of `count` ranges: A1, and then whole sheets (clipped to the used range, A1 alone)
// or B1s (past the used range, so left out).
std::string ranges(std::size_t count, const std::string& then) {
    std::string sqref = "A1";
    for (std::size_t i = 1; i < count; ++i) {
        sqref += " " + then;
    }
    return sqref;
}

TEST(ColourScales, ScalesCoveringFarMoreThanTheSheetAreNotDrawnAndSaySo) {
    struct Case {
        std::string name;
        std::string formats;
        bool drawn;
        Rgb shown = 0x646464;  // when drawn
    };
    const std::string whole = "A:XFD";
    // Its one point at the percentile is the cell's own 100: black.
    const std::string percentile_scale =
        point("percentile", "50") + point("num", "200") + black_to_white;
    const Case cases[] = {
        // Sixteen times the used range's cells, and no more, in one rule or several.
        {"area_16", colour_scale(ranges(16, whole), grey_scale), true},
        {"area_17", colour_scale(ranges(17, whole), grey_scale), false},
        {"area_8_and_9",
         colour_scale(ranges(8, whole), grey_scale) + colour_scale(ranges(9, whole), grey_scale),
         false},
        // 262,144 ranges and no more, however little they cover.
        {"ranges_262144", colour_scale(ranges(262'144, "B1"), grey_scale), true},
        {"ranges_262145", colour_scale(ranges(262'145, "B1"), grey_scale), false},
        {"ranges_131073_twice",
         colour_scale(ranges(131'073, "B1"), grey_scale) +
             colour_scale(ranges(131'073, "B1"), grey_scale),
         false},
        // Scales with percentiles keep their numbers: together once the used range at most.
        {"percentiles_once",
         colour_scale(whole, percentile_scale) + colour_scale(ranges(15, whole), grey_scale), true,
         0x000000},
        {"percentiles_twice",
         colour_scale(whole, percentile_scale) + colour_scale(whole, percentile_scale), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        HandMadeWorkbook workbook;
        workbook.sheet = number_row({"100"}) + test.formats;
        TemporaryFolder folder;
        testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
        const DrawnWorkbook drawn = draw_workbook(folder / "book.xlsx", folder / "book.png");
        EXPECT_EQ(read_drawn(folder / "book.png"),
                  (Drawn{1, 1, {test.drawn ? test.shown : 0xFFFFFFu}}));
        if (test.drawn) {
            EXPECT_TRUE(drawn.warnings.empty()) << drawn.warnings[0];
        } else {
            ASSERT_EQ(drawn.warnings.size(), 1u);
            EXPECT_NE(drawn.warnings[0].find("“Sheet1”的色阶条件格式涉及的区域太多"),
                      std::string::npos)
                << drawn.warnings[0];
        }
    }
}

// ---- Merged cells: a merged area shows its top-left cell over its whole extent.

// Three rows of three cells: red green blue, blue none green, green red blue.
const std::string three_by_three =
    R"(<sheetData><row r="1"><c r="A1" s="1"/><c r="B1" s="2"/><c r="C1" s="3"/></row>)"
    R"(<row r="2"><c r="A2" s="3"/><c r="B2" s="4"/><c r="C2" s="2"/></row>)"
    R"(<row r="3"><c r="A3" s="2"/><c r="B3" s="1"/><c r="C3" s="3"/></row></sheetData>)";

// The mergeCells element of these references.
std::string merge_cells(const std::vector<std::string>& references) {
    std::string merges = R"(<mergeCells count=")" + std::to_string(references.size()) + "\">";
    for (const std::string& reference : references) {
        merges += R"(<mergeCell ref=")" + reference + "\"/>";
    }
    return merges + "</mergeCells>";
}

struct MergeCase {
    std::string name;
    std::vector<std::string> merges;
    std::vector<std::uint32_t> expected;  // the pixels, row by row
    std::string said = {};                // in the one warning, if there is one
    std::string cells = three_by_three;   // the sheet before its merges
    std::string after = {};               // after them: conditional formats
    std::size_t width = 3;
};

void PrintTo(const MergeCase& param, std::ostream* out) {
    *out << param.name;
}

class MergedCellTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergedCellTest, ShowsTheTopLeftCellOverTheWholeArea) {
    const MergeCase& param = GetParam();
    HandMadeWorkbook workbook;
    workbook.styles = red_green_blue_styles();
    workbook.sheet = param.cells + merge_cells(param.merges) + param.after;
    TemporaryFolder folder;
    testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
    const DrawnWorkbook drawn = draw_workbook(folder / "book.xlsx", folder / "book.png");
    EXPECT_EQ(read_drawn(folder / "book.png"),
              (Drawn{param.width, param.expected.size() / param.width, param.expected}));
    if (param.said.empty()) {
        EXPECT_TRUE(drawn.warnings.empty()) << drawn.warnings[0];
    } else {
        ASSERT_EQ(drawn.warnings.size(), 1u);
        EXPECT_NE(drawn.warnings[0].find(param.said), std::string::npos) << drawn.warnings[0];
    }
}

constexpr std::uint32_t r = 0xFF0000, g = 0x00FF00, b = 0x0000FF, w = 0xFFFFFF, k = 0x000000;
const std::string overlapping = "“Sheet1”有 1 处合并单元格的区域无法读取或与别的合并区域重叠";

INSTANTIATE_TEST_SUITE_P(
    Areas, MergedCellTest,
    ::testing::Values(
        MergeCase{"top_left_fill_over_the_area", {"A1:B2"}, {r, r, b, r, r, g, g, r, b}},
        MergeCase{"corners_in_either_order", {"$B$2:A1"}, {r, r, b, r, r, g, g, r, b}},
        MergeCase{"a_row_and_a_column", {"B3:C3", "C1:C2"}, {r, g, b, b, w, b, g, r, r}},
        // B2 has no fill: the area has none, whatever its other cells' formats.
        MergeCase{"top_left_without_a_fill", {"B2:C3"}, {r, g, b, b, w, w, g, w, w}},
        // An area whose top-left cell is drawn shows whole, past the last cell too: the
        // range grows to hold it, its other new cells white.
        MergeCase{"past_the_used_range", {"A3:B5"}, {r, g, b, b, w, g, g, g, b, g, g, w, g, g, w}},
        MergeCase{"past_the_used_range_both_ways",
                  {"C3:D4"},
                  {r, g, b, w, b, w, g, w, g, r, b, b, w, w, b, b},
                  {},
                  three_by_three,
                  {},
                  4},
        // Unless the range would pass the pixel limit: then it is drawn clipped, and said.
        MergeCase{"the_whole_sheet",
                  {"A1:XFD1048576"},
                  {r, r, r, r, r, r, r, r, r},
                  "合并单元格伸出了有内容的区域，整块画出会超过能画成图片的上限"},
        MergeCase{
            "top_left_outside_the_used_range", {"D1:E3", "A4:C5"}, {r, g, b, b, w, g, g, r, b}},
        MergeCase{"one_cell", {"B2"}, {r, g, b, b, w, g, g, r, b}},
        // Of overlapping areas the one whose top-left cell comes first is drawn, by rows and
        // then columns, and between the same top-left the one listed first.
        MergeCase{"overlapping_the_first_wins",
                  {"B2:C3", "A1:B2"},
                  {r, r, b, r, r, g, g, r, b},
                  overlapping},
        MergeCase{"overlapping_at_the_same_top_left",
                  {"A1:A2", "A1:B1"},
                  {r, g, b, r, w, g, g, r, b},
                  overlapping},
        // Areas beside each other overlap in no cell.
        MergeCase{"touching", {"A1:A3", "B1:C1", "B2:C3"}, {r, g, g, r, w, w, r, w, w}},
        MergeCase{"unreadable", {"A1:B", "B3:C3"}, {r, g, b, b, w, g, g, r, r}, overlapping},
        // The top-left cell in a row the sheet leaves out shows its column's format, green.
        MergeCase{"top_left_in_a_row_left_out",
                  {"B2:C3"},
                  {r, g, w, w, g, g, w, g, g},
                  {},
                  R"(<cols><col min="2" max="2" style="2"/></cols><sheetData><row r="1">)"
                  R"(<c r="A1" s="1"/></row><row r="3"><c r="C3" s="3"/></row></sheetData>)"},
        // Under a colour scale the top-left cell's number colours the whole area, as
        // spreadsheet applications show it; a top-left cell without a number shows its fill.
        MergeCase{"a_colour_scale_by_the_top_left_number",
                  {"A1:B2", "C1:C2"},
                  {k, k, r, k, k, r},
                  {},
                  R"(<sheetData><row r="1"><c><v>0</v></c><c><v>255</v></c><c s="1"/></row>)"
                  R"(<row r="2"><c><v>255</v></c><c><v>255</v></c><c><v>255</v></c></row>)"
                  R"(</sheetData>)",
                  colour_scale("A1:C2", numbers_0_to_255 + black_to_white)}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(MergedCells, PastTheirLimitTheRestAreNotDrawnAndSaySo) {
    // Areas below the used range, none overlapping another, then A1:B1, which is drawn only
    // as long as it is within the first 262,144.
    for (const std::size_t outside : {262'143u, 262'144u}) {
        SCOPED_TRACE(outside);
        std::vector<std::string> merges;
        for (std::size_t row = 3; row < outside + 3; ++row) {
            const std::string number = std::to_string(row);
            merges.push_back("A" + number + ":B" + number);
        }
        merges.push_back("A1:B1");
        HandMadeWorkbook workbook;
        workbook.styles = red_green_blue_styles();
        workbook.sheet =
            R"(<sheetData><row r="1"><c s="1"/><c s="2"/></row></sheetData>)" + merge_cells(merges);
        TemporaryFolder folder;
        testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
        const DrawnWorkbook drawn = draw_workbook(folder / "book.xlsx", folder / "book.png");
        if (outside == 262'143u) {
            EXPECT_EQ(read_drawn(folder / "book.png"), (Drawn{2, 1, {r, r}}));
            EXPECT_TRUE(drawn.warnings.empty()) << drawn.warnings[0];
        } else {
            EXPECT_EQ(read_drawn(folder / "book.png"), (Drawn{2, 1, {r, g}}));
            ASSERT_EQ(drawn.warnings.size(), 1u);
            EXPECT_NE(drawn.warnings[0].find(
                          "“Sheet1”的合并单元格超过 262144 处，后面 1 处没有按合并画出"),
                      std::string::npos)
                << drawn.warnings[0];
        }
    }
}

// ---- Files that are not drawn: each says what it is, and nothing is written.

struct RefusedCase {
    std::string name;
    std::function<void(const std::filesystem::path&)> write;
    std::string says;
};

void PrintTo(const RefusedCase& param, std::ostream* out) {
    *out << param.name;
}

class RefusedFileTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFileTest, FailsSayingWhatItIsAndWritesNothing) {
    TemporaryFolder folder;
    GetParam().write(folder / "book.xlsx");
    const std::string failure =
        testing::failure_text([&] { draw_workbook(folder / "book.xlsx", folder / "book.png"); });
    EXPECT_NE(failure.find(GetParam().says), std::string::npos) << failure;
    EXPECT_NE(failure.find("Excel文件“" + path_to_utf8(folder / "book.xlsx") + "”"),
              std::string::npos)
        << failure;
    EXPECT_EQ(other_files(folder.path(), {"book.xlsx"}), std::vector<std::string>{});
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    testing::write_file(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

HandMadeWorkbook one_cell() {
    HandMadeWorkbook workbook;
    workbook.sheet = R"(<sheetData><row r="1"><c r="A1"/></row></sheetData>)";
    workbook.styles = "<cellXfs><xf/></cellXfs>";
    return workbook;
}

// A one-cell workbook whose part `name` is replaced by `text`.
std::function<void(const std::filesystem::path&)> with_part(
    const std::string& name, const std::string& text, HandMadeWorkbook workbook = one_cell()) {
    return [=](const std::filesystem::path& file) {
        std::vector<ZipPart> parts = testing::workbook_parts(workbook);
        bool replaced = false;
        for (ZipPart& part : parts) {
            if (part.name == name) {
                part.bytes = text;
                replaced = true;
            }
        }
        if (!replaced) {
            parts.push_back({name, text});
        }
        testing::write_zip(file, parts);
    };
}

std::function<void(const std::filesystem::path&)> with_sheet(const std::string& sheet) {
    HandMadeWorkbook workbook;
    workbook.sheet = sheet;
    return [=](const std::filesystem::path& file) {
        testing::write_zip(file, testing::workbook_parts(workbook));
    };
}

const std::string doctype_bomb =
    "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\">"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><worksheet><sheetData><row><c>"
    "<v>&b;</v></c></row></sheetData></worksheet>";

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(
        RefusedCase{
            "encrypted_workbook",
            [](const auto& file) { write_text(file, testing::compound_file("EncryptedPackage")); },
            "加密"},
        RefusedCase{"old_xls",
                    [](const auto& file) { write_text(file, testing::compound_file("Workbook")); },
                    ".xls"},
        RefusedCase{"old_excel_5_xls",
                    [](const auto& file) { write_text(file, testing::compound_file("Book")); },
                    ".xls"},
        RefusedCase{
            "word_document",
            [](const auto& file) { write_text(file, testing::compound_file("WordDocument")); },
            "OLE 复合文档"},
        RefusedCase{"ods",
                    [](const auto& file) {
                        testing::write_zip(
                            file, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                   {"content.xml", "<office:document-content/>"}});
                    },
                    ".ods"},
        RefusedCase{"other_zip",
                    [](const auto& file) {
                        testing::write_zip(file, {{"readme.txt", "hello"}});
                    },
                    "不是 Excel 工作簿"},
        // Nothing but the end record: still a zip, said as one.
        RefusedCase{"empty_zip",
                    [](const auto& file) {
                        write_text(file, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
                    },
                    "zip 压缩包"},
        RefusedCase{"picture",
                    [](const auto& file) {
                        testing::write_png(file,
                                           testing::rgb_image(2, 2, [](auto, auto) { return 0u; }));
                    },
                    "不是 Excel 工作簿"},
        RefusedCase{"empty", [](const auto& file) { write_text(file, ""); }, "是空的"},
        RefusedCase{"chart_first",
                    [](const auto& file) {
                        HandMadeWorkbook workbook = one_cell();
                        workbook.sheet_type = "chartsheet";
                        testing::write_zip(file, testing::workbook_parts(workbook));
                    },
                    "是图表"},
        RefusedCase{"no_cells", with_sheet("<sheetData/>"), "没有单元格"},
        RefusedCase{"no_sheet", with_part("xl/workbook.xml", "<workbook><sheets/></workbook>"),
                    "没有工作表"},
        RefusedCase{
            "sheet_part_missing",
            with_part(
                "xl/_rels/workbook.xml.rels",
                R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="nowhere.xml"/></Relationships>)"),
            "缺少"},
        RefusedCase{"not_xml", with_part("xl/styles.xml", "<styleSheet><fills>"), "XML"},
        // Two entries of one name: which one a reader takes is anybody's guess.
        RefusedCase{"a_part_twice",
                    [](const auto& file) {
                        std::vector<ZipPart> parts = testing::workbook_parts(one_cell());
                        parts.push_back({"xl/styles.xml", "<styleSheet/>"});
                        testing::write_zip(file, parts);
                    },
                    "有两个部分同名，都叫“xl/styles.xml”"},
        RefusedCase{"a_part_twice_in_other_case",
                    [](const auto& file) {
                        std::vector<ZipPart> parts = testing::workbook_parts(one_cell());
                        parts.push_back({"xl/worksheets/SHEET1.xml", "<worksheet/>"});
                        testing::write_zip(file, parts);
                    },
                    "有两个部分同名，都叫“xl/worksheets/SHEET1.xml”"},
        RefusedCase{"fills_by_the_hundred_thousand",
                    with_part("xl/styles.xml",
                              [] {
                                  std::string styles = "<styleSheet><fills>";
                                  for (int i = 0; i <= 1 << 18; ++i) {
                                      styles += "<fill/>";
                                  }
                                  return styles + "</fills></styleSheet>";
                              }()),
                    "个填充"},
        RefusedCase{"differential_formats_by_the_hundred_thousand",
                    with_part("xl/styles.xml",
                              [] {
                                  std::string styles = "<styleSheet><dxfs>";
                                  for (int i = 0; i <= 1 << 18; ++i) {
                                      styles += "<dxf/>";
                                  }
                                  return styles + "</dxfs></styleSheet>";
                              }()),
                    "个条件格式用的格式"},
        // 1,100 gradients of 64 stops: 70,400 stops cost megabytes, far more than any real
        // workbook's handful of gradients.
        RefusedCase{"gradient_stops_by_the_ten_thousand",
                    with_part("xl/styles.xml",
                              [] {
                                  std::string styles = "<styleSheet><fills>";
                                  for (int fill = 0; fill < 1100; ++fill) {
                                      styles += "<fill><gradientFill>";
                                      for (int stop = 0; stop < 64; ++stop) {
                                          styles += R"(<stop position="0"><color rgb="FF000000"/>)"
                                                    "</stop>";
                                      }
                                      styles += "</gradientFill></fill>";
                                  }
                                  return styles + "</fills></styleSheet>";
                              }()),
                    "色标"},
        RefusedCase{"doctype_in_sheet", with_part("xl/worksheets/sheet1.xml", doctype_bomb),
                    "DOCTYPE"},
        RefusedCase{"doctype_in_styles", with_part("xl/styles.xml", doctype_bomb), "DOCTYPE"},
        RefusedCase{
            "rows_out_of_order",
            with_sheet(
                R"(<sheetData><row r="2"><c r="A2"/></row><row r="1"><c r="A1"/></row></sheetData>)"),
            "顺序错乱"},
        RefusedCase{"cells_out_of_order",
                    with_sheet(R"(<sheetData><row r="1"><c r="B1"/><c r="A1"/></row></sheetData>)"),
                    "顺序错乱"},
        RefusedCase{"deep_nesting",
                    with_sheet("<sheetData><row><c r=\"A1\"/></row></sheetData>" +
                               std::string(1000 * 3, 'x')
                                   .replace(0, 3000,
                                            [] {
                                                std::string open;
                                                for (int i = 0; i < 1000; ++i) {
                                                    open += "<a>";
                                                }
                                                return open;
                                            }())),
                    "嵌套"},
        // The sheet's limits and the pixel limit, from one cell: nothing is set aside first.
        RefusedCase{"column_past_the_sheet",
                    with_sheet(R"(<sheetData><row r="1"><c r="XFE1"/></row></sheetData>)"),
                    "超出了工作表"},
        // Four letters name columns that exist in no sheet, past XFD: outside, not invalid.
        RefusedCase{"four_letter_column",
                    with_sheet(R"(<sheetData><row r="1"><c r="AAAA1"/></row></sheetData>)"),
                    "超出了工作表"},
        RefusedCase{
            "row_past_the_sheet",
            with_sheet(R"(<sheetData><row r="1048577"><c r="A1048577"/></row></sheetData>)"),
            "超出了工作表"},
        RefusedCase{
            "last_cell_of_the_sheet",
            with_sheet(R"(<sheetData><row r="1048576"><c r="XFD1048576"/></row></sheetData>)"),
            "178956970"},
        RefusedCase{"just_past_the_pixel_limit",
                    with_sheet(R"(<sheetData><row r="1"><c r="XFD1"/></row>)"
                               R"(<row r="10923"><c r="A10923"/></row></sheetData>)"),
                    "178956970"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(WorkbookDrawing, APartInflatingFarPastItsCellsFailsAsDamaged) {
    TemporaryFolder folder;
    // 80 MB of spaces around one cell deflate to under 100 KB.
    HandMadeWorkbook workbook;
    workbook.sheet =
        R"(<sheetData><row r="1"><c r="A1"/></row></sheetData>)" + std::string(80 << 20, ' ');
    testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
    ASSERT_LT(std::filesystem::file_size(folder / "book.xlsx"), 1u << 20);
    const std::string failure =
        testing::failure_text([&] { draw_workbook(folder / "book.xlsx", folder / "book.png"); });
    EXPECT_NE(failure.find("已损坏"), std::string::npos) << failure;
    EXPECT_NE(failure.find("1 个单元格"), std::string::npos) << failure;
    EXPECT_FALSE(std::filesystem::exists(folder / "book.png"));
}

// ---- Damaged archives: a directory or header that lies fails as damaged.

struct Damage {
    std::string name;
    // Changes the bytes of a good workbook whose sheet entry is the last one.
    std::function<void(std::string& zip)> apply;
};

void PrintTo(const Damage& param, std::ostream* out) {
    *out << param.name;
}

class DamagedArchiveTest : public ::testing::TestWithParam<Damage> {};

// The offset of the central directory record of the entry `name`.
std::size_t central_record(const std::string& zip, const std::string& name) {
    const std::string signature = std::string("PK\x01\x02", 4);
    for (std::size_t at = zip.find(signature); at != std::string::npos;
         at = zip.find(signature, at + 1)) {
        if (zip.compare(at + 46, name.size(), name) == 0) {
            return at;
        }
    }
    throw std::runtime_error("no record of " + name);
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
}

std::uint32_t get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

const std::string sheet_entry = "xl/worksheets/sheet1.xml";

TEST_P(DamagedArchiveTest, FailsAsDamagedAndWritesNothing) {
    TemporaryFolder folder;
    HandMadeWorkbook workbook;
    workbook.sheet = "<sheetData>";
    for (int row = 1; row <= 50; ++row) {
        workbook.sheet += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) +
                          "\"/><c r=\"B" + std::to_string(row) + "\"/></row>";
    }
    workbook.sheet += "</sheetData>";
    testing::write_zip(folder / "good.xlsx", testing::workbook_parts(workbook));
    const std::vector<std::uint8_t> good = testing::read_file(folder / "good.xlsx");
    std::string bytes(good.begin(), good.end());
    GetParam().apply(bytes);
    write_text(folder / "book.xlsx", bytes);

    const std::string failure =
        testing::failure_text([&] { draw_workbook(folder / "book.xlsx", folder / "book.png"); });
    EXPECT_NE(failure.find("已损坏"), std::string::npos) << failure;
    EXPECT_EQ(other_files(folder.path(), {"book.xlsx", "good.xlsx"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Archives, DamagedArchiveTest,
    ::testing::Values(
        Damage{"crc",
               [](std::string& zip) {
                   const std::size_t record = central_record(zip, sheet_entry);
                   put32(zip, record + 16, get32(zip, record + 16) ^ 1);
               }},
        Damage{"claims_more_bytes",
               [](std::string& zip) {
                   const std::size_t record = central_record(zip, sheet_entry);
                   put32(zip, record + 24, get32(zip, record + 24) + 100);
               }},
        Damage{"claims_fewer_bytes",
               [](std::string& zip) {
                   const std::size_t record = central_record(zip, sheet_entry);
                   put32(zip, record + 24, get32(zip, record + 24) - 100);
               }},
        Damage{"claims_past_deflate",
               [](std::string& zip) {
                   const std::size_t record = central_record(zip, sheet_entry);
                   put32(zip, record + 24, 0xFFFFFFF0u);
               }},
        Damage{"entry_outside_the_file",
               [](std::string& zip) {
                   const std::size_t record = central_record(zip, sheet_entry);
                   put32(zip, record + 42, static_cast<std::uint32_t>(zip.size() + 1000));
               }},
        Damage{"deflate_data",
               [](std::string& zip) {
                   const std::size_t record = central_record(zip, sheet_entry);
                   const std::size_t local = get32(zip, record + 42);
                   const std::size_t name_length = static_cast<std::uint8_t>(zip[local + 26]);
                   for (std::size_t i = 0; i < 40; ++i) {
                       zip[local + 30 + name_length + 10 + i] ^= 0x5A;
                   }
               }},
        // Both sizes marked as in the Zip64 field, which holds only the first.
        Damage{"zip64_field_cut_short",
               [](std::string& zip) {
                   const std::size_t record = central_record(zip, sheet_entry);
                   const std::uint32_t uncompressed = get32(zip, record + 24);
                   put32(zip, record + 20, 0xFFFFFFFFu);
                   put32(zip, record + 24, 0xFFFFFFFFu);
                   std::string field("\x01\x00\x08\x00", 4);
                   field += std::string(8, '\0');
                   put32(field, 4, uncompressed);
                   const auto length = [&](std::size_t at) {
                       return static_cast<std::size_t>(static_cast<std::uint8_t>(zip[at]) |
                                                       static_cast<std::uint8_t>(zip[at + 1]) << 8);
                   };
                   const std::size_t extra = length(record + 30);
                   zip.insert(record + 46 + length(record + 28) + extra, field);
                   zip[record + 30] = static_cast<char>(extra + field.size());
                   const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
                   put32(zip, end + 12,
                         get32(zip, end + 12) + static_cast<std::uint32_t>(field.size()));
               }},
        Damage{"cut_short", [](std::string& zip) { zip.resize(zip.size() / 2); }},
        Damage{"directory_outside_the_file",
               [](std::string& zip) {
                   const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
                   put32(zip, end + 16, static_cast<std::uint32_t>(zip.size() * 2));
               }}),
    [](const auto& param_info) { return param_info.param.name; });

// ---- Archives that lost their last bytes: said to be incomplete however little is missing.

class IncompleteArchiveTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(IncompleteArchiveTest, IsSaidToBeIncomplete) {
    TemporaryFolder folder;
    testing::write_zip(folder / "good.xlsx", testing::workbook_parts(one_cell()));
    const std::vector<std::uint8_t> good = testing::read_file(folder / "good.xlsx");
    std::string bytes(good.begin(), good.end());
    bytes.resize(bytes.size() - GetParam());
    write_text(folder / "book.xlsx", bytes);
    const std::string failure =
        testing::failure_text([&] { draw_workbook(folder / "book.xlsx", folder / "book.png"); });
    EXPECT_NE(failure.find("的数据已损坏：文件不完整"), std::string::npos) << failure;
    EXPECT_FALSE(std::filesystem::exists(folder / "book.png"));
}

// Cut into the end record of 22 bytes, from its last byte to all but its signature.
INSTANTIATE_TEST_SUITE_P(Cuts, IncompleteArchiveTest, ::testing::Values(1, 3, 10, 18));

TEST(IncompleteArchive,
     AFileShorterThanAnEndRecordIsIncompleteAndACommentHoldingItsSignatureIsNot) {
    TemporaryFolder folder;
    write_text(folder / "short.xlsx", std::string("PK\x05\x06", 4) + std::string(10, '\0'));
    const std::string failure =
        testing::failure_text([&] { draw_workbook(folder / "short.xlsx", folder / "short.png"); });
    EXPECT_NE(failure.find("文件不完整"), std::string::npos) << failure;

    // A whole archive whose comment holds the end record's signature has lost nothing (minizip
    // takes the signature in the comment for the record, and cannot read the archive).
    testing::write_zip(folder / "good.xlsx", testing::workbook_parts(one_cell()));
    const std::vector<std::uint8_t> good = testing::read_file(folder / "good.xlsx");
    std::string bytes(good.begin(), good.end());
    const std::string comment = std::string("made by hand PK\x05\x06 here", 22);
    bytes[bytes.size() - 2] = static_cast<char>(comment.size());
    write_text(folder / "commented.xlsx", bytes + comment);
    const std::string commented = testing::failure_text(
        [&] { draw_workbook(folder / "commented.xlsx", folder / "commented.png"); });
    EXPECT_EQ(commented.find("缺失"), std::string::npos) << commented;
}

// A sheet large enough to be inflated on a thread of its own while it is parsed: read whole when
// it is sound, failing as damaged when its data or its CRC is not.
TEST(DamagedArchive, ALargeSheetInflatedAheadIsCheckedToo) {
    TemporaryFolder folder;
    HandMadeWorkbook workbook;
    workbook.styles = "<fills><fill><patternFill/></fill><fill><patternFill/></fill>" +
                      solid(R"(rgb="FF336699")") +
                      "</fills><cellXfs><xf/><xf fillId=\"2\"/></cellXfs>";
    workbook.sheet = "<sheetData>";
    for (int row = 1; row <= 3000; ++row) {
        workbook.sheet += "<row r=\"" + std::to_string(row) + "\">";
        for (int column = 0; column < 150; ++column) {
            workbook.sheet += "<c s=\"" + std::to_string((row + column) % 2) + "\"/>";
        }
        workbook.sheet += "</row>";
    }
    workbook.sheet += "</sheetData>";
    ASSERT_GT(workbook.sheet.size(), 4u << 20);
    testing::write_zip(folder / "good.xlsx", testing::workbook_parts(workbook));
    const Drawn drawn = draw(folder / "good.xlsx", folder / "good.png");
    ASSERT_EQ(drawn.width, 150u);
    ASSERT_EQ(drawn.height, 3000u);
    EXPECT_EQ(drawn.pixels[0], 0x336699u);  // A1: (1 + 0) % 2
    EXPECT_EQ(drawn.pixels[1], 0xFFFFFFu);
    EXPECT_EQ(drawn.pixels.back(), 0x336699u);  // (3000 + 149) % 2

    const std::vector<std::uint8_t> good = testing::read_file(folder / "good.xlsx");
    const std::string sound(good.begin(), good.end());
    const std::size_t record = central_record(sound, sheet_entry);
    std::string bad_crc = sound;
    put32(bad_crc, record + 16, get32(bad_crc, record + 16) ^ 1);
    std::string bad_data = sound;
    const std::size_t data = get32(sound, record + 42) + 30 + sheet_entry.size();
    for (std::size_t i = 0; i < 64; ++i) {
        bad_data[data + get32(sound, record + 20) / 2 + i] ^= 0x5A;
    }
    for (const auto& [name, bytes] : {std::pair{"crc.xlsx", bad_crc}, {"data.xlsx", bad_data}}) {
        write_text(folder / name, bytes);
        const std::string failure =
            testing::failure_text([&] { draw_workbook(folder / name, folder / "bad.png"); });
        EXPECT_NE(failure.find("已损坏"), std::string::npos) << name << ": " << failure;
        EXPECT_FALSE(std::filesystem::exists(folder / "bad.png")) << name;
    }
}

// ---- Writing the PNG: whole, in place of what was there, never over the workbook.

class DrawnPngTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HandMadeWorkbook workbook = one_cell();
        testing::write_zip(folder / "book.xlsx", testing::workbook_parts(workbook));
    }
    TemporaryFolder folder;
};

TEST_F(DrawnPngTest, ReplacesAnEarlierFileWholeAndKeepsItWhenDrawingFails) {
    const std::vector<std::uint8_t> earlier(100000, 'x');
    testing::write_file(folder / "book.png", earlier);
    draw_workbook(folder / "book.xlsx", folder / "book.png");
    EXPECT_EQ(read_drawn(folder / "book.png"), (Drawn{1, 1, {0xFFFFFF}}));

    testing::write_file(folder / "book.png", earlier);
    write_text(folder / "bad.xlsx", "not a workbook");
    EXPECT_THROW(draw_workbook(folder / "bad.xlsx", folder / "book.png"), Error);
    EXPECT_EQ(testing::read_file(folder / "book.png"), earlier);
    EXPECT_EQ(other_files(folder.path(), {"book.xlsx", "bad.xlsx", "book.png"}),
              std::vector<std::string>{});
}

TEST_F(DrawnPngTest, RefusesToDrawOverTheWorkbookItself) {
    const std::vector<std::uint8_t> before = testing::read_file(folder / "book.xlsx");
    const std::string failure = testing::failure_text(
        [&] { draw_workbook(folder / "book.xlsx", folder / "." / "book.xlsx"); });
    EXPECT_NE(failure.find("本身"), std::string::npos) << failure;
    EXPECT_EQ(testing::read_file(folder / "book.xlsx"), before);
}

TEST_F(DrawnPngTest, AMissingFolderFailsBeforeTheWorkbookIsRead) {
    write_text(folder / "bad.xlsx", "not a workbook");
    const std::string failure = testing::failure_text(
        [&] { draw_workbook(folder / "bad.xlsx", folder / "missing" / "book.png"); });
    EXPECT_NE(failure.find("图片文件“"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("不是 Excel 工作簿"), std::string::npos) << failure;
}

TEST_F(DrawnPngTest, DrawsIntoChineseNames) {
    testing::write_zip(folder / path_from_utf8("图 表.xlsx"), testing::workbook_parts(one_cell()));
    draw_workbook(folder / path_from_utf8("图 表.xlsx"), folder / path_from_utf8("图 表.png"));
    EXPECT_EQ(read_drawn(folder / path_from_utf8("图 表.png")), (Drawn{1, 1, {0xFFFFFF}}));
}

#ifndef _WIN32
TEST_F(DrawnPngTest, ThroughALinkTheLinkStaysAndItsFileIsReplacedKeepingItsMode) {
    std::filesystem::create_directory(folder / "real");
    testing::write_file(folder / "real" / "picture.png", {'o', 'l', 'd'});
    ASSERT_EQ(::chmod((folder / "real" / "picture.png").c_str(), 0640), 0);
    std::filesystem::create_symlink("real/picture.png", folder / "book.png");
    draw_workbook(folder / "book.xlsx", folder / "book.png");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "book.png"));
    EXPECT_EQ(read_drawn(folder / "real" / "picture.png"), (Drawn{1, 1, {0xFFFFFF}}));
    struct stat status {};
    ASSERT_EQ(::stat((folder / "real" / "picture.png").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(DrawnPngTest, RefusesAPipeInThePicturesPlaceAndAsTheWorkbook) {
    ASSERT_EQ(::mkfifo((folder / "book.png").c_str(), 0644), 0);
    EXPECT_THROW(draw_workbook(folder / "book.xlsx", folder / "book.png"), Error);
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "book.png"));
    ASSERT_EQ(::mkfifo((folder / "pipe.xlsx").c_str(), 0644), 0);
    const std::string failure =
        testing::failure_text([&] { draw_workbook(folder / "pipe.xlsx", folder / "out.png"); });
    EXPECT_NE(failure.find("不是普通文件"), std::string::npos) << failure;
    EXPECT_FALSE(file_content(folder / "pipe.xlsx").kind == FileContent::Kind::workbook);
}
#endif

TEST(WorkbookDrawing, TellsWorkbookContainersFromPictures) {
    TemporaryFolder folder;
    testing::write_zip(folder / "a.png", testing::workbook_parts(one_cell()));
    write_text(folder / "b.jpg", testing::compound_file("Workbook"));
    testing::write_png(folder / "c.xlsx", testing::rgb_image(1, 1, [](auto, auto) { return 0u; }));
    write_text(folder / "d.xlsx", "");
    EXPECT_TRUE(file_content(folder / "a.png").kind == FileContent::Kind::workbook);
    EXPECT_TRUE(file_content(folder / "b.jpg").kind == FileContent::Kind::workbook);
    EXPECT_FALSE(file_content(folder / "c.xlsx").kind == FileContent::Kind::workbook);
    EXPECT_FALSE(file_content(folder / "d.xlsx").kind == FileContent::Kind::workbook);
    EXPECT_FALSE(file_content(folder / "missing.xlsx").kind == FileContent::Kind::workbook);
    EXPECT_FALSE(file_content(folder.path()).kind == FileContent::Kind::workbook);
}

}  // namespace
}  // namespace tavrelon
