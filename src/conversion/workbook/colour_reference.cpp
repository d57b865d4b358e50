#include "colour_reference.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace tavrelon::xlsx_reading {

namespace {

// Where a theme or palette number cannot be read: past every theme and palette.
constexpr std::uint32_t unreadable_number = UINT32_MAX;

// A whole number attribute, or std::nullopt if it is none.
std::optional<std::uint32_t> number(const char* text) {
    std::uint32_t value = 0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

// "AARRGGBB" or "RRGGBB" as 0xRRGGBB.
std::optional<Rgb> argb(const char* text) {
    const std::string_view digits(text);
    if (digits.size() != 8 && digits.size() != 6) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value & 0xFFFFFF;
}

// Hue, lightness and saturation, each from 0 to 1.
struct Hls {
    double hue;
    double lightness;
    double saturation;
};

Hls hls_of(Rgb rgb) {
    const double r = (rgb >> 16 & 0xFF) / 255.0;
    const double g = (rgb >> 8 & 0xFF) / 255.0;
    const double b = (rgb & 0xFF) / 255.0;
    const double high = std::max({r, g, b});
    const double low = std::min({r, g, b});
    const double lightness = (high + low) / 2;
    if (high == low) {
        return {0.0, lightness, 0.0};
    }
    const double range = high - low;
    const double saturation = lightness <= 0.5 ? range / (high + low) : range / (2.0 - high - low);
    double hue = 0.0;
    if (high == r) {
        hue = (g - b) / range;
    } else if (high == g) {
        hue = 2.0 + (b - r) / range;
    } else {
        hue = 4.0 + (r - g) / range;
    }
    hue /= 6.0;
    if (hue < 0.0) {
        hue += 1.0;
    }
    return {hue, lightness, saturation};
}

double component_of(double low, double high, double hue) {
    hue -= std::floor(hue);
    if (hue < 1.0 / 6) {
        return low + (high - low) * hue * 6;
    }
    if (hue < 0.5) {
        return high;
    }
    if (hue < 2.0 / 3) {
        return low + (high - low) * (2.0 / 3 - hue) * 6;
    }
    return low;
}

Rgb rgb_of(const Hls& hls) {
    const auto byte = [](double value) {
        return static_cast<Rgb>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
    };
    if (hls.saturation == 0.0) {
        const Rgb grey = byte(hls.lightness);
        return grey << 16 | grey << 8 | grey;
    }
    const double l = hls.lightness;
    const double s = hls.saturation;
    const double high = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    const double low = 2 * l - high;
    return byte(component_of(low, high, hls.hue + 1.0 / 3)) << 16 |
           byte(component_of(low, high, hls.hue)) << 8 |
           byte(component_of(low, high, hls.hue - 1.0 / 3));
}

}  // namespace

ThemeColours office_theme_colours() {
    return {0xFFFFFF, 0x000000, 0xEEECE1, 0x1F497D, 0x4F81BD, 0xC0504D,
            0x9BBB59, 0x8064A2, 0x4BACC6, 0xF79646, 0x0000FF, 0x800080};
}

const std::array<Rgb, 64>& standard_palette() {
    static constexpr std::array<Rgb, 64> palette = {
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
        0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
        0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
        0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
        0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
        0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
        0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
    };
    return palette;
}

ColourReference colour_reference(const Attributes& attributes) {
    ColourReference reference;
    if (const char* rgb = attributes.find("rgb")) {
        if (const auto value = argb(rgb)) {
            reference = {ColourReference::Kind::rgb, *value};
        }
    } else if (const char* theme = attributes.find("theme")) {
        // A number that cannot be read names no colour of the theme, as one past it does not.
        reference = {ColourReference::Kind::theme, number(theme).value_or(unreadable_number)};
    } else if (const char* indexed = attributes.find("indexed")) {
        reference = {ColourReference::Kind::indexed, number(indexed).value_or(unreadable_number)};
    } else if (const char* automatic = attributes.find("auto")) {
        if (std::string_view(automatic) == "1" || std::string_view(automatic) == "true") {
            reference.kind = ColourReference::Kind::automatic;
        }
    }
    if (const char* tint = attributes.find("tint")) {
        char* end = nullptr;
        const double value = std::strtod(tint, &end);
        if (end != tint && *end == '\0' && value >= -1.0 && value <= 1.0) {
            reference.tint = value;
        } else {
            reference.unreadable_tint = true;
        }
    }
    return reference;
}

ResolvedColour resolve(const ColourReference& reference, const ColourContext& context,
                       Rgb automatic) {
    ResolvedColour resolved;
    std::optional<Rgb>& rgb = resolved.rgb;
    if (reference.unreadable_tint) {
        resolved.dangling |= unreadable_tint;
    }
    switch (reference.kind) {
        case ColourReference::Kind::unset:
        case ColourReference::Kind::automatic:
            rgb = automatic;
            return resolved;
        case ColourReference::Kind::rgb:
            rgb = reference.value;
            break;
        case ColourReference::Kind::theme:
            if (reference.value < context.theme.size()) {
                rgb = context.theme[reference.value];
            } else {
                resolved.dangling |= dangling_theme;
            }
            break;
        case ColourReference::Kind::indexed:
            // 64 and 65 are the system's window text and window background colours.
            if (reference.value < context.indexed.size()) {
                rgb = context.indexed[reference.value];
            } else if (reference.value < standard_palette().size()) {
                rgb = standard_palette()[reference.value];
            } else if (reference.value == 64) {
                rgb = 0x000000;
            } else if (reference.value == 65) {
                rgb = 0xFFFFFF;
            } else {
                resolved.dangling |= dangling_palette;
            }
            break;
    }
    if (rgb && reference.tint != 0.0) {
        rgb = apply_tint(*rgb, reference.tint);
    }
    return resolved;
}

// ECMA-376's rule for the tint attribute, kept in real numbers until the components are
// rounded: the lightness is scaled toward 0 for a negative tint and toward 1 for a positive
// one; hue and saturation stay.
Rgb apply_tint(Rgb rgb, double tint) {
    Hls hls = hls_of(rgb);
    if (tint < 0) {
        hls.lightness *= 1.0 + tint;
    } else {
        hls.lightness = hls.lightness * (1.0 - tint) + tint;
    }
    return rgb_of(hls);
}

}  // namespace tavrelon::xlsx_reading
