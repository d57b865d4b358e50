#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrelon::testing {

// The colour spaces of the profiles the tests embed in pictures.
enum class FixtureProfile {
    srgb,          // LittleCMS's own sRGB
    adobe_rgb,     // Adobe RGB (1998): wider greens, gamma 563/256
    prophoto_rgb,  // ProPhoto RGB (ROMM): far wider, D50 white, gamma 1.8
    display_p3,    // Display P3: P3 primaries, D65 white, sRGB's curve
    grey,          // grey with a gamma of 1.8, not sRGB's curve
    cmyk,          // CMYK inks as a table to Lab: not the plain conversion viewers use without
};

// An ICC profile of the space, made with LittleCMS; none is stored in the repository.
std::vector<std::uint8_t> icc_profile(FixtureProfile kind);

// The kind by its name as make_profile takes it: srgb, adobe-rgb, prophoto-rgb, display-p3,
// grey, cmyk. Throws std::invalid_argument for any other.
FixtureProfile fixture_profile(const std::string& name);

}  // namespace tavrelon::testing
