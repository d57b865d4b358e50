// tavrelon-convert: converts pictures into workbooks from the command line, with the window's
// settings unless told otherwise, one picture after another. For batch use, automation and
// benchmarks.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "error.h"
#include "excel_picture.h"
#include "file_replace.h"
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
    return arguments;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

// While it lives, the Windows console shows the program's UTF-8 output as such; the user's own
// code page comes back at the end, and restore() brings it back early for an interrupt.
// Elsewhere it does nothing.
class Utf8Console {
  public:
    Utf8Console() {
#ifdef _WIN32
        previous_ = GetConsoleOutputCP();
        if (previous_ != 0) {
            SetConsoleOutputCP(CP_UTF8);
        }
#endif
    }
    ~Utf8Console() {
        restore();
    }
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

    void restore() const {
#ifdef _WIN32
        if (previous_ != 0) {
            SetConsoleOutputCP(previous_);
        }
#endif
    }

  private:
#ifdef _WIN32
    UINT previous_ = 0;
#endif
};

// While it lives, every line written to `stream` starts with `prefix`: with several pictures,
// each picture's lines carry its name, the converter's own lines included.
class LinePrefix : private std::streambuf {
  public:
    LinePrefix(std::ostream& stream, std::string prefix)
        : stream_(stream), target_(stream.rdbuf(this)), prefix_(std::move(prefix)) {}
    ~LinePrefix() override { stream_.rdbuf(target_); }
    LinePrefix(const LinePrefix&) = delete;
    LinePrefix& operator=(const LinePrefix&) = delete;

  private:
    int overflow(int c) override {
        if (c == traits_type::eof()) {
            return traits_type::not_eof(c);
        }
        if (line_start_ &&
            target_->sputn(prefix_.data(), static_cast<std::streamsize>(prefix_.size())) !=
                static_cast<std::streamsize>(prefix_.size())) {
            return traits_type::eof();
        }
        line_start_ = c == '\n';
        return target_->sputc(static_cast<char>(c));
    }
    int sync() override { return target_->pubsync(); }

    std::ostream& stream_;
    std::streambuf* target_;
    std::string prefix_;
    bool line_start_ = true;
};

const CLI::Validator valid_ratio([](std::string& text) { return tavrelon::ratio_problem(text); },
                                 "RATIO");
const CLI::Validator valid_step([](std::string& text) { return tavrelon::step_problem(text); },
                                "STEP");
const CLI::Validator valid_zoom([](std::string& text) { return tavrelon::zoom_problem(text); },
                                "N|fit");

// Exit statuses: 0 written, 1 failed, 2 written but more cell formats than Excel reads. With
// several pictures the worst one counts, a failure before a workbook past Excel's limits.
constexpr int written = 0;
constexpr int failed = 1;
constexpr int written_past_excel_limit = 2;

struct Settings {
    double ratio = 0.5;
    bool rounding = true;
    double step = 5.0;
    std::optional<int> zoom;
};

// A picture and the workbook it becomes, both as the user's UTF-8 text.
struct Job {
    std::string picture;
    std::string workbook;
};

// `-o` names a folder when it ends in a separator or is a folder already.
bool names_folder(const std::string& output) {
    if (output.ends_with('/')) {
        return true;
    }
#ifdef _WIN32
    if (output.ends_with('\\')) {
        return true;
    }
#endif
    std::error_code error;
    return std::filesystem::is_directory(tavrelon::path_from_utf8(output), error);
}

// Where each picture's workbook goes: beside the picture, into the folder `-o` names, or, for a
// single picture, to the file it names. Throws Error for a `-o` that does not fit.
std::vector<Job> plan(const std::vector<std::string>& pictures, const std::string& output) {
    const bool into_folder = !output.empty() && names_folder(output);
    if (into_folder) {
        std::error_code error;
        if (!std::filesystem::is_directory(tavrelon::path_from_utf8(output), error)) {
            throw tavrelon::Error("输出文件夹“" + output + "”不存在");
        }
    } else if (!output.empty() && pictures.size() > 1) {
        throw tavrelon::Error("有多张图片时，-o 只能是一个已有的文件夹（例如 “" + output +
                              "/”），不能是一个文件");
    }
    std::vector<Job> jobs;
    for (const std::string& picture : pictures) {
        std::string workbook;
        if (into_folder) {
            const std::string name =
                tavrelon::path_to_utf8(tavrelon::path_from_utf8(picture).filename());
            workbook = tavrelon::path_to_utf8(
                tavrelon::path_from_utf8(output) /
                tavrelon::path_from_utf8(tavrelon::derived_workbook_path(name)));
        } else {
            workbook = output.empty() ? tavrelon::derived_workbook_path(picture) : output;
        }
        jobs.push_back({picture, std::move(workbook)});
    }
    return jobs;
}

// The file a path finally means, to tell two spellings of one file apart from two files: links
// followed, made absolute, and on Windows without regard to case.
std::filesystem::path identity(const std::string& text) {
    std::error_code error;
    const std::filesystem::path file =
        std::filesystem::absolute(tavrelon::replaced_file(tavrelon::path_from_utf8(text)), error);
    std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
    if (error) {
        resolved = file.lexically_normal();
    }
#ifdef _WIN32
    // Upper case by the system's own Unicode table, as NTFS compares names: Chinese,
    // Cyrillic and accented letters too, whatever the C library's locale.
    std::wstring folded = resolved.wstring();
    if (!folded.empty()) {
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, resolved.c_str(),
                      static_cast<int>(folded.size()), folded.data(),
                      static_cast<int>(folded.size()), nullptr, nullptr, 0);
    }
    return folded;
