#pragma once

#include <filesystem>
#include <string>

#include "conversion_log.h"
#include "conversion_settings.h"

namespace tavrelon {

// The status lines of a conversion, as the window's message log and the companion show them.
inline constexpr const char* converting_line = "转换中，请稍后。。。\n";
inline constexpr const char* converted_line = "转换完成\n";
inline constexpr const char* failed_line = "转换失败\n";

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
