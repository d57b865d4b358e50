#pragma once

#include <cstdint>

namespace tavrelon {

// A colour's grey level by ITU-R BT.601 (0.299 red, 0.587 green, 0.114 blue), rounded half up
// to a whole number: exactly, in integers, so that every platform gives the same level.
constexpr std::uint8_t grey_level(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<std::uint8_t>((299u * red + 587u * green + 114u * blue + 500u) / 1000u);
}

}  // namespace tavrelon
