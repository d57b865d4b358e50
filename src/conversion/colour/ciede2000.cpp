/*
 * Copies both colours into LittleCMS's struct and returns its difference unsquared, whereas
 * Ciede2000Bounds bounds the square.
 */
#include "ciede2000.h"

#include <lcms2.h>

namespace tavrelon {

double ciede2000(const Lab& first, const Lab& second) {
    const cmsCIELab one{first.lightness, first.a, first.b};
    const cmsCIELab other{second.lightness, second.a, second.b};
    return cmsCIE2000DeltaE(&one, &other, 1.0, 1.0, 1.0);
}

}  // namespace tavrelon
