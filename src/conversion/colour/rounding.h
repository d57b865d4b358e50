#pragma once

#include <array>
#include <cstdint>

namespace tavrelon {

// A colour component rounded to a multiple of `step` (above 0): divided by it, rounded half away
// from zero, multiplied by it, cut toward zero, and kept within 0 to 255. A step so small that
// the quotient overflows leaves the component as it is, which is what rounding to it would give.
int round_component(int component, double step);

// What each component value becomes in a picture's cells: rounded to `step` with `rounding`,
// else itself. Rounding depends on the value alone, so a picture's millions of components look
// their values up here.
using ComponentLevels = std::array<std::uint8_t, 256>;
ComponentLevels component_levels(bool rounding, double step);

}  // namespace tavrelon
