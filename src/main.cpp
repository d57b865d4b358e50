// Tavrelon: draws a picture in a spreadsheet. Builds the window, runs the event loop, and once
// the window is closed waits for a conversion that is still writing its workbook.
#include <QApplication>

#include <cstdio>
#include <exception>

#include "main_window.h"
#include "translations.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Without it Qt's own words (a path field's context menu) would stay English.
    tavrelon::install_qt_translation(app);
    tavrelon::SystemDesktop desktop;
    try {
        tavrelon::MainWindow window(desktop);
        window.show();
        const int status = app.exec();
        window.shut_down();
        return status;
    } catch (const std::exception& error) {
        // Start-up failed (the icon could not be decoded): no event loop.
        std::fprintf(stderr, "Tavrelon cannot start: %s\n", error.what());
        return 1;
    }
}
