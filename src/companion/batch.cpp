#include "batch.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "conversion.h"
#include "line_prefix.h"
#include "platform/path_text.h"

namespace tavrelon {

namespace {

// A conversion's lines on the console: the message log's lines on standard output, the rest on
// standard error.
class ConsoleLog final : public ConversionLog {
  public:
    void line(const std::string& text) override { std::cout << text << std::flush; }
    void warning(const std::string& text) override { std::cerr << text << std::flush; }
    bool warnings_apart() const override { return true; }
    void failure(const std::string& text) override { std::cerr << text << std::flush; }
};

// Converts one job: a picture into a workbook, or a workbook back into a picture. After the
// warning that a workbook holds more colours than Excel reads, says how to get one that Excel
// opens without repair.
ConversionOutcome convert(const Job& job, const ConversionSettings& settings, ConversionLog& log) {
    if (job.kind == JobKind::workbook_to_picture) {
        return draw_back(job.source, job.target, !job.named, log);
    }
    const ConversionOutcome outcome = convert_picture(job.source, job.target, settings, log);
    if (outcome == ConversionOutcome::written_past_excel_limit) {
        std::cerr << "用 --colours "
                  << (settings.chart ? ConversionSettings::max_chart_colours
                                     : ConversionSettings::max_colours)
                  << " 转换可以得到 Excel 不用修复就能打开的工作簿\n"
                  << std::flush;
    }
    return outcome;
}

int exit_status(ConversionOutcome outcome) {
    switch (outcome) {
        case ConversionOutcome::written:
            return exit_written;
        case ConversionOutcome::written_past_excel_limit:
            return exit_past_excel_limit;
        case ConversionOutcome::failed:
            break;
    }
    return exit_failed;
}

}  // namespace

int convert_all(const std::vector<Job>& jobs, const ConversionSettings& settings) {
    ConsoleLog log;
    if (jobs.size() == 1) {
        return exit_status(convert(jobs.front(), settings, log));
    }
    std::size_t converted = 0;
    bool any_failed = false;
    bool any_past_limit = false;
    for (const Job& job : jobs) {
        ConversionOutcome outcome = ConversionOutcome::failed;
        {
            const std::string prefix = path_to_utf8(job.source) + "：";
            const LinePrefix out(std::cout, prefix);
            const LinePrefix errors(std::cerr, prefix);
            outcome = convert(job, settings, log);
        }
        converted += outcome != ConversionOutcome::failed ? 1 : 0;
        any_failed = any_failed || outcome == ConversionOutcome::failed;
        any_past_limit = any_past_limit || outcome == ConversionOutcome::written_past_excel_limit;
    }
    // Pictures are counted as pictures; with workbooks among them, as files.
    const bool all_pictures = std::all_of(jobs.begin(), jobs.end(), [](const Job& job) {
        return job.kind == JobKind::picture_to_workbook;
    });
    const std::string each = all_pictures ? " 张" : " 个";
    std::cout << "共 " << jobs.size() << each << (all_pictures ? "图片" : "文件") << "："
              << converted << each << "转换完成，" << jobs.size() - converted << each
              << "转换失败\n"
              << std::flush;
    return any_failed ? exit_failed : any_past_limit ? exit_past_excel_limit : exit_written;
}

}  // namespace tavrelon
