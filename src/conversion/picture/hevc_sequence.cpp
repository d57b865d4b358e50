#include "hevc_sequence.h"

#include <string>
#include <vector>

namespace tavrelon {

namespace {

// The NAL unit without its emulation prevention bytes (each 3 after two zero bytes), taken out
// exactly as libde265 takes them out (NAL_unit::remove_stuffing_bytes), so that the bits read
// here are the bits it reads. A unit cut short loses at most its last two bytes' worth of this.
std::vector<std::uint8_t> without_emulation_prevention(std::span<const std::uint8_t> nal_unit) {
    std::vector<std::uint8_t> data(nal_unit.begin(), nal_unit.end());
    std::size_t i = 0;
    while (i + 2 < data.size()) {
        if (data[i + 2] != 3 && data[i + 2] != 0) {
            i += 3;
        } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 3) {
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            i += 2;
        } else {
            ++i;
        }
    }
    return data;
}

// An unsigned Exp-Golomb number, ue(v). libde265 refuses more than 20 leading zeros, so no
// value it takes is larger than 2^21 - 2.
std::uint32_t exp_golomb(BitReader& bits) {
    int zeros = 0;
    while (!bits.flag()) {
        if (++zeros > 20) {
            throw HeaderError("有一个数的前导零超过了 20 个");
        }
    }
    return (std::uint32_t{1} << zeros) - 1 + bits.bits(zeros);
}

// profile_tier_level(1, sps_max_sub_layers_minus1): the general profile and level, then the
// flags of each sub-layer, the padding up to eight of them, and each sub-layer's profile (88
// bits) and level (8 bits) where its flags say they are present.
void skip_profile_tier_level(BitReader& bits, int sub_layers) {
    constexpr std::size_t profile_bits = 2 + 1 + 5 + 32 + 4 + 43 + 1;
    bits.skip(profile_bits + 8);
    bool profile_present[8] = {};
    bool level_present[8] = {};
    for (int i = 0; i < sub_layers - 1; ++i) {
        profile_present[i] = bits.flag();
        level_present[i] = bits.flag();
    }
    if (sub_layers > 1) {
        bits.skip(2 * static_cast<std::size_t>(8 - (sub_layers - 1)));
    }
    for (int i = 0; i < sub_layers - 1; ++i) {
        bits.skip((profile_present[i] ? profile_bits : 0) + (level_present[i] ? 8 : 0));
    }
}

}  // namespace

int hevc_nal_unit_type(std::span<const std::uint8_t> nal_unit) {
    return nal_unit.size() < 2 ? -1 : nal_unit[0] >> 1 & 0x3F;
}

int hevc_layer_id(std::span<const std::uint8_t> nal_unit) {
    return nal_unit.size() < 2 ? -1 : (nal_unit[0] & 1) << 5 | nal_unit[1] >> 3;
}

HevcPictureSize read_hevc_sps(std::span<const std::uint8_t> nal_unit) {
    const std::vector<std::uint8_t> payload = without_emulation_prevention(nal_unit);
    BitReader bits(payload);
    bits.skip(16);  // the NAL unit header
    bits.skip(4);   // sps_video_parameter_set_id
    const int sub_layers = static_cast<int>(bits.bits(3)) + 1;
    if (sub_layers > 7) {
        throw HeaderError("声明了 8 个子层，最多只能有 7 个");
    }
    bits.skip(1);  // sps_temporal_id_nesting_flag
    skip_profile_tier_level(bits, sub_layers);
    if (exp_golomb(bits) > 15) {
        throw HeaderError("的编号超出了 0 到 15");
    }
    const std::uint32_t chroma_format = exp_golomb(bits);
    if (chroma_format > 3) {
        throw HeaderError("的色度格式 " + std::to_string(chroma_format) + " 不存在");
    }
    if (chroma_format == 3) {
        bits.skip(1);  // separate_colour_plane_flag
    }
    HevcPictureSize size;
    size.coded_width = exp_golomb(bits);
    size.coded_height = exp_golomb(bits);
    // libde265's own bounds on the coded size.
    if (size.coded_width == 0 || size.coded_height == 0 || size.coded_width > 65535 ||
        size.coded_height > 65535) {
        throw HeaderError("声明的编码大小 " + std::to_string(size.coded_width) + " × " +
                          std::to_string(size.coded_height) + " 像素超出了 1 到 65535");
    }
    std::uint64_t crop_x = 0;
    std::uint64_t crop_y = 0;
    if (bits.flag()) {  // conformance_window_flag
        // Offsets count chroma samples: two luma samples across in 4:2:0 and 4:2:2, two down
        // in 4:2:0, one otherwise (SubWidthC and SubHeightC).
        const unsigned unit_x = chroma_format == 1 || chroma_format == 2 ? 2 : 1;
        const unsigned unit_y = chroma_format == 1 ? 2 : 1;
        const std::uint64_t left = exp_golomb(bits);
        const std::uint64_t right = exp_golomb(bits);
        const std::uint64_t top = exp_golomb(bits);
        const std::uint64_t bottom = exp_golomb(bits);
        crop_x = (left + right) * unit_x;
        crop_y = (top + bottom) * unit_y;
    }
    if (crop_x >= size.coded_width || crop_y >= size.coded_height) {
        throw HeaderError("的一致性窗口裁掉了整幅图");
    }
    size.width = size.coded_width - static_cast<std::uint32_t>(crop_x);
    size.height = size.coded_height - static_cast<std::uint32_t>(crop_y);
    return size;
}

}  // namespace tavrelon
