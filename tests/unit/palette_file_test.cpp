/*
 * Checks reading a palette in two ways. Good texts go straight to parse_palette and are compared
 * as lists of codes, names and colours; bad ones are written to a temporary folder and read by
 * read_palette_file, whose message must match in full. Both tables drive value-parameterised
 * tests, one test per row, named after the row. The plain tests at the end cover a palette of the
 * largest size allowed, and a path that is missing, a folder or too large.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour/palette_text.h"
#include "error.h"
#include "palette_file.h"
#include "platform/path_text.h"
#include "support/fixtures.h"

namespace tavrelon {
namespace {

using testing::TemporaryFolder;

// Each entry is a code, a name and a colour packed as 0xRRGGBB, so 0x00FF80 is 0, 255, 128. The
// codes 1 to 3 also fit the files that hold no codes: their colours are numbered from 1 in the
// order read.
const std::vector<PaletteColour> three_numbered = {
    {"1", "", 0xFF0000}, {"2", "", 0x00FF80}, {"3", "", 0x102030}};

struct ReadCase {
    // Ends up in the test's name, so gtest needs it to be unique in its table and made of letters,
    // digits and underscores.
    std::string name;
    std::string text;
    std::vector<PaletteColour> colours;

    // gtest finds this by argument-dependent lookup and prints the row's name; without it a
    // failure would show the struct as raw bytes.
    friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
};

class PaletteTextTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PaletteTextTest, ReadsTheColoursInTheOrderListed) {
    // Vectors are equal only with the same length and order, so a header read as a colour, or a
    // line dropped, fails here too.
    EXPECT_EQ(parse_palette(GetParam().text), GetParam().colours);
}

// Expected colours are the components packed together: 230,0,18 is E6, 00, 12 in hexadecimal, so
// 0xE60012. In the row of tabs, a doubled quote inside a quoted field stands for one quote, and
// the field after the blue component is ignored.
INSTANTIATE_TEST_SUITE_P(
    Formats, PaletteTextTest,
    ::testing::Values(
        // The same three colours in each kind of file.
        ReadCase{"csv_components", "1,,255,0,0\n2,,0,255,128\n3,,16,32,48\n", three_numbered},
        ReadCase{"csv_hex_with_header_crlf_and_bom",
                 "\xEF\xBB\xBF"
                 "code,name,colour\r\n1,,#FF0000\r\n2,,#00ff80\r\n3,,#102030\r\n",
                 three_numbered},
        ReadCase{"gimp",
                 "GIMP Palette\nName: three\nColumns: 3\n# a comment\n255   0   0\n  0 255 128\n "
                 "16  32  48\n",
                 three_numbered},
        ReadCase{"hex_lines_cr_and_blank_lines", "#FF0000\r\r#00FF80\r#102030", three_numbered},
        // Codes and names as people write them: Chinese, quoted with commas, tabs between.
        ReadCase{"chinese_header_and_names",
                 "编号,名称,R,G,B\nA1,大红,230,0,18\nA2,\"白, 亮\",255,255,255\n",
                 {{"A1", "大红", 0xE60012}, {"A2", "白, 亮", 0xFFFFFF}}},
        ReadCase{"tabs",
                 "H01\tWhite\t#FFFFFF\nH02\t\"Cream \"\"light\"\"\"\t240\t230\t200\textra\n",
                 {{"H01", "White", 0xFFFFFF}, {"H02", "Cream \"light\"", 0xF0E6C8}}},
        ReadCase{"gimp_names",
                 "GIMP Palette\n0 0 0\tBlack\n255 255 255 Snow white\n",
                 {{"1", "Black", 0x000000}, {"2", "Snow white", 0xFFFFFF}}},
        // A first line whose colour holds a number is a colour, spaces and all.
        ReadCase{"first_line_quoted_spaces", "A1,black,\"  0\",0,0\n", {{"A1", "black", 0x000000}}},
        // The same colour twice, under two codes, is no mistake.
        ReadCase{"same_colour_two_codes",
                 "a,,#808080\nb,,#808080\n",
                 {{"a", "", 0x808080}, {"b", "", 0x808080}}}),
    [](const auto& test) { return test.param.name; });

// Every line gets a code of its own, so that only the number of colours can be at fault. The
// colours do repeat: c256 has red 0 again, as c0 has, which is allowed under different codes.
std::string many_colours(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text.append("c").append(std::to_string(i)).append(",,").append(std::to_string(i % 256));
        text.append(",0,0\n");
    }
    return text;
}

// `message` is only the part that differs between rows; the test puts the fixed opening and the
// quoted path in front of it.
struct BadCase {
    std::string name;
    std::string text;
    std::string message;  // after the file's name

    friend void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }
};

class BadPaletteFileTest : public ::testing::TestWithParam<BadCase> {};

// A palette file that is no palette fails with a message that names the file and, where one
// line shows it, the line.
TEST_P(BadPaletteFileTest, FailsNamingTheFileAndTheLine) {
    TemporaryFolder folder;
    // Chinese characters and a space in the name show that the message gives the path back
    // unharmed.
    const auto path = folder / path_from_utf8("拼豆 色卡.csv");
    // Copied through iterators as bytes, so a NUL in the text does not end it and bytes that are
    // not UTF-8 need no conversion.
    testing::write_file(path,
                        std::vector<std::uint8_t>(GetParam().text.begin(), GetParam().text.end()));
    // The whole message is compared, not searched for a part, so any change of its wording or
    // punctuation must be made here as well.
    EXPECT_EQ(testing::failure_text([&] { read_palette_file(path); }),
              "调色板文件" + quoted_path(path) + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadPaletteFileTest,
    ::testing::Values(
        BadCase{"empty", "", "是空的"}, BadCase{"blank_lines", "\n \r\n\t\n", "是空的"},
        BadCase{"header_alone", "code,name,R,G,B\n", "里没有颜色"},
        BadCase{"gimp_without_colours", "GIMP Palette\nName: none\n", "里没有颜色"},
        BadCase{"past_255", "A1,White,255,256,255\n", "第 1 行：颜色分量“256”超过了 255"},
        BadCase{"negative", "code,name,R,G,B\nA1,White,255,-1,255\n",
                "第 2 行：颜色分量“-1”不是 0 到 255 的整数"},
        BadCase{"fraction", "A1,White,255,2.5,255\n", "第 1 行：颜色分量“2.5”不是 0 到 255 的整数"},
        BadCase{"bad_hex", "A1,,#FFFFFF\nA2,,#GG0000\n",
                "第 2 行：颜色“#GG0000”不是 #RRGGBB（# 加六位十六进制数）"},
        BadCase{"short_hex", "#FFFFFF\n\n#FFF\n",
                "第 3 行：颜色“#FFF”不是 #RRGGBB（# 加六位十六进制数）"},
        BadCase{"two_fields", "A1,#FFFFFF\n",
                "第 1 行：应该是“代码,名称,R,G,B”或“代码,名称,#RRGGBB”，只有 2 个字段"},
        BadCase{"four_fields", "A1,White,255,255\n",
                "第 1 行：应该是“代码,名称,R,G,B”，只有 4 个字段"},
        BadCase{"gimp_two_components", "GIMP Palette\n255 255\n",
                "第 2 行：应该是“R G B 名称”，少了颜色分量"},
        BadCase{"gimp_past_255", "GIMP Palette\n# c\n0 0 300 Blue\n",
                "第 3 行：颜色分量“300”超过了 255"},
        BadCase{"code_twice", "A1,,#000000\nA2,,#111111\n\nA1,,#222222\n",
                "第 4 行：代码“A1”和第 1 行的重复了"},
        BadCase{"empty_code", "A1,,#000000\n,Black,#111111\n", "第 2 行：代码是空的"},
        BadCase{"too_many", many_colours(4097), "第 4097 行：颜色超过了 4096 种"},
        BadCase{"not_utf8", "A1,\xB0\xD7\xC9\xAB,255,255,255\n",
                "第 1 行：不是 UTF-8 文本（请另存为 UTF-8）"},
        BadCase{"utf16",
                "\xFF\xFE"
                "A\0"
                "1\0",
                "是 UTF-16 文本，请另存为 UTF-8"},
        BadCase{"unclosed_quote", "A1,\"White,255,255,255\n", "第 1 行：引号没有配对"},
        // Unclosed at the line's end, with a quote on the next line: the field stops at its line.
        BadCase{"unclosed_quote_before_a_quoted_line", "A1,\"White\nA2,\"x\",1,2,3\n",
                "第 1 行：引号没有配对"},
        BadCase{"control_character",
                "A\x01"
                "1,,#FFFFFF\n",
                "第 1 行：代码里有控制字符"},
        // Characters a workbook's XML cannot hold.
        BadCase{"nonchar_name", "A1,x\xEF\xBF\xBFy,1,2,3\n",
                "第 1 行：名称里有不是字符的 U+FFFE 或 U+FFFF"},
        BadCase{"nonchar_code", "A\xEF\xBF\xBE,,#010203\n",
                "第 1 行：代码里有不是字符的 U+FFFE 或 U+FFFF"},
        BadCase{"utf16_without_mark", std::string("A\0,\0#\0", 7),
                "里有空字符（NUL），像是 UTF-16 文本，请另存为 UTF-8"},
        // A first line that holds a number is a colour, never taken for a header and dropped.
        BadCase{"first_line_signed", "A1,black,+0,0,0\nA2,white,255,255,255\n",
                "第 1 行：颜色分量“+0”不是 0 到 255 的整数"},
        // A field of megabytes is quoted short, control characters shown as ?.
        BadCase{"long_field", "A1,," + std::string(100000, '9') + "\x07,0,0\n",
                "第 1 行：颜色分量“" + std::string(40, '9') + "…”不是 0 到 255 的整数"},
        BadCase{"control_in_component", "A1,,2\x1B[31m,0,0\n",
                "第 1 行：颜色分量“2?[31m”不是 0 到 255 的整数"},
        BadCase{"long_code", std::string(33, 'x') + ",,#FFFFFF\n",
                std::string("第 1 行：代码“").append(33, 'x').append("”太长：最多 32 个字")},
        // Fields past the colour are ignored unread, however many.
        BadCase{"commas_after_a_bad_colour", "A1,,256,0,0" + std::string(100000, ',') + "\n",
                "第 1 行：颜色分量“256”超过了 255"}),
    [](const auto& test) { return test.param.name; });

TEST(PaletteFile, AFullPaletteReads) {
    // Together with the row too_many, which has 4097 colours and fails at its last line, this pins
    // the limit from both sides.
    EXPECT_EQ(parse_palette(many_colours(4096)).size(), 4096u);
}

TEST(PaletteFile, AFileThatIsMissingAFolderOrTooLargeFailsSayingSo) {
    TemporaryFolder folder;
    const auto missing = folder / path_from_utf8("没有.csv");
    EXPECT_EQ(testing::failure_text([&] { read_palette_file(missing); }),
              "找不到调色板文件" + quoted_path(missing));
    // The folder exists, so it must be told apart from a missing file, with a message of its own.
    EXPECT_EQ(testing::failure_text([&] { read_palette_file(folder.path()); }),
              quoted_path(folder.path()) + "是一个文件夹，不是调色板文件");
    const auto large = folder / "large.csv";
    // One byte past the limit. Spaces alone would also make an empty palette, so the message
    // expected below shows that the size is judged before the content.
    testing::write_file(large, std::vector<std::uint8_t>(max_palette_file_bytes + 1, ' '));
    EXPECT_EQ(testing::failure_text([&] { read_palette_file(large); }),
              "调色板文件" + quoted_path(large) + "太大：超过了 16 MB，不像是调色板");
}

}  // namespace
}  // namespace tavrelon
