#include "rounding.h"

#include <algorithm>
#include <cmath>

namespace tavrelon {

int round_component(int component, double step) {
    double multiple = std::round(static_cast<double>(component) / step) * step;
    if (!std::isfinite(multiple)) {
        multiple = component;
    }
    // Kept within 0 to 255: a step that does not divide 255 could otherwise round the top values
    // past it, into a colour no cell can have. Clamped before the conversion, which is undefined
    // for values an int cannot hold.
    return static_cast<int>(std::clamp(multiple, 0.0, 255.0));
}

ComponentLevels component_levels(bool rounding, double step) {
    ComponentLevels levels{};
    for (int value = 0; value < 256; ++value) {
        levels[static_cast<std::size_t>(value)] =
            static_cast<std::uint8_t>(rounding ? round_component(value, step) : value);
    }
    return levels;
}

}  // namespace tavrelon
