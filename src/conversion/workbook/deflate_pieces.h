#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "text_buffer.h"

namespace tavrelon::xlsx {

class ZipWriter;

// Makes piece `index` of an entry's text, appending it to `out` (which arrives empty).
using PieceMaker = std::function<void(std::size_t index, TextBuffer& out)>;

// Writes a zip entry whose text comes in `count` pieces that can be made independently. The
// pieces are made and deflated on all cores, each as a byte-aligned run of blocks, and joined in
// order into one deflate stream; the CRCs are combined. `size_bound` is an upper bound of the
// text's length, used to decide whether the entry needs Zip64 fields.
void write_deflated_entry(ZipWriter& zip, const std::string& name, std::uint64_t size_bound,
                          std::size_t count, const PieceMaker& make_piece);

// The same for an entry whose whole text is at hand.
void write_deflated_entry(ZipWriter& zip, const std::string& name, const std::string& text);

}  // namespace tavrelon::xlsx
