// The Windows console: arguments read as UTF-16, output shown as UTF-8 while the program runs.
#include "console.h"

#include <algorithm>

#include "platform/path_text.h"
#include "platform/windows_api.h"
#include "platform/windows_text.h"
// shellapi.h needs windows.h first.
#include <shellapi.h>

namespace tavrelon {

namespace {

// The files (not folders) that a pattern such as 假期\*.jpg matches, with the pattern's folder
// part before each name, sorted.
std::vector<std::string> matches_of(const std::string& pattern) {
    const std::size_t separator = pattern.find_last_of("\\/");
    const std::string folder =
        separator == std::string::npos ? "" : pattern.substr(0, separator + 1);
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileExW(path_from_utf8(pattern).c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    // A pattern without matches and a search that fails both give an empty list, which
    // expand_wildcards takes as a reason to keep the argument as typed.
    if (search == INVALID_HANDLE_VALUE) {
        return found;
    }
    // The opening call has already filled in the first entry, so it is handled before the next is
    // asked for.
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            found.push_back(folder + utf8_from_wide(entry.cFileName));
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::vector<std::string> expand_wildcards(std::vector<std::string> arguments) {
    std::vector<std::string> expanded;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::vector<std::string> matches;
        // The first argument is the program's own name and is never treated as a pattern.
        if (i > 0 && arguments[i].find_first_of("*?") != std::string::npos) {
            matches = matches_of(arguments[i]);
        }
        if (matches.empty()) {
            expanded.push_back(std::move(arguments[i]));
        } else {
            expanded.insert(expanded.end(), matches.begin(), matches.end());
        }
    }
    return expanded;
}

std::vector<std::string> utf8_arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(utf8_from_wide(wide[i]));
    }
    // CommandLineToArgvW returns the array and its strings as one block, freed once, after the
    // last string is converted.
    LocalFree(wide);
    return expand_wildcards(std::move(arguments));
}

Utf8Console::Utf8Console() : previous_(GetConsoleOutputCP()) {
    // A code page of 0 means the console's could not be read; then it is neither changed here nor
    // set in restore().
    if (previous_ != 0) {
        SetConsoleOutputCP(CP_UTF8);
    }
}

Utf8Console::~Utf8Console() {
    restore();
}

// previous_ is kept, so an early call followed by the destructor's sets the same code page twice.
void Utf8Console::restore() const {
    if (previous_ != 0) {
        SetConsoleOutputCP(previous_);
    }
}

}  // namespace tavrelon
