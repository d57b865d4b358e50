// The main window, its commands and its worker, driven headless with a fake desktop.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <stdexcept>

#include "main_window.h"
#include "platform/path_text.h"
#include "support/fixtures.h"
#include "translations.h"
#include "unit/zip_reader.h"

using namespace tavrelon;

namespace {

// Records what the commands ask of the desktop and answers as told.
class FakeDesktop final : public Desktop {
  public:
    QString answer;     // what a chooser returns; empty means cancel
    bool fail = false;  // every service throws
    QStringList calls;  // "open", "save" or "open_path:<text>"
    ChooserSetup last_setup;

    QString choose_file_to_open(QWidget* parent, const ChooserSetup& setup) override {
        return choose("open", parent, setup);
    }
    QString choose_file_to_save(QWidget* parent, const ChooserSetup& setup) override {
        return choose("save", parent, setup);
    }
    void open_path(const QString& path) override {
        calls << "open_path:" + path;
        if (fail) {
            throw std::runtime_error("无法打开“" + path.toStdString() +
                                     "”：系统没有能打开它的程序");
        }
    }

  private:
    QString choose(const QString& kind, QWidget* parent, const ChooserSetup& setup) {
        calls << kind;
        last_setup = setup;
        parent_was_window = parent != nullptr;
        if (fail) {
            throw std::runtime_error("对话框无法打开");
        }
        return answer;
    }

  public:
    bool parent_was_window = false;
};

// The grid cell (row, column, columns spanned) of a widget placed by the window.
QList<int> cell_of(QGridLayout* grid, QWidget* widget) {
    for (int i = 0; i < grid->count(); ++i) {
        QLayout* cell = grid->itemAt(i)->layout();
        if (cell != nullptr && cell->indexOf(widget) >= 0) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            return {row, column, columns};
        }
    }
    return {};
}

QString log_of(MainWindow& window) {
    return window.message->toPlainText();
}

}  // namespace

class tst_MainWindow : public QObject {
    Q_OBJECT

  private slots:
    // As the program does at its start.
    void initTestCase() { QVERIFY(install_qt_translation(*QCoreApplication::instance())); }
    void init() {
        desktop = std::make_unique<FakeDesktop>();
        window = std::make_unique<MainWindow>(*desktop);
        folder = std::make_unique<testing::TemporaryFolder>();
    }
    void cleanup() {
        window.reset();
        folder.reset();
    }

    void places_widgets_data();
    void places_widgets();
    void starts_empty_and_ready();
    void qt_own_texts_are_chinese();
    void choose_buttons_lead_to_different_commands();
    void empty_picture_path_asks_for_a_picture();
    void converts_on_a_worker_and_fills_in_the_workbook_path();
    void failing_conversion_reports_and_leaves_the_fields();
    void pictures_with_alpha_or_turned_are_read_as_stored();
    void uses_a_typed_workbook_path_unchanged();
    void a_picture_in_the_workbook_path_is_never_written_over();
    void worker_uses_its_own_copies_of_the_paths();
    void another_picture_gets_its_own_derived_workbook();
    void another_picture_named_while_converting_gets_no_filled_path_data();
    void another_picture_named_while_converting_gets_no_filled_path();
    void a_path_the_user_gave_survives_another_picture_data();
    void a_path_the_user_gave_survives_another_picture();
    void typed_log_text_stays_before_later_lines();
    void closing_while_converting_leaves_a_complete_workbook();
    void closing_with_nothing_running_ends_at_once();

    void choosers_are_configured();
    void chosen_path_replaces_the_field_data();
    void chosen_path_replaces_the_field();
    void chooser_failures_end_their_lines();
    void open_excel_hands_over_the_exact_text_data();
    void open_excel_hands_over_the_exact_text();
    void open_excel_reports_a_refusal_on_a_line_of_its_own();
    void message_box_follows_new_lines_unless_scrolled_up();
    void dropping_a_local_file_sets_the_picture_path();
    void dropping_something_else_changes_nothing();

  private:
    std::string write_picture(const std::string& name, std::size_t width, std::size_t height) {
        // Built from UTF-8: a narrow literal would be read in the ANSI code page on Windows.
        const auto path = *folder / path_from_utf8(name);
        testing::write_jpeg_rows(path, width, height, [&](std::size_t y, std::uint8_t* row) {
            for (std::size_t x = 0; x < width; ++x) {
                row[3 * x] = static_cast<std::uint8_t>(x * 7 + y);
                row[3 * x + 1] = static_cast<std::uint8_t>(y * 3);
                row[3 * x + 2] = static_cast<std::uint8_t>((x ^ y) * 5);
            }
        });
        return path_to_utf8(path);
    }

