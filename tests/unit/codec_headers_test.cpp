// The sizes read from HEVC sequence parameter sets and AV1 sequence and frame headers, written
// here bit by bit: sub-layers, conformance windows in every chroma format, emulation prevention
// bytes, timing and decoder model information, operating points, and headers that end early
// or hold values the decoders refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture/av1_sequence.h"
#include "picture/hevc_sequence.h"

namespace tavrelon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes bits from the most significant on.
class BitWriter {
  public:
    void bits(std::uint64_t value, int count) {
        // A field longer than the value has bits (88 bits of a profile) begins with zeros.
        for (int i = count - 1; i >= 0; --i) {
            bit(i < 64 && (value >> i & 1) != 0);
        }
    }
    void bit(bool set) {
        if (used_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if (set) {
            bytes_.back() |= static_cast<std::uint8_t>(0x80 >> used_ % 8);
        }
        ++used_;
    }
    // ue(v): as many zeros as value + 1 has bits after its first, then value + 1.
    void exp_golomb(std::uint32_t value) {
        const std::uint64_t coded = std::uint64_t{value} + 1;
        int length = 0;
        while (coded >> (length + 1) != 0) {
            ++length;
        }
        bits(0, length);
        bits(coded, length + 1);
    }
    // uvlc(), AV1's form of the same.
    void uvlc(std::uint32_t value) { exp_golomb(value); }
    // The stop bit and zeros up to a byte.
    Bytes finished() {
        bit(true);
        while (used_ % 8 != 0) {
            bit(false);
        }
        return std::move(bytes_);
    }

  private:
    Bytes bytes_;
    std::size_t used_ = 0;
};

// Puts an emulation prevention byte (3) after every two zero bytes that a byte of 0 to 3
// follows, as an HEVC encoder does.
Bytes with_emulation_prevention(const Bytes& payload) {
    Bytes out;
    int zeros = 0;
    for (const std::uint8_t byte : payload) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

bool has_emulation_prevention(const Bytes& nal) {
    const Bytes mark = {0, 0, 3};
    return std::search(nal.begin(), nal.end(), mark.begin(), mark.end()) != nal.end();
}

// The fields of an SPS up to its conformance window, and a few after it.
struct SpsFields {
    int sub_layers = 1;
    // For each sub-layer below the highest: its profile and its level present.
    std::vector<std::pair<bool, bool>> sub_layer_parts;
    bool profile_bits_set = true;              // else the profile's 88 bits are all zero
    std::uint32_t compatibility = 0x6F6F6F6F;  // the profile's compatibility flags, where set
    std::uint32_t chroma_format = 1;
    std::uint32_t coded_width = 240;
    std::uint32_t coded_height = 160;
    bool window = false;
    std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
    std::size_t cut_to = 0;  // bytes kept of the NAL unit, if not 0
};

Bytes sps_nal_unit(const SpsFields& fields) {
    BitWriter bits;
    bits.bits(0, 4);  // sps_video_parameter_set_id
    bits.bits(static_cast<std::uint64_t>(fields.sub_layers - 1), 3);
    bits.bit(true);  // sps_temporal_id_nesting_flag
    const auto profile = [&] {
        // profile space, tier, idc, compatibility flags, four source flags, 43 + 1 more bits
        if (fields.profile_bits_set) {
            bits.bits(0b00'0'00001, 8);
            bits.bits(fields.compatibility, 32);
            bits.bits(0b1001, 4);
            bits.bits(0xA5A5A5A5A5A, 44);
        } else {
            bits.bits(0, 88);
        }
    };
    profile();
    bits.bits(93, 8);  // general_level_idc
    for (const auto& [has_profile, has_level] : fields.sub_layer_parts) {
        bits.bit(has_profile);
        bits.bit(has_level);
    }
    if (fields.sub_layers > 1) {
        bits.bits(0, 2 * (8 - (fields.sub_layers - 1)));
    }
    for (const auto& [has_profile, has_level] : fields.sub_layer_parts) {
        if (has_profile) {
            profile();
        }
        if (has_level) {
            bits.bits(90, 8);
        }
    }
    bits.exp_golomb(0);  // sps_seq_parameter_set_id
    bits.exp_golomb(fields.chroma_format);
    if (fields.chroma_format == 3) {
        bits.bit(false);  // separate_colour_plane_flag
    }
    bits.exp_golomb(fields.coded_width);
    bits.exp_golomb(fields.coded_height);
    bits.bit(fields.window);
    if (fields.window) {
        for (const std::uint32_t offset : {fields.left, fields.right, fields.top, fields.bottom}) {
            bits.exp_golomb(offset);
        }
    }
    bits.exp_golomb(0);  // bit_depth_luma_minus8
    bits.exp_golomb(0);  // bit_depth_chroma_minus8
    bits.exp_golomb(4);  // log2_max_pic_order_cnt_lsb_minus4
    const Bytes raw = bits.finished();
    Bytes nal = with_emulation_prevention(raw);
    nal.insert(nal.begin(), {0x42, 0x01});  // type 33, layer 0, temporal id 0
    if (fields.cut_to != 0) {
        nal.resize(fields.cut_to);
    }
    return nal;
}

struct SpsCase {
    std::string name;
    SpsFields fields;
    HevcPictureSize expected;
    bool emulation_prevention = false;  // whether the unit must hold such bytes
};

class HevcSpsTest : public ::testing::TestWithParam<SpsCase> {};

TEST_P(HevcSpsTest, GivesTheCodedAndTheDeliveredSize) {
    const SpsCase& param = GetParam();
    const Bytes nal = sps_nal_unit(param.fields);
    EXPECT_EQ(hevc_nal_unit_type(nal), hevc_sps_type);
    EXPECT_EQ(hevc_layer_id(nal), 0);
    EXPECT_EQ(has_emulation_prevention(nal), param.emulation_prevention);
    const HevcPictureSize size = read_hevc_sps(nal);
    EXPECT_EQ(size.coded_width, param.expected.coded_width);
    EXPECT_EQ(size.coded_height, param.expected.coded_height);
    EXPECT_EQ(size.width, param.expected.width);
    EXPECT_EQ(size.height, param.expected.height);
}

INSTANTIATE_TEST_SUITE_P(
    CodecHeaders, HevcSpsTest,
    ::testing::Values(
        SpsCase{"one_layer", {}, {240, 160, 240, 160}},
        // Conformance window offsets count chroma samples: two pixels each way in 4:2:0.
        SpsCase{
            "window_420",
            {.coded_width = 1928, .coded_height = 1088, .window = true, .right = 4, .bottom = 4},
            {1928, 1088, 1920, 1080}},
        SpsCase{"window_422",
                {.chroma_format = 2,
                 .coded_width = 64,
                 .coded_height = 64,
                 .window = true,
                 .left = 1,
                 .right = 1,
                 .top = 2,
                 .bottom = 2},
                {64, 64, 60, 60}},
        SpsCase{"window_444",
                {.chroma_format = 3,
                 .coded_width = 64,
                 .coded_height = 64,
                 .window = true,
                 .left = 1,
                 .right = 2,
                 .top = 3,
                 .bottom = 4},
                {64, 64, 61, 57}},
        SpsCase{"window_monochrome",
                {.chroma_format = 0,
                 .coded_width = 64,
                 .coded_height = 64,
                 .window = true,
                 .left = 1,
                 .bottom = 1},
                {64, 64, 63, 63}},
        SpsCase{"three_sub_layers",
                {.sub_layers = 3, .sub_layer_parts = {{true, false}, {false, true}}},
                {240, 160, 240, 160}},
        SpsCase{"seven_sub_layers",
                {.sub_layers = 7,
                 .sub_layer_parts = {{true, true},
                                     {true, true},
                                     {false, true},
                                     {true, false},
                                     {false, false},
                                     {true, true}}},
                {240, 160, 240, 160}},
        // The zero bytes of the profile take emulation prevention bytes before the size.
        SpsCase{"zero_profile",
                {.sub_layers = 2,
                 .sub_layer_parts = {{true, true}},
                 .profile_bits_set = false,
                 .coded_width = 4000,
                 .coded_height = 3000},
                {4000, 3000, 4000, 3000},
                true},
        // A 3 after a single zero byte is no emulation prevention byte.
        SpsCase{"three_after_one_zero", {.compatibility = 0x07000303}, {240, 160, 240, 160}},
        // A size of 15 leading zero bits after zero bits takes one within its own field.
        SpsCase{"prevention_within_the_size",
                {.profile_bits_set = false, .coded_width = 65535, .coded_height = 65535},
                {65535, 65535, 65535, 65535},
                true}),
    [](const auto& param_info) { return param_info.param.name; });

struct BadSpsCase {
    std::string name;
    SpsFields fields;
};

class BadHevcSpsTest : public ::testing::TestWithParam<BadSpsCase> {};

TEST_P(BadHevcSpsTest, IsRefused) {
    EXPECT_THROW(read_hevc_sps(sps_nal_unit(GetParam().fields)), HeaderError);
}

INSTANTIATE_TEST_SUITE_P(
    CodecHeaders, BadHevcSpsTest,
    ::testing::Values(
        BadSpsCase{"eight_sub_layers",
                   {.sub_layers = 8, .sub_layer_parts = std::vector<std::pair<bool, bool>>(7)}},
        BadSpsCase{"no_width", {.coded_width = 0}},
        BadSpsCase{"past_libde265s_limit", {.coded_width = 65536}},
        BadSpsCase{"unknown_chroma_format", {.chroma_format = 4}},
        BadSpsCase{"window_over_everything",
                   {.coded_width = 16, .coded_height = 16, .window = true, .left = 4, .right = 4}},
        BadSpsCase{"cut_before_its_size", {.cut_to = 16}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(HevcNalUnit, TellsTypeAndLayerFromItsHeader) {
    EXPECT_EQ(hevc_nal_unit_type(Bytes{0x40, 0x01}), 32);  // a video parameter set
    EXPECT_EQ(hevc_nal_unit_type(Bytes{0x42, 0x09}), hevc_sps_type);
    EXPECT_EQ(hevc_layer_id(Bytes{0x42, 0x09}), 1);
    EXPECT_EQ(hevc_layer_id(Bytes{0x43, 0x01}), 32);
    EXPECT_EQ(hevc_nal_unit_type(Bytes{0x42}), -1);
}

// One operating point of an AV1 sequence header.
struct OperatingPoint {
    std::uint32_t idc = 0;
    std::uint32_t level = 8;  // above 7 a tier bit follows
    bool decoder_model = false;
    bool display_delay = false;
};

// The fields of an AV1 sequence header up to the ones a frame header's first fields need.
struct SequenceFields {
    bool still_picture = false;
    bool reduced = false;
    bool timing_info = false;
    bool equal_picture_interval = false;
    std::uint32_t ticks_per_picture_minus_1 = 0;
    bool decoder_model_info = false;
    int buffer_delay_bits = 10;
    int presentation_delay_bits = 7;
    bool initial_display_delay = false;
    std::vector<OperatingPoint> operating_points = {{}};
    int width_bits = 16;  // as SVT-AV1 writes them
    int height_bits = 16;
    std::uint32_t width = 240;
    std::uint32_t height = 160;
    bool frame_ids = false;
    int delta_frame_id_bits = 14;
    int additional_frame_id_bits = 1;
    bool order_hint = true;
    int screen_content_tools = 2;  // 2 chosen per frame
    int force_integer_mv = 2;
    std::uint32_t profile = 0;
    std::size_t cut_to = 0;  // bytes kept, if not 0
};

Bytes sequence_header(const SequenceFields& fields) {
    BitWriter bits;
    bits.bits(fields.profile, 3);
    bits.bit(fields.still_picture);
    bits.bit(fields.reduced);
    if (fields.reduced) {
        bits.bits(fields.operating_points.front().level, 5);
    } else {
        bits.bit(fields.timing_info);
        if (fields.timing_info) {
            bits.bits(1001, 32);
            bits.bits(60000, 32);
            bits.bit(fields.equal_picture_interval);
            if (fields.equal_picture_interval) {
                bits.uvlc(fields.ticks_per_picture_minus_1);
            }
            bits.bit(fields.decoder_model_info);
            if (fields.decoder_model_info) {
                bits.bits(static_cast<std::uint64_t>(fields.buffer_delay_bits - 1), 5);
                bits.bits(90000, 32);
                bits.bits(23, 5);
                bits.bits(static_cast<std::uint64_t>(fields.presentation_delay_bits - 1), 5);
            }
        }
        bits.bit(fields.initial_display_delay);
        bits.bits(fields.operating_points.size() - 1, 5);
        for (const OperatingPoint& point : fields.operating_points) {
            bits.bits(point.idc, 12);
            bits.bits(point.level, 5);
            if (point.level > 7) {
                bits.bit(true);
            }
            if (fields.decoder_model_info) {
                bits.bit(point.decoder_model);
                if (point.decoder_model) {
                    bits.bits(0x155, fields.buffer_delay_bits);
                    bits.bits(0x0AA, fields.buffer_delay_bits);
                    bits.bit(true);
                }
            }
            if (fields.initial_display_delay) {
                bits.bit(point.display_delay);
                if (point.display_delay) {
                    bits.bits(9, 4);
                }
            }
        }
    }
    bits.bits(static_cast<std::uint64_t>(fields.width_bits - 1), 4);
    bits.bits(static_cast<std::uint64_t>(fields.height_bits - 1), 4);
    bits.bits(fields.width - 1, fields.width_bits);
    bits.bits(fields.height - 1, fields.height_bits);
    if (!fields.reduced) {
        bits.bit(fields.frame_ids);
        if (fields.frame_ids) {
            bits.bits(static_cast<std::uint64_t>(fields.delta_frame_id_bits - 2), 4);
            bits.bits(static_cast<std::uint64_t>(fields.additional_frame_id_bits - 1), 3);
        }
    }
    bits.bits(0b101, 3);  // 128x128 superblocks, filter intra, intra edge filter
    if (!fields.reduced) {
        bits.bits(0b1010, 4);
        bits.bit(fields.order_hint);
        if (fields.order_hint) {
            bits.bits(0b11, 2);
        }
        bits.bit(fields.screen_content_tools == 2);
        if (fields.screen_content_tools != 2) {
            bits.bit(fields.screen_content_tools == 1);
        }
        if (fields.screen_content_tools != 0) {
            bits.bit(fields.force_integer_mv == 2);
            if (fields.force_integer_mv != 2) {
                bits.bit(fields.force_integer_mv == 1);
            }
        }
        if (fields.order_hint) {
            bits.bits(6, 3);
        }
    }
    bits.bits(0b011, 3);  // super resolution, CDEF, loop restoration
    Bytes bytes = bits.finished();
    if (fields.cut_to != 0) {
        bytes.resize(fields.cut_to);
    }
    return bytes;
}

struct SequenceCase {
    std::string name;
    SequenceFields fields;
    int frame_id_bits = 0;
    int screen_content_tools = 2;
    int force_integer_mv = 2;
    bool frame_presentation_delays = false;
};

class Av1SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Av1SequenceTest, GivesTheFrameSizeAndWhatFrameHeadersNeed) {
    const SequenceCase& param = GetParam();
    const Av1Sequence sequence = read_av1_sequence_header(sequence_header(param.fields));
    EXPECT_EQ(sequence.max_width, param.fields.width);
    EXPECT_EQ(sequence.max_height, param.fields.height);
    EXPECT_EQ(sequence.reduced_still_picture_header, param.fields.reduced);
    EXPECT_EQ(sequence.frame_id_bits, param.frame_id_bits);
    EXPECT_EQ(sequence.screen_content_tools, param.screen_content_tools);
    EXPECT_EQ(sequence.force_integer_mv, param.force_integer_mv);
    EXPECT_EQ(sequence.frame_presentation_delays, param.frame_presentation_delays);
    if (param.frame_presentation_delays) {
        EXPECT_EQ(sequence.frame_presentation_delay_bits, param.fields.presentation_delay_bits);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CodecHeaders, Av1SequenceTest,
    ::testing::Values(
        // As aom writes a still picture: the fewest bits for the size.
        SequenceCase{"reduced_still_picture",
                     {.still_picture = true, .reduced = true, .width_bits = 8, .height_bits = 8}},
        SequenceCase{"sixteen_bit_sizes", {.width = 65536, .height = 1}},
        SequenceCase{"timing_info",
                     {.timing_info = true,
                      .equal_picture_interval = true,
                      .ticks_per_picture_minus_1 = 1000}},
        SequenceCase{"decoder_model",
                     {.timing_info = true,
                      .decoder_model_info = true,
                      .initial_display_delay = true,
                      .operating_points = {{0x103, 9, true, true},
                                           {0x101, 4, false, true},
                                           {0x301, 12, true, false}}},
                     0,
                     2,
                     2,
                     true},
        // Equal intervals leave the frame headers without presentation delays.
        SequenceCase{"decoder_model_equal_intervals",
                     {.timing_info = true,
                      .equal_picture_interval = true,
                      .decoder_model_info = true,
                      .operating_points = {{0, 8, true, false}}}},
        // 14 bits of delta and 1 more: 15 bits of frame id.
        SequenceCase{"frame_ids", {.frame_ids = true}, 15},
        SequenceCase{"screen_content_off", {.screen_content_tools = 0}, 0, 0, 2},
        SequenceCase{
            "screen_content_on", {.screen_content_tools = 1, .force_integer_mv = 0}, 0, 1, 0},
        SequenceCase{"no_order_hint", {.order_hint = false, .force_integer_mv = 1}, 0, 2, 1}),
    [](const auto& param_info) { return param_info.param.name; });

struct BadSequenceCase {
    std::string name;
    SequenceFields fields;
};

class BadAv1SequenceTest : public ::testing::TestWithParam<BadSequenceCase> {};

TEST_P(BadAv1SequenceTest, IsRefused) {
    EXPECT_THROW(read_av1_sequence_header(sequence_header(GetParam().fields)), HeaderError);
}

INSTANTIATE_TEST_SUITE_P(CodecHeaders, BadAv1SequenceTest,
                         ::testing::Values(BadSequenceCase{"profile_three", {.profile = 3}},
                                           BadSequenceCase{"reduced_but_not_still",
                                                           {.reduced = true}},
                                           BadSequenceCase{"operating_point_without_layers",
                                                           {.operating_points = {{0x100}}}},
                                           BadSequenceCase{"cut_before_its_size", {.cut_to = 3}}),
                         [](const auto& param_info) { return param_info.param.name; });

// A frame header's first fields under a sequence header.
struct FrameCase {
    std::string name;
    SequenceFields sequence;
    std::function<void(BitWriter&)> write;  // the frame header's bits
    bool gives_its_size = false;
    bool shows_existing_frame = false;
};

class Av1FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Av1FrameTest, TellsAFrameDecodedAndOneThatGivesItsOwnSize) {
    const FrameCase& param = GetParam();
    const Av1Sequence sequence = read_av1_sequence_header(sequence_header(param.sequence));
    BitWriter bits;
    param.write(bits);
    const Av1FrameHeader frame = read_av1_frame_header(sequence, bits.finished());
    EXPECT_EQ(frame.gives_its_size, param.gives_its_size);
    EXPECT_EQ(frame.shows_existing_frame, param.shows_existing_frame);
}

// A shown key frame with screen content tools and integer motion vectors, then
// frame_size_override_flag. Set bits before the flag and the stop bit after it tell a reader
// that reads one bit too few or too many.
std::function<void(BitWriter&)> shown_key_frame(bool override) {
    return [override](BitWriter& bits) {
        bits.bit(false);  // show_existing_frame
        bits.bits(0, 2);  // KEY_FRAME
        bits.bit(true);   // show_frame
        bits.bit(true);   // disable_cdf_update
        bits.bit(true);   // allow_screen_content_tools
        bits.bit(true);   // force_integer_mv
        bits.bit(override);
    };
}

INSTANTIATE_TEST_SUITE_P(
    CodecHeaders, Av1FrameTest,
    ::testing::Values(
        FrameCase{"reduced_still_picture",
                  {.still_picture = true, .reduced = true},
                  [](BitWriter& bits) { bits.bits(0xFF, 8); }},
        FrameCase{"key_frame", {}, shown_key_frame(false)},
        FrameCase{"key_frame_of_its_own_size", {}, shown_key_frame(true), true},
        FrameCase{
            "shows_an_earlier_frame", {}, [](BitWriter& bits) { bits.bit(true); }, false, true},
        FrameCase{"switch_frame",
                  {},
                  [](BitWriter& bits) {
                      bits.bit(false);
                      bits.bits(3, 2);  // SWITCH_FRAME
                      bits.bit(true);
                      bits.bit(false);
                      bits.bit(false);
                      bits.bit(false);  // no frame_size_override_flag: a switch frame has none
                  },
                  true},
        // A hidden inter frame: showable_frame and error_resilient_mode are read; screen
        // content tools on with integer motion vectors chosen per frame; a frame id.
        FrameCase{"hidden_inter_frame",
                  {.frame_ids = true, .delta_frame_id_bits = 5, .additional_frame_id_bits = 2},
                  [](BitWriter& bits) {
                      bits.bit(false);
                      bits.bits(1, 2);         // INTER_FRAME
                      bits.bit(false);         // show_frame
                      bits.bit(true);          // showable_frame
                      bits.bit(false);         // error_resilient_mode
                      bits.bit(false);         // disable_cdf_update
                      bits.bit(true);          // allow_screen_content_tools
                      bits.bit(false);         // force_integer_mv
                      bits.bits(0x55, 5 + 2);  // current_frame_id, its last bit set
                      bits.bit(false);
                  }},
        // A shown frame under a decoder model without equal intervals carries its
        // presentation delay first.
        FrameCase{"presentation_delay",
                  {.timing_info = true,
                   .decoder_model_info = true,
                   .presentation_delay_bits = 9,
                   .screen_content_tools = 0},
                  [](BitWriter& bits) {
                      bits.bit(false);
                      bits.bits(0, 2);
                      bits.bit(true);
                      bits.bits(0x1FF, 9);
                      bits.bit(false);
                      bits.bit(false);
                  }}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(Av1Frame, CutBeforeItsFlagIsRefused) {
    const Av1Sequence sequence = read_av1_sequence_header(sequence_header({}));
    EXPECT_THROW(read_av1_frame_header(sequence, Bytes{}), HeaderError);
}

}  // namespace
}  // namespace tavrelon
