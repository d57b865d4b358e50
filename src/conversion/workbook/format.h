#pragma once

#include <cstdint>

namespace tavrelon::xlsx {

// A cell format of a workbook: a handle to its entry in the workbook's cell format table.
class Format {
  public:
    // The workbook's default format, which every workbook has.
    Format() = default;

    // The position of the format in the cell format table; 0 is the workbook's default format.
    std::uint32_t index() const { return index_; }

  private:
    friend class Workbook;
    explicit Format(std::uint32_t index) : index_(index) {}
    std::uint32_t index_ = 0;
};

// A differential format of a workbook, what a conditional format applies over a cell's own
// format: a handle to its entry in the workbook's differential format table (dxfs).
class DifferentialFormat {
  public:
    // The position of the format in the differential format table, from 0.
    std::uint32_t index() const { return index_; }

  private:
    friend class Workbook;
    explicit DifferentialFormat(std::uint32_t index) : index_(index) {}
    std::uint32_t index_ = 0;
};

}  // namespace tavrelon::xlsx
