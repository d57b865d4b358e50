#pragma once

#include <cstdint>
#include <string>

namespace tavrelon::xlsx {

// The letters of a zero-based column: 0 is "A", 25 "Z", 26 "AA", 5000 "GJI".
std::string column_name(std::uint32_t column);

// An A1-style reference for a zero-based row and column: (2, 0) is "A3".
std::string cell_ref(std::uint32_t row, std::uint32_t column);

}  // namespace tavrelon::xlsx
