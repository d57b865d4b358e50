#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "conversion_settings.h"

namespace tavrelon {

// The status lines of a conversion, as the window's message log and the companion show them.
inline constexpr const char* converting_line = "转换中，请稍后。。。\n";
inline constexpr const char* converted_line = "转换完成\n";
inline constexpr const char* failed_line = "转换失败\n";

// Thrown by a log whose reader has gone (the window has closed): the conversion stops at once
// and reports nothing more; a workbook already written stays.
class LogClosed : public std::runtime_error {
  public:
    LogClosed() : std::runtime_error("the log has closed") {}
};

// Where a conversion reports: the window's message log, or the companion's standard output and
// standard error. Any call may throw LogClosed.
class ConversionLog {
  public:
    virtual ~ConversionLog() = default;

    // A line of the message log (with its line break): the status lines and the colour-count
    // overflow line.
    virtual void line(const std::string& text) = 0;

    // A line (with its line break) saying what the workbook could not hold or what Excel will
    // not read.
    virtual void warning(const std::string& text) = 0;

    // Whether warnings go somewhere apart from the message log's lines. Where they share it,
    // the overflow line already says that Excel will not read every colour, and the warning
    // that says so is left out after it.
    virtual bool warnings_apart() const = 0;

    // A line (with its line break) about a failure: its reason, then the failed line.
    virtual void failure(const std::string& text) = 0;

    // Once the conversion has ended, before its last line: `written` tells whether the workbook
    // was written. The window fills in the workbook path and enables its button here.
    virtual void ending(bool written) { (void)written; }
};

// How a conversion ended: its workbook written, written but holding more colours than Excel
// reads, or not written.
enum class ConversionOutcome { written, written_past_excel_limit, failed };

// Converts the picture `picture` into the workbook `workbook` with `settings`,
// reporting its lines to `log`: the converting line, what the converter says, then the
// converted line, or the failure's text and the failed line. Every failure is caught and
// reported; only LogClosed passes.
ConversionOutcome convert_picture(const std::filesystem::path& picture,
                                  const std::filesystem::path& workbook,
                                  const ConversionSettings& settings, ConversionLog& log);

// Draws the first sheet of the workbook `workbook` back into the PNG picture `png`, reporting to
// `log` as convert_picture() does, with a line saying what was written and its size in pixels, and
// a warning for what the picture does not show. With `keep_existing` a file already at `png` is
// left alone and the drawing fails: a name made from the workbook's is most often the name of the
// picture the workbook was made from. Every failure is caught and reported; only LogClosed passes.
ConversionOutcome draw_back(const std::filesystem::path& workbook, const std::filesystem::path& png,
                            bool keep_existing, ConversionLog& log);

}  // namespace tavrelon
