#include "conversion.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>

#include "error.h"
#include "file_content.h"
#include "picture_to_workbook.h"
#include "platform/file_handle.h"
#include "platform/path_text.h"
#include "workbook_to_picture.h"

namespace tavrelon {

namespace {

// Runs one conversion between its status lines: `convert` does the work, saying its own lines,
// and returns how it ended; a failure's text and the failed line take the place of the last
// line.
ConversionOutcome report_around(ConversionLog& log,
                                const std::function<ConversionOutcome()>& convert) {
    std::string failure;
    try {
        log.line(converting_line);
        const ConversionOutcome outcome = convert();
        log.ending(true);
        log.line(converted_line);
        return outcome;
    } catch (const LogClosed&) {
        throw;
    } catch (const std::bad_alloc&) {
        failure = "内存不足，无法转换这张图片";
    } catch (const std::exception& error) {
        failure = error.what();
    }
    log.ending(false);
    log.failure(failure + "\n");
    log.failure(failed_line);
    return ConversionOutcome::failed;
}

}  // namespace

ConversionOutcome convert_picture(const std::filesystem::path& picture,
                                  const std::filesystem::path& workbook,
                                  const ConversionSettings& settings, ConversionLog& log) {
    return report_around(log, [&] {
        ExcelPicture converter(picture, settings, log);
        converter.process(workbook);
        if (converter.colour_count() >= ExcelPicture::FORMAT_CONSTRAINT && log.warnings_apart()) {
            log.warning(converter.excel_limit_text());
        }
        return converter.beyond_excel_limit() ? ConversionOutcome::written_past_excel_limit
                                              : ConversionOutcome::written;
    });
}

ConversionOutcome draw_back(const std::filesystem::path& workbook, const std::filesystem::path& png,
                            bool keep_existing, ConversionLog& log) {
    return report_around(log, [&] {
        std::error_code unknown;
        if (keep_existing && std::filesystem::exists(png, unknown)) {
            throw Error("图片文件" + quoted_path(png) +
                        "已经存在，没有覆盖它（它可能就是做成这个工作簿的原图）；"
                        "要画到这个文件里，请单独画这个工作簿，并用 -o 指定它");
        }
        // Even when named, only a PNG is drawn over: a workbook or another picture there is
        // more likely a slip of -o than a file to lose.
        if (const FileContent there = file_content(png);
            there.kind != FileContent::Kind::unreadable && there.format != PictureFormat::png) {
            throw Error(quoted_path(png) +
                        "已经存在，而且不是 PNG 图片，没有覆盖它；请换一个文件名");
        }
        const DrawnWorkbook drawn = draw_workbook(workbook, png);
        log.line("已画成图片" + quoted_path(png) + "：" + std::to_string(drawn.width) + " × " +
                 std::to_string(drawn.height) + " 像素\n");
        for (const std::string& warning : drawn.warnings) {
            log.warning(warning);
        }
        return ConversionOutcome::written;
    });
}

}  // namespace tavrelon
