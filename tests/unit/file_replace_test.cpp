#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "error.h"
#include "platform/file_handle.h"
#include "platform/file_replace.h"
#include "platform/path_text.h"
#include "support/fixtures.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrelon {
namespace {

using tavrelon::testing::failure_text;
using tavrelon::testing::read_file;
using tavrelon::testing::TemporaryFolder;
using tavrelon::testing::write_file;

// Every file in a folder with its content as text.
std::map<std::string, std::string> contents_of(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::vector<std::uint8_t> bytes = read_file(entry.path());
        contents[path_to_utf8(entry.path().filename())] = std::string(bytes.begin(), bytes.end());
    }
    return contents;
}

// A temporary file beside `target` made the way the workbook makes one, holding `text`.
std::filesystem::path temporary_holding(const std::filesystem::path& target,
                                        const std::string& text) {
    const std::filesystem::path temporary = temporary_path_beside(target);
    FilePtr file = create_temporary_file(temporary);
    EXPECT_TRUE(file) << temporary;
    if (file) {
        std::fwrite(text.data(), 1, text.size(), file.get());
    }
    return temporary;
}

#ifndef _WIN32
// Sets the process's umask for the life of a test and puts the old one back.
class Umask {
  public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t previous_;
};

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

TEST(CheckReplaceable, RefusesWhatIsNoRegularFileAndLeavesItAsItWas) {
    TemporaryFolder folder;
    ASSERT_EQ(::mkfifo((folder / "pipe.xlsx").c_str(), 0644), 0);
    std::filesystem::create_symlink("pipe.xlsx", folder / "link.xlsx");
    const struct {
        std::filesystem::path target;
        bool (*still)(mode_t);
    } cases[] = {
        {folder / "pipe.xlsx", [](mode_t mode) { return S_ISFIFO(mode); }},
        {folder / "link.xlsx", [](mode_t mode) { return S_ISLNK(mode); }},
        // Only checked, never written: a regular file in its place would break the machine.
        {"/dev/null", [](mode_t mode) { return S_ISCHR(mode); }},
    };
    for (const auto& [target, still] : cases) {
        SCOPED_TRACE(target);
        const std::string text =
            failure_text([&] { check_replaceable(replaced_file(target), "“book”"); });
        EXPECT_NE(text.find("无法写入“book”"), std::string::npos) << text;
        EXPECT_NE(text.find("不是普通文件"), std::string::npos) << text;
        EXPECT_TRUE(still(mode_of(target)));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              2)
        << "nothing created beside them";
}

