#include "cielab.h"

#include <cmath>

namespace tavrelon {

namespace {

// The standard's white, D65 with Y = 1: what its matrix's rows add up to.
constexpr double white_x = 0.9505;
constexpr double white_z = 1.0890;

// CIELAB's compression of a share of the white's tristimulus value: a cube root, and a straight
// line near black.
double compressed(double share) {
    constexpr double epsilon = 216.0 / 24389.0;  // (6/29)^3
    constexpr double slope = 24389.0 / 27.0 / 116.0;
    return share > epsilon ? std::cbrt(share) : slope * share + 16.0 / 116.0;
}

}  // namespace

SrgbToLab::SrgbToLab() {
    for (int value = 0; value < 256; ++value) {
        const double c = value / 255.0;
        linear_[static_cast<std::size_t>(value)] =
            c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
}

namespace {

// The compressed shares of the white's X, Y and Z of linear red, green and blue. Each grows
// with each component, the matrix having no negative weight, and so does its rounding.
std::array<double, 3> compressed_xyz(double red, double green, double blue) {
    return {compressed((0.4124 * red + 0.3576 * green + 0.1805 * blue) / white_x),
            compressed(0.2126 * red + 0.7152 * green + 0.0722 * blue),
            compressed((0.0193 * red + 0.1192 * green + 0.9505 * blue) / white_z)};
}

// What the rounding of a difference of two shares may move it by, and more.
constexpr double rounding = 1e-9;

}  // namespace

Lab SrgbToLab::operator()(Rgb rgb) const {
    const auto [x, y, z] = compressed_xyz(linear_[static_cast<std::size_t>(component(rgb, 0))],
                                          linear_[static_cast<std::size_t>(component(rgb, 1))],
                                          linear_[static_cast<std::size_t>(component(rgb, 2))]);
    return {116 * y - 16, 500 * (x - y), 200 * (y - z)};
}

SrgbToLab::Range SrgbToLab::range(Rgb least, Rgb most) const {
    const auto linear = [&](Rgb rgb, int which) {
        return linear_[static_cast<std::size_t>(component(rgb, which))];
    };
    const auto [x0, y0, z0] = compressed_xyz(linear(least, 0), linear(least, 1), linear(least, 2));
    const auto [x1, y1, z1] = compressed_xyz(linear(most, 0), linear(most, 1), linear(most, 2));
    // L* follows Y; a* grows with X and falls with Y, b* grows with Y and falls with Z.
    return {{116 * y0 - 16 - rounding, 500 * (x0 - y1) - rounding, 200 * (y0 - z1) - rounding},
            {116 * y1 - 16 + rounding, 500 * (x1 - y0) + rounding, 200 * (y1 - z0) + rounding}};
}

}  // namespace tavrelon
