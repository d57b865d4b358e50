#include "conversion.h"

#include <exception>
#include <new>

#include "excel_picture.h"

namespace tavrelon {

ConversionOutcome convert_picture(const std::string& picture, const std::string& workbook,
                                  const ConversionSettings& settings, ConversionLog& log) {
    std::string failure;
    try {
        ExcelPicture converter(
            picture, settings, [&log](const std::string& text) { log.line(text); },
            [&log](const std::string& text) { log.warning(text); });
        log.line(converting_line);
        converter.process(workbook);
        if (converter.colour_count() >= ExcelPicture::FORMAT_CONSTRAINT && log.warnings_apart()) {
            log.warning(converter.excel_limit_text());
        }
        log.ending(true);
        log.line(converted_line);
        return converter.beyond_excel_limit() ? ConversionOutcome::written_past_excel_limit
                                              : ConversionOutcome::written;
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

}  // namespace tavrelon
