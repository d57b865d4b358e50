#pragma once

#include "cielab.h"

namespace tavrelon {

// The CIEDE2000 colour difference of two CIELAB colours, with the parametric factors kL, kC and
// kH at 1, as LittleCMS computes it: about 1 for a difference an eye just notices. Symmetric,
// and 0 only for equal colours.
double ciede2000(const Lab& first, const Lab& second);

}  // namespace tavrelon
