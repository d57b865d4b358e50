#include "heif_boxes.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>

#include "platform/file_handle.h"

namespace tavrelon {

namespace {

constexpr std::size_t max_top_level_boxes = 1024;
constexpr std::size_t max_children = 20'000;  // libheif's MAX_CHILDREN_PER_BOX
constexpr std::uint64_t max_items = 20'000;   // libheif's MAX_ILOC_ITEMS
constexpr std::uint64_t max_extents = 32;     // libheif's MAX_ILOC_EXTENTS_PER_ITEM
constexpr std::size_t max_table_bytes = 16 << 20;
constexpr std::size_t max_associations = 1 << 20;
constexpr std::size_t max_references = 1 << 20;
// Entries of ipma and iref: an item has one of properties and a few of references. Each costs
// a node or a record of its own however few bytes the file gives it, so they are bounded apart
// from the associations and references they hold.
constexpr std::size_t max_entries = 4 * max_items;
// libheif's MAX_MEMORY_BLOCK_SIZE: the most data of one item it reads.
constexpr std::uint64_t max_item_data = 512 << 20;

HeifBoxError damaged(const std::string& text) {
    return HeifBoxError(true, text);
}

// A kind of picture we do not read: one whose boxes go past what we measure.
HeifBoxError beyond(const std::string& text) {
    return HeifBoxError(false, text);
}

std::string box_name(std::uint32_t type) {
    return "HEIF 文件的 " + fourcc_text(type) + " 盒子";
}

// The big-endian fields of a box's content, held and read in order. Throws the box's damage
// past its end.
class Fields {
  public:
    Fields(std::vector<std::uint8_t> bytes, std::uint32_t box)
        : bytes_(std::move(bytes)), box_(box) {}

