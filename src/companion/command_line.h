#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "conversion_settings.h"

namespace tavrelon {

// What the command line asks for: the pictures (and workbooks), the -o value (empty for none)
// and the settings.
struct CommandLine {
    std::vector<std::filesystem::path> pictures;
    std::filesystem::path output;
    ConversionSettings settings;
};

// Reads the companion's arguments (UTF-8, the program's name first), its paths exactly as typed.
// Returns what they ask for,
// or the exit status when the program ends here: 0 after --help or --version, whose text goes
// to standard output; 1 for a mistake, said in Chinese on standard error, with the nearest
// option named for one that does not exist.
std::variant<CommandLine, int> read_command_line(std::vector<std::string> arguments);

// Of `known` (option names such as "--colours"), the one a user most likely meant by `given`,
// which is none of them: the closest in letters typed, dropped or changed, if it is close.
// Empty if none is.
std::string nearest_option(const std::string& given, const std::vector<std::string>& known);

}  // namespace tavrelon
