#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "styles.h"
#include "text_buffer.h"

namespace tavrelon::xlsx {

// A name for a reference, as the workbook part lists it: for the workbook, or for one sheet
// (by its position, from 0). `formula` is the reference as a formula writes it.
struct DefinedName {
    std::string name;
    std::string formula;
    std::optional<std::uint32_t> sheet;
};

// The XML of the small package parts of a workbook of `sheets` worksheets (sheet1.xml on),
// with or without a shared strings part. Each function writes one part whole.
std::string content_types_xml(std::size_t sheets = 1, bool shared_strings = false);
std::string root_relationships_xml();
std::string workbook_xml(const std::vector<std::string>& sheet_names,
                         const std::vector<DefinedName>& names = {});
std::string workbook_relationships_xml(std::size_t sheets = 1, bool shared_strings = false);

// The styles part of the workbook's style tables. It is made in pieces (see deflate_pieces.h),
// since a picture can have a hundred thousand formats.
class StylesXml {
  public:
    explicit StylesXml(const StyleTables& tables) : tables_(tables) {}
    std::size_t pieces() const;
    void piece(std::size_t index, TextBuffer& out) const;
    std::uint64_t bound() const;

  private:
    // The runs of formats_per_piece fills, and of formats, that the pieces hold.
    std::size_t fill_runs() const;
    std::size_t format_runs() const;

    const StyleTables& tables_;
};

}  // namespace tavrelon::xlsx