    // The next `count` bytes (0 to 8) as one number.
    std::uint64_t number(int count) {
        if (bytes_.size() - at_ < static_cast<std::size_t>(count)) {
            throw damaged(box_name(box_) + "不完整");
        }
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            value = value << 8 | bytes_[at_++];
        }
        return value;
    }
    std::uint32_t u8() { return static_cast<std::uint32_t>(number(1)); }
    std::uint32_t u16() { return static_cast<std::uint32_t>(number(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }

    bool at_end() const { return at_ == bytes_.size(); }

  private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t box_;
    std::size_t at_ = 0;
};

}  // namespace

std::string fourcc_text(std::uint32_t type) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(type >> shift & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

// A box: its type, its content after the header, and its whole size.
struct HeifBoxes::Box {
    std::uint32_t type = 0;
    FileSpan content;
    std::uint64_t size = 0;
};

HeifBoxes::HeifBoxes(std::FILE* file, std::uint64_t length) : file_(file), length_(length) {
    // The top level as libheif reads it: box after box until one that does not fit the file (a
    // file cut short in its media data still has its meta box).
    std::optional<FileSpan> meta;
    std::uint64_t at = 0;
    for (std::size_t count = 0; length_ - at >= 8; ++count) {
        if (count == max_top_level_boxes) {
            throw beyond("顶层盒子超过 " + std::to_string(max_top_level_boxes) + " 个的 HEIF 图片");
        }
        const std::optional<Box> box = box_at(at, length_);
        if (!box) {
            break;
        }
        if (box->type == fourcc("meta")) {
            if (meta) {
                throw damaged("文件有不止一个 meta 盒子");
            }
            meta = box->content;
        }
        at += box->size;
    }
    if (!meta) {
        throw damaged("文件没有完整的 meta 盒子");
    }
    read_meta(*meta);
}

void HeifBoxes::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (out.empty()) {
        return;
    }
    if (offset > length_ || out.size() > length_ - offset) {
        throw damaged("文件在读完之前就结束了，文件不完整");
    }
    if (!seek_file(file_, static_cast<std::int64_t>(offset), SEEK_SET)) {
        throw damaged("无法读取文件：" + system_error_text(errno));
    }
    if (std::fread(out.data(), 1, out.size(), file_) != out.size()) {
        throw damaged(std::ferror(file_) ? "读取文件出错：" + system_error_text(errno)
                                         : "文件在读完之前就结束了，文件不完整");
    }
}

std::optional<HeifBoxes::Box> HeifBoxes::box_at(std::uint64_t at, std::uint64_t end) const {
    const auto big_endian = [](const std::uint8_t* bytes, int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            value = value << 8 | bytes[i];
        }
        return value;
    };
    std::uint8_t head[16];
    if (end - at < 8) {
        return std::nullopt;
    }
    read_at(at, {head, 8});
    Box box;
    box.size = big_endian(head, 4);
    box.type = static_cast<std::uint32_t>(big_endian(head + 4, 4));
    std::uint64_t header = 8;
    if (box.size == 1) {  // the size follows in 64 bits
        if (end - at < 16) {
            return std::nullopt;
        }
        read_at(at + 8, {head + 8, 8});
        box.size = big_endian(head + 8, 8);
        header = 16;
    }
    if (box.type == fourcc("uuid")) {
        header += 16;
    }
    // A size of 0 (up to the end of the file) is one libheif 1.15.1 does not take either.
    if (box.size < header || box.size > end - at) {
        return std::nullopt;
    }
    box.content = {at + header, box.size - header};
    return box;
}

std::vector<HeifBoxes::Box> HeifBoxes::boxes_in(const FileSpan& within) const {
    std::vector<Box> boxes;
    const std::uint64_t end = within.offset + within.size;
    for (std::uint64_t at = within.offset; at < end; at += boxes.back().size) {
        if (boxes.size() == max_children) {
            throw beyond("一个盒子里有超过 " + std::to_string(max_children) +
                         " 个盒子的 HEIF 图片");
        }
        const std::optional<Box> box = box_at(at, end);
        if (!box) {
            throw damaged("HEIF 文件的盒子不完整或大小不对");
        }
        boxes.push_back(*box);
    }
    return boxes;
}

std::vector<std::uint8_t> HeifBoxes::read_content(const Box& box, std::size_t at_most) const {
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(box.content.size, at_most)));
    read_at(box.content.offset, bytes);
    return bytes;
}

void HeifBoxes::read_meta(const FileSpan& meta) {
    if (meta.size < 4) {
        throw damaged("HEIF 文件的 meta 盒子不完整");
    }
    // Each of these once: libheif takes the first and a second would be read by no one.
    const std::set<std::uint32_t> single = {fourcc("pitm"), fourcc("iinf"), fourcc("iloc"),
                                            fourcc("iprp"), fourcc("iref"), fourcc("idat")};
    std::set<std::uint32_t> seen;
    for (const Box& box : boxes_in({meta.offset + 4, meta.size - 4})) {
        if (single.contains(box.type) && !seen.insert(box.type).second) {
            throw damaged("meta 盒子里有不止一个 " + fourcc_text(box.type) + " 盒子");
        }
        if (box.type == fourcc("pitm")) {
            Fields fields(read_content(box, 8), box.type);
            const std::uint32_t version = fields.u8();
            fields.number(3);
            primary_ = version == 0 ? fields.u16() : fields.u32();
        } else if (box.type == fourcc("iinf")) {
            read_item_info(box);
        } else if (box.type == fourcc("iloc")) {
            read_item_locations(box);
        } else if (box.type == fourcc("iprp")) {
            read_properties(box);
        } else if (box.type == fourcc("iref")) {
            read_references(box);
        } else if (box.type == fourcc("idat")) {
            idat_ = box.content;
            idat_box_size_ = box.size;
        }
    }
    for (const std::uint32_t type :
         {fourcc("pitm"), fourcc("iinf"), fourcc("iloc"), fourcc("iprp")}) {
        if (!seen.contains(type)) {
            throw damaged("meta 盒子里没有 " + fourcc_text(type) + " 盒子");
        }
    }
    // iloc may come before iinf or after it.
    for (HeifItem& item : items_) {
        const auto location = locations_.find(item.id);
        if (location != locations_.end()) {
            item.located = true;
            item.construction_method = location->second.construction_method;
            item.base_offset = location->second.base_offset;
            item.extents = std::move(location->second.extents);
        }
    }
    locations_.clear();
}

