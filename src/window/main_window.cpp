#include "main_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "window_icon.h"

namespace tavrelon {

namespace {

// Space left around a widget inside its grid cell.
struct Padding {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Places a widget in the grid at its natural size, centred in its cell, with `outer` space
// around it. Rows and columns take the size of their largest content.
void place(QGridLayout* grid, QWidget* widget, int row, int column, int span, Padding outer) {
    auto* cell = new QVBoxLayout;
    cell->setContentsMargins(outer.left, outer.top, outer.right, outer.bottom);
    cell->addWidget(widget, 0, Qt::AlignCenter);
    grid->addLayout(cell, row, column, 1, span);
}

// Adds `each_side` pixels on the left and on the right to a widget's own width.
void widen(QWidget* widget, int each_side) {
    widget->setFixedWidth(widget->sizeHint().width() + 2 * each_side);
}

}  // namespace

QString window_title() {
    // The version is the project's own (CMakeLists.txt), as in the programs' file properties.
    return "TavrelonV" TAVRELON_VERSION + QString(21, ' ') + "by:Tavrelon 团队";
}

MainWindow::MainWindow(Desktop& desktop) : desktop_(desktop) {
    setWindowTitle(window_title());
    setWindowIcon(window_icon());
    setAcceptDrops(true);
    build_widgets();
}

MainWindow::~MainWindow() {
    shut_down();
}

void MainWindow::build_widgets() {
    grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The grid keeps to the top left corner when the window is enlarged.
    grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    grid->setSizeConstraint(QLayout::SetMinimumSize);

    std::tie(pic_path_label, pic_path, openfile_button[0]) =
        add_path_row(0, "图片路径：", [this] { openfile(); });
    std::tie(excel_path_label, excel_path, openfile_button[1]) =
        add_path_row(1, "Excel路径：", [this] { opendir(); });

    // A derived workbook path belongs to the picture it came from. Without this, naming another
    // picture and converting would draw it over the earlier picture's workbook without a word.
    connect(pic_path, &QLineEdit::textChanged, this, [this] { forget_derived_workbook_path(); });
    connect(excel_path, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text != filled_excel_path_) {
            filled_excel_path_.clear();  // the user's own path from now on
        }
    });

    start_button = new QPushButton("生成Excel");
    widen(start_button, 10);
    place(grid, start_button, 2, 1, 1, {.top = 5, .bottom = 5});
    connect(start_button, &QPushButton::clicked, this, [this] { start(); });

    open_excel_button = new QPushButton("打开Excel");
    widen(open_excel_button, 10);
    place(grid, open_excel_button, 2, 2, 1, {.top = 5, .bottom = 5});
    connect(open_excel_button, &QPushButton::clicked, this, [this] { open_excel(); });

    message = new QPlainTextEdit;
    // A scroll bar shows that there is more text than the box holds; lines wrap at its width.
    message->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Ten lines of text high; the width is the toolkit's own.
    const int margins =
        static_cast<int>(2 * message->document()->documentMargin()) + 2 * message->frameWidth();
    message->setFixedHeight(10 * message->fontMetrics().lineSpacing() + margins);
    message->setFixedWidth(message->sizeHint().width());
    place(grid, message, 3, 0, 4, {.left = 5, .top = 5, .right = 5, .bottom = 5});
}

std::tuple<QLabel*, QLineEdit*, QPushButton*> MainWindow::add_path_row(
    int row, const QString& label_text, const std::function<void()>& choose) {
    auto* label = new QLabel(label_text);
    place(grid, label, row, 0, 1, {.left = 5});
    auto* field = new QLineEdit;
    widen(field, 120);
    place(grid, field, row, 1, 2, {});
    auto* button = new QPushButton("选择");
    widen(button, 10);
    place(grid, button, row, 3, 1, {.top = 5, .bottom = 5});
    connect(button, &QPushButton::clicked, this, choose);
    return {label, field, button};
}

void MainWindow::append_message(const QString& text) {
    // The box follows the newest line, unless the user has scrolled up to read an earlier one.
    QScrollBar* bar = message->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    // A cursor of our own: the user's cursor stays where it is.
    QTextCursor end(message->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    if (following) {
        bar->setValue(bar->maximum());
    }
}

void MainWindow::forget_derived_workbook_path() {
    if (!filled_excel_path_.isEmpty() && excel_path->text() == filled_excel_path_) {
        excel_path->clear();
    }
    filled_excel_path_.clear();
}

void MainWindow::shut_down() {
    calls_.close();
    calls_.join_workers();
}

}  // namespace tavrelon
