#include "desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include <stdexcept>

namespace tavrelon {

namespace {

QString run_chooser(QWidget* parent, const ChooserSetup& setup, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent, setup.title);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setNameFilters(setup.filters);
    dialog.setDefaultSuffix(setup.default_suffix);
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

}  // namespace

QString SystemDesktop::choose_file_to_open(QWidget* parent, const ChooserSetup& setup) {
    return run_chooser(parent, setup, QFileDialog::AcceptOpen);
}

QString SystemDesktop::choose_file_to_save(QWidget* parent, const ChooserSetup& setup) {
    return run_chooser(parent, setup, QFileDialog::AcceptSave);
}

void SystemDesktop::open_path(const QString& path) {
    const QString quoted = "无法打开“" + path + "”：";
    // The desktop's open action may accept a request and fail later, out of sight (xdg-open
    // does), so what can be known beforehand is checked here.
    const QFileInfo file(path);
    if (path.isEmpty()) {
        throw std::runtime_error((quoted + "没有指定文件").toStdString());
    }
    if (!file.exists()) {
        throw std::runtime_error((quoted + "文件不存在").toStdString());
    }
    // A local-file URL, never a command line: the text cannot become anything but a path.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()))) {
        throw std::runtime_error((quoted + "系统没有能打开它的程序").toStdString());
    }
}

}  // namespace tavrelon