void HeifBoxes::read_item_info(const Box& iinf) {
    Fields header(read_content(iinf, 8), iinf.type);
    const int count_size = header.u8() > 0 ? 4 : 2;
    header.number(3);
    // libheif reads no item when the count is 0, and every infe box otherwise.
    if (header.number(count_size) == 0) {
        return;
    }
    const std::uint64_t skip = 4 + static_cast<std::uint64_t>(count_size);
    for (const Box& box : boxes_in({iinf.content.offset + skip, iinf.content.size - skip})) {
        if (box.type != fourcc("infe")) {
            continue;
        }
        if (items_.size() == max_items) {
            throw beyond("项目超过 " + std::to_string(max_items) + " 个的 HEIF 图片");
        }
        // As far as the item type: version and flags, the id, the protection index, the type.
        Fields fields(read_content(box, 4 + 4 + 2 + 4), box.type);
        const std::uint32_t version = fields.u8();
        fields.number(3);
        HeifItem item;
        if (version <= 1) {
            item.id = fields.u16();
        } else {
            item.id = version == 2 ? fields.u16() : fields.u32();
            fields.u16();
            item.type = fields.u32();
        }
        if (!item_index_.emplace(item.id, items_.size()).second) {
            throw damaged("有两个项目的编号都是 " + std::to_string(item.id));
        }
        items_.push_back(std::move(item));
    }
}

void HeifBoxes::read_item_locations(const Box& iloc) {
    if (iloc.content.size > max_table_bytes) {
        throw beyond("iloc 盒子超过 16 MiB 的 HEIF 图片");
    }
    Fields fields(read_content(iloc, max_table_bytes), iloc.type);
    const std::uint32_t version = fields.u8();
    fields.number(3);
    const std::uint32_t sizes = fields.u16();
    const int offset_size = static_cast<int>(sizes >> 12 & 0xF);
    const int length_size = static_cast<int>(sizes >> 8 & 0xF);
    const int base_offset_size = static_cast<int>(sizes >> 4 & 0xF);
    const int index_size = version > 1 ? static_cast<int>(sizes & 0xF) : 0;
    // Fields of sizes other than 4 and 8 are not read at all, and are 0, as libheif has them.
    const auto sized = [&fields](int size) -> std::uint64_t {
        return size == 4 || size == 8 ? fields.number(size) : 0;
    };
    const std::uint64_t count = version < 2 ? fields.u16() : fields.u32();
    if (count > max_items) {
        throw beyond("iloc 盒子里有超过 " + std::to_string(max_items) + " 个项目的 HEIF 图片");
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t id = version < 2 ? fields.u16() : fields.u32();
        int construction_method = 0;
        if (version >= 1) {
            construction_method = static_cast<int>(fields.u16() & 0xF);
        }
        fields.u16();  // data_reference_index
        const std::uint64_t base_offset = sized(base_offset_size);
        const std::uint64_t extent_count = fields.u16();
        if (extent_count > max_extents) {
            throw beyond("一个项目的数据分成超过 " + std::to_string(max_extents) +
                         " 段的 HEIF 图片");
        }
        std::vector<FileSpan> extents;
        for (std::uint64_t e = 0; e < extent_count; ++e) {
            sized(index_size);
            const std::uint64_t offset = sized(offset_size);
            const std::uint64_t length = sized(length_size);
            extents.push_back({offset, length});
        }
        HeifItem location;
        location.located = true;
        location.construction_method = construction_method;
        location.base_offset = base_offset;
        location.extents = std::move(extents);
        if (!locations_.emplace(id, std::move(location)).second) {
            throw damaged("iloc 盒子两次给出项目 " + std::to_string(id) + " 的位置");
        }
    }
}