    // Drags `data` onto the window and drops it there if the window accepts the drag; returns
    // whether it did.
    bool drop(QMimeData* data) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        const bool accepted = enter.isAccepted();
        if (accepted) {
            QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton,
                               Qt::NoModifier);
            QCoreApplication::sendEvent(window.get(), &dropped);
        }
        return accepted;
    }

    std::unique_ptr<FakeDesktop> desktop;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<testing::TemporaryFolder> folder;
};

void tst_MainWindow::places_widgets_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("span");
    QTest::addColumn<QString>("text");
    QTest::newRow("pic_path_label") << "pic_path_label" << 0 << 0 << 1 << "图片路径：";
    QTest::newRow("pic_path") << "pic_path" << 0 << 1 << 2 << "";
    QTest::newRow("first choose") << "openfile_button0" << 0 << 3 << 1 << "选择";
    QTest::newRow("excel_path_label") << "excel_path_label" << 1 << 0 << 1 << "Excel路径：";
    QTest::newRow("excel_path") << "excel_path" << 1 << 1 << 2 << "";
    QTest::newRow("second choose") << "openfile_button1" << 1 << 3 << 1 << "选择";
    QTest::newRow("start_button") << "start_button" << 2 << 1 << 1 << "生成Excel";
    QTest::newRow("open_excel_button") << "open_excel_button" << 2 << 2 << 1 << "打开Excel";
    QTest::newRow("message") << "message" << 3 << 0 << 4 << "";
}

void tst_MainWindow::places_widgets() {
    QFETCH(QString, name);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, span);
    QFETCH(QString, text);
    const std::map<QString, QWidget*> widgets = {{"pic_path_label", window->pic_path_label},
                                                 {"pic_path", window->pic_path},
                                                 {"openfile_button0", window->openfile_button[0]},
                                                 {"excel_path_label", window->excel_path_label},
                                                 {"excel_path", window->excel_path},
                                                 {"openfile_button1", window->openfile_button[1]},
                                                 {"start_button", window->start_button},
                                                 {"open_excel_button", window->open_excel_button},
                                                 {"message", window->message}};
    QWidget* widget = widgets.at(name);
    QCOMPARE(cell_of(window->grid, widget), (QList<int>{row, column, span}));
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->text(), text);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(button->text(), text);
    }
}

void tst_MainWindow::starts_empty_and_ready() {
    QVERIFY(
        window->windowTitle().startsWith("TavrelonV" TAVRELON_VERSION + QString(21, ' ') + "by:"));
    QVERIFY(!window->windowTitle().startsWith("TavrelonV" TAVRELON_VERSION + QString(22, ' ')));
    QVERIFY(!window->windowIcon().isNull());
    QCOMPARE(window->windowIcon().availableSizes().value(0), QSize(16, 16));
    QCOMPARE(window->pic_path->text(), QString());
    QCOMPARE(window->excel_path->text(), QString());
    QCOMPARE(log_of(*window), QString());
    QVERIFY(window->start_button->isEnabled());
    QVERIFY(!window->message->isReadOnly());
    QCOMPARE(window->message->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // The entry fields are 240 px wider than a plain one.
    QCOMPARE(window->pic_path->width(), QLineEdit().sizeHint().width() + 240);
}

// Qt's own words in the window, its fields' and message box's context menus, are Chinese like
// the window's own.
void tst_MainWindow::qt_own_texts_are_chinese() {
    for (QWidget* field :
         {static_cast<QWidget*>(window->pic_path), static_cast<QWidget*>(window->excel_path),
          static_cast<QWidget*>(window->message)}) {
        auto* line = qobject_cast<QLineEdit*>(field);
        const std::unique_ptr<QMenu> menu(
            line != nullptr ? line->createStandardContextMenu()
                            : qobject_cast<QPlainTextEdit*>(field)->createStandardContextMenu());
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                continue;
            }
            // Without the shortcut after the tab and the mnemonic, as in "撤消(&U)\tCtrl+Z".
            QString text = action->text();
            text = text.left(text.indexOf('\t')).remove(QRegularExpression("\\(&.\\)|&"));
            QVERIFY2(!text.contains(QRegularExpression("[A-Za-z]")), qPrintable(action->text()));
            texts << text;
        }
        QVERIFY2(texts.contains("复制") && texts.contains("全选"), qPrintable(texts.join(' ')));
        if (line != nullptr) {
            QVERIFY2(texts.contains("撤消") && texts.contains("粘贴"), qPrintable(texts.join(' ')));
        }
    }
}

