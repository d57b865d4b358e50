#include "exif.h"

#include <cstring>

namespace tavrelon {

int exif_orientation(std::span<const std::uint8_t> exif) {
    constexpr std::uint8_t exif_header[] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= sizeof exif_header &&
        std::memcmp(exif.data(), exif_header, sizeof exif_header) == 0) {
        exif = exif.subspan(sizeof exif_header);
    }
    if (exif.size() < 8) {
        return 1;
    }
    bool little = false;
    if (exif[0] == 'I' && exif[1] == 'I') {
        little = true;
    } else if (exif[0] != 'M' || exif[1] != 'M') {
        return 1;
    }
    const auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(little ? exif[at] | exif[at + 1] << 8
                                            : exif[at] << 8 | exif[at + 1]);
    };
    const auto u32 = [&](std::size_t at) {
        return little ? static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16)
                      : static_cast<std::uint32_t>(u16(at) << 16 | u16(at + 2));
    };
    if (u16(2) != 42) {
        return 1;
    }
    // The first directory's entries, 12 bytes each after its count; Orientation is a SHORT.
    const std::uint32_t directory = u32(4);
    if (directory > exif.size() - 2) {
        return 1;
    }
    const unsigned entries = u16(directory);
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + std::size_t{12} * i;
        if (entry + 12 > exif.size()) {
            return 1;
        }
        constexpr unsigned orientation_tag = 0x0112, short_type = 3;
        if (u16(entry) == orientation_tag) {
            const unsigned value = u16(entry + 8);
            return u16(entry + 2) == short_type && value >= 1 && value <= 8
                       ? static_cast<int>(value)
                       : 1;
        }
    }
    return 1;
}

}  // namespace tavrelon
