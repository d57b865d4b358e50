#include "exif.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavrelon {

namespace {

// The bytes of one value of a TIFF field type that holds numbers, 0 for any other type.
std::size_t value_size(unsigned type) {
    switch (type) {
        case 6:  // SBYTE
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 0;
    }
}

}  // namespace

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
    // The first directory's entries, 12 bytes each after its count. Orientation is one SHORT,
    // but the standard Python imaging reader takes the first value of any numeric type, as
    // writers have stored it: so is it taken here. BYTE and UNDEFINED values it keeps as bytes,
    // which turn nothing.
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
        constexpr unsigned orientation_tag = 0x0112;
        if (u16(entry) != orientation_tag) {
            continue;
        }
        const unsigned type = u16(entry + 2);
        const std::uint64_t count = u32(entry + 4);
        const std::size_t size = value_size(type);
        if (size == 0 || count == 0) {
            return 1;
        }
        // The values lie in the entry's last four bytes where they fit, elsewhere at the offset
        // those bytes give.
        std::size_t at = entry + 8;
        if (size * count > 4) {
            at = u32(entry + 8);
            if (at > exif.size() || exif.size() - at < size) {
                return 1;
            }
        }
        double value = 0;
        switch (type) {
            case 6:  // SBYTE
                value = static_cast<std::int8_t>(exif[at]);
                break;
            case 3:  // SHORT
                value = u16(at);
                break;
            case 8:  // SSHORT
                value = static_cast<std::int16_t>(u16(at));
                break;
            case 4:  // LONG
                value = u32(at);
                break;
            case 9:  // SLONG
                value = static_cast<std::int32_t>(u32(at));
                break;
            case 5:  // RATIONAL
                value = static_cast<double>(u32(at)) / u32(at + 4);
                break;
            case 10:  // SRATIONAL
                value = static_cast<double>(static_cast<std::int32_t>(u32(at))) /
                        static_cast<std::int32_t>(u32(at + 4));
                break;
            case 11:  // FLOAT
                value = std::bit_cast<float>(u32(at));
                break;
            default: {  // 12, DOUBLE: its high word first in the file's byte order
                const std::uint64_t high = little ? u32(at + 4) : u32(at);
                const std::uint64_t low = little ? u32(at) : u32(at + 4);
                value = std::bit_cast<double>(high << 32 | low);
                break;
            }
        }
        // 6.0 turns the picture as 6 does; a NaN, from a zero denominator, turns nothing.
        return value >= 1 && value <= 8 && value == std::floor(value) ? static_cast<int>(value) : 1;
    }
    return 1;
}

}  // namespace tavrelon
