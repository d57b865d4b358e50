// The generate button's command and the conversion's worker.
#include <QLineEdit>
#include <QPushButton>

#include "conversion.h"
#include "main_window.h"
#include "platform/path_text.h"

namespace tavrelon {

namespace {

// A conversion's lines in the window's message log, each appended on the window's thread; once
// the window has closed, each call throws WindowClosed.
class WindowLog final : public ConversionLog {
  public:
    WindowLog(MainWindow& window, const std::filesystem::path& image_path,
              const std::filesystem::path& out_path)
        : window_(window), image_path_(image_path), out_path_(out_path) {}

    void line(const std::string& text) override { append(text); }
    void warning(const std::string& text) override { append(text); }
    bool warnings_apart() const override { return false; }
    void failure(const std::string& text) override { append(text); }

    void ending(bool written) override {
        if (written) {
            window_.calls().call([this] { window_.fill_in_workbook_path(image_path_, out_path_); });
        }
        window_.calls().call([this] { window_.start_button->setEnabled(true); });
    }

  private:
    void append(const std::string& text) {
        window_.calls().call(
            [this, line = QString::fromStdString(text)] { window_.append_message(line); });
    }

    MainWindow& window_;
    const std::filesystem::path& image_path_;
    const std::filesystem::path& out_path_;
};

}  // namespace

void MainWindow::start() {
    try {
        const QString picture = pic_path->text();
        if (picture.isEmpty()) {
            append_message("请先选择图片\n");
            return;
        }
        // The fields' text becomes paths here, exactly as typed.
        const std::filesystem::path image = path_from_utf8(picture.toStdString());
        const QString workbook = excel_path->text();
        const std::filesystem::path out = workbook.isEmpty()
                                              ? derived_workbook_path(image)
                                              : path_from_utf8(workbook.toStdString());
        start_button->setEnabled(false);
        // The worker converts copies of the paths: later edits of the fields do not change
        // the files that a running conversion reads and writes.
        calls().start_worker([this, image, out] { pic_to_excel(image, out); });
    } catch (const std::exception& error) {
        // No worker runs to enable the button again.
        start_button->setEnabled(true);
        append_message(QString::fromUtf8(error.what()) + "\n");
    }
}

void MainWindow::pic_to_excel(const std::filesystem::path& image_path,
                              const std::filesystem::path& out_path) {
    WindowLog log(*this, image_path, out_path);
    try {
        // The window always converts with the default settings.
        convert_picture(image_path, out_path, ConversionSettings(), log);
    } catch (const LogClosed&) {
        // The window has gone; the workbook, if written, stays.
    }
}

void MainWindow::fill_in_workbook_path(const std::filesystem::path& image_path,
                                       const std::filesystem::path& out_path) {
    // Only a field the user left empty shows the path that was written, and only while the
    // picture field still names the picture it was written for: next to another picture it
    // would make the next conversion draw that picture over this workbook.
    const QString written = QString::fromStdString(path_to_utf8(out_path));
    if (excel_path->text().isEmpty() &&
        pic_path->text() == QString::fromStdString(path_to_utf8(image_path))) {
        excel_path->setText(written);
        filled_excel_path_ = written;
    }
}

}  // namespace tavrelon
