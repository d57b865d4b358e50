#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelon {

// The real number that an option's value spells, in plain or scientific notation with nothing
// around it; empty if the text is no such number or lies beyond what a double holds.
std::optional<double> parse_number(std::string_view text);

// Why a value cannot be the shrink ratio (a finite number above 0), or empty text if it can.
std::string ratio_problem(std::string_view text);

// Why a value cannot be the rounding step (a finite number above 0 and at most 255), or empty
// text if it can.
std::string step_problem(std::string_view text);

// The sheet's zoom that a --zoom value asks for: a whole percentage from 10 to 400, or empty for
// "fit" (the zoom at which the whole picture fits). Use zoom_problem() first.
std::optional<int> zoom_percent(std::string_view text);

// Why a value cannot be the zoom ("fit" or a whole number from 10 to 400), or empty text if it
// can.
std::string zoom_problem(std::string_view text);

// The colour that a --background value spells: # and six hexadecimal digits, #RRGGBB; empty if
// the text is no such colour.
std::optional<std::uint32_t> parse_colour(std::string_view text);

// Why a value cannot be a colour (#RRGGBB), or empty text if it can.
std::string colour_problem(std::string_view text);

// Why a value cannot say what the cells hold (grey or rgb), or empty text if it can.
std::string values_problem(std::string_view text);

// The whole number that an option's value spells in decimal digits with nothing around them;
// empty if the text is no such number or lies beyond what 64 bits hold.
std::optional<std::uint64_t> parse_whole_number(std::string_view text);

// Why a value cannot be a whole number from `least` to `most` (`what` says what it counts, as
// "宽度"), or empty text if it can.
std::string whole_number_problem(std::string_view text, std::uint64_t least, std::uint64_t most,
                                 const std::string& what);

}  // namespace tavrelon
