#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A HEIF file's items as its meta box describes them (their types, where their data lies, their
// properties and their references), read through the open FILE by a small reader of our own, so
// that what libheif would decode can be measured before it decodes anything. Where libheif 1.15.1
// picks one of several boxes or entries, this reader picks the same (the first ipma entry of an
// item, the first reference of a kind from an item); where two readers could take a file two
// ways (two meta boxes, two entries for one item), the file is refused.
//
// Bounded in all it reads and holds: at most 1024 boxes at the top level; at most 20000 boxes in
// any box, items in iinf and iloc, and properties (libheif's own limits); 32 extents an item;
// at most 16 MiB read of iloc, ipma and iref each, 80000 ipma entries and 80000 iref records,
// 2^20 property associations and 2^20 referenced items in all; an infe box read as far as its
// item type. Properties and
// item data are not held: the reader keeps where they lie and reads them when asked.
namespace tavrelon {

// A box or item type's four characters as one number: "ispe" is 0x69737065.
constexpr std::uint32_t fourcc(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// A type's four characters for a message; others than printable ASCII as '?'.
std::string fourcc_text(std::uint32_t type);

// Why a HEIF file is refused for what its boxes hold, without the file's name. A damaged file's
// text is a detail for damaged_picture; otherwise it names a kind of picture we do not read,
// for unsupported_picture.
class HeifBoxError : public std::runtime_error {
  public:
    HeifBoxError(bool damaged, const std::string& text)
        : std::runtime_error(text), damaged_(damaged) {}
    bool damaged() const { return damaged_; }

  private:
    bool damaged_;
};

// A stretch of the file: where it starts and how many bytes it has.
struct FileSpan {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// One box of the ipco box, which items refer to by its place (from 1).
struct HeifProperty {
    std::uint32_t type = 0;
    FileSpan content;  // after the box's header; a full box's version and flags come first
};

// One item, from its infe box and its iloc entry.
struct HeifItem {
    std::uint32_t id = 0;
    std::uint32_t type = 0;       // item_type; 0 where the infe box's version has none
    bool located = false;         // whether iloc says where its data is
    int construction_method = 0;  // 0 in the file, 1 in the idat box
    std::uint64_t base_offset = 0;
    std::vector<FileSpan> extents;  // offsets from the base offset, in order
};

// One reference of an iref box: from one item to others.
struct HeifReference {
    std::uint32_t type = 0;  // "dimg", "auxl", "thmb"...
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

class HeifBoxes {
  public:
    // Reads the boxes of a HEIF file of `length` bytes, which stays open and owned by the
    // caller. Throws HeifBoxError for what the boxes hold, or when the file cannot be read.
    HeifBoxes(std::FILE* file, std::uint64_t length);

    // The primary item's id (pitm).
    std::uint32_t primary() const { return primary_; }

    // The item with this id, or null.
    const HeifItem* item(std::uint32_t id) const;

    // An item's properties in the order its first ipma entry associates them; an association
    // with index 0 names none. Throws HeifBoxError for an index past the properties.
    std::vector<const HeifProperty*> properties_of(std::uint32_t id) const;

    // The items named by the first reference of `type` from item `id`; empty if there is none.
    std::vector<std::uint32_t> references_from(std::uint32_t id, std::uint32_t type) const;

    // Every reference, in the order of the iref box.
    const std::vector<HeifReference>& references() const { return references_; }

    // A property's content, which must be at most `at_most` bytes.
    std::vector<std::uint8_t> content(const HeifProperty& property, std::size_t at_most) const;

    // Copies the bytes of the file at `offset` into `out`.
    void read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

    std::uint64_t length() const { return length_; }

    // The idat box's content, where there is one, and the box's whole size: libheif 1.15.1 lets
    // an item's data reach past the content by the box's header size.
    const std::optional<FileSpan>& idat() const { return idat_; }
    std::uint64_t idat_box_size() const { return idat_box_size_; }

  private:
    struct Box;

    std::optional<Box> box_at(std::uint64_t at, std::uint64_t end) const;
    std::vector<Box> boxes_in(const FileSpan& within) const;
    std::vector<std::uint8_t> read_content(const Box& box, std::size_t at_most) const;
    void read_meta(const FileSpan& meta);
    void read_item_info(const Box& iinf);
    void read_item_locations(const Box& iloc);
    void read_properties(const Box& iprp);
    void read_associations(const Box& ipma);
    void read_references(const Box& iref);

    std::FILE* file_;
    std::uint64_t length_;
    std::uint32_t primary_ = 0;
    std::vector<HeifItem> items_;
    std::map<std::uint32_t, std::size_t> item_index_;  // id to its place in items_
    std::map<std::uint32_t, HeifItem> locations_;      // iloc's, until iinf's items are read
    std::vector<HeifProperty> properties_;
    std::map<std::uint32_t, std::vector<std::uint16_t>> associations_;  // an item's first entry
    std::size_t association_count_ = 0;                                 // associations in all
    std::size_t association_entry_count_ = 0;                           // ipma's entries in all
    std::vector<HeifReference> references_;
    std::size_t reference_count_ = 0;  // the items references name, in all
    std::optional<FileSpan> idat_;
    std::uint64_t idat_box_size_ = 0;
};

// The bytes of one item's data in the order libheif joins them, each extent in turn from the
// file or the idat box, after `prefix`: the codec configuration's headers, which libheif puts
// before the data it hands a decoder. Read from the file as asked, never held whole.
class HeifItemData {
  public:
    // Throws HeifBoxError where libheif could not read the item's data.
    HeifItemData(const HeifBoxes& boxes, const HeifItem& item, std::vector<std::uint8_t> prefix);

    // Number of bytes, the prefix's included.
    std::uint64_t size() const { return size_; }

    // Copies the bytes at `offset` into `out`; the range must lie within size().
    void read(std::uint64_t offset, std::span<std::uint8_t> out) const;

  private:
    struct Piece {
        std::uint64_t start = 0;  // in the data, after the prefix
        std::uint64_t file_offset = 0;
        std::uint64_t size = 0;
    };

    const HeifBoxes& boxes_;
    std::vector<std::uint8_t> prefix_;
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
};

}  // namespace tavrelon
