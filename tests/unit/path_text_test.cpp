/*
 * Checks how a workbook's path is derived from a picture's path, and that UTF-8 text and paths
 * turn into each other without loss. Each pair in the table goes from text to path, through
 * derived_workbook_path, and back to text. The last test also creates a file and reads its name
 * back from the disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/path_text.h"
#include "support/fixtures.h"

namespace tavrelon {
namespace {

class DerivedWorkbookPathTest
    : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(DerivedWorkbookPathTest, ReplacesTheExtensionOfTheLastComponent) {
    EXPECT_EQ(path_to_utf8(derived_workbook_path(path_from_utf8(GetParam().first))),
              GetParam().second);
}

// Only a dot in the last component counts, after either kind of slash, and only its last dot:
// cat.tar.png keeps .tar. Dots that lead the name start no extension, so ..png stays whole, where
// std::filesystem would see the extension .png. A dot at the end is replaced, not doubled.
INSTANTIATE_TEST_SUITE_P(WindowsRule, DerivedWorkbookPathTest,
                         ::testing::Values(std::pair{"C:/pics/cat.png", "C:/pics/cat.xlsx"},
                                           std::pair{"C:/pics/cat.tar.png", "C:/pics/cat.tar.xlsx"},
                                           std::pair{"C:/pics.old/cat", "C:/pics.old/cat.xlsx"},
                                           std::pair{"C:/pics/.png", "C:/pics/.png.xlsx"},
                                           std::pair{"C:\\pics\\cat.jpg", "C:\\pics\\cat.xlsx"},
                                           std::pair{"C:\\pics.old\\cat", "C:\\pics.old\\cat.xlsx"},
                                           std::pair{"C:/pics/..png", "C:/pics/..png.xlsx"},
                                           std::pair{"C:/pics/cat.", "C:/pics/cat.xlsx"},
                                           std::pair{"cat.jpeg", "cat.xlsx"},
                                           std::pair{"", ".xlsx"}, std::pair{"   ", "   .xlsx"},
                                           std::pair{"D:/图片 文件夹/小猫.PNG",
                                                     "D:/图片 文件夹/小猫.xlsx"}));

TEST(PathText, ChineseNamesRoundTripAndReachTheFileSystem) {
    testing::TemporaryFolder folder;
    // The folder's part comes from path_to_utf8 itself, so its separators already have the form
    // that the comparison below expects.
    const std::string text = path_to_utf8(folder.path()) + "/图片 文件夹/小猫 1.png";
    const std::filesystem::path path = path_from_utf8(text);
    EXPECT_EQ(path_to_utf8(path), text);
    EXPECT_EQ(path_to_utf8(path.filename()), "小猫 1.png");

    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary: it closes the file at the end of this statement, before the
    // folder is listed.
    std::ofstream(path) << "x";
    // The folder listing gives back the same name the text named.
    const auto listed = std::filesystem::directory_iterator(path.parent_path())->path();
    // The folder is new and holds one file, and a directory_iterator skips the dot entries, so its
    // first entry must be that file.
    EXPECT_EQ(path_to_utf8(listed.filename()), "小猫 1.png");
}

}  // namespace
}  // namespace tavrelon
