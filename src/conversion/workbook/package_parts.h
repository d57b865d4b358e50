#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "colour/rgb.h"
#include "text_buffer.h"

namespace tavrelon::xlsx {

// The XML of the small package parts of a workbook with one worksheet. Each function writes one
// part whole.
std::string content_types_xml();
std::string root_relationships_xml();
std::string workbook_xml(const std::string& sheet_name);
std::string workbook_relationships_xml();

// The styles part for cell formats with solid fills, given as colours, format i + 1
// filling with fills[i]. With `number_font`, format 1 shows numbers in a font that many points
// high, centred and shrunk to fit, and the fills' formats follow it. With `white_text`,
// differential format 0 writes the text white. It is made in pieces (see deflate_pieces.h),
// since a picture can have a hundred thousand formats.
class StylesXml {
  public:
    explicit StylesXml(const std::vector<Rgb>& fills, std::optional<double> number_font = {},
                       bool white_text = false)
        : fills_(fills), number_font_(number_font), white_text_(white_text) {}
    std::size_t pieces() const;
    void piece(std::size_t index, TextBuffer& out) const;
    std::uint64_t bound() const;

  private:
    // The runs of formats_per_piece fills (and as many of formats) that the pieces hold.
    std::size_t runs() const;

    const std::vector<Rgb>& fills_;
    std::optional<double> number_font_;
    bool white_text_;
};

}  // namespace tavrelon::xlsx
