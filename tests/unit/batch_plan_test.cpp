#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch_plan.h"
#include "platform/path_text.h"
#include "support/fixtures.h"

namespace tavrelon {
namespace {

using testing::failure_text;
using testing::TemporaryFolder;

// A batch's sources and -o, and the targets planned for them or the words of the refusal.
// book.xlsx is a workbook by its content, the rest are pictures.
struct PlanCase {
    std::string name;
    std::vector<std::string> sources;  // relative to the folder
    std::string output;                // relative to the folder, "" for none
    std::vector<std::string> targets;
    std::string refusal;
};

// The start of a zip archive, which is what tells a workbook from a picture.
void write_workbook_start(const std::filesystem::path& path) {
    testing::write_file(path, {'P', 'K', 3, 4, 20, 0, 0, 0, 0, 0});
}

class BatchPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(BatchPlanTest, PutsEachWorkbookWhereTheUserAsked) {
    const PlanCase& c = GetParam();
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "out");
    write_workbook_start(folder / "book.xlsx");
    const std::string top = path_to_utf8(folder.path()) + "/";
    std::vector<std::filesystem::path> sources;
    for (const std::string& source : c.sources) {
        sources.push_back(path_from_utf8(top + source));
    }
    const std::filesystem::path output = c.output.empty() ? "" : path_from_utf8(top + c.output);
    std::vector<Job> jobs;
    const std::string text = failure_text([&] { jobs = plan(sources, output); });
    if (!c.refusal.empty()) {
        EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        return;
    }
    ASSERT_EQ(text, "(no failure)");
    ASSERT_EQ(jobs.size(), c.targets.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].source, sources[i]);
        EXPECT_EQ(jobs[i].target.lexically_normal(),
                  path_from_utf8(top + c.targets[i]).lexically_normal());
        EXPECT_EQ(jobs[i].kind, c.sources[i] == "book.xlsx" ? JobKind::workbook_to_picture
                                                            : JobKind::picture_to_workbook);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, BatchPlanTest,
    ::testing::Values(
        PlanCase{"beside", {"a.png", "in/b.x.jpg"}, "", {"a.xlsx", "in/b.x.xlsx"}, ""},
        PlanCase{"one_file", {"a.png"}, "book", {"book"}, ""},
        PlanCase{
            "folder_with_slash", {"in/a.png", "b.bmp"}, "out/", {"out/a.xlsx", "out/b.xlsx"}, ""},
        PlanCase{"folder_as_is", {"in/a.png"}, "out", {"out/a.xlsx"}, ""},
        PlanCase{"a_workbook_beside", {"book.xlsx"}, "", {"book.png"}, ""},
        PlanCase{"mixed_into_folder",
                 {"a.png", "book.xlsx"},
                 "out/",
                 {"out/a.xlsx", "out/book.png"},
                 ""},
        PlanCase{"missing_folder", {"a.png"}, "missing/", {}, "不存在"},
        PlanCase{"file_for_several", {"a.png", "b.png"}, "book.xlsx", {}, "-o"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(RefuseClashes, RefusesTwoRoadsToOneFileAndLetsDistinctFilesBe) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "in");
    for (const char* name : {"a.png", "a.jpg", "b.png", "in/a.png", "in/a.bmp"}) {
        testing::write_file(folder / name, {'x'});
    }
    write_workbook_start(folder / "book.xlsx");
    const std::string top = path_to_utf8(folder.path()) + "/";
    const auto jobs_of = [&](const std::vector<std::string>& pictures) {
        std::vector<std::filesystem::path> paths;
        for (const std::string& picture : pictures) {
            paths.push_back(path_from_utf8(top + picture));
        }
        return plan(paths, "");
    };
    struct Case {
        std::vector<std::string> pictures;
        std::string refusal;  // empty: no clash
    };
    std::vector<Case> cases = {
        {{"a.png", "a.jpg"}, "同一个Excel文件"},
        {{"a.png", "./a.png"}, "同一个Excel文件"},
        {{"a.png", "in/../a.png"}, "同一个Excel文件"},
        {{"a.png", "b.png", "in/a.png"}, ""},
        // A picture's workbook that is the workbook to draw back, and its picture the picture.
        {{"a.png", "book.xlsx"}, ""},
        {{"book.png", "book.xlsx"}, "就是要转换的Excel文件“" + top + "book.xlsx”"},
    };
#ifdef _WIN32
    // Names differing in case only are one file there.
    cases.push_back({{"a.png", "A.JPG"}, "同一个Excel文件"});
#else
    // A workbook name that is a link to another picture, and a folder reached through a link.
    std::filesystem::create_symlink("a.jpg", folder / "b.xlsx");
    std::filesystem::create_symlink("in", folder / "link");
    cases.push_back({{"a.jpg", "b.png"}, "就是要转换的图片“" + top + "a.jpg”"});
    cases.push_back({{"in/a.png", "link/a.bmp"}, "同一个Excel文件"});
    cases.push_back({{"a.png", "A.JPG"}, ""});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pictures.front() + " " + c.pictures.back());
        const std::vector<Job> jobs = jobs_of(c.pictures);
        const std::string text = failure_text([&] { refuse_clashes(jobs); });
        if (c.refusal.empty()) {
            EXPECT_EQ(text, "(no failure)");
        } else {
            EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
            EXPECT_NE(text.find("没有转换任何图片"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace tavrelon
