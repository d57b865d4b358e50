#include "exif.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavrelon {

namespace {

// The bytes of one value of a TIFF field type, 0 for a type the standard Python imaging reader
// does not know (and passes over).
std::size_t value_size(unsigned type) {
    switch (type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD, an offset read as a LONG
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
        case 16:  // LONG8
            return 8;
        default:
            return 0;
    }
}

// The block's bytes, read in its byte order.
struct TiffBytes {
    std::span<const std::uint8_t> bytes;
    bool little = false;

    unsigned u16(std::size_t at) const {
        return static_cast<unsigned>(little ? bytes[at] | bytes[at + 1] << 8
                                            : bytes[at] << 8 | bytes[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const {
        return little ? static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16)
                      : static_cast<std::uint32_t>(u16(at) << 16 | u16(at + 2));
    }
    std::uint64_t u64(std::size_t at) const {
        const std::uint64_t first = u32(at);
        const std::uint64_t second = u32(at + 4);
        return little ? second << 32 | first : first << 32 | second;
    }
};

// The orientation the first value at `at`, of a type whose values all lie within the block,
// gives: 1 to 8 where it is a whole number in that range, 1 otherwise (6.0 turns the picture as
// 6 does; a NaN, from a zero denominator, or bytes turn nothing).
int orientation_of(const TiffBytes& tiff, unsigned type, std::size_t at) {
    double value = 0;
    switch (type) {
        case 6:  // SBYTE
            value = static_cast<std::int8_t>(tiff.bytes[at]);
            break;
        case 3:  // SHORT
            value = tiff.u16(at);
            break;
        case 8:  // SSHORT
            value = static_cast<std::int16_t>(tiff.u16(at));
            break;
        case 4:   // LONG
        case 13:  // IFD
            value = tiff.u32(at);
            break;
        case 9:  // SLONG
            value = static_cast<std::int32_t>(tiff.u32(at));
            break;
        case 16:  // LONG8
            value = static_cast<double>(tiff.u64(at));
            break;
        case 5:  // RATIONAL
            value = static_cast<double>(tiff.u32(at)) / tiff.u32(at + 4);
            break;
        case 10:  // SRATIONAL
            value = static_cast<double>(static_cast<std::int32_t>(tiff.u32(at))) /
                    static_cast<std::int32_t>(tiff.u32(at + 4));
            break;
        case 11:  // FLOAT
            value = std::bit_cast<float>(tiff.u32(at));
            break;
        case 12:  // DOUBLE
            value = std::bit_cast<double>(tiff.u64(at));
            break;
        default:  // BYTE, ASCII, UNDEFINED
            return 1;
    }
    return value >= 1 && value <= 8 && value == std::floor(value) ? static_cast<int>(value) : 1;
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
    TiffBytes tiff{exif};
    if (exif[0] == 'I' && exif[1] == 'I') {
        tiff.little = true;
    } else if (exif[0] != 'M' || exif[1] != 'M') {
        return 1;
    }
    if (tiff.u16(2) != 42) {
        return 1;
    }
    // The first directory's entries, 12 bytes each after its count, read as the standard Python
    // imaging reader reads them, since photos' orientations were checked against it: an entry of
    // a type it does not know, of no values or of values that lie past the block is passed over;
    // of the others the last with the tag counts; a directory cut short keeps what came before
    // the cut. Orientation is one SHORT, but the first value of any numeric type is taken, as
    // writers have stored it; BYTE, ASCII and UNDEFINED values are kept as bytes or text, which
    // turn nothing.
    const std::uint32_t directory = tiff.u32(4);
    if (directory > exif.size() - 2) {
        return 1;
    }
    int orientation = 1;
    const unsigned entries = tiff.u16(directory);
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + std::size_t{12} * i;
        if (entry + 12 > exif.size()) {
            break;
        }
        constexpr unsigned orientation_tag = 0x0112;
        if (tiff.u16(entry) != orientation_tag) {
            continue;
        }
        const unsigned type = tiff.u16(entry + 2);
        const std::uint64_t size = value_size(type);
        const std::uint64_t bytes = size * tiff.u32(entry + 4);
        if (bytes == 0) {
            continue;
        }
        // The values lie in the entry's last four bytes where they fit, elsewhere at the offset
        // those bytes give.
        std::size_t at = entry + 8;
        if (bytes > 4) {
            at = tiff.u32(entry + 8);
            if (at > exif.size() || exif.size() - at < bytes) {
                continue;
            }
        }
        orientation = orientation_of(tiff, type, at);
    }
    return orientation;
}

}  // namespace tavrelon
