/*
 * Reads the text of option values as numbers or colours and words the Chinese message for a value
 * that will not do. The parsing functions return nullopt for text they cannot read, while the
 * checking functions return an empty string for an acceptable value. Limits on numbers are applied
 * only by the checks, so a number that parses may still be out of range.
 */
#include "option_number.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "conversion_limits.h"
#include "conversion_settings.h"

namespace tavrelon {

namespace {

// The text of a value in a message, quoted, cut short if someone passed a book.
std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 40;
    return "“" + std::string(text.substr(0, shown)) + (text.size() > shown ? "…" : "") + "”";
}

struct Parsed {
    double value = 0;
    std::errc error = std::errc::invalid_argument;
};

Parsed parse(std::string_view text) {
    Parsed parsed;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, parsed.value);
    // The whole text has to be used up: "12x" stops at the x and becomes invalid, while "1e999" is
    // read to its end and keeps its out-of-range error, which gets a message of its own.
    parsed.error = stop == end && !text.empty() ? error : std::errc::invalid_argument;
    return parsed;
}

// Why a text is no number at all, or empty text if it is one.
std::string not_a_number(std::string_view text, const Parsed& parsed) {
    if (parsed.error == std::errc::result_out_of_range) {
        return quoted(text) + "超出了数的范围";
    }
    if (parsed.error != std::errc()) {
        return quoted(text) + "不是一个有效的数";
    }
    return {};
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
    const Parsed parsed = parse(text);
    if (parsed.error != std::errc()) {
        return std::nullopt;
    }
    return parsed.value;
}

std::string ratio_problem(std::string_view text) {
    const Parsed parsed = parse(text);
    // This comes before the range check because unreadable text leaves the value at 0, which would
    // otherwise be reported as a ratio that is too small.
    if (std::string problem = not_a_number(text, parsed); !problem.empty()) {
        return problem;
    }
    if (!std::isfinite(parsed.value) || parsed.value <= 0) {
        return quoted(text) + "不行：缩小比例必须是大于 0 的有限数";
    }
    return {};
}

std::string step_problem(std::string_view text) {
    const Parsed parsed = parse(text);
    if (std::string problem = not_a_number(text, parsed); !problem.empty()) {
        return problem;
    }
    // from_chars also reads "inf" and "nan". NaN compares false with both bounds, so only isfinite
    // keeps it out.
    if (!std::isfinite(parsed.value) || parsed.value <= 0 ||
        parsed.value > ConversionSettings::max_step) {
        return quoted(text) + "不行：取整步长必须大于 0 且不超过 " +
               std::to_string(ConversionSettings::max_step);
    }
    return {};
}

std::optional<std::uint32_t> parse_colour(std::string_view text) {
    // Seven bytes with the # leave exactly six digits, so the result is at most 0xFFFFFF, with red
    // in the highest of the three bytes: #FF8000 gives 0xFF8000.
    if (text.size() != 7 || text[0] != '#') {
        return std::nullopt;
    }
    std::uint32_t colour = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + 1, end, colour, 16);
    // from_chars takes no sign or prefix in base 16: "#+12345" and "#0x1234" are no colours.
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return colour;
}

std::string colour_problem(std::string_view text) {
    if (parse_colour(text)) {
        return {};
    }
    return quoted(text) + "不行：颜色要写成 # 加六位十六进制数（#RRGGBB），例如 #FFFFFF 是白色";
}

// The type is unsigned, so from_chars takes no minus sign and "-1" gives nullopt, as does a number
// too large for 64 bits.
std::optional<std::uint64_t> parse_whole_number(std::string_view text) {
    std::uint64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return number;
}

std::string whole_number_problem(std::string_view text, std::uint64_t least, std::uint64_t most,
                                 const std::string& what) {
    const std::optional<std::uint64_t> number = parse_whole_number(text);
    // Both bounds are allowed values.
    if (!number || *number < least || *number > most) {
        return quoted(text) + "不行：" + what + "必须是 " + std::to_string(least) + " 到 " +
               std::to_string(most) + " 之间的整数";
    }
    return {};
}

// Gives nullopt for "fit" and for unreadable text such as "80%" alike, so a caller that must tell
// them apart tests for "fit" itself, as zoom_problem does. A negative number is returned as it
// stands.
std::optional<int> zoom_percent(std::string_view text) {
    int percent = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, percent);
    if (text == "fit" || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return percent;
}

std::string values_problem(std::string_view text) {
    if (text == "grey" || text == "rgb") {
        return {};
    }
    return quoted(text) + "不行：只能是 grey（灰度）或 rgb（红、绿、蓝三个单元格）";
}

std::string zoom_problem(std::string_view text) {
    if (text == "fit") {
        return {};
    }
    const std::optional<int> percent = zoom_percent(text);
    if (!percent || *percent < limits::min_zoom || *percent > limits::max_zoom) {
        return quoted(text) + "不行：缩放比例必须是 " + std::to_string(limits::min_zoom) + " 到 " +
               std::to_string(limits::max_zoom) + " 之间的整数（百分比），或 fit";
    }
    return {};
}

}  // namespace tavrelon
