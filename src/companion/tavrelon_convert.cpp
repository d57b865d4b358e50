// tavrelon-convert: converts pictures into workbooks from the command line, with the window's
// settings unless told otherwise, one picture after another. For batch use, automation and
// benchmarks. This file only reads the command line and runs the batch.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "batch.h"
#include "batch_plan.h"
#include "console.h"
#include "conversion_settings.h"
#include "excel_picture.h"
#include "interrupt_cleanup.h"
#include "option_number.h"

namespace {

using tavrelon::ConversionSettings;
using tavrelon::ExcelPicture;

const CLI::Validator valid_ratio([](std::string& text) { return tavrelon::ratio_problem(text); },
                                 "RATIO");
const CLI::Validator valid_step([](std::string& text) { return tavrelon::step_problem(text); },
                                "STEP");
const CLI::Validator valid_zoom([](std::string& text) { return tavrelon::zoom_problem(text); },
                                "N|fit");

std::string text_of(std::size_t number) {
    return std::to_string(number);
}

}  // namespace

int main(int argc, char** argv) {
    const tavrelon::Utf8Console console;
    CLI::App app{std::string("把 ") + tavrelon::readable_formats +
                     " 图片画进 Excel 工作簿：每个像素变成一个填充了该像素颜色的单元格。"
                     "可以一次给出多张图片，依次转换。\n"
                     "默认设置与窗口程序相同：缩小一半，颜色分量取整到 " +
                     std::to_string(static_cast<int>(ConversionSettings::default_step)) +
                     " 的倍数。",
                 "tavrelon-convert"};
    app.footer(
        "退出状态：0 表示已写入工作簿；1 表示转换失败（多张图片时：至少一张失败）；"
        "2 表示已写入工作簿，但颜色超过了 Excel 能读取的 " +
        text_of(ExcelPicture::EXCEL_COLOUR_LIMIT) + " 种（单元格格式和填充各 " +
        text_of(ExcelPicture::EXCEL_FORMAT_LIMIT) +
        " 个，含默认的），Excel 打开时需要修复、会丢失部分颜色。");
    app.set_version_flag("--version", "tavrelon-convert " TAVRELON_VERSION);
    std::vector<std::string> pictures;
    std::string output;
    ConversionSettings settings;
    bool no_rounding = false;
    std::string zoom = "fit";
    app.add_option(
           "PICTURE", pictures,
           std::string("要转换的图片（") + tavrelon::readable_formats + "，RGB 彩色），可以有多张")
        ->required();
    app.add_option("-o,--output", output,
                   "要写入的 Excel 文件，只有一张图片时可用；或一个已有的文件夹（以 / "
                   "结尾），每张图片的工作簿写在里面。默认写在图片旁边：图片路径去掉扩展名再加 "
                   ".xlsx");
    app.add_option("--ratio", settings.ratio,
                   "缩小比例，小于 1 时缩小图片（默认 " +
                       tavrelon::real_text(ConversionSettings::default_ratio) + "）")
        ->check(valid_ratio);
    app.add_flag("--no-rounding", no_rounding, "不对颜色取整");
    app.add_option("--step", settings.step,
                   "颜色取整的步长，大于 0 且不超过 " +
                       std::to_string(ConversionSettings::max_step) + "（默认 " +
                       tavrelon::real_text(ConversionSettings::default_step) + "）")
        ->check(valid_step);
    app.add_option("--zoom", zoom,
                   "工作表打开时的缩放比例：" + std::to_string(ConversionSettings::min_zoom) +
                       " 到 " + std::to_string(ConversionSettings::max_zoom) +
                       " 之间的整数（百分比），或 fit：让整张图片正好显示在屏幕上（默认）")
        ->check(valid_zoom);

    try {
        std::vector<std::string> arguments = tavrelon::utf8_arguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& argument : arguments) {
            pointers.push_back(argument.data());
        }
        try {
            app.parse(static_cast<int>(pointers.size()), pointers.data());
        } catch (const CLI::ParseError& error) {
            // --help and --version end well; every mistake in the arguments is a failure.
            return app.exit(error) == 0 ? tavrelon::exit_written : tavrelon::exit_failed;
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return tavrelon::exit_failed;
    }
    settings.rounding = !no_rounding;
    settings.zoom = tavrelon::zoom_percent(zoom);

    std::vector<tavrelon::Job> jobs;
    try {
        jobs = tavrelon::plan(pictures, output);
        if (jobs.size() > 1) {
            tavrelon::refuse_clashes(jobs);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return tavrelon::exit_failed;
    }
    const tavrelon::InterruptCleanup cleanup([&console] { console.restore(); });
    return tavrelon::convert_all(jobs, settings);
}