void tst_MainWindow::choose_buttons_lead_to_different_commands() {
    QTest::mouseClick(window->openfile_button[0], Qt::LeftButton);
    QTest::mouseClick(window->openfile_button[1], Qt::LeftButton);
    QCOMPARE(desktop->calls, (QStringList{"open", "save"}));
}

void tst_MainWindow::empty_picture_path_asks_for_a_picture() {
    window->excel_path->setText("somewhere.xlsx");
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QCOMPARE(log_of(*window), QString("请先选择图片\n"));
    QVERIFY(window->start_button->isEnabled());
    QVERIFY(!window->calls().worker_running());
}

void tst_MainWindow::converts_on_a_worker_and_fills_in_the_workbook_path() {
    const std::string picture = write_picture("小猫 图片.jpg", 64, 48);
    window->pic_path->setText(QString::fromStdString(picture));
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QVERIFY(!window->start_button->isEnabled());
    QTRY_COMPARE(log_of(*window), QString("转换中，请稍后。。。\n转换完成\n"));
    QVERIFY(window->start_button->isEnabled());
    const QString workbook =
        QString::fromStdString(path_to_utf8(derived_workbook_path(path_from_utf8(picture))));
    QCOMPARE(window->excel_path->text(), workbook);
    QCOMPARE(testing::read_zip(path_from_utf8(workbook.toStdString())).size(), std::size_t{6});
}

// The window reads pixels as stored: a picture with alpha is refused before any cell is written,
// whatever the companion makes of it, and an orientation tag is not applied.
void tst_MainWindow::pictures_with_alpha_or_turned_are_read_as_stored() {
    testing::Image rgba{2, 1, 4, {10, 20, 30, 40, 50, 60, 70, 80}};
    const auto picture = *folder / "alpha.png";
    testing::write_png(picture, rgba, {.colour_type = 6});
    window->pic_path->setText(QString::fromStdString(path_to_utf8(picture)));
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QTRY_VERIFY(log_of(*window).endsWith("转换失败\n"));
    QVERIFY2(log_of(*window).contains("带透明通道的 RGB（RGBA）"), qPrintable(log_of(*window)));
    QVERIFY(!std::filesystem::exists(*folder / "alpha.xlsx"));

    // A JPEG of 8 by 4 pixels whose Exif segment says it is turned a quarter: halved as stored,
    // 4 cells wide and 2 high.
    const auto turned = *folder / "turned.jpg";
    testing::write_jpeg(turned, testing::rgb_image(8, 4, [](auto, auto) { return 0x336699u; }));
    std::vector<std::uint8_t> bytes = testing::read_file(turned);
    const std::vector<std::uint8_t> exif = {
        0xFF, 0xE1, 0, 34,   'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
        0,    1,    1, 0x12, 0,   3,   0,   0,   0, 1, 0,   6,   0, 0,  0, 0, 0, 0};
    bytes.insert(bytes.begin() + 2, exif.begin(), exif.end());
    testing::write_file(turned, bytes);
    window->pic_path->setText(QString::fromStdString(path_to_utf8(turned)));
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QTRY_VERIFY(log_of(*window).endsWith("转换完成\n"));
    const auto entries = testing::read_zip(*folder / "turned.xlsx");
    QVERIFY(entries.back().text.find("<dimension ref=\"A1:D2\"/>") != std::string::npos);
}

void tst_MainWindow::failing_conversion_reports_and_leaves_the_fields() {
    const QString missing =
        QString::fromStdString(path_to_utf8(*folder / path_from_utf8("没有这张.png")));
    window->pic_path->setText(missing);
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QTRY_VERIFY(log_of(*window).endsWith("转换失败\n"));
    const QStringList lines = log_of(*window).split('\n');
    QCOMPARE(lines.size(), 4);  // three lines and the empty text after the last break
    QCOMPARE(lines[0], QString("转换中，请稍后。。。"));
    QVERIFY2(lines[1].contains("找不到图片文件") && lines[1].contains(missing),
             qPrintable(lines[1]));
    QCOMPARE(lines[2], QString("转换失败"));
    QVERIFY(window->start_button->isEnabled());
    QCOMPARE(window->excel_path->text(), QString());
    QCOMPARE(window->pic_path->text(), missing);
}