void HeifBoxes::read_properties(const Box& iprp) {
    bool have_ipco = false;
    for (const Box& box : boxes_in(iprp.content)) {
        if (box.type == fourcc("ipco")) {
            if (have_ipco) {
                throw damaged("iprp 盒子里有不止一个 ipco 盒子");
            }
            have_ipco = true;
            for (const Box& property : boxes_in(box.content)) {
                properties_.push_back({property.type, property.content});
            }
        } else if (box.type == fourcc("ipma")) {
            // libheif joins the entries of every ipma box, in order.
            read_associations(box);
        }
    }
    if (!have_ipco) {
        throw damaged("iprp 盒子里没有 ipco 盒子");
    }
}

void HeifBoxes::read_associations(const Box& ipma) {
    if (ipma.content.size > max_table_bytes) {
        throw beyond("ipma 盒子超过 16 MiB 的 HEIF 图片");
    }
    Fields fields(read_content(ipma, max_table_bytes), ipma.type);
    const std::uint32_t version = fields.u8();
    const std::uint32_t flags = static_cast<std::uint32_t>(fields.number(3));
    const std::uint64_t count = fields.u32();
    for (std::uint64_t i = 0; i < count && !fields.at_end(); ++i) {
        if (++association_entry_count_ > max_entries) {
            throw beyond("ipma 盒子里有超过 " + std::to_string(max_entries) +
                         " 条属性记录的 HEIF 图片");
        }
        const std::uint32_t id = version < 1 ? fields.u16() : fields.u32();
        const std::uint32_t associations = fields.u8();
        std::vector<std::uint16_t> indices;
        for (std::uint32_t k = 0; k < associations; ++k) {
            if (++association_count_ > max_associations) {
                throw beyond("属性关联超过 " + std::to_string(max_associations) +
                             " 个的 HEIF 图片");
            }
            indices.push_back(static_cast<std::uint16_t>((flags & 1) != 0 ? fields.u16() & 0x7FFF
                                                                          : fields.u8() & 0x7F));
        }
        // An item's first entry is the one libheif reads.
        associations_.emplace(id, std::move(indices));
    }
}

void HeifBoxes::read_references(const Box& iref) {
    if (iref.content.size > max_table_bytes) {
        throw beyond("iref 盒子超过 16 MiB 的 HEIF 图片");
    }
    Fields fields(read_content(iref, max_table_bytes), iref.type);
    const std::uint32_t version = fields.u8();
    fields.number(3);
    const int id_size = version == 0 ? 2 : 4;
    // As libheif reads them: each reference's own size is passed over, and its items read in
    // turn up to the count it gives or the end of the box.
    while (!fields.at_end()) {
        if (references_.size() == max_entries) {
            throw beyond("iref 盒子里有超过 " + std::to_string(max_entries) +
                         " 条引用记录的 HEIF 图片");
        }
        HeifReference reference;
        if (fields.u32() == 1) {
            fields.number(8);
        }
        reference.type = fields.u32();
        if (reference.type == fourcc("uuid")) {
            fields.number(8);
            fields.number(8);
        }
        reference.from = static_cast<std::uint32_t>(fields.number(id_size));
        const std::uint32_t count = fields.u16();
        for (std::uint32_t i = 0; i < count; ++i) {
            if (++reference_count_ > max_references) {
                throw beyond("引用超过 " + std::to_string(max_references) + " 个的 HEIF 图片");
            }
            reference.to.push_back(static_cast<std::uint32_t>(fields.number(id_size)));
            if (fields.at_end()) {
                break;
            }
        }
        references_.push_back(std::move(reference));
    }
}

const HeifItem* HeifBoxes::item(std::uint32_t id) const {
    const auto found = item_index_.find(id);
    return found == item_index_.end() ? nullptr : &items_[found->second];
}

