// The console on POSIX systems: arguments and output are UTF-8 already.
#include "console.h"

namespace tavrelon {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

Utf8Console::Utf8Console() = default;

Utf8Console::~Utf8Console() = default;

void Utf8Console::restore() const {}

}  // namespace tavrelon