void tst_MainWindow::uses_a_typed_workbook_path_unchanged() {
    window->pic_path->setText(QString::fromStdString(write_picture("a.jpg", 8, 8)));
    const QString typed =
        QString::fromStdString(path_to_utf8(*folder / path_from_utf8("结果 无扩展名")));
    window->excel_path->setText(typed);
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QTRY_COMPARE(log_of(*window), QString("转换中，请稍后。。。\n转换完成\n"));
    QCOMPARE(window->excel_path->text(), typed);
    QVERIFY(std::filesystem::exists(path_from_utf8(typed.toStdString())));
    QVERIFY(!std::filesystem::exists(*folder / "a.xlsx"));
}

// A slip in the workbook path that names another picture (or any file that is no workbook)
// leaves that file as it is.
void tst_MainWindow::a_picture_in_the_workbook_path_is_never_written_over() {
    window->pic_path->setText(QString::fromStdString(write_picture("a.jpg", 8, 8)));
    const std::string photo = write_picture("照片.jpg", 16, 16);
    const std::vector<std::uint8_t> before = testing::read_file(path_from_utf8(photo));
    window->excel_path->setText(QString::fromStdString(photo));
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QTRY_VERIFY(log_of(*window).endsWith("转换失败\n"));
    const QStringList lines = log_of(*window).split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[1].contains("已经存在，而且不是 Excel 工作簿，没有覆盖它") &&
                 lines[1].contains(QString::fromStdString(photo)),
             qPrintable(lines[1]));
    QCOMPARE(testing::read_file(path_from_utf8(photo)), before);
    QVERIFY(window->start_button->isEnabled());
}