#else
    return resolved;
#endif
}

// Throws Error if two pictures would write one workbook, or a workbook would replace another
// of the pictures before it is read: nothing is converted then.
void refuse_clashes(const std::vector<Job>& jobs) {
    std::vector<std::filesystem::path> pictures;
    std::vector<std::filesystem::path> workbooks;
    for (const Job& job : jobs) {
        pictures.push_back(identity(job.picture));
        workbooks.push_back(identity(job.workbook));
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            if (j > i && workbooks[j] == workbooks[i]) {
                throw tavrelon::Error("图片“" + jobs[i].picture + "”和“" + jobs[j].picture +
                                      "”会写入同一个Excel文件“" + jobs[i].workbook +
                                      "”，没有转换任何图片");
            }
            if (j != i && pictures[j] == workbooks[i]) {
                throw tavrelon::Error("图片“" + jobs[i].picture + "”的Excel文件“" +
                                      jobs[i].workbook + "”就是要转换的图片“" + jobs[j].picture +
                                      "”，没有转换任何图片");
            }
        }
    }
}

// Converts one picture, saying so on standard output and standard error as the window's log
// would; returns its exit status.
int convert(const Job& job, const Settings& settings) {
    std::cout << "转换中，请稍后。。。\n" << std::flush;
    try {
        std::string warned;
        tavrelon::ExcelPicture converter(job.picture, settings.ratio, {},
                                         [&warned](const std::string& text) {
                                             warned += text;
                                             std::cerr << text << std::flush;
                                         });
        if (settings.zoom) {
            converter.set_zoom(*settings.zoom);
        }
        converter.process(job.workbook, settings.rounding, settings.step);
        // Past the colour-count limit the converter's overflow line takes the warning's place
        // in its log; standard error still gets the warning.
        const std::string limit = converter.excel_limit_text();
        if (!limit.empty() && warned.find(limit) == std::string::npos) {
            std::cerr << limit << std::flush;
        }
        std::cout << "转换完成\n" << std::flush;
        return converter.beyond_excel_limit() ? written_past_excel_limit : written;
    } catch (const std::bad_alloc&) {
        std::cerr << "内存不足，无法转换这张图片\n转换失败\n" << std::flush;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n' << "转换失败\n" << std::flush;
    }
    return failed;
}

// Converts the pictures in turn; a failed one does not stop the others. With several, each
// line starts with its picture's name and a last line counts the results.
int convert_all(const std::vector<Job>& jobs, const Settings& settings) {
    if (jobs.size() == 1) {
        return convert(jobs.front(), settings);
    }
    std::size_t converted = 0;
    bool any_failed = false;
    bool any_past_limit = false;
    for (const Job& job : jobs) {
        int status = failed;
        {
            const LinePrefix out(std::cout, job.picture + "：");
            const LinePrefix errors(std::cerr, job.picture + "：");
            status = convert(job, settings);
        }
        converted += status != failed ? 1 : 0;
        any_failed = any_failed || status == failed;
        any_past_limit = any_past_limit || status == written_past_excel_limit;
    }
    std::cout << "共 " << jobs.size() << " 张图片：" << converted << " 张转换完成，"
              << jobs.size() - converted << " 张转换失败\n"
              << std::flush;
    return any_failed ? failed : any_past_limit ? written_past_excel_limit : written;
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Console console;
    CLI::App app{std::string("把 ") + tavrelon::readable_formats +
                     " 图片画进 Excel 工作簿：每个像素变成一个填充了该像素颜色的单元格。"
                     "可以一次给出多张图片，依次转换。\n"
                     "默认设置与窗口程序相同：缩小一半，颜色分量取整到 5 的倍数。",
                 "tavrelon-convert"};
    app.footer(
        "退出状态：0 表示已写入工作簿；1 表示转换失败（多张图片时：至少一张失败）；"
        "2 表示已写入工作簿，但颜色超过了 Excel 能读取的 65428 种（单元格格式和填充各 65430 "
        "个，含默认的），Excel 打开时需要修复、会丢失部分颜色。");
    app.set_version_flag("--version", "tavrelon-convert " TAVRELON_VERSION);
    std::vector<std::string> pictures;
    std::string output;
    Settings settings;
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
    app.add_option("--ratio", settings.ratio, "缩小比例，小于 1 时缩小图片（默认 0.5）")
        ->check(valid_ratio);
    app.add_flag("--no-rounding", no_rounding, "不对颜色取整");
    app.add_option("--step", settings.step, "颜色取整的步长，大于 0 且不超过 255（默认 5.0）")
        ->check(valid_step);
    app.add_option("--zoom", zoom,
                   "工作表打开时的缩放比例：10 到 400 之间的整数（百分比），或 fit："
                   "让整张图片正好显示在屏幕上（默认）")
        ->check(valid_zoom);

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
    settings.rounding = !no_rounding;
    settings.zoom = tavrelon::zoom_percent(zoom);

    std::vector<Job> jobs;
    try {
        jobs = plan(pictures, output);
        if (jobs.size() > 1) {
            refuse_clashes(jobs);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return failed;
    }
    const tavrelon::InterruptCleanup cleanup([&console] { console.restore(); });
    return convert_all(jobs, settings);
}
