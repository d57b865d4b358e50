#pragma once

#include <stdexcept>
#include <string>

namespace tavrelon {

// Thrown by a log whose reader has gone (the window has closed): the conversion stops at once
// and reports nothing more; a workbook already written stays.
class LogClosed : public std::runtime_error {
  public:
    LogClosed() : std::runtime_error("the log has closed") {}
};

// Where a conversion reports: the window's message log, or the companion's standard output and
// standard error. Every line a conversion gives passes here, the converter's own included. Any
// call may throw LogClosed.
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

    // The diagnostic line (with its line break) that a conversion with rounding writes to
    // standard output, "Color_rounding_model: 5.0": there in both programs, and in no message
    // log.
    virtual void standard_output(const std::string& text);

    // Once the conversion has ended, before its last line: `written` tells whether the workbook
    // was written. The window fills in the workbook path and enables its button here.
    virtual void ending(bool written) { (void)written; }
};

// A log whose every line goes to standard output, for a converter given no log of its own.
class StandardOutputLog final : public ConversionLog {
  public:
    void line(const std::string& text) override;
    void warning(const std::string& text) override;
    bool warnings_apart() const override { return false; }
    void failure(const std::string& text) override;
};

}  // namespace tavrelon
