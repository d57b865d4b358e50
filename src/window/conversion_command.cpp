// The generate button's command and the conversion's worker.
#include <QLineEdit>
#include <QPushButton>

#include <new>

#include "excel_picture.h"
#include "main_window.h"
#include "path_text.h"

namespace tavrelon {

namespace {

// The window always converts with these settings.
constexpr double shrink_ratio = 0.5;
constexpr bool colour_rounding = true;
constexpr double rounding_step = 5.0;

}  // namespace

void MainWindow::start() {
    try {
        const QString picture = pic_path->text();
        if (picture.isEmpty()) {
            append_message("请先选择图片\n");
            return;
        }
        QString workbook = excel_path->text();
        if (workbook.isEmpty()) {
            workbook = QString::fromStdString(derived_workbook_path(picture.toStdString()));
        }
        start_button->setEnabled(false);
        // The worker converts copies of the paths: later edits of the fields do not change
        // the files that a running conversion reads and writes.
        calls().start_worker([this, image = picture.toStdString(), out = workbook.toStdString()] {
            pic_to_excel(image, out);
        });
    } catch (const std::exception& error) {
        // No worker runs to enable the button again.
        start_button->setEnabled(true);
        append_message(QString::fromUtf8(error.what()));
    }
}

void MainWindow::pic_to_excel(const std::string& image_path, const std::string& out_path) {
    const auto append = [this](const std::string& text) {
        calls().call([this, line = QString::fromStdString(text)] { append_message(line); });
    };
    const auto enable_button = [this] { calls().call([this] { start_button->setEnabled(true); }); };
    std::string failure;
    try {
        ExcelPicture converter(image_path, shrink_ratio, append);
        append("转换中，请稍后。。。\n");
        converter.process(out_path, colour_rounding, rounding_step);
        calls().call([this, written = QString::fromStdString(out_path),
                      converted = QString::fromStdString(image_path)] {
            // Only a field the user left empty shows the path that was written, and only while
            // the picture field still names the picture it was written for: next to another
            // picture it would make the next conversion draw that picture over this workbook.
            if (excel_path->text().isEmpty() && pic_path->text() == converted) {
                excel_path->setText(written);
                filled_excel_path_ = written;
            }
        });
        enable_button();
        append("转换完成\n");
        return;
    } catch (const WindowClosed&) {
        return;  // the window has gone; the workbook, if written, stays
    } catch (const std::bad_alloc&) {
        failure = "内存不足，无法转换这张图片";
    } catch (const std::exception& error) {
        failure = error.what();
    }
    try {
        enable_button();
        append(failure + "\n");
        append("转换失败\n");
    } catch (const WindowClosed&) {
    }
}

}  // namespace tavrelon
