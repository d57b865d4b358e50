#include "heif_bounds.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "av1_sequence.h"
#include "conversion_limits.h"
#include "heif_boxes.h"
#include "hevc_sequence.h"
#include "row_decoder.h"

namespace tavrelon {

namespace {

// How deep images may be made of images: a grid of tiles is 2, an identity image of a grid
// whose tiles have alpha images 4. libheif follows references without a limit.
constexpr int max_depth = 8;
// NAL units and OBUs looked at in all the items' data: a grid of 256 x 256 tiles holds about
// 2^18 with their parameter sets.
constexpr std::uint64_t max_units = 1 << 20;
// At most this much of one parameter set or sequence header is read: the fields read of them
// here lie in their first 400 bytes or so, emulation prevention bytes included.
constexpr std::size_t parameter_set_read = 1024;
// And of a frame header, whose first fields up to frame_size_override_flag take 16 bytes at
// most.
constexpr std::size_t frame_header_read = 64;
// Bytes read of such headers in all.
constexpr std::uint64_t max_header_bytes = 16 << 20;
// A decoder configuration (hvcC, av1C) is read whole, up to this size.
constexpr std::size_t max_configuration = 1 << 20;
// HEVC codes a picture in blocks of up to 64 x 64 pixels: an encoder pads the picture out to
// them and the conformance window crops the padding off again, less than a block each way.
constexpr std::uint64_t hevc_padding = 64;
// The pixels decoded or put together in all, each time an image is decoded: coded images and
// the canvases of grids and overlays. A picture at the pixel limit and its alpha image, each a
// grid whose tiles reach past its canvas, stay within eight times the limit.
constexpr std::uint64_t max_work = 8 * limits::max_pixels;

struct Size {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool operator==(const Size&) const = default;
};

std::string size_text(const Size& size) {
    return std::to_string(size.width) + " × " + std::to_string(size.height) + " 像素";
}

HeifBoxError damaged(const std::string& text) {
    return HeifBoxError(true, text);
}

// A kind of picture we do not read, for unsupported_picture.
HeifBoxError beyond(const std::string& text) {
    return HeifBoxError(false, text);
}

std::uint32_t big_endian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (const std::uint8_t byte : bytes) {
        value = value << 8 | byte;
    }
    return value;
}

// The item types libheif takes for images.
bool is_image_type(std::uint32_t type) {
    return type == fourcc("hvc1") || type == fourcc("av01") || type == fourcc("grid") ||
           type == fourcc("iden") || type == fourcc("iovl") || type == fourcc("vvc1");
}

// The auxiliary image types libheif takes for an alpha plane.
bool is_alpha_type(const std::string& type) {
    return type == "urn:mpeg:avc:2015:auxid:1" || type == "urn:mpeg:hevc:2015:auxid:1" ||
           type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

// The headers libheif puts before an HEVC image's data (Box_hvcC::get_headers): every NAL unit
// of every array of the configuration, empty ones left out, each after its size in 4 bytes.
std::vector<std::uint8_t> hvcc_headers(std::span<const std::uint8_t> hvcc) {
    constexpr std::size_t fixed = 22;  // the configuration's fields before its arrays
    const auto truncated = [] { return damaged("HEIF 文件的 hvcC 盒子不完整"); };
    if (hvcc.size() < fixed + 1) {
        throw truncated();
    }
    std::vector<std::uint8_t> headers;
    std::size_t at = fixed;
    const unsigned arrays = hvcc[at++];
    for (unsigned a = 0; a < arrays; ++a) {
        if (hvcc.size() - at < 3) {
            throw truncated();
        }
        const std::uint32_t units = big_endian(hvcc.subspan(at + 1, 2));
        at += 3;
        for (std::uint32_t u = 0; u < units; ++u) {
            if (hvcc.size() - at < 2) {
                throw truncated();
            }
            const std::uint32_t size = big_endian(hvcc.subspan(at, 2));
            at += 2;
            if (hvcc.size() - at < size) {
                throw truncated();
            }
            if (size == 0) {
                continue;
            }
            for (int shift = 24; shift >= 0; shift -= 8) {
                headers.push_back(static_cast<std::uint8_t>(size >> shift));
            }
            headers.insert(headers.end(), hvcc.begin() + static_cast<std::ptrdiff_t>(at),
                           hvcc.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
    }
    return headers;
}

// Follows the images libheif decodes for the primary one (HeifContext::decode_image_planar and
// the functions it calls), each item once, and adds up what is decoded each time.
class DecodingBounds {
  public:
    DecodingBounds(const HeifBoxes& boxes, const std::filesystem::path& path)
        : boxes_(boxes), path_(path) {
        find_alpha_images();
    }

    void check() { visit(boxes_.primary(), 0); }

  private:
    // The pixels decoded for an image, the images it is made of and its alpha image included;
    // each item is measured once and its sum remembered.
    std::uint64_t visit(std::uint32_t id, int depth) {
        if (depth > max_depth) {
            throw beyond("图像引用嵌套超过 " + std::to_string(max_depth) + " 层的 HEIF 图片");
        }
        const auto [state, first] = work_.try_emplace(id, unfinished);
        if (!first) {
            if (state->second == unfinished) {
                throw damaged("图像 " + std::to_string(id) + " 经由引用又回到了自身");
            }
            return state->second;
        }
        const HeifItem* item = boxes_.item(id);
        if (item == nullptr || !is_image_type(item->type)) {
            throw damaged("引用的项目 " + std::to_string(id) + " 不是图像");
        }
        const std::vector<const HeifProperty*> properties = boxes_.properties_of(id);
        const std::vector<Size> claims = claimed_sizes(id, properties);
        std::uint64_t work = 0;
        if (item->type == fourcc("hvc1")) {
            work = hevc_image(*item, properties, claims);
        } else if (item->type == fourcc("av01")) {
            work = av1_image(*item, properties, claims);
        } else if (item->type == fourcc("grid")) {
            work = grid(*item, claims, depth);
        } else if (item->type == fourcc("iovl")) {
            work = overlay(*item, claims, depth);
        } else if (item->type == fourcc("iden")) {
            work = identity(*item, claims, depth);
        } else {
            throw beyond("用解码库 libheif 不能解码的编码或图像类型存储的 HEIF 图片（图像 " +
                         std::to_string(id) + " 的类型是 " + fourcc_text(item->type) + "）");
        }
        const auto alpha = alpha_images_.find(id);
        if (alpha != alpha_images_.end()) {
            for (const std::uint32_t alpha_id : alpha->second) {
                work = add_work(work, visit(alpha_id, depth + 1));
            }
        }
        work_[id] = work;
        return work;
    }

    // libheif decodes, as the alpha plane of an image, each image item with an auxiliary type
    // of alpha (auxC) that refers to it by an auxl reference (whatever the sizes, which libheif
    // compares first: an alpha image it would not take is measured too).
    void find_alpha_images() {
        std::map<std::uint32_t, bool> alpha;  // by item: each item's properties read once
        for (const HeifReference& reference : boxes_.references()) {
            const HeifItem* item = boxes_.item(reference.from);
            if (reference.type != fourcc("auxl") || reference.to.empty() || item == nullptr ||
                !is_image_type(item->type)) {
                continue;
            }
            const auto [known, first] = alpha.try_emplace(reference.from, false);
            if (first) {
                for (const HeifProperty* property : boxes_.properties_of(reference.from)) {
                    if (property->type == fourcc("auxC") &&
                        is_alpha_type(auxiliary_type(*property))) {
                        known->second = true;
                        break;
                    }
                }
            }
            if (known->second) {
                alpha_images_[reference.to.front()].push_back(reference.from);
            }
        }
    }

    // auxC: version and flags, then the type as text up to a zero byte.
    std::string auxiliary_type(const HeifProperty& auxc) const {
        const std::vector<std::uint8_t> bytes = boxes_.content(auxc, 4 + 64);
        if (bytes.size() < 4) {
            return {};
        }
        const auto end = std::find(bytes.begin() + 4, bytes.end(), 0);
        return std::string(bytes.begin() + 4, end);
    }

    // The sizes the item's ispe properties claim: each one, since libheif checks each against
    // its own limits and takes the last. Each must be within the pixel limit.
    std::vector<Size> claimed_sizes(std::uint32_t id,
                                    const std::vector<const HeifProperty*>& properties) const {
        std::vector<Size> claims;
        for (const HeifProperty* property : properties) {
            if (property->type != fourcc("ispe")) {
                continue;
            }
            const std::vector<std::uint8_t> bytes = boxes_.content(*property, 12);
            if (bytes.size() < 12) {
                throw damaged("HEIF 文件的 ispe 盒子不完整");
            }
            const Size claim{big_endian(std::span(bytes).subspan(4, 4)),
                             big_endian(std::span(bytes).subspan(8, 4))};
            if (claim.width == 0 || claim.height == 0) {
                throw damaged("图像 " + std::to_string(id) + " 声明的大小是 " + size_text(claim));
            }
            check_pixel_limit(claim.width, claim.height, path_);
            claims.push_back(claim);
        }
        if (claims.empty()) {
            throw damaged("图像 " + std::to_string(id) + " 没有声明大小（没有 ispe 属性）");
        }
        return claims;
    }

    // Refuses an image whose content is `size` where it claims another size.
    void hold_to_claims(std::uint32_t id, const std::vector<Size>& claims, const Size& size,
                        const std::string& content) const {
        for (const Size& claim : claims) {
            if (claim != size) {
                throw damaged("图像 " + std::to_string(id) + " 声明的大小是 " + size_text(claim) +
                              "，" + content + "却是 " + size_text(size));
            }
        }
    }

    // The first property of a type among an item's, as libheif finds its configuration.
    static const HeifProperty* first_of(const std::vector<const HeifProperty*>& properties,
                                        std::uint32_t type) {
        const auto found = std::ranges::find_if(
            properties, [type](const HeifProperty* property) { return property->type == type; });
        return found == properties.end() ? nullptr : *found;
    }

    std::vector<std::uint8_t> configuration(std::uint32_t id,
                                            const std::vector<const HeifProperty*>& properties,
                                            std::uint32_t type) const {
        const HeifProperty* property = first_of(properties, type);
        if (property == nullptr) {
            throw damaged("图像 " + std::to_string(id) + " 没有解码配置（" + fourcc_text(type) +
                          "）");
        }
        if (property->content.size > max_configuration) {
            throw beyond("解码配置（" + fourcc_text(type) + "）超过 1 MiB 的 HEIF 图片");
        }
        return boxes_.content(*property, max_configuration);
    }

    // Reads up to `at_most` bytes of a header of `size` bytes at `offset` in the data, counted
    // in all.
    std::vector<std::uint8_t> header_bytes(const HeifItemData& data, std::uint64_t offset,
                                           std::uint64_t size, std::size_t at_most) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, at_most));
        header_bytes_read_ += count;
        if (header_bytes_read_ > max_header_bytes) {
            throw beyond("编码数据中的参数集过多、无法在解码前核对大小的 HEIF 图片");
        }
        std::vector<std::uint8_t> bytes(count);
        data.read(offset, bytes);
        return bytes;
    }

    // A coded image item holds one picture: libde265 and dav1d would decode every one, each
    // as large as the image, and hold several at once.
    static void count_picture(std::uint32_t id, int& pictures) {
        if (++pictures > 1) {
            throw beyond("一个编码图像里有不止一幅编码图片的 HEIF 图片（图像 " +
                         std::to_string(id) + "）");
        }
    }

    void count_unit() {
        if (++units_ > max_units) {
            throw beyond("编码数据中的单元超过 " + std::to_string(max_units) +
                         " 个、无法在解码前核对大小的 HEIF 图片");
        }
    }

    // An HEVC image: libde265 takes each NAL unit libheif hands it, split at the 4-byte sizes
    // libheif assumes (libde265 plugin's push_data), and every sequence parameter set of the
    // base layer among them, from the configuration or the data, sets a size it decodes at;
    // it decodes each picture whose slices follow, leaving out other layers as it does.
    std::uint64_t hevc_image(const HeifItem& item,
                             const std::vector<const HeifProperty*>& properties,
                             const std::vector<Size>& claims) {
        const std::string name = "图像 " + std::to_string(item.id) + " ";
        const HeifItemData data(boxes_, item,
                                hvcc_headers(configuration(item.id, properties, fourcc("hvcC"))));
        std::uint64_t largest = 0;
        int pictures = 0;
        for (std::uint64_t at = 0; at < data.size();) {
            count_unit();
            std::uint8_t length_bytes[4];
            if (data.size() - at < 4) {
                throw damaged(name + "的 HEVC 编码数据在一个 NAL 单元的长度处中断");
            }
            data.read(at, length_bytes);
            const std::uint64_t length = big_endian(length_bytes);
            at += 4;
            if (length > data.size() - at) {
                throw damaged(name + "的 HEVC 编码数据中有一个 NAL 单元超出了数据末尾");
            }
            // The NAL unit's header and the first byte after it, whose highest bit in a slice
            // is first_slice_segment_in_pic_flag: a picture starts.
            std::uint8_t head[3] = {};
            if (length >= 2) {
                data.read(at, std::span(head).first(std::min<std::uint64_t>(length, 3)));
            }
            const int type = length >= 2 ? hevc_nal_unit_type(head) : -1;
            const bool base_layer = length >= 2 && hevc_layer_id(head) == 0;
            if (base_layer && type >= 0 && type < hevc_first_non_slice_type && length >= 3 &&
                (head[2] & 0x80) != 0) {
                count_picture(item.id, pictures);
            }
            if (base_layer && type == hevc_sps_type) {
                HevcPictureSize sps;
                try {
                    sps = read_hevc_sps(header_bytes(data, at, length, parameter_set_read));
                } catch (const HeaderError& error) {
                    throw damaged(name + "的 HEVC 序列参数集" + error.what());
                }
                check_pixel_limit(sps.coded_width, sps.coded_height, path_);
                hold_to_claims(item.id, claims, {sps.width, sps.height}, "其 HEVC 编码数据");
                if (sps.coded_width - sps.width >= hevc_padding ||
                    sps.coded_height - sps.height >= hevc_padding) {
                    throw damaged(name + "的 HEVC 编码数据是 " +
                                  size_text({sps.width, sps.height}) + "，却要解码出 " +
                                  size_text({sps.coded_width, sps.coded_height}));
                }
                largest = std::max(largest, std::uint64_t{sps.coded_width} * sps.coded_height);
            }
            at += length;
        }
        if (largest == 0) {
            throw damaged(name + "的 HEVC 编码数据中没有序列参数集");
        }
        return largest;
    }

    // An AV1 image: dav1d reads the OBUs libheif hands it (the configuration's, then the
    // data's) in turn, and every sequence header among them sets the size of the frames after
    // it, unless a frame header gives its own; it decodes each frame whose header follows.
    std::uint64_t av1_image(const HeifItem& item,
                            const std::vector<const HeifProperty*>& properties,
                            const std::vector<Size>& claims) {
        const std::string name = "图像 " + std::to_string(item.id) + " ";
        std::vector<std::uint8_t> av1c = configuration(item.id, properties, fourcc("av1C"));
        if (av1c.size() < 4) {
            throw damaged("HEIF 文件的 av1C 盒子不完整");
        }
        av1c.erase(av1c.begin(), av1c.begin() + 4);  // its fields before the OBUs
        const HeifItemData data(boxes_, item, std::move(av1c));
        const auto cut = [&name] { return damaged(name + "的 AV1 编码数据中有一个 OBU 不完整"); };
        std::optional<Av1Sequence> sequence;
        std::uint64_t largest = 0;
        int pictures = 0;
        for (std::uint64_t at = 0; at < data.size();) {
            count_unit();
            std::uint8_t first = 0;
            data.read(at, {&first, 1});
            const int type = first >> 3 & 0xF;
            std::uint64_t header = 1 + (first >> 2 & 1);  // with its extension byte
            const bool has_size = (first >> 1 & 1) != 0;
            if (header > data.size() - at) {
                throw cut();
            }
            std::uint64_t length = 0;
            if (has_size) {
                // leb128(), as dav1d reads it: at most 8 bytes, the value below 2^32.
                bool more = true;
                for (int i = 0; more && i < 8; ++i) {
                    if (header >= data.size() - at) {
                        throw cut();
                    }
                    std::uint8_t byte = 0;
                    data.read(at + header, {&byte, 1});
                    ++header;
                    length |= std::uint64_t{byte & 0x7Fu} << (7 * i);
                    more = (byte & 0x80) != 0;
                }
                if (more || length > std::numeric_limits<std::uint32_t>::max()) {
                    throw cut();
                }
            } else {
                length = data.size() - at - header;
            }
            if (length > data.size() - at - header) {
                throw cut();
            }
            const std::uint64_t payload = at + header;
            try {
                if (type == av1_sequence_header_type) {
                    sequence = read_av1_sequence_header(
                        header_bytes(data, payload, length, parameter_set_read));
                    check_pixel_limit(sequence->max_width, sequence->max_height, path_);
                    hold_to_claims(item.id, claims, {sequence->max_width, sequence->max_height},
                                   "其 AV1 编码数据");
                    largest = std::max(largest,
                                       std::uint64_t{sequence->max_width} * sequence->max_height);
                } else if (type == av1_frame_header_type || type == av1_frame_type ||
                           type == av1_redundant_frame_header_type) {
                    if (!sequence) {
                        throw damaged(name + "的 AV1 编码数据中帧头出现在序列头之前");
                    }
                    const Av1FrameHeader frame = read_av1_frame_header(
                        *sequence, header_bytes(data, payload, length, frame_header_read));
                    if (frame.gives_its_size) {
                        throw beyond("帧头自带帧大小的 AV1 图像（图像 " + std::to_string(item.id) +
                                     "）");
                    }
                    // A redundant frame header repeats the one of a frame already counted.
                    if (!frame.shows_existing_frame && type != av1_redundant_frame_header_type) {
                        count_picture(item.id, pictures);
                    }
                }
            } catch (const HeaderError& error) {
                throw damaged(name + "的 AV1 " +
                              (type == av1_sequence_header_type ? "序列头" : "帧头") +
                              error.what());
            }
            at = payload + length;
        }
        if (largest == 0) {
            throw damaged(name + "的 AV1 编码数据中没有序列头");
        }
        return largest;
    }

    // A grid (ImageGrid::parse): version, flags, rows and columns less one, then the output
    // size in 16 bits, or in 32 where the flags' lowest bit is set; libheif sets the whole
    // output aside before it decodes the first tile.
    std::uint64_t grid(const HeifItem& item, const std::vector<Size>& claims, int depth) {
        const std::string name = "网格图像 " + std::to_string(item.id) + " ";
        const HeifItemData data(boxes_, item, {});
        std::uint8_t bytes[12] = {};
        if (data.size() < 8) {
            throw damaged(name + "的网格数据不足 8 字节");
        }
        data.read(0, std::span(bytes).first(8));
        const bool wide = (bytes[1] & 1) != 0;
        if (wide) {
            if (data.size() < 12) {
                throw damaged(name + "的网格数据不足 12 字节");
            }
            data.read(8, std::span(bytes).subspan(8));
        }
        const std::uint64_t rows = bytes[2] + 1U;
        const std::uint64_t columns = bytes[3] + 1U;
        const Size output = wide ? Size{big_endian(std::span(bytes).subspan(4, 4)),
                                        big_endian(std::span(bytes).subspan(8, 4))}
                                 : Size{big_endian(std::span(bytes).subspan(4, 2)),
                                        big_endian(std::span(bytes).subspan(6, 2))};
        check_pixel_limit(output.width, output.height, path_);
        hold_to_claims(item.id, claims, output, "其网格拼成的图像");
        const std::vector<std::uint32_t> tiles = boxes_.references_from(item.id, fourcc("dimg"));
        if (tiles.size() != rows * columns) {
            throw damaged(name + "有 " + std::to_string(rows) + " × " + std::to_string(columns) +
                          " 块，却引用了 " + std::to_string(tiles.size()) + " 幅图像");
        }
        std::uint64_t work = output.width * output.height;
        for (const std::uint32_t tile : tiles) {
            work = add_work(work, visit(tile, depth + 1));
        }
        return work;
    }

    // An overlay (ImageOverlay::parse): version 0, flags, a background colour in four 16-bit
    // values, the canvas size and an offset for each layer, in 16 bits or in 32 where the
    // flags' lowest bit is set; libheif sets the canvas aside first.
    std::uint64_t overlay(const HeifItem& item, const std::vector<Size>& claims, int depth) {
        const std::string name = "叠加图像 " + std::to_string(item.id) + " ";
        const HeifItemData data(boxes_, item, {});
        const std::vector<std::uint32_t> layers = boxes_.references_from(item.id, fourcc("dimg"));
        std::uint8_t bytes[18] = {};
        if (data.size() < 10) {
            throw damaged(name + "的叠加数据不完整");
        }
        data.read(0, std::span(bytes).first(2));
        if (bytes[0] != 0) {
            throw beyond("第 " + std::to_string(bytes[0]) + " 版叠加图像数据的 HEIF 图片");
        }
        const std::uint64_t field = (bytes[1] & 1) != 0 ? 4 : 2;
        if (data.size() < 10 + 2 * field + layers.size() * 2 * field) {
            throw damaged(name + "的叠加数据不完整");
        }
        data.read(0, std::span(bytes).first(10 + 2 * field));
        const Size canvas{big_endian(std::span(bytes).subspan(10, field)),
                          big_endian(std::span(bytes).subspan(10 + field, field))};
        if (canvas.width == 0 || canvas.height == 0) {
            throw damaged(name + "的画布大小是 " + size_text(canvas));
        }
        check_pixel_limit(canvas.width, canvas.height, path_);
        hold_to_claims(item.id, claims, canvas, "其叠加画布");
        std::uint64_t work = canvas.width * canvas.height;
        for (const std::uint32_t layer : layers) {
            work = add_work(work, visit(layer, depth + 1));
        }
        return work;
    }

    // An identity image: its one source, decoded and then turned or cropped by the identity
    // image's own properties, is as large as the source shows itself.
    std::uint64_t identity(const HeifItem& item, const std::vector<Size>& claims, int depth) {
        const std::vector<std::uint32_t> sources = boxes_.references_from(item.id, fourcc("dimg"));
        if (sources.size() != 1) {
            throw damaged("恒等图像 " + std::to_string(item.id) + " 引用了 " +
                          std::to_string(sources.size()) + " 幅图像，应当引用 1 幅");
        }
        const std::uint64_t work = visit(sources.front(), depth + 1);
        hold_to_claims(item.id, claims, shown_size(sources.front()),
                       "它所取自的图像 " + std::to_string(sources.front()) + " ");
        return work;
    }

    // The size libheif gives an image (its resolution): that of its ispe, then cropped by a
    // clean aperture (clap) and turned by a rotation (irot) that follow the ispe.
    Size shown_size(std::uint32_t id) const {
        Size size;
        bool have_size = false;
        for (const HeifProperty* property : boxes_.properties_of(id)) {
            if (property->type == fourcc("ispe")) {
                const std::vector<std::uint8_t> bytes = boxes_.content(*property, 12);
                if (bytes.size() == 12) {
                    size = {big_endian(std::span(bytes).subspan(4, 4)),
                            big_endian(std::span(bytes).subspan(8, 4))};
                    have_size = true;
                }
            } else if (have_size && property->type == fourcc("clap")) {
                const std::vector<std::uint8_t> bytes = boxes_.content(*property, 16);
                if (bytes.size() == 16) {
                    size = {rounded(std::span(bytes).first(8)),
                            rounded(std::span(bytes).subspan(8, 8))};
                }
            } else if (have_size && property->type == fourcc("irot")) {
                const std::vector<std::uint8_t> bytes = boxes_.content(*property, 1);
                if (!bytes.empty() && (bytes[0] & 1) != 0) {  // a quarter or three quarters
                    std::swap(size.width, size.height);
                }
            }
        }
        return size;
    }

    // A clean aperture's side, a fraction of two 32-bit numbers, rounded as libheif rounds it
    // (Fraction::round), after it halves both while the denominator is above 65536.
    static std::uint64_t rounded(std::span<const std::uint8_t> fraction) {
        std::int64_t numerator = big_endian(fraction.first(4));
        std::int64_t denominator = big_endian(fraction.subspan(4, 4));
        while (denominator > 0x10000) {
            numerator /= 2;
            denominator /= 2;
        }
        if (denominator == 0) {
            return 0;
        }
        return static_cast<std::uint64_t>((numerator + denominator / 2) / denominator);
    }

    std::uint64_t add_work(std::uint64_t work, std::uint64_t more) const {
        if (more > max_work - std::min(work, max_work)) {
            throw beyond("解码时要解码的像素加起来超过 " + std::to_string(max_work) +
                         " 个的 HEIF 图片");
        }
        return work + more;
    }

    static constexpr std::uint64_t unfinished = std::numeric_limits<std::uint64_t>::max();

    const HeifBoxes& boxes_;
    const std::filesystem::path& path_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> alpha_images_;  // by the image's id
    std::map<std::uint32_t, std::uint64_t> work_;  // by id; `unfinished` while it is followed
    std::uint64_t units_ = 0;
    std::uint64_t header_bytes_read_ = 0;
};

}  // namespace

void check_heif_decoding(std::FILE* file, std::uint64_t length, const std::filesystem::path& path) {
    try {
        const HeifBoxes boxes(file, length);
        DecodingBounds(boxes, path).check();
    } catch (const HeifBoxError& error) {
        if (error.damaged()) {
            throw damaged_picture(path, error.what());
        }
        throw unsupported_picture(path, error.what());
    }
}

}  // namespace tavrelon
