/*
 * Runs ExcelPicture on pictures made on the spot in a temporary folder, then checks the workbook
 * it writes, the lines it says and the errors it throws. The workbook is read back as XML text:
 * zip_part takes out the styles or the sheet, and between cuts colours and cell formats from it by
 * plain search, so these tests depend on the exact spelling of the XML. Lines are collected either
 * by a RecordingLog given to the constructor or by capturing standard output, which must start
 * before process and be collected after it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "error.h"
#include "picture_to_workbook.h"
#include "platform/path_text.h"
#include "support/fixtures.h"
#include "zip_reader.h"

namespace tavrelon {
namespace {

using testing::TemporaryFolder;
using testing::zip_part;

// The pixels as they are: no shrinking, no rounding.
const ConversionSettings as_stored{.ratio = 1.0, .rounding = false};

// Each text between `before` and the next `after` in `text`, in order.
std::vector<std::string> between(const std::string& text, const std::string& before,
                                 const std::string& after) {
    std::vector<std::string> found;
    // The search goes on from the start of the text just found, not from its end, so a `before`
    // inside that text counts as another match. An empty `before` would match at the same place
    // forever.
    for (std::size_t at = text.find(before); at != std::string::npos; at = text.find(before, at)) {
        at += before.size();
        // Without a closing `after`, end is npos and substr takes everything up to the end of the
        // text.
        const std::size_t end = text.find(after, at);
        found.push_back(text.substr(at, end - at));
    }
    return found;
}

// The fill colours of the workbook's formats, in format order, as "RRGGBB".
std::vector<std::string> format_colours(const std::filesystem::path& workbook) {
    // The FF is the opaque alpha byte in front of the colour; taking it into the search text
    // leaves just the six colour digits.
    return between(zip_part(workbook, "xl/styles.xml"), "<fgColor rgb=\"FF", "\"");
}

// The cells of the sheet as "ref:format" in file order.
std::vector<std::string> cells(const std::filesystem::path& workbook) {
    std::vector<std::string> found;
    for (const std::string& cell :
         between(zip_part(workbook, "xl/worksheets/sheet1.xml"), "<c r=\"", "/>")) {
        // For `<c r="B1" s="3"/>` the text cut out is `B1" s="3"`: the first quote ends the
        // reference B1, and the inner search gives 3, so the entry is "B1:3".
        const std::size_t quote = cell.find('"');
        // at(0) throws when a cell has no s attribute, so a cell without a format fails the test
        // instead of being passed over.
        found.push_back(cell.substr(0, quote) + ":" + between(cell, "s=\"", "\"").at(0));
    }
    return found;
}

TEST(ExcelPicture, CreatesFormatsInTheOrderTheColumnWalkMeetsColours) {
    TemporaryFolder folder;
    // Row by row the colours come A B C D; column by column A D B C.
    const std::uint32_t a = 0x102030, b = 0x405060, c = 0x708090, d = 0xA0B0C0;
    const std::uint32_t grid[2][3] = {{a, b, c}, {d, a, b}};
    testing::write_png(
        folder / "p.png",
        testing::rgb_image(3, 2, [&](std::size_t x, std::size_t y) { return grid[y][x]; }));
    ExcelPicture converter(folder / "p.png", as_stored);
    converter.process(folder / "p.xlsx");

    // The parentheses around the vector are needed: the macro would otherwise split its arguments
    // at the commas inside the braces.
    EXPECT_EQ(format_colours(folder / "p.xlsx"),
              (std::vector<std::string>{"102030", "A0B0C0", "405060", "708090"}));
    // Formats 1..4 are A, D, B, C.
    EXPECT_EQ(cells(folder / "p.xlsx"),
              (std::vector<std::string>{"A1:1", "B1:3", "C1:4", "A2:2", "B2:1", "C2:3"}));
}

// The lines a converter says, by kind; its standard output line goes to standard output.
class RecordingLog final : public ConversionLog {
  public:
    void line(const std::string& text) override { appended.push_back(text); }
    void warning(const std::string& text) override { warned.push_back(text); }
    // With true here, the tests below find warnings in `warned` alone while `appended` stays
    // empty.
    bool warnings_apart() const override { return true; }
    void failure(const std::string& text) override { failed.push_back(text); }

    std::vector<std::string> appended;
    std::vector<std::string> warned;
    std::vector<std::string> failed;
};

TEST(ExcelPicture, WindowSettingsHalveAndRoundAndPrintTheStep) {
    TemporaryFolder folder;
    // 2x2 blocks of one colour each, so halving keeps the colours; rounding then moves them:
    // (3, 7, 9) to (5, 5, 10) and (254, 253, 252) to (255, 255, 250).
    testing::write_png(folder / "p.png", testing::rgb_image(4, 2, [](std::size_t x, std::size_t) {
                           return x < 2 ? 0x030709u : 0xFEFDFCu;
                       }));
    // Declared ahead of the converter, so it is destroyed after it and is still there whenever
    // process speaks to it.
    RecordingLog log;
    ExcelPicture converter(folder / "p.png", ConversionSettings(), log);
    ::testing::internal::CaptureStdout();
    converter.process(folder / "out.xlsx");
    // Collecting the output also ends the capture. Only one capture of standard output can be open
    // at a time, so each CaptureStdout needs its GetCapturedStdout before the next one starts.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Color_rounding_model: 5.0\n");
    // The step goes to standard output and not through the log, even when a log is given.
    EXPECT_TRUE(log.appended.empty());
    // The 4x2 picture is halved to 2x1, which leaves one row of two cells.
    EXPECT_EQ(cells(folder / "out.xlsx"), (std::vector<std::string>{"A1:1", "B1:2"}));
    EXPECT_EQ(format_colours(folder / "out.xlsx"), (std::vector<std::string>{"05050A", "FFFFFA"}));
}

TEST(ExcelPicture, StepIsPrintedAsARealNumber) {
    TemporaryFolder folder;
    testing::write_png(folder / "p.png", testing::rgb_image(1, 1, [](auto, auto) { return 0u; }));
    // Whole steps keep a ".0", and a very small one turns to exponent form with two digits. The
    // picture is a single black pixel, since only the printed line matters here.
    for (const auto& [step, text] : std::vector<std::pair<double, std::string>>{
             {5.0, "5.0"}, {2.5, "2.5"}, {10.0, "10.0"}, {0.1, "0.1"}, {1e-5, "1e-05"}}) {
        // rounding is not named and so keeps its default, which is on: the step line expected
        // below depends on that.
        ExcelPicture converter(folder / "p.png", {.ratio = 1.0, .step = step});
        ::testing::internal::CaptureStdout();
        converter.process(folder / "out.xlsx");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Color_rounding_model: " + text + "\n");
    }
    ExcelPicture converter(folder / "p.png", as_stored);
    ::testing::internal::CaptureStdout();
    converter.process(folder / "out.xlsx");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no line without rounding";
}

// Distinct colours, and the lines the converter gives for them: the overflow line from the
// limit on, and below it a warning once the formats pass what Excel reads.
struct ColourCount {
    std::size_t colours;
    bool overflow_line;
    bool excel_warning;
};

class ColourLimitTest : public ::testing::TestWithParam<ColourCount> {};

TEST_P(ColourLimitTest, ReportsTheCountByItsLinesAndStillWritesTheWorkbook) {
    const auto [colours, overflow_line, excel_warning] = GetParam();
    TemporaryFolder folder;
    testing::write_png(folder / "p.png",
                       testing::rgb_image(256, 256, [&](std::size_t x, std::size_t y) {
                           // Numbers the 65536 pixels in reading order and holds the number at
                           // colours - 1, which gives exactly `colours` different values. For
                           // 65428, pixels 0 to 65427 each have their own colour and the remaining
                           // 108 repeat the last one.
                           const std::size_t i = std::min(y * 256 + x, colours - 1);
                           return static_cast<std::uint32_t>(i);
                       }));
    RecordingLog log;
    ExcelPicture converter(folder / "p.png", as_stored, log);
    // References, not copies: process fills the vectors only later, and the checks below must see
    // what it added.
    const std::vector<std::string>& appended = log.appended;
    const std::vector<std::string>& warned = log.warned;
    ::testing::internal::CaptureStdout();
    converter.process(folder / "p.xlsx");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    if (overflow_line) {
        EXPECT_EQ(appended, std::vector<std::string>{
                                "Failed! Color size overflow: " + std::to_string(colours) + ".\n"});
    } else {
        EXPECT_TRUE(appended.empty());
    }
    if (excel_warning) {
        // ASSERT instead of EXPECT, because the lines below index warned[0] and must not run on an
        // empty vector.
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_NE(warned[0].find(std::to_string(colours) + " 种颜色"), std::string::npos)
            << warned[0];
        EXPECT_NE(warned[0].find("需要修复"), std::string::npos) << warned[0];
        EXPECT_EQ(warned[0].back(), '\n');
    } else {
        EXPECT_TRUE(warned.empty());
    }
    // True for either kind of line: past what Excel reads, or past the higher overflow limit. At
    // 65536 colours only the overflow line comes, without the warning.
    EXPECT_EQ(converter.beyond_excel_limit(), overflow_line || excel_warning);
    // No colour is dropped or merged, even in the overflow case: the workbook still holds every
    // format and a cell for every pixel.
    EXPECT_EQ(format_colours(folder / "p.xlsx").size(), colours);
    EXPECT_EQ(cells(folder / "p.xlsx").size(), 256u * 256u);
}

// Excel reads 65430 formats and 65430 fills, the defaults included (one format, two fills):
// 65428 colours still fit.
INSTANTIATE_TEST_SUITE_P(
    Boundary, ColourLimitTest,
    ::testing::Values(ColourCount{65428, false, false}, ColourCount{65429, false, true},
                      ColourCount{65535, false, true}, ColourCount{65536, true, false}),
    [](const auto& param_info) { return std::to_string(param_info.param.colours) + "_colours"; });

TEST(ExcelPicture, EachProcessCallWritesACompleteWorkbookOfItsOwn) {
    TemporaryFolder folder;
    testing::write_png(folder / "p.png", testing::rgb_image(3, 2, [](std::size_t x, std::size_t) {
                           return 0x102030u * static_cast<std::uint32_t>(x + 1);
                       }));
    // One converter writes two workbooks and a new one writes the third. Formats carried over from
    // the first call would show up as extra or renumbered entries in second.xlsx.
    ExcelPicture twice(folder / "p.png", as_stored);
    twice.process(folder / "first.xlsx");
    twice.process(folder / "second.xlsx");
    ExcelPicture once(folder / "p.png", as_stored);
    once.process(folder / "fresh.xlsx");
    for (const std::string part : {"xl/styles.xml", "xl/worksheets/sheet1.xml"}) {
        // Puts the name of the part into any failure message, since both parts go through the same
        // two checks.
        SCOPED_TRACE(part);
        EXPECT_EQ(zip_part(folder / "second.xlsx", part), zip_part(folder / "fresh.xlsx", part));
        EXPECT_EQ(zip_part(folder / "first.xlsx", part), zip_part(folder / "fresh.xlsx", part));
    }
}

TEST(ExcelPicture, AMissingOutputFolderFailsBeforeThePictureIsRead) {
    TemporaryFolder folder;
    // Not a picture at all: reading it would fail with another text.
    testing::write_file(folder / "p.png", {'n', 'o', 't'});
    // The constructor stands outside failure_text: it has to accept a file that is no picture, and
    // only process may fail.
    ExcelPicture converter(folder / "p.png");
    const std::string text =
        testing::failure_text([&] { converter.process(folder / "missing" / "p.xlsx"); });
    // The text must speak of a folder that does not exist and name it; an error about the
    // unreadable picture would have neither.
    EXPECT_NE(text.find("不存在"), std::string::npos) << text;
    EXPECT_NE(text.find("missing"), std::string::npos) << text;
}

TEST(ExcelPicture, NonRgbPicturesFailBeforeAnyFormatOrFile) {
    TemporaryFolder folder;
    testing::Image grey{4, 4, 1, std::vector<std::uint8_t>(16, 100)};
    testing::write_png(folder / "grey.png", grey, {.colour_type = 0});
    // Four bytes for each of the 16 pixels. The same data serves as RGBA in the PNG and as the
    // four ink channels of the CMYK JPEG.
    testing::Image rgba{4, 4, 4, std::vector<std::uint8_t>(64, 100)};
    testing::write_png(folder / "rgba.png", rgba, {.colour_type = 6});
    testing::write_jpeg(folder / "cmyk.jpg", rgba);
    for (const auto& [name, model] : std::vector<std::pair<std::string, std::string>>{
             {"grey.png", "灰度"}, {"rgba.png", "RGBA"}, {"cmyk.jpg", "CMYK"}}) {
        // Once at full size and once shrunk, so the refusal must hold with and without resizing.
        for (const double ratio : {1.0, 0.5}) {
            ExcelPicture converter(folder / name, {.ratio = ratio});
            const std::string text =
                testing::failure_text([&] { converter.process(folder / "out.xlsx"); });
            EXPECT_NE(text.find(model), std::string::npos) << text;
            EXPECT_NE(text.find("只支持 RGB 彩色图片"), std::string::npos) << text;
            EXPECT_NE(text.find(name), std::string::npos) << text;
            // All passes share this output path, so a workbook left behind by one of them would
            // fail the later passes too.
            EXPECT_FALSE(std::filesystem::exists(folder / "out.xlsx"));
        }
    }
}

TEST(ExcelPicture, FailedConversionLeavesAnEarlierWorkbookAlone) {
    TemporaryFolder folder;
    testing::write_file(folder / "cat.xlsx", {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
    testing::write_file(folder / "cat.png", {'n', 'o', 't'});
    ExcelPicture converter(folder / "cat.png");
    // The bytes are no picture, so process must throw before it touches the target, which already
    // holds a file.
    EXPECT_THROW(converter.process(folder / "cat.xlsx"), Error);
    EXPECT_EQ(testing::read_file(folder / "cat.xlsx"),
              (std::vector<std::uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
}

TEST(ExcelPicture, RefusesToWriteTheWorkbookOverThePictureItself) {
    TemporaryFolder folder;
    // A PNG named like a workbook: its derived workbook path is its own path.
    testing::write_png(folder / "cat.xlsx",
                       testing::rgb_image(2, 2, [](auto, auto) { return 0x123456u; }));
    const std::vector<std::uint8_t> picture = testing::read_file(folder / "cat.xlsx");
    const std::filesystem::path path = folder / "cat.xlsx";
    // The precondition of the test: if the derived path were another one, process would not be
    // asked to write over its own input.
    ASSERT_EQ(derived_workbook_path(path), path);
    ExcelPicture converter(path);
    const std::string text = testing::failure_text([&] { converter.process(path); });
    EXPECT_NE(text.find("就是要转换的图片本身"), std::string::npos) << text;
    // The refusal has to come before the output is opened, or the picture's bytes would already be
    // gone.
    EXPECT_EQ(testing::read_file(folder / "cat.xlsx"), picture);
}

TEST(ExcelPicture, AFileNamedLikeAWorkbookThatIsNoPictureSaysWhatItIs) {
    // Such a file is its own derived workbook path too, but what is wrong with it is that it
    // is no picture.
    TemporaryFolder folder;
    testing::write_file(folder / "empty.xlsx", {});
    testing::write_file(folder / "text.xlsx", {'t', 'e', 'x', 't'});
    for (const auto& [name, says] :
         {std::pair{"empty.xlsx", "是空的"}, {"text.xlsx", "不是能识别的图片"}}) {
        const std::filesystem::path path = folder / name;
        ExcelPicture converter(path);
        const std::string text = testing::failure_text([&] { converter.process(path); });
        EXPECT_NE(text.find(says), std::string::npos) << text;
        // The file's content has to be judged before its path is compared with the output; the
        // other order would give the message that the target is the picture itself.
        EXPECT_EQ(text.find("本身"), std::string::npos) << text;
    }
    EXPECT_EQ(testing::read_file(folder / "text.xlsx"),
              (std::vector<std::uint8_t>{'t', 'e', 'x', 't'}));
}

TEST(ExcelPicture, PixelsBeyondTheLastColumnLeaveNoCellButHaveAFormat) {
    TemporaryFolder folder;
    // 16385 pixels wide: the last one has no column; its colour is the only red one.
    testing::write_png(folder / "wide.png",
                       testing::rgb_image(16385, 1, [](std::size_t x, std::size_t) {
                           return x == 16384 ? 0xFF0000u : 0x0000FFu;
                       }));
    ExcelPicture converter(folder / "wide.png", as_stored);
    converter.process(folder / "wide.xlsx");
    const auto written = cells(folder / "wide.xlsx");
    EXPECT_EQ(written.size(), 16384u);
    // XFD is column 16384, the last one a sheet has. It holds the pixel at x = 16383, which is
    // still blue and so has format 1.
    EXPECT_EQ(written.back(), "XFD1:1");
    // The red pixel at x = 16384 has no cell, yet its colour is still counted and becomes the
    // second format.
    EXPECT_EQ(format_colours(folder / "wide.xlsx"), (std::vector<std::string>{"0000FF", "FF0000"}));
}

// A picture's size, the narrow columns its sheet gets, and the line about what did not fit.
struct SheetFit {
    std::size_t width;
    std::size_t height;
    std::string cols;
    std::string left_out;  // empty: no line
};

class SheetFitTest : public ::testing::TestWithParam<SheetFit> {};

TEST_P(SheetFitTest, EveryFilledColumnIsNarrowAndWhatIsLeftOutIsSaid) {
    const SheetFit& fit = GetParam();
    TemporaryFolder folder;
    testing::write_png(folder / "p.png", testing::rgb_image(fit.width, fit.height,
                                                            [](auto, auto) { return 0x336699u; }));
    RecordingLog log;
    ExcelPicture converter(folder / "p.png", as_stored, log);
    const std::vector<std::string>& warned = log.warned;
    converter.process(folder / "p.xlsx");
    const std::string sheet = zip_part(folder / "p.xlsx", "xl/worksheets/sheet1.xml");
    // Both cols tags are part of the search text, so an additional column range would fail the
    // check as well.
    EXPECT_NE(sheet.find("<cols>" + fit.cols + "</cols>"), std::string::npos)
        << sheet.substr(0, 600);
    if (fit.left_out.empty()) {
        EXPECT_TRUE(warned.empty());
    } else {
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_NE(warned[0].find(fit.left_out), std::string::npos) << warned[0];
    }
}

// Columns 1 to 5001 are narrow whatever the picture's width: a picture of 3 columns gets the same
// range as one of 5001. Only wider pictures add a second range, from 5002 to their last column or
// to 16384.
const std::string narrow_a_to_gji =
    R"(<col min="1" max="5001" width="1.7109375" customWidth="1"/>)";

// The sizes stand at and beyond the edges: 5001 still needs one range, 16386 is 2 columns over the
// sheet's 16384, and 1048579 is 3 rows over its 1048576.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SheetFitTest,
    ::testing::Values(
        SheetFit{3, 2, narrow_a_to_gji, ""}, SheetFit{5001, 1, narrow_a_to_gji, ""},
        SheetFit{
            6000, 1,
            narrow_a_to_gji + R"(<col min="5002" max="6000" width="1.7109375" customWidth="1"/>)",
            ""},
        SheetFit{
            16386, 1,
            narrow_a_to_gji + R"(<col min="5002" max="16384" width="1.7109375" customWidth="1"/>)",
            "右边 2 列、下边 0 行像素没有画进表格"},
        SheetFit{1, 1048579, narrow_a_to_gji, "右边 0 列、下边 3 行像素没有画进表格"}),
    [](const auto& param_info) {
        return std::to_string(param_info.param.width) + "x" +
               std::to_string(param_info.param.height);
    });

// A picture's size, the zoom the converter is told (0: none), and the sheet view it writes.
struct ZoomedSheet {
    std::size_t width;
    std::size_t height;
    int zoom;
    std::string view;
};

class SheetZoomTest : public ::testing::TestWithParam<ZoomedSheet> {};

TEST_P(SheetZoomTest, TheSheetOpensShowingThePicture) {
    const ZoomedSheet& zoomed = GetParam();
    TemporaryFolder folder;
    testing::write_png(folder / "p.png",
                       testing::rgb_image(zoomed.width, zoomed.height,
                                          [](auto x, auto y) { return (x * 7 + y) % 3 * 0x50u; }));
    ConversionSettings settings = as_stored;
    // With 0 the setting stays as as_stored has it, and the converter picks the zoom from the
    // picture's size.
    if (zoomed.zoom != 0) {
        settings.zoom = zoomed.zoom;
    }
    ExcelPicture converter(folder / "p.png", settings);
    converter.process(folder / "p.xlsx");
    const std::string sheet = zip_part(folder / "p.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<sheetViews>" + zoomed.view + "</sheetViews>"), std::string::npos)
        << sheet.substr(0, 600);
    // Nothing else changes with the view: every pixel still has its cell.
    EXPECT_EQ(cells(folder / "p.xlsx").size(), zoomed.width * zoomed.height);
}

// The view for a zoom other than 100: both scale attributes carry the same percentage. At 100
// neither is written, as the 100x50 case shows.
std::string zoomed_view(int percent) {
    return R"(<sheetView tabSelected="1" zoomScale=")" + std::to_string(percent) +
           R"(" zoomScaleNormal=")" + std::to_string(percent) + R"(" workbookViewId="0"/>)";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SheetZoomTest,
    ::testing::Values(ZoomedSheet{960, 540, 0, zoomed_view(10)},
                      ZoomedSheet{100, 50, 0, R"(<sheetView tabSelected="1" workbookViewId="0"/>)"},
                      ZoomedSheet{100, 60, 0, zoomed_view(97)},
                      ZoomedSheet{20, 10, 0, zoomed_view(400)},
                      ZoomedSheet{100, 60, 250, zoomed_view(250)},
                      ZoomedSheet{20, 10, 5, zoomed_view(10)}),
    [](const auto& param_info) {
        // The zoom has to be in the name: 100x60 and 20x10 each occur twice, and googletest
        // demands a unique name for each parameter.
        return std::to_string(param_info.param.width) + "x" +
               std::to_string(param_info.param.height) + "_zoom_" +
               std::to_string(param_info.param.zoom);
    });

TEST(ExcelPicture, ConvertsChinesePathsWithSpaces) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / u8"我的 图片");
    std::filesystem::create_directories(folder / u8"输出 文件夹");
    // The folders were made from u8 literals, while these paths are built from UTF-8 strings. Both
    // ways must lead to the same folder, or the picture could not be written there.
    const std::filesystem::path picture =
        path_from_utf8(path_to_utf8(folder.path()) + "/我的 图片/猫 咪.png");
    const std::filesystem::path workbook =
        path_from_utf8(path_to_utf8(folder.path()) + "/输出 文件夹/猫 咪.xlsx");
    testing::write_png(picture, testing::rgb_image(2, 2, [](auto, auto) { return 0x123456u; }));
    // The default settings round, so the step line is captured below just to keep it out of the
    // test output. They also halve the 2x2 picture to a single pixel, hence the one cell A1.
    ExcelPicture converter(picture);
    ::testing::internal::CaptureStdout();
    converter.process(workbook);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(cells(workbook), std::vector<std::string>{"A1:1"});
}

}  // namespace
}  // namespace tavrelon
