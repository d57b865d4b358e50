// Asks the real desktop to open a path, as the open button does. For the open-action test.
#include <QApplication>

#include <cstdio>
#include <exception>

#include "desktop.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_with_desktop PATH\n");
        return 2;
    }
    try {
        tavrelon::SystemDesktop().open_path(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
