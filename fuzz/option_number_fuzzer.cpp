// libFuzzer target: any text as the companion's --ratio, --step or --width value. A value that
// is let through must be what the companion promises, and rounding with an accepted step must
// stay within 0 to 255 without undefined behaviour.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "conversion_limits.h"
#include "option_number.h"
#include "picture_to_workbook.h"
#include "workbook/worksheet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = tavrelon::parse_number(text);
    if (tavrelon::ratio_problem(text).empty() && !(value && std::isfinite(*value) && *value > 0)) {
        __builtin_trap();
    }
    if (tavrelon::step_problem(text).empty()) {
        if (!(value && std::isfinite(*value) && *value > 0 && *value <= 255)) {
            __builtin_trap();
        }
        for (int component = 0; component < 256; ++component) {
            const int rounded = tavrelon::ExcelPicture::round_rgb({component}, *value)[0];
            if (rounded < 0 || rounded > 255) {
                __builtin_trap();
            }
        }
    }
    constexpr std::uint64_t max_columns = tavrelon::limits::sheet_columns;
    if (tavrelon::whole_number_problem(text, 1, max_columns, "宽度").empty()) {
        // Accepted means decimal digits alone, read as decimal (never as octal or hex), within
        // the sheet: worked out here digit by digit, apart from the parser's own reading.
        std::uint64_t decimal = 0;
        for (const char c : text) {
            if (c < '0' || c > '9' || decimal > max_columns) {
                __builtin_trap();
            }
            decimal = decimal * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (decimal < 1 || decimal > max_columns || tavrelon::parse_whole_number(text) != decimal) {
            __builtin_trap();
        }
    }
    return 0;
}
