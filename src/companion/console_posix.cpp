// The console on POSIX systems: arguments and output are UTF-8 already.
#include "console.h"

namespace tavrelon {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::vector<std::string> expand_wildcards(std::vector<std::string> arguments) {
    return arguments;
}

Utf8Console::Utf8Console() = default;

Utf8Console::~Utf8Console() = default;

void Utf8Console::restore() const {}

}  // namespace tavrelon
