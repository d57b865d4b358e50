#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/rgb.h"
#include "picture.h"

namespace tavrelon {

// Turns rows of a picture's samples into the RGB a viewer shows: grey as its grey, CMYK as the
// standard Python imaging reader converts it, and pixels with alpha composited over a
// background, each component rounded to the nearest value.
class ShownColour {
  public:
    // Whether rows of this model and number of samples can be turned into RGB: grey (1),
    // grey_alpha (2), rgb (3), rgba (4) and cmyk (4), 8 bits a sample.
    static bool can_show(ColourModel model, int components);

    // For rows of a model can_show() takes; `background` is what shows through transparency.
    ShownColour(ColourModel model, int components, Rgb background);

    // Writes the RGB of `width` pixels of `samples` into `rgb` (width * 3 bytes).
    void to_rgb(const std::uint8_t* samples, std::size_t width, std::uint8_t* rgb) const;

  private:
    ColourModel model_;
    std::uint8_t background_[3];
};

}  // namespace tavrelon
