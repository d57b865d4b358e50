#include "av1_sequence.h"

#include <string>

namespace tavrelon {

namespace {

// uvlc(): dav1d refuses 32 leading zeros or more; the value itself is not needed here.
void skip_uvlc(BitReader& bits) {
    int zeros = 0;
    while (!bits.flag()) {
        if (++zeros == 32) {
            throw HeaderError("有一个数的前导零达到了 32 个");
        }
    }
    bits.skip(static_cast<std::size_t>(zeros));
}

// A choice the sequence header leaves to each frame.
constexpr int per_frame = 2;

constexpr int key_frame = 0;
constexpr int switch_frame = 3;

}  // namespace

Av1Sequence read_av1_sequence_header(std::span<const std::uint8_t> payload) {
    BitReader bits(payload);
    Av1Sequence sequence;
    const std::uint32_t profile = bits.bits(3);
    if (profile > 2) {
        throw HeaderError("的档次 " + std::to_string(profile) + " 不存在");
    }
    const bool still_picture = bits.flag();
    sequence.reduced_still_picture_header = bits.flag();
    if (sequence.reduced_still_picture_header && !still_picture) {
        throw HeaderError("是简化的静止图片序列头，却不是静止图片");
    }
    if (sequence.reduced_still_picture_header) {
        bits.skip(5);  // seq_level_idx[0]
    } else {
        bool decoder_model_info_present = false;
        bool equal_picture_interval = false;
        int buffer_delay_bits = 0;
        if (bits.flag()) {  // timing_info_present_flag
            // timing_info(): num_units_in_display_tick, time_scale, equal_picture_interval and
            // with it num_ticks_per_picture_minus_1.
            bits.skip(32 + 32);
            equal_picture_interval = bits.flag();
            if (equal_picture_interval) {
                skip_uvlc(bits);
            }
            decoder_model_info_present = bits.flag();
            if (decoder_model_info_present) {
                // decoder_model_info(): buffer_delay_length_minus_1,
                // num_units_in_decoding_tick, buffer_removal_time_length_minus_1,
                // frame_presentation_time_length_minus_1.
                buffer_delay_bits = static_cast<int>(bits.bits(5)) + 1;
                bits.skip(32 + 5);
                sequence.frame_presentation_delay_bits = static_cast<int>(bits.bits(5)) + 1;
            }
        }
        sequence.frame_presentation_delays = decoder_model_info_present && !equal_picture_interval;
        const bool initial_display_delay_present = bits.flag();
        const int operating_points = static_cast<int>(bits.bits(5)) + 1;
        for (int i = 0; i < operating_points; ++i) {
            const std::uint32_t idc = bits.bits(12);  // operating_point_idc[i]
            if (idc != 0 && ((idc & 0xFF) == 0 || (idc & 0xF00) == 0)) {
                throw HeaderError("的工作点 " + std::to_string(i) + " 没有时间层或空间层");
            }
            const std::uint32_t level = bits.bits(5);  // seq_level_idx[i]
            if (level > 7) {
                bits.skip(1);  // seq_tier[i]
            }
            // decoder_model_present_for_this_op[i], then operating_parameters_info(i):
            // decoder_buffer_delay and encoder_buffer_delay, then low_delay_mode_flag.
            if (decoder_model_info_present && bits.flag()) {
                bits.skip(2 * static_cast<std::size_t>(buffer_delay_bits) + 1);
            }
            // initial_display_delay_present_for_this_op[i], initial_display_delay_minus_1[i].
            if (initial_display_delay_present && bits.flag()) {
                bits.skip(4);
            }
        }
    }
    const int width_bits = static_cast<int>(bits.bits(4)) + 1;
    const int height_bits = static_cast<int>(bits.bits(4)) + 1;
    sequence.max_width = bits.bits(width_bits) + 1;
    sequence.max_height = bits.bits(height_bits) + 1;
    if (!sequence.reduced_still_picture_header && bits.flag()) {  // frame_id_numbers_present
        const int delta_bits = static_cast<int>(bits.bits(4)) + 2;
        sequence.frame_id_bits = static_cast<int>(bits.bits(3)) + delta_bits + 1;
    }
    // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter.
    bits.skip(3);
    if (sequence.reduced_still_picture_header) {
        sequence.screen_content_tools = per_frame;
        sequence.force_integer_mv = per_frame;
    } else {
        // enable_interintra_compound, enable_masked_compound, enable_warped_motion,
        // enable_dual_filter, then enable_order_hint with enable_jnt_comp and
        // enable_ref_frame_mvs.
        bits.skip(4);
        if (bits.flag()) {
            bits.skip(2);
        }
        // seq_choose_screen_content_tools, else seq_force_screen_content_tools; and the same
        // for integer motion vectors where screen content tools may be on.
        sequence.screen_content_tools = bits.flag() ? per_frame : static_cast<int>(bits.bits(1));
        if (sequence.screen_content_tools != 0) {
            sequence.force_integer_mv = bits.flag() ? per_frame : static_cast<int>(bits.bits(1));
        } else {
            sequence.force_integer_mv = per_frame;
        }
    }
    return sequence;
}

Av1FrameHeader read_av1_frame_header(const Av1Sequence& sequence,
                                     std::span<const std::uint8_t> frame_header) {
    Av1FrameHeader header;
    if (sequence.reduced_still_picture_header) {
        return header;  // a shown key frame of the sequence header's size
    }
    BitReader bits(frame_header);
    header.shows_existing_frame = bits.flag();
    if (header.shows_existing_frame) {
        return header;
    }
    const std::uint32_t frame_type = bits.bits(2);
    const bool show_frame = bits.flag();
    if (show_frame) {
        if (sequence.frame_presentation_delays) {
            bits.skip(static_cast<std::size_t>(sequence.frame_presentation_delay_bits));
        }
    } else {
        bits.skip(1);  // showable_frame
    }
    if (!(frame_type == key_frame && show_frame) && frame_type != switch_frame) {
        bits.skip(1);  // error_resilient_mode
    }
    bits.skip(1);  // disable_cdf_update
    const int screen_content_tools = sequence.screen_content_tools == per_frame
                                         ? static_cast<int>(bits.bits(1))
                                         : sequence.screen_content_tools;
    if (screen_content_tools != 0 && sequence.force_integer_mv == per_frame) {
        bits.skip(1);  // force_integer_mv
    }
    bits.skip(static_cast<std::size_t>(sequence.frame_id_bits));  // current_frame_id
    header.gives_its_size = frame_type == switch_frame || bits.flag();
    return header;
}

}  // namespace tavrelon
