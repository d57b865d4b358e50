#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace tavrelon {

// What a file chooser shows: its title, its filters in order, and the extension it adds to a
// typed name that has none.
struct ChooserSetup {
    QString title;
    QStringList filters;
    QString default_suffix;
};

// The desktop services behind the window's commands: the file choosers and the desktop's open
// action. The window tests replace them with fakes.
class Desktop {
  public:
    virtual ~Desktop() = default;

    // Shows a modal open-file chooser; the chosen path, or empty text if the user cancels.
    virtual QString choose_file_to_open(QWidget* parent, const ChooserSetup& setup) = 0;

    // Shows a modal save-as chooser; the chosen path, or empty text if the user cancels.
    virtual QString choose_file_to_save(QWidget* parent, const ChooserSetup& setup) = 0;

    // Opens a path with the application associated with it, without waiting for that
    // application. Throws std::runtime_error, with a text for the user, if the desktop refuses.
    virtual void open_path(const QString& path) = 0;
};

// The real desktop: Qt's file dialogs and QDesktopServices.
class SystemDesktop final : public Desktop {
  public:
    QString choose_file_to_open(QWidget* parent, const ChooserSetup& setup) override;
    QString choose_file_to_save(QWidget* parent, const ChooserSetup& setup) override;
    void open_path(const QString& path) override;
};

}  // namespace tavrelon
