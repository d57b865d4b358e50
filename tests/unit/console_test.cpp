#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console.h"
#include "platform/path_text.h"
#include "support/fixtures.h"

namespace tavrelon {
namespace {

#ifdef _WIN32
// Windows' shells hand a program 假期\*.jpg as it is; the companion expands it itself.
TEST(Wildcards, ExpandToTheMatchingFilesOrStayAsTheyAre) {
    testing::TemporaryFolder folder;
    const std::string top = path_to_utf8(folder.path());
    for (const char* name : {"照片 2.jpg", "照片 1.jpg", "说明.txt"}) {
        testing::write_file(folder / path_from_utf8(name), {'x'});
    }
    std::filesystem::create_directory(folder / path_from_utf8("子文件夹.jpg"));
    const std::vector<std::string> given = {"tavrelon-convert",  top + "\\*.jpg", "--width", "10",
                                            top + "\\没有?.png", "*.jpg"};
    const std::vector<std::string> expected = {"tavrelon-convert",
                                               top + "\\照片 1.jpg",
                                               top + "\\照片 2.jpg",
                                               "--width",
                                               "10",
                                               top + "\\没有?.png",
                                               "*.jpg"};
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder / path_from_utf8("子文件夹.jpg"));
    const std::vector<std::string> expanded = expand_wildcards(given);
    std::filesystem::current_path(before);
    EXPECT_EQ(expanded, expected);
}
#endif

}  // namespace
}  // namespace tavrelon
