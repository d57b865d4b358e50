#pragma once

#include <string>
#include <string_view>

#include "colour_reference.h"
#include "zip_reader.h"

namespace tavrelon::xlsx_reading {

// The colour scheme of the theme part `part`, in the order cells number its colours; the
// default Office scheme where the part is missing, and its colour for any slot the scheme
// leaves out. Throws Error if the part is damaged.
ThemeColours read_theme_colours(ZipReader& zip, std::string_view part, const std::string& describe);

}  // namespace tavrelon::xlsx_reading
