#pragma once

#include <filesystem>
#include <vector>

#include "colour/palette_text.h"

namespace tavrelon {

// The largest palette file read: 4,096 colours with long names and comments fit many times.
inline constexpr std::size_t max_palette_file_bytes = 16 << 20;

// The colours of the palette file at `path` (colour/palette_text.h says what it may hold), read
// through the path-safe file functions. Throws Error, in Chinese, naming the file and, for a
// line that is wrong, the line: a file that is missing, no regular file or unreadable, larger
// than max_palette_file_bytes, or no palette.
std::vector<PaletteColour> read_palette_file(const std::filesystem::path& path);

}  // namespace tavrelon
