#include "heif_fixtures.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tavrelon::testing {

namespace {

void put(Bytes& bytes, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void put_text(Bytes& bytes, std::string_view text) {
    for (const char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
}

Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::uint64_t get(const Bytes& bytes, std::size_t at, int count) {
    if (at + static_cast<std::size_t>(count) > bytes.size()) {
        throw std::runtime_error("a box of heif-enc's file is cut short");
    }
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

// The boxes within bytes [begin, end): type, where the box starts, and its whole size. Plain
// 32-bit sizes only, as heif-enc writes them.
struct Found {
    std::string type;
    std::size_t at = 0;
    std::size_t size = 0;
};
std::vector<Found> boxes_within(const Bytes& bytes, std::size_t begin, std::size_t end) {
    std::vector<Found> found;
    while (begin + 8 <= end) {
        const auto size = static_cast<std::size_t>(get(bytes, begin, 4));
        if (size < 8 || begin + size > end) {
            throw std::runtime_error("heif-enc's file holds a box of a size not expected here");
        }
        found.push_back({std::string(bytes.begin() + static_cast<long>(begin) + 4,
                                     bytes.begin() + static_cast<long>(begin) + 8),
                         begin, size});
        begin += size;
    }
    return found;
}

const Found& only(const std::vector<Found>& boxes, std::string_view type) {
    const auto found =
        std::ranges::find_if(boxes, [&](const Found& box) { return box.type == type; });
    if (found == boxes.end()) {
        throw std::runtime_error("heif-enc's file has no " + std::string(type) + " box");
    }
    return *found;
}

}  // namespace

Bytes box(std::string_view type, const Bytes& content) {
    Bytes bytes;
    put(bytes, 8 + content.size(), 4);
    put_text(bytes, type);
    bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}

Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags,
               const Bytes& content) {
    Bytes header;
    put(header, std::uint64_t{version} << 24 | flags, 4);
    header.insert(header.end(), content.begin(), content.end());
    return box(type, header);
}

Bytes ispe_box(std::uint32_t width, std::uint32_t height) {
    Bytes content;
    put(content, width, 4);
    put(content, height, 4);
    return full_box("ispe", 0, 0, content);
}

Bytes alpha_auxc_box() {
    Bytes content;
    put_text(content, "urn:mpeg:hevc:2015:auxid:1");
    content.push_back(0);
    return full_box("auxC", 0, 0, content);
}

Bytes grid_data(int rows, int columns, std::uint32_t width, std::uint32_t height) {
    const bool wide = width > 0xFFFF || height > 0xFFFF;
    Bytes data = {0, static_cast<std::uint8_t>(wide ? 1 : 0), static_cast<std::uint8_t>(rows - 1),
                  static_cast<std::uint8_t>(columns - 1)};
    put(data, width, wide ? 4 : 2);
    put(data, height, wide ? 4 : 2);
    return data;
}

Bytes overlay_data(std::uint16_t width, std::uint16_t height,
                   const std::vector<std::pair<std::int16_t, std::int16_t>>& offsets) {
    Bytes data = {0, 0};
    for (const std::uint16_t component : {0x2000, 0x8000, 0xC000, 0xFFFF}) {
        put(data, component, 2);
    }
    put(data, width, 2);
    put(data, height, 2);
    for (const auto& [x, y] : offsets) {
        put(data, static_cast<std::uint16_t>(x), 2);
        put(data, static_cast<std::uint16_t>(y), 2);
    }
    return data;
}

Bytes heif_file(std::string_view brand, std::uint32_t primary,
                const std::vector<HeifItemSpec>& items,
                const std::vector<HeifReferenceSpec>& references) {
    Bytes ftyp_content;
    put_text(ftyp_content, brand);
    put(ftyp_content, 0, 4);
    put_text(ftyp_content, brand);
    put_text(ftyp_content, "mif1");
    const Bytes ftyp = box("ftyp", ftyp_content);

    Bytes hdlr_content(4, 0);  // pre_defined
    put_text(hdlr_content, "pict");
    hdlr_content.resize(hdlr_content.size() + 13, 0);  // reserved, and an empty name
    Bytes pitm_content;
    put(pitm_content, primary, 2);

    Bytes infe_boxes;
    put(infe_boxes, items.size(), 2);
    std::vector<Bytes> properties;
    Bytes associations;
    std::size_t property_count = 0;
    for (const HeifItemSpec& item : items) {
        property_count += item.properties.size();
    }
    const bool wide_indices = property_count > 127;
    put(associations, items.size(), 4);
    for (const HeifItemSpec& item : items) {
        Bytes infe;
        put(infe, item.id, 2);
        put(infe, 0, 2);
        put_text(infe, item.type);
        infe.push_back(0);
        const Bytes infe_box = full_box("infe", 2, item.hidden ? 1 : 0, infe);
        infe_boxes.insert(infe_boxes.end(), infe_box.begin(), infe_box.end());
        put(associations, item.id, 2);
        put(associations, item.properties.size(), 1);
        for (const Bytes& property : item.properties) {
            properties.push_back(property);
            put(associations, properties.size(), wide_indices ? 2 : 1);
        }
    }
    const Bytes iprp =
        box("iprp", joined({box("ipco", joined(properties)),
                            full_box("ipma", 0, wide_indices ? 1 : 0, associations)}));
    Bytes iref_content;
    for (const HeifReferenceSpec& reference : references) {
        Bytes content;
        put(content, reference.from, 2);
        put(content, reference.to.size(), 2);
        for (const std::uint32_t to : reference.to) {
            put(content, to, 2);
        }
        const Bytes one = box(reference.type, content);
        iref_content.insert(iref_content.end(), one.begin(), one.end());
    }
    Bytes idat_content;
    for (const HeifItemSpec& item : items) {
        if (item.in_idat) {
            idat_content.insert(idat_content.end(), item.data.begin(), item.data.end());
        }
    }

    // The item locations depend on where the media data starts, after the meta box, whose size
    // does not depend on them: put the meta box together twice.
    std::size_t mdat_start = 0;
    Bytes meta;
    for (int pass = 0; pass < 2; ++pass) {
        Bytes iloc;
        put(iloc, 0x4400, 2);  // 4-byte offsets and lengths, no base offset
        put(iloc, items.size(), 2);
        std::size_t in_mdat = mdat_start + 8;
        std::size_t in_idat = 0;
        for (const HeifItemSpec& item : items) {
            put(iloc, item.id, 2);
            put(iloc, item.in_idat ? 1 : 0, 2);
            put(iloc, 0, 2);
            put(iloc, item.data.empty() ? 0 : 1, 2);
            if (!item.data.empty()) {
                std::size_t& at = item.in_idat ? in_idat : in_mdat;
                put(iloc, at, 4);
                put(iloc, item.data.size(), 4);
                at += item.data.size();
            }
        }
        std::vector<Bytes> children = {
            full_box("hdlr", 0, 0, hdlr_content), full_box("pitm", 0, 0, pitm_content),
            full_box("iloc", 1, 0, iloc), full_box("iinf", 0, 0, infe_boxes), iprp};
        if (!references.empty()) {
            children.push_back(full_box("iref", 0, 0, iref_content));
        }
        if (!idat_content.empty()) {
            children.push_back(box("idat", idat_content));
        }
        meta = full_box("meta", 0, 0, joined(children));
        mdat_start = ftyp.size() + meta.size();
    }
    Bytes mdat_content;
    for (const HeifItemSpec& item : items) {
        if (!item.in_idat) {
            mdat_content.insert(mdat_content.end(), item.data.begin(), item.data.end());
        }
    }
    return joined({ftyp, meta, box("mdat", mdat_content)});
}

CodedImage coded_image_of(const Bytes& heif) {
    const std::vector<Found> top = boxes_within(heif, 0, heif.size());
    const Found& meta = only(top, "meta");
    const std::vector<Found> children = boxes_within(heif, meta.at + 12, meta.at + meta.size);
    const auto primary = static_cast<std::uint32_t>(get(heif, only(children, "pitm").at + 12, 2));

    CodedImage image;
    const Found& iinf = only(children, "iinf");
    for (const Found& infe : boxes_within(heif, iinf.at + 14, iinf.at + iinf.size)) {
        if (get(heif, infe.at + 12, 2) == primary) {
            image.type.assign(heif.begin() + static_cast<long>(infe.at) + 16,
                              heif.begin() + static_cast<long>(infe.at) + 20);
        }
    }

    // iloc version 0 or 1 with 4-byte offsets and lengths and a base offset of 4 bytes or
    // none, as heif-enc writes it.
    const Found& iloc = only(children, "iloc");
    const auto version = heif[iloc.at + 8];
    std::size_t at = iloc.at + 12;
    const auto sizes = get(heif, at, 2);
    const int base_size = static_cast<int>(sizes >> 4 & 0xF);
    if ((sizes & 0xFF0F) != 0x4400 || (base_size != 0 && base_size != 4 && base_size != 8)) {
        throw std::runtime_error("heif-enc's iloc box has field sizes not expected here");
    }
    const auto count = get(heif, at + 2, 2);
    at += 4;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto id = get(heif, at, 2);
        at += version >= 1 ? 4 : 2;
        at += 2;  // data_reference_index
        const auto base = base_size == 0 ? 0 : get(heif, at, base_size);
        at += static_cast<std::size_t>(base_size);
        const auto extents = get(heif, at, 2);
        at += 2;
        if (id == primary) {
            if (extents != 1) {
                throw std::runtime_error("heif-enc's image is not in one extent");
            }
            const auto offset = static_cast<std::size_t>(base + get(heif, at, 4));
            const auto length = static_cast<std::size_t>(get(heif, at + 4, 4));
            image.data.assign(heif.begin() + static_cast<long>(offset),
                              heif.begin() + static_cast<long>(offset + length));
        }
        at += static_cast<std::size_t>(extents) * 8;
    }

    const Found& iprp = only(children, "iprp");
    const std::vector<Found> in_iprp = boxes_within(heif, iprp.at + 8, iprp.at + iprp.size);
    const Found& ipco = only(in_iprp, "ipco");
    const std::vector<Found> properties = boxes_within(heif, ipco.at + 8, ipco.at + ipco.size);
    const Found& ipma = only(in_iprp, "ipma");
    const bool wide = (heif[ipma.at + 11] & 1) != 0;
    at = ipma.at + 16;
    for (std::uint64_t e = 0; e < get(heif, ipma.at + 12, 4); ++e) {
        const auto id = get(heif, at, 2);
        const auto associations = heif[at + 2];
        at += 3;
        for (int k = 0; k < associations; ++k) {
            const auto index = wide ? get(heif, at, 2) & 0x7FFF : heif[at] & 0x7Fu;
            at += wide ? 2 : 1;
            if (id != primary || index == 0) {
                continue;
            }
            const Found& property = properties.at(static_cast<std::size_t>(index) - 1);
            if (property.type == "ispe") {
                image.width = static_cast<std::uint32_t>(get(heif, property.at + 12, 4));
                image.height = static_cast<std::uint32_t>(get(heif, property.at + 16, 4));
            } else {
                image.properties.emplace_back(
                    heif.begin() + static_cast<long>(property.at),
                    heif.begin() + static_cast<long>(property.at + property.size));
            }
        }
    }
    if ((image.type != "hvc1" && image.type != "av01") || image.data.empty() || image.width == 0) {
        throw std::runtime_error("heif-enc's primary image is no coded image in one piece");
    }
    return image;
}

HeifItemSpec coded_item(std::uint32_t id, const CodedImage& image, std::uint32_t width,
                        std::uint32_t height, bool hidden) {
    HeifItemSpec item{id, image.type, image.data, image.properties, hidden};
    item.properties.push_back(ispe_box(width, height));
    return item;
}

Bytes heif_grid(std::string_view brand, const CodedImage& tile, int rows, int columns,
                std::uint32_t width, std::uint32_t height, std::uint32_t claimed_width,
                std::uint32_t claimed_height) {
    std::vector<HeifItemSpec> items = {{.id = 1,
                                        .type = "grid",
                                        .data = grid_data(rows, columns, width, height),
                                        .properties = {ispe_box(claimed_width, claimed_height)},
                                        .in_idat = true}};
    HeifReferenceSpec tiles{"dimg", 1, {}};
    for (std::uint32_t id = 2; id < 2 + static_cast<std::uint32_t>(rows * columns); ++id) {
        items.push_back(coded_item(id, tile, tile.width, tile.height, true));
        tiles.to.push_back(id);
    }
    return heif_file(brand, 1, items, {tiles});
}

CodedImage made_up_av1_image(std::uint32_t width, std::uint32_t height,
                             bool frame_of_its_own_size) {
    Bytes header;
    std::size_t used = 0;
    const auto bits = [&](std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used % 8 == 0) {
                header.push_back(0);
            }
            header.back() |= static_cast<std::uint8_t>((value >> i & 1) << (7 - used % 8));
            ++used;
        }
    };
    const auto finish = [&] {
        bits(1, 1);  // trailing bits
        bits(0, static_cast<int>((8 - used % 8) % 8));
    };
    bits(0, 3);  // seq_profile
    if (frame_of_its_own_size) {
        // still_picture, reduced_still_picture_header, timing_info_present_flag,
        // initial_display_delay_present_flag, one operating point: idc and level 8 and tier
        bits(0, 4);
        bits(0, 5);
        bits(0, 12);
        bits(8, 5);
        bits(0, 1);
    } else {
        bits(0b11, 2);  // still_picture, reduced_still_picture_header
        bits(8, 5);     // seq_level_idx[0]
    }
    bits(15, 4);  // frame_width_bits_minus_1
    bits(15, 4);  // frame_height_bits_minus_1
    bits(width - 1, 16);
    bits(height - 1, 16);
    if (frame_of_its_own_size) {
        bits(0, 1);  // frame_id_numbers_present_flag
    }
    bits(0, 3);  // superblocks, filter intra, intra edge filter
    if (frame_of_its_own_size) {
        bits(0, 5);  // compound, warped motion, dual filter, order hint off
        bits(1, 1);  // screen content tools chosen per frame
        bits(1, 1);  // and integer motion vectors
    }
    bits(0, 3);  // super resolution, CDEF, loop restoration
    bits(0, 7);  // 8-bit 4:2:0 colour without a description
    bits(0, 1);  // film_grain_params_present
    finish();
    CodedImage image{"av01",
                     {box("av1C", {0x81, 0x08, 0x0C, 0x00})},
                     width,
                     height,
                     {0x12, 0x00, 0x0A, static_cast<std::uint8_t>(header.size())}};
    image.data.insert(image.data.end(), header.begin(), header.end());
    if (frame_of_its_own_size) {
        header.clear();
        used = 0;
        // A shown key frame: show_existing_frame, frame_type, show_frame, disable_cdf_update,
        // allow_screen_content_tools, then frame_size_override_flag and its size.
        bits(0, 1);
        bits(0, 2);
        bits(1, 1);
        bits(0, 1);
        bits(0, 1);
        bits(1, 1);
        bits(width * 2 - 1, 16);
        bits(height * 2 - 1, 16);
        finish();
        image.data.insert(image.data.end(), {0x1A, static_cast<std::uint8_t>(header.size())});
        image.data.insert(image.data.end(), header.begin(), header.end());
    }
    return image;
}

}  // namespace tavrelon::testing
