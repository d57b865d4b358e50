// tavrelon-convert: converts one picture into a workbook from the command line, with the
// window's settings unless told otherwise. For batch use, automation and benchmarks.
#include <CLI/CLI.hpp>

#include <cmath>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "excel_picture.h"
#include "path_text.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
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

const CLI::Validator finite_positive(
    [](std::string& text) -> std::string {
        const double value = std::stod(text);
        return std::isfinite(value) && value > 0 ? "" : "必须是大于 0 的数";
    },
    "POSITIVE");

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "把一张 JPEG 或 PNG 图片画进 Excel 工作簿：每个像素变成一个填充了该像素颜色的单元格。\n"
        "默认设置与窗口程序相同：缩小一半，颜色分量取整到 5 的倍数。",
        "tavrelon-convert"};
    std::string picture;
    std::string output;
    double ratio = 0.5;
    bool no_rounding = false;
    double step = 5.0;
    app.add_option("PICTURE", picture, "要转换的图片（JPEG 或 PNG，RGB 彩色）")->required();
    app.add_option("-o,--output", output,
                   "要写入的 Excel 文件；默认为图片路径去掉扩展名再加 .xlsx");
    app.add_option("--ratio", ratio, "缩小比例，小于 1 时缩小图片（默认 0.5）")
        ->check(finite_positive);
    app.add_flag("--no-rounding", no_rounding, "不对颜色取整");
    app.add_option("--step", step, "颜色取整的步长（默认 5.0）")->check(finite_positive);

    std::vector<std::string> arguments = utf8_arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }

    if (output.empty()) {
        output = tavrelon::derived_workbook_path(picture);
    }
    std::cout << "转换中，请稍后。。。\n" << std::flush;
    try {
        tavrelon::ExcelPicture converter(picture, ratio);
        converter.process(output, !no_rounding, step);
    } catch (const std::bad_alloc&) {
        std::cerr << "内存不足，无法转换这张图片\n转换失败\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n' << "转换失败\n";
        return 1;
    }
    std::cout << "转换完成\n";
    return 0;
}
