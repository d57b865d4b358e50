#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// HEIF files put together by hand from their boxes, for tests and fuzzing seeds: grids, alpha
// images, identity images and the like around coded images that heif-enc wrote (or made up),
// with whatever sizes a test needs them to claim.
namespace tavrelon::testing {

using Bytes = std::vector<std::uint8_t>;

// A box: its size and four-character type, then `content`.
Bytes box(std::string_view type, const Bytes& content);

// A full box: version and flags before `content`.
Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags,
               const Bytes& content);

// An image spatial extents property (ispe): the size an image claims.
Bytes ispe_box(std::uint32_t width, std::uint32_t height);

// An auxiliary type property (auxC) naming an alpha image.
Bytes alpha_auxc_box();

// A grid's data: rows x columns tiles making an output of `width` x `height` (in 32-bit fields
// where either is past 65535).
Bytes grid_data(int rows, int columns, std::uint32_t width, std::uint32_t height);

// An overlay's data: a background colour, a canvas of `width` x `height` and where each layer
// goes on it, in 16-bit fields.
Bytes overlay_data(std::uint16_t width, std::uint16_t height,
                   const std::vector<std::pair<std::int16_t, std::int16_t>>& offsets);

// One item of a file put together by heif_file.
struct HeifItemSpec {
    std::uint32_t id = 0;  // below 65536
    std::string type;      // "hvc1", "av01", "grid", "iden"...
    Bytes data;
    std::vector<Bytes> properties;  // whole property boxes, associated in this order
    bool hidden = false;
    bool in_idat = false;  // its data in the idat box (construction method 1) rather than mdat
};

struct HeifReferenceSpec {
    std::string type;  // "dimg", "auxl"...
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

// A HEIF file: a file type box of brand `brand` (also compatible with mif1), a meta box with
// the items, their properties and references and `primary` as the primary item, then a media
// data box with the data of the items not in idat.
Bytes heif_file(std::string_view brand, std::uint32_t primary,
                const std::vector<HeifItemSpec>& items,
                const std::vector<HeifReferenceSpec>& references = {});

// A coded image as heif-enc writes it: its item type, properties and data.
struct CodedImage {
    std::string type;               // "hvc1" or "av01"
    std::vector<Bytes> properties;  // its decoder configuration and the rest, ispe left out
    std::uint32_t width = 0;        // what its ispe said
    std::uint32_t height = 0;
    Bytes data;
};

// The primary image of a file heif-enc wrote, which must be a coded image with its data in one
// extent of the file. Throws if it is not.
CodedImage coded_image_of(const Bytes& heif);

// The coded image as an item: the same properties, an ispe claiming `width` x `height`.
HeifItemSpec coded_item(std::uint32_t id, const CodedImage& image, std::uint32_t width,
                        std::uint32_t height, bool hidden = false);

// A HEIF file whose primary image (item 1) is a grid of rows x columns tiles, each `tile`
// (claiming its own size), whose grid data makes `width` x `height` of them and whose ispe
// claims `claimed_width` x `claimed_height`.
Bytes heif_grid(std::string_view brand, const CodedImage& tile, int rows, int columns,
                std::uint32_t width, std::uint32_t height, std::uint32_t claimed_width,
                std::uint32_t claimed_height);

// A made-up AV1 image of `width` x `height`: an av1C configuration, and data holding a temporal
// delimiter and a reduced still picture sequence header but no frame. Enough for what is read
// of an image before it is decoded. With `frame_of_its_own_size` the sequence header is a full
// one, and a frame header follows that gives its frame a size of its own.
CodedImage made_up_av1_image(std::uint32_t width, std::uint32_t height,
                             bool frame_of_its_own_size = false);

}  // namespace tavrelon::testing