void tst_MainWindow::worker_uses_its_own_copies_of_the_paths() {
    const std::string picture = write_picture("big.jpg", 2400, 1600);
    window->pic_path->setText(QString::fromStdString(picture));
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    // Edits while the conversion runs: neither changes what it reads or writes, and a path
    // typed into the empty workbook field is left as the user typed it.
    window->pic_path->setText("elsewhere.png");
    window->excel_path->setText("我输入的.xlsx");
    QVERIFY(!window->start_button->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(log_of(*window).endsWith("转换完成\n"), 60000);
    QCOMPARE(window->excel_path->text(), QString("我输入的.xlsx"));
    QVERIFY(std::filesystem::exists(derived_workbook_path(path_from_utf8(picture))));
}

void tst_MainWindow::another_picture_gets_its_own_derived_workbook() {
    const std::string first = write_picture("a.jpg", 16, 12);
    const std::string second = write_picture("b.jpg", 20, 10);
    window->pic_path->setText(QString::fromStdString(first));
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QTRY_VERIFY(log_of(*window).endsWith("转换完成\n"));
    const auto first_workbook = *folder / "a.xlsx";
    QCOMPARE(window->excel_path->text(), QString::fromStdString(path_to_utf8(first_workbook)));
    const std::vector<std::uint8_t> first_bytes = testing::read_file(first_workbook);

    desktop->answer = QString::fromStdString(second);
    QTest::mouseClick(window->openfile_button[0], Qt::LeftButton);
    QCOMPARE(window->excel_path->text(), QString());
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QTRY_COMPARE(log_of(*window).count("转换完成"), 2);
    QCOMPARE(window->excel_path->text(), QString::fromStdString(path_to_utf8(*folder / "b.xlsx")));
    QCOMPARE(testing::read_zip(*folder / "b.xlsx").size(), std::size_t{6});
    QVERIFY(testing::read_file(first_workbook) == first_bytes);
}

void tst_MainWindow::another_picture_named_while_converting_gets_no_filled_path_data() {
    QTest::addColumn<bool>("chosen");  // else typed
    QTest::newRow("typed") << false;
    QTest::newRow("chosen") << true;
}

void tst_MainWindow::another_picture_named_while_converting_gets_no_filled_path() {
    QFETCH(bool, chosen);
    const std::string first = write_picture("a.jpg", 16, 12);
    const std::string second = write_picture("b.jpg", 20, 10);
    window->pic_path->setText(QString::fromStdString(first));
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    // The worker's fill-in runs on this thread, so it cannot come before this change.
    if (chosen) {
        desktop->answer = QString::fromStdString(second);
        QTest::mouseClick(window->openfile_button[0], Qt::LeftButton);
    } else {
        window->pic_path->setText(QString::fromStdString(second));
    }
    QTRY_VERIFY(log_of(*window).endsWith("转换完成\n"));
    QCOMPARE(window->excel_path->text(), QString());
    const auto first_workbook = *folder / "a.xlsx";
    const std::vector<std::uint8_t> first_bytes = testing::read_file(first_workbook);

    // The next click converts the picture now named into its own workbook.
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QTRY_COMPARE(log_of(*window).count("转换完成"), 2);
    QCOMPARE(window->excel_path->text(), QString::fromStdString(path_to_utf8(*folder / "b.xlsx")));
    QCOMPARE(testing::read_zip(*folder / "b.xlsx").size(), std::size_t{6});
    QVERIFY(testing::read_file(first_workbook) == first_bytes);
}

void tst_MainWindow::a_path_the_user_gave_survives_another_picture_data() {
    QTest::addColumn<bool>("typed_before");  // else typed over the filled-in path afterwards
    QTest::newRow("typed before converting") << true;
    QTest::newRow("typed over the derived path") << false;
}

void tst_MainWindow::a_path_the_user_gave_survives_another_picture() {
    QFETCH(bool, typed_before);
    const QString mine =
        QString::fromStdString(path_to_utf8(*folder / path_from_utf8("我的.xlsx")));
    window->pic_path->setText(QString::fromStdString(write_picture("a.jpg", 8, 8)));
    if (typed_before) {
        window->excel_path->setText(mine);
    }
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QTRY_VERIFY(log_of(*window).endsWith("转换完成\n"));
    if (!typed_before) {
        window->excel_path->selectAll();
        QTest::keyClicks(window->excel_path, "x.xlsx");
        window->excel_path->setText(mine);
    }
    window->pic_path->setText("another.png");
    QCOMPARE(window->excel_path->text(), mine);
}

void tst_MainWindow::typed_log_text_stays_before_later_lines() {
    QTest::keyClicks(window->message, "my notes ");
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QCOMPARE(log_of(*window), QString("my notes 请先选择图片\n"));
}

void tst_MainWindow::closing_while_converting_leaves_a_complete_workbook() {
    const std::string picture = write_picture("huge.jpg", 6000, 4000);
    window->pic_path->setText(QString::fromStdString(picture));
    QTest::mouseClick(window->start_button, Qt::LeftButton);
    QTRY_COMPARE(log_of(*window), QString("转换中，请稍后。。。\n"));
    // What the program does once closing the window has ended the event loop.
    window->shut_down();
    QVERIFY(!window->calls().worker_running());
    const auto entries = testing::read_zip(derived_workbook_path(path_from_utf8(picture)));
    QCOMPARE(entries.size(), std::size_t{6});
    QVERIFY(entries.back().text.find("<c r=\"DBX2000\"") != std::string::npos);
    QCoreApplication::processEvents();
    QCOMPARE(log_of(*window), QString("转换中，请稍后。。。\n"));
    QVERIFY(!window->start_button->isEnabled());
}

void tst_MainWindow::closing_with_nothing_running_ends_at_once() {
    window->shut_down();
    QVERIFY(!window->calls().worker_running());
    QCOMPARE(log_of(*window), QString());
}

void tst_MainWindow::choosers_are_configured() {
    window->openfile();
    QCOMPARE(desktop->last_setup.title, QString("请选择文件存储路径"));
    QCOMPARE(desktop->last_setup.filters,
             (QStringList{"图片 (*.jpeg *.png *.jpg)", "All Files (*)"}));
    QCOMPARE(desktop->last_setup.default_suffix, QString("png"));
    QVERIFY(desktop->parent_was_window);
    window->opendir();
    QCOMPARE(desktop->last_setup.title, QString("请选择文件存储路径"));
    QCOMPARE(desktop->last_setup.filters, (QStringList{"文件 (*.xlsx)", "All Files (*)"}));
    QCOMPARE(desktop->last_setup.default_suffix, QString("xlsx"));
}

void tst_MainWindow::chosen_path_replaces_the_field_data() {
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("picture chosen") << true << "C:/图片/猫.png"
                                    << "C:/图片/猫.png";
    QTest::newRow("picture cancelled") << true << ""
                                       << "typed before";
    QTest::newRow("workbook chosen") << false << "D:/表格/猫.xlsx"
                                     << "D:/表格/猫.xlsx";
    QTest::newRow("workbook cancelled") << false << ""
                                        << "typed before";
}

void tst_MainWindow::chosen_path_replaces_the_field() {
    QFETCH(bool, picture);
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    QLineEdit* field = picture ? window->pic_path : window->excel_path;
    QLineEdit* other = picture ? window->excel_path : window->pic_path;
    field->setText("typed before");
    field->setCursorPosition(3);
    other->setText("other");
    desktop->answer = answer;
    QTest::mouseClick(window->openfile_button[picture ? 0 : 1], Qt::LeftButton);
    QCOMPARE(field->text(), expected);
    QCOMPARE(other->text(), QString("other"));
    QCOMPARE(log_of(*window), QString());
}

void tst_MainWindow::chooser_failures_end_their_lines() {
    desktop->fail = true;
    window->pic_path->setText("kept");
    window->openfile();
    QCOMPARE(log_of(*window), QString("对话框无法打开\n"));
    window->opendir();
    QCOMPARE(log_of(*window), QString("对话框无法打开\n对话框无法打开\n"));
    QCOMPARE(window->pic_path->text(), QString("kept"));
}

void tst_MainWindow::open_excel_hands_over_the_exact_text_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("chinese with spaces") << "C:/我的 表格/小猫 1.xlsx";
    QTest::newRow("blanks kept") << "  a.xlsx ";
}

