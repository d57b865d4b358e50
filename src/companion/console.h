#pragma once

#include <string>
#include <vector>

namespace tavrelon {

// The program's arguments as UTF-8. Windows hands a narrow main() its arguments in the ANSI
// code page, which cannot hold every Chinese name, so there they are read as UTF-16, with
// wildcards expanded (expand_wildcards).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The arguments after the first with each one holding * or ? replaced by the names of the files
// it matches, sorted, or kept as it is when nothing matches. On Windows, whose shells leave
// this to the program and whose file names never hold * or ?; elsewhere the shell has done it,
// and the arguments come back unchanged.
std::vector<std::string> expand_wildcards(std::vector<std::string> arguments);

// While it lives, the Windows console shows the program's UTF-8 output as such; the user's own
// code page comes back at the end, and restore() brings it back early for an interrupt.
// Elsewhere it does nothing.
class Utf8Console {
  public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

    // Gives the console its earlier code page back.
    void restore() const;

  private:
    [[maybe_unused]] unsigned previous_ = 0;  // the code page before (Windows), 0 for none
};

}  // namespace tavrelon
