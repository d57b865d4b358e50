// libFuzzer target: any text as the companion's --ratio, --step or --width value. A value that
// is let through must be what the companion promises, and rounding with an accepted step must
// stay within 0 to 255 without undefined behaviour.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "excel_picture.h"
#include "option_number.h"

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
    if (tavrelon::whole_number_problem(text, 1, 16384, "宽度").empty()) {
        const auto width = tavrelon::parse_whole_number(text);
        if (!width || *width < 1 || *width > 16384) {
            __builtin_trap();
        }
    }
    return 0;
}