void tst_MainWindow::open_excel_hands_over_the_exact_text() {
    QFETCH(QString, text);
    window->excel_path->setText(text);
    QTest::mouseClick(window->open_excel_button, Qt::LeftButton);
    QCOMPARE(desktop->calls, QStringList{"open_path:" + text});
    QCOMPARE(log_of(*window), QString());
}

void tst_MainWindow::open_excel_reports_a_refusal_on_a_line_of_its_own() {
    desktop->fail = true;
    window->excel_path->setText("x.xlsx");
    window->open_excel();
    window->open_excel();
    QCOMPARE(log_of(*window), QString("无法打开“x.xlsx”：系统没有能打开它的程序\n"
                                      "无法打开“x.xlsx”：系统没有能打开它的程序\n"));
}

void tst_MainWindow::message_box_follows_new_lines_unless_scrolled_up() {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QScrollBar* bar = window->message->verticalScrollBar();
    // Whether the line before the last line break is inside the box's view.
    const auto newest_line_shows = [&] {
        QTextCursor newest(window->message->document());
        newest.movePosition(QTextCursor::End);
        newest.movePosition(QTextCursor::PreviousBlock);
        return window->message->viewport()->rect().contains(
            window->message->cursorRect(newest).center());
    };
    window->append_message("转换中，请稍后。。。\n");
    QVERIFY(!bar->isVisible());
    // Three conversions' lines and more: taller than the box's ten lines.
    for (int i = 0; i < 12; ++i) {
        window->append_message(QString("第 %1 行\n").arg(i));
    }
    QTRY_VERIFY(bar->isVisible());
    QVERIFY(newest_line_shows());
    // Scrolled up to read, the user stays where they are.
    bar->setValue(0);
    window->append_message("转换完成\n");
    QCOMPARE(bar->value(), 0);
    QVERIFY(!newest_line_shows());
    // Back at the end, the box follows again.
    bar->setValue(bar->maximum());
    window->append_message("转换失败\n");
    QVERIFY(newest_line_shows());
}

void tst_MainWindow::dropping_a_local_file_sets_the_picture_path() {
    window->pic_path->setText("old text");
    window->excel_path->setText("unchanged");
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile("/home/用户/图片/猫 咪.png")});
    QVERIFY(drop(data));
    QCOMPARE(window->pic_path->text(), QString("/home/用户/图片/猫 咪.png"));
    QCOMPARE(window->excel_path->text(), QString("unchanged"));
    QCOMPARE(log_of(*window), QString());
    QVERIFY(!window->calls().worker_running());
    delete data;
}

void tst_MainWindow::dropping_something_else_changes_nothing() {
    window->pic_path->setText("old text");
    auto* web = new QMimeData;
    web->setUrls({QUrl("https://example.com/cat.png")});
    // Refused as the drag enters: the pointer shows that nothing can be dropped here.
    QVERIFY(!drop(web));
    auto* text = new QMimeData;
    text->setText("/not/a/url.png");
    QVERIFY(!drop(text));
    QCOMPARE(window->pic_path->text(), QString("old text"));
    delete web;
    delete text;
}

QTEST_MAIN(tst_MainWindow)
#include "tst_main_window.moc"
