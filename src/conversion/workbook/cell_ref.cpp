/*
 * Turns zero-based positions into A1-style references, producing the column's letters last first
 * and then reversing them.
 */
#include "cell_ref.h"

#include <algorithm>

namespace tavrelon::xlsx {

std::string column_name(std::uint32_t column) {
    std::string name;
    std::uint32_t n = column + 1;
    while (n > 0) {
        // No letter stands for zero, hence n - 1: column 26 starts as n = 27, gives 'A', leaves n
        // = 1, gives 'A' again: "AA".
        const std::uint32_t digit = (n - 1) % 26;
        name += static_cast<char>('A' + digit);
        n = (n - 1) / 26;
    }
    std::reverse(name.begin(), name.end());
    return name;
}

std::string cell_ref(std::uint32_t row, std::uint32_t column) {
    return column_name(column) + std::to_string(row + 1);
}

}  // namespace tavrelon::xlsx
