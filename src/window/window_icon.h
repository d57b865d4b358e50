#pragma once

#include <QIcon>

namespace tavrelon {

// The window icon, decoded from the Base64 text of a 16x16 ICO compiled into the program.
// Throws std::runtime_error if it cannot be decoded.
QIcon window_icon();

}  // namespace tavrelon
