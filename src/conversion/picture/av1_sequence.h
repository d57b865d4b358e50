#pragma once

#include <cstdint>
#include <span>

#include "bit_reader.h"

// The frame size an AV1 sequence header gives, and whether a frame header gives another, read
// the way dav1d reads them, so that a HEIF picture's coded size is known before libheif hands
// its data to dav1d.
namespace tavrelon {

// OBU types.
inline constexpr int av1_sequence_header_type = 1;
inline constexpr int av1_frame_header_type = 3;
inline constexpr int av1_frame_type = 6;  // a frame header with its tiles
inline constexpr int av1_redundant_frame_header_type = 7;

// What a sequence header says about its frames' size, and what reading a frame header up to
// its frame_size_override_flag takes.
struct Av1Sequence {
    // max_frame_width_minus_1 + 1 and max_frame_height_minus_1 + 1: the size of every frame
    // whose header does not give its own.
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;

    bool reduced_still_picture_header = false;
    bool frame_presentation_delays = false;  // decoder model info without equal intervals
    int frame_presentation_delay_bits = 0;
    int frame_id_bits = 0;         // 0 without frame ids
    int screen_content_tools = 0;  // seq_force_screen_content_tools: 0, 1, or 2 for per frame
    int force_integer_mv = 0;      // seq_force_integer_mv: 0, 1, or 2 for per frame
};

// Reads a sequence header OBU's payload (after the OBU's header and size) as far as
// seq_force_integer_mv: the bytes past that may be left off. Throws HeaderError where the
// bits end early or hold values dav1d refuses there.
Av1Sequence read_av1_sequence_header(std::span<const std::uint8_t> payload);

// What a frame header says of the frame: whether it decodes one, and with what size.
struct Av1FrameHeader {
    bool shows_existing_frame = false;  // shows a frame decoded before and decodes none
    // frame_size_override_flag, or a switch frame: the frame has a size of its own rather than
    // the sequence header's, which dav1d does not hold to the sequence header's maximum
    bool gives_its_size = false;
};

// Reads a frame header (the payload of a frame header or frame OBU) under its sequence header,
// as far as frame_size_override_flag. Throws HeaderError where the bits end first.
Av1FrameHeader read_av1_frame_header(const Av1Sequence& sequence,
                                     std::span<const std::uint8_t> frame_header);

}  // namespace tavrelon
