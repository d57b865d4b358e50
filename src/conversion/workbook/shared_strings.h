#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrelon::xlsx {

// A text of a workbook's shared string table: a handle to its entry.
class SharedString {
  public:
    // The position of the text in the table, from 0.
    std::uint32_t index() const { return index_; }

  private:
    friend class SharedStrings;
    explicit SharedString(std::uint32_t index) : index_(index) {}
    std::uint32_t index_ = 0;
};

// The texts that a workbook's text cells show, each once: a cell names its text by its place in
// the table. A chart's codes repeat thousands of times and are known before the cells are
// written, which is what the table is for (Excel's own workbooks keep their texts so).
class SharedStrings {
  public:
    // The handle of `text`, added at the end if it is new. Throws std::length_error past
    // 32,767 bytes, the longest text a cell holds.
    SharedString add(std::string_view text);

    bool empty() const { return texts_.empty(); }

    // The shared strings part, for `references` cells showing the texts.
    std::string part_xml(std::uint64_t references) const;

  private:
    std::vector<std::string> texts_;
    std::unordered_map<std::string, std::uint32_t> indices_;
};

}  // namespace tavrelon::xlsx
