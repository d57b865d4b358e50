// The Windows console: arguments read as UTF-16, output shown as UTF-8 while the program runs.
#include "console.h"

#include "windows_api.h"
#include "windows_text.h"
// shellapi.h needs windows.h first.
#include <shellapi.h>

namespace tavrelon {

std::vector<std::string> utf8_arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(utf8_from_wide(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

Utf8Console::Utf8Console() : previous_(GetConsoleOutputCP()) {
    if (previous_ != 0) {
        SetConsoleOutputCP(CP_UTF8);
    }
}

Utf8Console::~Utf8Console() {
    restore();
}

void Utf8Console::restore() const {
    if (previous_ != 0) {
        SetConsoleOutputCP(previous_);
    }
}

}  // namespace tavrelon
