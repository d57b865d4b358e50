// The companion's command line as it reaches the program: its paths are taken as typed.
#include <gtest/gtest.h>

#include <variant>

#include "command_line.h"
#include "platform/path_text.h"

namespace tavrelon {
namespace {

CommandLine read(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "tavrelon-convert");
    auto read = read_command_line(std::move(arguments));
    EXPECT_TRUE(std::holds_alternative<CommandLine>(read));
    return std::holds_alternative<CommandLine>(read) ? std::get<CommandLine>(read) : CommandLine{};
}

TEST(CommandLine, PathsAreTakenExactlyAsTyped) {
    const CommandLine line = read({"我的 图片/猫 咪.png", "b.jpg", "-o", "表格/"});
    EXPECT_EQ(line.pictures,
              (std::vector<std::filesystem::path>{path_from_utf8("我的 图片/猫 咪.png"), "b.jpg"}));
    EXPECT_EQ(path_to_utf8(line.output), "表格/");
    EXPECT_TRUE(read({"a.png"}).output.empty());
#ifdef _WIN32
    // "D:\表格\" reaches a Windows program as D:\表格" : the backslash before the closing quote
    // keeps the quote. It meant the folder.
    EXPECT_EQ(path_to_utf8(read({"a.png", "-o", "D:\\表格\""}).output), "D:\\表格\\");
#endif
}

}  // namespace
}  // namespace tavrelon
