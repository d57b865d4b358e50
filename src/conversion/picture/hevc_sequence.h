#pragma once

#include <cstdint>
#include <span>

#include "bit_reader.h"

// The picture size an HEVC sequence parameter set (SPS) gives, read the way libde265 reads it,
// so that a HEIF picture's coded size is known before libheif hands its data to libde265.
namespace tavrelon {

// The sizes of the pictures an SPS describes.
struct HevcPictureSize {
    std::uint32_t coded_width = 0;  // what the decoder decodes and holds
    std::uint32_t coded_height = 0;
    std::uint32_t width = 0;  // what it delivers: the conformance window inside the coded picture
    std::uint32_t height = 0;
};

// NAL unit types: those below 32 hold slices of a picture; 33 is a sequence parameter set.
inline constexpr int hevc_first_non_slice_type = 32;
inline constexpr int hevc_sps_type = 33;

// A NAL unit's type and layer, from its two-byte header; -1 for a unit shorter than that.
int hevc_nal_unit_type(std::span<const std::uint8_t> nal_unit);
int hevc_layer_id(std::span<const std::uint8_t> nal_unit);

// Reads the picture size of an SPS NAL unit (its header first, with its emulation prevention
// bytes), as far as the conformance window: the bytes past that may be left off. Throws
// HeaderError where the bits end early or hold values that libde265 refuses there.
HevcPictureSize read_hevc_sps(std::span<const std::uint8_t> nal_unit);

}  // namespace tavrelon