std::vector<const HeifProperty*> HeifBoxes::properties_of(std::uint32_t id) const {
    std::vector<const HeifProperty*> properties;
    const auto found = associations_.find(id);
    if (found == associations_.end()) {
        return properties;
    }
    for (const std::uint16_t index : found->second) {
        if (index > properties_.size()) {
            throw damaged("项目 " + std::to_string(id) + " 关联的属性 " + std::to_string(index) +
                          " 不存在");
        }
        if (index > 0) {
            properties.push_back(&properties_[index - 1U]);
        }
    }
    return properties;
}

std::vector<std::uint32_t> HeifBoxes::references_from(std::uint32_t id, std::uint32_t type) const {
    const auto found = std::ranges::find_if(references_, [&](const HeifReference& reference) {
        return reference.from == id && reference.type == type;
    });
    return found == references_.end() ? std::vector<std::uint32_t>{} : found->to;
}

std::vector<std::uint8_t> HeifBoxes::content(const HeifProperty& property,
                                             std::size_t at_most) const {
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(property.content.size, at_most)));
    read_at(property.content.offset, bytes);
    return bytes;
}

HeifItemData::HeifItemData(const HeifBoxes& boxes, const HeifItem& item,
                           std::vector<std::uint8_t> prefix)
    : boxes_(boxes), prefix_(std::move(prefix)) {
    const std::string name = "项目 " + std::to_string(item.id) + " ";
    if (!item.located) {
        throw damaged(name + "没有数据位置");
    }
    std::uint64_t at = 0;
    for (const FileSpan& extent : item.extents) {
        if (extent.offset > std::numeric_limits<std::uint64_t>::max() - item.base_offset) {
            throw damaged(name + "的数据位置超出了文件");
        }
        const std::uint64_t start = item.base_offset + extent.offset;
        Piece piece{at, start, extent.size};
        if (item.construction_method == 0) {
            if (start > boxes.length() || extent.size > boxes.length() - start) {
                throw damaged(name + "的数据超出了文件末尾，文件不完整");
            }
            if (extent.size > max_item_data - at) {
                throw beyond("一个项目的数据超过 512 MiB 的 HEIF 图片");
            }
        } else if (item.construction_method == 1) {
            if (!boxes.idat()) {
                throw damaged(name + "的数据在 idat 盒子里，却没有 idat 盒子");
            }
            // Where the extent does not lie within what libheif 1.15.1 reads of the idat box,
            // libheif leaves it out of the data without a word.
            const FileSpan& idat = *boxes.idat();
            if (start > boxes.idat_box_size() || extent.size > boxes.idat_box_size() - start ||
                idat.offset + start + extent.size > boxes.length() ||
                extent.size > max_item_data - at) {
                continue;
            }
            piece.file_offset = idat.offset + start;
        } else {
            throw beyond("数据按第 " + std::to_string(item.construction_method) +
                         " 种构造方法存放的 HEIF 图片");
        }
        if (piece.size > 0) {
            pieces_.push_back(piece);
        }
        at += extent.size;
    }
    size_ = prefix_.size() + at;
}

void HeifItemData::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    while (!out.empty()) {
        if (offset < prefix_.size()) {
            const std::size_t count = std::min<std::size_t>(
                out.size(), prefix_.size() - static_cast<std::size_t>(offset));
            std::copy_n(prefix_.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
            offset += count;
            out = out.subspan(count);
            continue;
        }
        const std::uint64_t in_data = offset - prefix_.size();
        const auto piece = std::ranges::find_if(pieces_, [&](const Piece& p) {
            return in_data >= p.start && in_data - p.start < p.size;
        });
        if (piece == pieces_.end()) {
            throw damaged("读取项目数据时超出了数据末尾");
        }
        const std::uint64_t within = in_data - piece->start;
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), piece->size - within));
        boxes_.read_at(piece->file_offset + within, out.first(count));
        offset += count;
        out = out.subspan(count);
    }
}

}  // namespace tavrelon