TEST(ReplacedFile, FollowsLinksAsFarAsTheSystemOpensThemAndEndsInALoop) {
    TemporaryFolder folder;
    write_file(folder / "book.xlsx", {'o', 'l', 'd'});
    // 40 links one after another: Linux opens a file through as many, and so the workbook they
    // reach is the one replaced, not the first link.
    std::string previous = "book.xlsx";
    for (int link = 1; link <= 40; ++link) {
        const std::string name = "link" + std::to_string(link);
        std::filesystem::create_symlink(previous, folder / name);
        previous = name;
    }
    ASSERT_EQ(read_file(folder / "link40"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(replaced_file(folder / "link40"), folder / "book.xlsx");

    std::filesystem::create_symlink("loop.b", folder / "loop.a");
    std::filesystem::create_symlink("loop.a", folder / "loop.b");
    const std::filesystem::path end = replaced_file(folder / "loop.a");
    EXPECT_TRUE(end == folder / "loop.a" || end == folder / "loop.b") << end;
}

TEST(TemporaryFile, IsCreatedForItsOwnerAloneAndOnlyWhereNothingIs) {
    TemporaryFolder folder;
    // With no umask a file made the ordinary way would be readable and writable by everyone.
    const Umask no_mask(0);
    const std::filesystem::path temporary = temporary_path_beside(folder / "book.xlsx");
    FilePtr file = create_temporary_file(temporary);
    ASSERT_TRUE(file);
    EXPECT_EQ(mode_of(temporary) & 07777, 0600u);
    file.reset();

    // Neither an existing file nor a link, even one that points nowhere, is opened.
    write_file(folder / "taken", {'o', 'l', 'd'});
    std::filesystem::create_symlink("nowhere", folder / "dangling");
    for (const char* name : {"taken", "dangling"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_FALSE(create_temporary_file(folder / name));
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(read_file(folder / "taken"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
}

TEST(ReplaceWith, GivesANewFileThePermissionsAnyNewFileGets) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}}) {
        SCOPED_TRACE(mask);
        TemporaryFolder folder;
        const Umask umask(mask);
        const std::filesystem::path temporary = temporary_holding(folder / "book.xlsx", "new");
        replace_with(temporary, folder / "book.xlsx", "“book”");
        EXPECT_EQ(mode_of(folder / "book.xlsx") & 07777, 0666u & ~mask);
        EXPECT_EQ(contents_of(folder.path()),
                  (std::map<std::string, std::string>{{"book.xlsx", "new"}}));
    }
}

TEST(InterruptedProgram, RemovesEveryTemporaryFileItCreatedAndNothingElse) {
    // The child is a fork, so it works in this very folder.
    TemporaryFolder folder;
    write_file(folder / "book.xlsx", {'o', 'l', 'd'});
    write_file(folder / ".tavrelon-1-ABCDEF.tmp", {'x'});  // another process's
    EXPECT_EXIT(
        {
            temporary_holding(folder / "book.xlsx", "created here");
            // Named here but made by something else first: not ours to remove.
            const std::filesystem::path taken = temporary_path_beside(folder / "book.xlsx");
            write_file(taken, {'t', 'h', 'e', 'i', 'r', 's'});
            if (create_temporary_file(taken) != nullptr) {
                std::_Exit(3);
            }
            remove_temporary_files_and_exit(7, [] { std::fputs("last words", stderr); });
        },
        ::testing::ExitedWithCode(7), "last words");
    std::map<std::string, std::string> left = contents_of(folder.path());
    EXPECT_EQ(left.size(), 3u);
    EXPECT_EQ(left[".tavrelon-1-ABCDEF.tmp"], "x");
    EXPECT_EQ(left["book.xlsx"], "old");
    left.erase(".tavrelon-1-ABCDEF.tmp");
    left.erase("book.xlsx");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->second, "theirs");
}
#else
TEST(TemporaryFile, IsHiddenUntilItTakesItsPlace) {
    TemporaryFolder folder;
    const std::filesystem::path temporary = temporary_holding(folder / "book.xlsx", "new");
    EXPECT_NE(GetFileAttributesW(temporary.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    errno = 0;
    EXPECT_FALSE(create_temporary_file(temporary));
    EXPECT_EQ(errno, EEXIST);
    replace_with(temporary, folder / "book.xlsx", "“book”");
    EXPECT_EQ(GetFileAttributesW((folder / "book.xlsx").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// What the system does to the earlier workbook before ReplaceFileW fails.
enum class Effect { none, removes_target, renames_target };

// ReplaceFileW failing with a given code after a given effect, and MoveFileExW onto the
// target failing too where asked; every other call is the real one.
class FailingCalls : public WindowsFileCalls {
  public:
    FailingCalls(DWORD replace_error, Effect effect, DWORD move_error)
        : replace_error_(replace_error), effect_(effect), move_error_(move_error) {}

    unsigned long replace_file(const std::filesystem::path& replaced,
                               const std::filesystem::path&) const override {
        if (effect_ == Effect::removes_target) {
            std::filesystem::remove(replaced);
        } else if (effect_ == Effect::renames_target) {
            std::filesystem::rename(replaced, replaced.parent_path() / "system name");
        }
        return replace_error_;
    }

    unsigned long move_file(const std::filesystem::path& from, const std::filesystem::path& to,
                            bool replace_existing) const override {
        if (move_error_ != ERROR_SUCCESS && to.filename() == "book.xlsx") {
            return move_error_;
        }
        return WindowsFileCalls::move_file(from, to, replace_existing);
    }

  private:
    DWORD replace_error_;
    Effect effect_;
    DWORD move_error_;
};

TEST(ReplaceWith, NeverLosesBothWorkbooks) {
    using Files = std::map<std::string, std::string>;
    const struct {
        const char* name;
        DWORD replace_error;
        Effect effect;
        DWORD move_error;
        bool fails;
        Files files;
    } cases[] = {
        // The earlier file is gone: the new one moves into its place.
        {"unable to move replacement",
         ERROR_UNABLE_TO_MOVE_REPLACEMENT,
         Effect::removes_target,
         ERROR_SUCCESS,
         false,
         {{"book.xlsx", "new"}}},
        // The earlier file lives on under a name of the system's choosing.
        {"unable to move replacement 2",
         ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
         Effect::renames_target,
         ERROR_SUCCESS,
         false,
         {{"book.xlsx", "new"}, {"system name", "old"}}},
        // A file system without ReplaceFileW: the new file is moved over the earlier one.
        {"not supported",
         ERROR_NOT_SUPPORTED,
         Effect::none,
         ERROR_SUCCESS,
         false,
         {{"book.xlsx", "new"}}},
        // The earlier file is gone and the new one cannot take its name: it is kept beside.
        {"gone and stuck",
         ERROR_UNABLE_TO_MOVE_REPLACEMENT,
         Effect::removes_target,
         ERROR_WRITE_PROTECT,
         true,
         {{"book（新）.xlsx", "new"}}},
        // The earlier file is intact: the temporary file is the caller's to remove.
        {"refused",
         ERROR_WRITE_PROTECT,
         Effect::none,
         ERROR_SUCCESS,
         true,
         {{"book.xlsx", "old"}, {"temporary", "new"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        write_file(folder / "book.xlsx", {'o', 'l', 'd'});
        const std::filesystem::path temporary = temporary_holding(folder / "book.xlsx", "new");
        const FailingCalls calls(c.replace_error, c.effect, c.move_error);
        Replacement done;
        const std::string text = failure_text(
            [&] { done = replace_with(temporary, folder / "book.xlsx", "“book”", calls); });
        EXPECT_EQ(text == "(no failure)" && done.kept.empty(), !c.fails) << text;
        Files files = contents_of(folder.path());
        const std::string temporary_name = path_to_utf8(temporary.filename());
        if (files.count(temporary_name) != 0) {
            files["temporary"] = files[temporary_name];
            files.erase(temporary_name);
        }
        EXPECT_EQ(files, c.files);
        for (const auto& [name, content] : c.files) {
            if (name.find("新") != std::string::npos) {
                EXPECT_EQ(path_to_utf8(done.kept.filename()), name);
                EXPECT_FALSE(done.reason.empty());
            }
        }
    }
}
#endif

}  // namespace
}  // namespace tavrelon
