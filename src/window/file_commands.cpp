// The choose buttons' commands, the open button's command, and dropping a picture file onto
// the window.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "main_window.h"

namespace tavrelon {

namespace {

const QString chooser_title = "请选择文件存储路径";

ChooserSetup picture_chooser() {
    return {chooser_title, {"图片 (*.jpeg *.png *.jpg)", "All Files (*)"}, "png"};
}

ChooserSetup workbook_chooser() {
    return {chooser_title, {"文件 (*.xlsx)", "All Files (*)"}, "xlsx"};
}

// The first local file among dropped items, or empty text.
QString dropped_file(const QMimeData* data) {
    if (data == nullptr) {
        return {};
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
            return url.toLocalFile();
        }
    }
    return {};
}

}  // namespace

void MainWindow::openfile() {
    try {
        const QString chosen = desktop_.choose_file_to_open(this, picture_chooser());
        if (!chosen.isEmpty()) {
            pic_path->setText(chosen);
        }
    } catch (const std::exception& error) {
        append_message(QString::fromUtf8(error.what()) + "\n");
    }
}

void MainWindow::opendir() {
    try {
        // The chosen file is neither created nor examined here; only a conversion writes it.
        const QString chosen = desktop_.choose_file_to_save(this, workbook_chooser());
        if (!chosen.isEmpty()) {
            excel_path->setText(chosen);
        }
    } catch (const std::exception& error) {
        // Ended with a line break, as every line is, so that the next one starts a line of its own.
        append_message(QString::fromUtf8(error.what()) + "\n");
    }
}

void MainWindow::open_excel() {
    try {
        desktop_.open_path(excel_path->text());
    } catch (const std::exception& error) {
        append_message(QString::fromUtf8(error.what()) + "\n");
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!dropped_file(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    // Like choosing the picture: the path replaces the field's text, and nothing is converted.
    const QString file = dropped_file(event->mimeData());
    if (!file.isEmpty()) {
        pic_path->setText(file);
        event->acceptProposedAction();
    }
}

}  // namespace tavrelon
