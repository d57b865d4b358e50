#pragma once

#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "desktop.h"
#include "window_calls.h"

class QDragEnterEvent;
class QDropEvent;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tavrelon {

// The window's title: the name and version, 21 blanks, and the author credit.
QString window_title();

// The program's only window: two path fields with their choose buttons, the generate and open
// buttons, and the message log, on a grid; and the commands behind the buttons. Conversions run
// on worker threads, which reach the widgets only through WindowCalls.
class MainWindow : public QWidget {
  public:
    explicit MainWindow(Desktop& desktop);
    ~MainWindow() override;

    // Once the event loop has ended: lets a running conversion finish writing its workbook
    // without touching the widgets any more, and waits for it.
    void shut_down();

    // Appends text at the end of the message log, and scrolls to it unless the user has
    // scrolled up to read.
    void append_message(const QString& text);

    // The commands of the buttons, run on the window's thread.
    void start();
    void openfile();
    void opendir();
    void open_excel();

    // The body of a conversion's worker thread: converts with the window's fixed settings and
    // reports in the message log. Catches every failure itself.
    void pic_to_excel(const std::filesystem::path& image_path,
                      const std::filesystem::path& out_path);

    // On the window's thread, once a conversion has written `out_path`: shows it in an empty
    // excel_path while pic_path still names `image_path`.
    void fill_in_workbook_path(const std::filesystem::path& image_path,
                               const std::filesystem::path& out_path);

    WindowCalls& calls() { return calls_; }

    // The widgets, in the order they are placed. openfile_button[0] chooses the picture,
    // openfile_button[1] the workbook path.
    QGridLayout* grid = nullptr;
    QLabel* pic_path_label = nullptr;
    QLineEdit* pic_path = nullptr;
    std::array<QPushButton*, 2> openfile_button{};
    QLabel* excel_path_label = nullptr;
    QLineEdit* excel_path = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* open_excel_button = nullptr;
    QPlainTextEdit* message = nullptr;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void build_widgets();
    // A label, an entry field and its choose button, in one row of the grid.
    std::tuple<QLabel*, QLineEdit*, QPushButton*> add_path_row(int row, const QString& label_text,
                                                               const std::function<void()>& choose);

    // When another picture is named, empties excel_path if it still shows the path that the
    // last conversion derived and filled in.
    void forget_derived_workbook_path();

    Desktop& desktop_;
    WindowCalls calls_;
    // The workbook path a conversion filled into the empty excel_path, while the field still
    // shows exactly that; empty otherwise.
    QString filled_excel_path_;
};

}  // namespace tavrelon
