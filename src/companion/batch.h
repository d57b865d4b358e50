#pragma once

#include <vector>

#include "batch_plan.h"
#include "conversion_settings.h"

namespace tavrelon {

// The companion's exit statuses: 0 every workbook written, 1 a failure, 2 every workbook written
// but one holds more cell formats than Excel reads. With several pictures the worst one counts,
// a failure before a workbook past Excel's limits.
inline constexpr int exit_written = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_past_excel_limit = 2;

// Converts the jobs in turn, pictures with `settings`, reporting as the window's log would:
// status lines on standard output, warnings and failures on standard error. A failed job does
// not stop the others. With several jobs each line starts with the job's source and a last line
// counts the results. Returns the exit status.
int convert_all(const std::vector<Job>& jobs, const ConversionSettings& settings);

}  // namespace tavrelon
