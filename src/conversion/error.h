#pragma once

#include <stdexcept>
#include <string>

namespace tavrelon {

// A failure of a conversion step. what() is UTF-8 text meant for the user.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tavrelon
