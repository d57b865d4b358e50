#pragma once

#include <cstddef>
#include <cstdint>

// The limits a conversion keeps to in either direction, each defined once: the sheet's size,
// the zooms that spreadsheet applications allow, the largest picture, and what Excel reads.
// (Not named limits.h: on the core's include path that would stand in for the C library's.)
namespace tavrelon::limits {

// A worksheet's columns and rows.
inline constexpr std::uint32_t sheet_columns = 16'384;
inline constexpr std::uint32_t sheet_rows = 1'048'576;

// The zooms, in percent, that spreadsheet applications allow.
inline constexpr int min_zoom = 10;
inline constexpr int max_zoom = 400;

// The most pixels a picture, or a sheet drawn back, may have: larger ones are refused from their
// header, before any memory is set aside for them, since a tiny file can claim a huge size.
// Their RGB rows stay within 512 MiB.
inline constexpr std::uint64_t max_pixels = 178'956'970;

// The most cell formats, and the most fills, that Excel reads, the defaults included (one
// format and two fills); past either it has to repair the workbook and drops colours.
inline constexpr std::size_t excel_formats = 65'430;

}  // namespace tavrelon::limits
