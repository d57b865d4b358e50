// tavrelon-convert: converts one picture into a workbook from the command line, with the
// window's settings unless told otherwise. For batch use, automation and benchmarks.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "excel_picture.h"
#include "interrupt_cleanup.h"
#include "option_number.h"
#include "path_text.h"

#ifdef _WIN32
#include "windows_api.h"
// shellapi.h needs windows.h first.
#include <shellapi.h>
#endif

namespace {

// The program's arguments as UTF-8. Windows hands a narrow main() its arguments in the ANSI
// code page, which cannot hold every Chinese name, so there they are read as UTF-16.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        arguments.push_back(std::move(text));
    }
    LocalFree(wide);
    SetConsoleOutputCP(CP_UTF8);
    return arguments;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

const CLI::Validator valid_ratio([](std::string& text) { return tavrelon::ratio_problem(text); },
                                 "RATIO");
const CLI::Validator valid_step([](std::string& text) { return tavrelon::step_problem(text); },
                                "STEP");

// Exit statuses: 0 written, 1 failed, 2 written but more cell formats than Excel reads.
constexpr int written = 0;
constexpr int failed = 1;
constexpr int written_past_excel_limit = 2;

int convert(const std::string& picture, const std::string& output, double ratio, bool rounding,
            double step) {
    std::cout << "转换中，请稍后。。。\n" << std::flush;
    try {
        const tavrelon::InterruptCleanup cleanup(tavrelon::path_from_utf8(output));
        tavrelon::ExcelPicture converter(
            picture, ratio, {}, [](const std::string& text) { std::cerr << text << std::flush; });
        converter.process(output, rounding, step);
        std::cout << "转换完成\n";
        return converter.beyond_excel_limit() ? written_past_excel_limit : written;
    } catch (const std::bad_alloc&) {
        std::cerr << "内存不足，无法转换这张图片\n转换失败\n";
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n' << "转换失败\n";
    }
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "把一张 JPEG 或 PNG 图片画进 Excel 工作簿：每个像素变成一个填充了该像素颜色的单元格。\n"
        "默认设置与窗口程序相同：缩小一半，颜色分量取整到 5 的倍数。",
        "tavrelon-convert"};
    app.footer(
        "退出状态：0 表示已写入工作簿；1 表示转换失败；2 表示已写入工作簿，"
        "但颜色（单元格格式）超过了 Excel 能读取的 65429 种，Excel "
        "打开时需要修复、会丢失部分颜色。");
    app.set_version_flag("--version", "tavrelon-convert " TAVRELON_VERSION);
    std::string picture;
    std::string output;
    double ratio = 0.5;
    bool no_rounding = false;
    double step = 5.0;
    app.add_option("PICTURE", picture, "要转换的图片（JPEG 或 PNG，RGB 彩色）")->required();
    app.add_option("-o,--output", output,
                   "要写入的 Excel 文件；默认为图片路径去掉扩展名再加 .xlsx");
    app.add_option("--ratio", ratio, "缩小比例，小于 1 时缩小图片（默认 0.5）")->check(valid_ratio);
    app.add_flag("--no-rounding", no_rounding, "不对颜色取整");
    app.add_option("--step", step, "颜色取整的步长，大于 0 且不超过 255（默认 5.0）")
        ->check(valid_step);

    try {
        std::vector<std::string> arguments = utf8_arguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& argument : arguments) {
            pointers.push_back(argument.data());
        }
        try {
            app.parse(static_cast<int>(pointers.size()), pointers.data());
        } catch (const CLI::ParseError& error) {
            // --help and --version end well; every mistake in the arguments is a failure.
            return app.exit(error) == 0 ? written : failed;
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return failed;
    }

    if (output.empty()) {
        output = tavrelon::derived_workbook_path(picture);
    }
    return convert(picture, output, ratio, !no_rounding, step);
}
