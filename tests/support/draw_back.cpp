// Draws a workbook back into a PNG through the core, until the command-line companion does:
// draw_back BOOK.xlsx OUT.png. Warnings go to standard error; a failure is printed there and
// ends the program with status 1. For the integration tests and the drawing-back benchmark.
#include <cstdio>
#include <iostream>

#include "error.h"
#include "path_text.h"
#include "workbook_drawing.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw_back BOOK.xlsx OUT.png\n");
        return 2;
    }
    try {
        const tavrelon::DrawnWorkbook drawn = tavrelon::draw_workbook(
            tavrelon::path_from_utf8(argv[1]), tavrelon::path_from_utf8(argv[2]));
        for (const std::string& warning : drawn.warnings) {
            std::cerr << warning;
        }
        std::cout << drawn.width << " x " << drawn.height << '\n';
    } catch (const tavrelon::Error& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
