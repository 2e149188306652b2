// What makes the program comfortable: choices kept between runs, keyboard
// shortcuts, a layout that fits the screen and keeps every control in view,
// the output folder checked before work starts, names in any case, and
// opening what was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include "AppTestUtil.h"
#include "ControlMenuDlg.h"
#include "MainDialog.h"
#include "MenuDlg.h"
#include "OutputFolderCheck.h"

using namespace telvan::app;
using namespace telvan::apptest;
using List = FileListControlDlg;
namespace fs = std::filesystem;

namespace {

// Turns a filesystem path into the QString that the widgets and the list take and give back, by
// way of its std::string form, so paths compare as they are shown.
QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Emits activated by hand after setting the index, because setCurrentIndex from code does not emit
// it and the window acts on a user's pick. ASSERT_GE stops the helper when the text is not among
// the combo's entries.
void Choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Key clicks only reach the window's shortcuts and mnemonics when it is the active window, so each
// keyboard step starts from here.
void ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Choices made in one window, closed, are read back by a second window built afterwards. The file
// chooser has to be set before Add is clicked, because Add asks it for the files and passes in the
// folder to start from.
TEST(Settings, ChoicesAndWindowSizeKeptBetweenRuns) {
    const fs::path dir = OutputDir("settings");
    const fs::path recordings = dir / "recordings";
    const fs::path front = SampleCopy(recordings, "front.kel");
    const QSize size(1000, 700);
    {
        CtelvanmedraconverterapplicationDlg window;
        ShowActive(window);
        Choose(window.ControlPanel()->InputKindCombo(), QStringLiteral("vk-nvr"));
        {
            // Picking mkv brings up a help box. This handler closes it so the test can go on, and
            // the scope keeps the handler from reaching later questions.
            ModalHandler dismiss([](QWidget* modal) { modal->close(); });
            Choose(window.ControlPanel()->OutputExtensionCombo(), QStringLiteral("mkv"));
        }
        window.ControlPanel()->OutputPathEdit()->setText(Q(dir / "converted"));
        QString firstStart = QStringLiteral("unset");
        // Returns front.kel, so one row is added and its folder becomes the place where files were
        // last added.
        window.MenuPanel()->SetFileChooser([&](QWidget*, const QString& start) {
            firstStart = start;
            return QStringList{Q(front)};
        });
        QTest::mouseClick(window.MenuPanel()->AddButton(), Qt::LeftButton);
        // An empty start string leaves the folder choice to the file dialog itself.
        EXPECT_EQ(firstStart, QString());  // nothing kept yet: the dialog's own default
        window.resize(size);
        // A resize can reach the window a moment later, so the test waits for the new size before
        // close, which keeps it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == size; }, 5000));
        window.close();
    }
    // The tests' settings live in a folder of their own, never the user's.
    EXPECT_FALSE(QSettings().fileName().startsWith(QDir::homePath())) << QSettings().fileName();

    // A fresh window with nothing set by the test, so every value it shows comes from what the
    // first window kept.
    CtelvanmedraconverterapplicationDlg window;
    ControlMenuDlg* control = window.ControlPanel();
    EXPECT_EQ(control->InputKindCombo()->currentText(), QStringLiteral("vk-nvr"));
    EXPECT_EQ(control->OutputExtensionCombo()->currentText(), QStringLiteral("mkv"));
    EXPECT_EQ(control->OutputPathEdit()->text(), Q(dir / "converted"));
    // The list takes them as the current values for new rows.
    EXPECT_EQ(window.FileListPanel()->CurrentInputKind(), QStringLiteral("vk-nvr"));
    EXPECT_EQ(window.FileListPanel()->CurrentOutputExtension(), QStringLiteral("mkv"));
    EXPECT_EQ(window.FileListPanel()->CurrentOutputFolder(), Q(dir / "converted"));
    EXPECT_EQ(window.size(), size);
    // The file dialog opens where files were last added, the folder browser
    // at the output path.
    QString start;
    // An empty answer adds no rows, so only the start folder passed in is recorded.
    window.MenuPanel()->SetFileChooser([&](QWidget*, const QString& from) {
        start = from;
        return QStringList{};
    });
    QTest::mouseClick(window.MenuPanel()->AddButton(), Qt::LeftButton);
    EXPECT_EQ(start, Q(recordings));
    // An empty QString means no folder was chosen, and the output path stays as it was.
    control->SetFolderChooser([&](const QString& from) {
        start = from;
        return QString();
    });
    QTest::mouseClick(control->BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(start, Q(dir / "converted"));
}

// The block closes the QSettings object before the window is built, and its destructor writes the
// values so the window can read them.
TEST(Settings, KeptValuesThatNoLongerFitArePassedOver) {
    {
        QSettings settings;
        settings.setValue(QStringLiteral("choices/inputKind"), QStringLiteral("betamax"));
        settings.setValue(QStringLiteral("choices/outputExtension"), QStringLiteral("wmv"));
        settings.setValue(QStringLiteral("window/size"), QSize(20000, 15000));
    }
    CtelvanmedraconverterapplicationDlg window;
    // betamax and wmv are not among the choices, so both boxes fall back to their first entries,
    // auto and mp4, and the list takes auto for new rows.
    EXPECT_EQ(window.ControlPanel()->InputKindCombo()->currentText(), QStringLiteral("auto"));
    EXPECT_EQ(window.FileListPanel()->CurrentInputKind(), QStringLiteral("auto"));
    EXPECT_EQ(window.ControlPanel()->OutputExtensionCombo()->currentText(), QStringLiteral("mp4"));
    // A size kept from a bigger screen is fitted to this one.
    const QRect available = window.screen()->availableGeometry();
    EXPECT_LE(window.width(), available.width());
    EXPECT_LE(window.height(), available.height());
}

TEST(Keyboard, ShortcutsAndMnemonics) {
    CtelvanmedraconverterapplicationDlg window;
    ShowActive(window);
    List* list = window.FileListPanel();
    int asked = 0;
    // Each call answers with the same two paths, so every Add adds two rows: 2 after Ctrl+O, 4
    // after Alt+A, and asked counts the calls.
    window.MenuPanel()->SetFileChooser([&](QWidget*, const QString&) {
        ++asked;
        return QStringList{QStringLiteral("/r/a.kel"), QStringLiteral("/r/b.kel")};
    });
    // Ctrl+O adds files; Alt+A is the button's own key.
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(list->RowCount(), 2);
    QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
    // A mnemonic presses its button visibly, which takes a moment.
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked == 2; }, 5000));
    EXPECT_EQ(list->RowCount(), 4);

    // F1: the help of the container now chosen.
    QString caption;
    {
        ModalHandler help([&](QWidget* modal) {
            caption = modal->windowTitle();
            modal->close();
        });
        QTest::keyClick(&window, Qt::Key_F1);
        ASSERT_TRUE(help.Handled());
    }
    EXPECT_EQ(caption, QStringLiteral("mp4"));
    // The help box took the activation, so the window is made active again before the next keys.
    ShowActive(window);  // back from the box

    // Delete removes the picked rows when the list has the focus, and a
    // character when the output path has it.
    QLineEdit* path = window.ControlPanel()->OutputPathEdit();
    // With the cursor at 0, Delete removes the slash and leaves "abc". The row picked in the list
    // stays, so the count is still 4.
    path->setText(QStringLiteral("/abc"));
    path->setFocus();
    path->setCursorPosition(0);
    list->ListControl()->selectRow(0);
    QTest::keyClick(path, Qt::Key_Delete);
    EXPECT_EQ(path->text(), QStringLiteral("abc"));
    EXPECT_EQ(list->RowCount(), 4);
    // Now the list has the focus. Row 1 is picked and Delete removes it, 4 to 3, without asking,
    // because nothing converts.
    list->ListControl()->setFocus();
    list->ListControl()->selectRow(1);
    QTest::keyClick(list->ListControl(), Qt::Key_Delete);
    EXPECT_EQ(list->RowCount(), 3);

    // Alt+P goes to the output path, Alt+O to the container box.
    QTest::keyClick(&window, Qt::Key_P, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), path);
    QTest::keyClick(&window, Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), window.ControlPanel()->OutputExtensionCombo());

    // Every mnemonic of the window is its own.
    QList<QChar> keys;
    // Takes the character after the first '&' in each button and label text, lowercased so that
    // Alt+a and Alt+A count as one key.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        QString text;
        if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        const int amp = text.indexOf(QLatin1Char('&'));
        if (amp >= 0 && amp + 1 < text.size()) keys << text.at(amp + 1).toLower();
    }
    // For a menu title with no '&', indexOf gives -1, and the +1 then takes its first character.
    for (QAction* menu : window.menuBar()->actions()) keys << menu->text().at(menu->text().indexOf('&') + 1).toLower();
    EXPECT_GE(keys.size(), 10);
    // Each collected key must occur once. EXPECT_GE makes sure enough controls were found for the
    // check to say something.
    for (const QChar key : keys) EXPECT_EQ(keys.count(key), 1) << QString(key);

    // Ctrl+Q quits, asking while a file converts.
    const auto out = OutputDir("keyboard");
    path->setText(Q(out));
    list->RemoveAll();
    // The list is emptied and the minute-long recording added alone, and Stop holds it, so it is
    // certainly converting when Ctrl+Q asks.
    list->AddFile(Q(LongRecordingPath().parent_path()), Q(LongRecordingPath().filename()));
    QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
    QTest::mouseClick(window.ControlPanel()->StopButton(), Qt::LeftButton);  // held
    ASSERT_TRUE(window.IsConverting());
    {
        ModalHandler no([](QWidget* modal) { static_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click(); });
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(no.Handled());
    }
    // No keeps both the window and the conversion. Yes closes the window and ends the conversion.
    EXPECT_TRUE(window.isVisible());
    ShowActive(window);  // back from the box
    {
        ModalHandler yes([](QWidget* modal) { static_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click(); });
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(yes.Handled());
    }
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.IsConverting());
}

// Every control of the two panels lies inside the window's client area, none
// covers another, and every text shows whole.
void ExpectEveryControlInView(CtelvanmedraconverterapplicationDlg& window) {
    // Each control's rectangle is its top-left corner mapped into the client area plus its own
    // size, so all are compared in one set of coordinates.
    const QRect client = window.ClientArea()->rect();
    QList<QPair<QWidget*, QRect>> placed;
    for (QWidget* panel : {static_cast<QWidget*>(window.MenuPanel()), static_cast<QWidget*>(window.ControlPanel())}) {
        for (QWidget* control : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QRect rect(control->mapTo(window.ClientArea(), QPoint(0, 0)), control->size());
            const QString name = control->objectName() + QStringLiteral(" ") + control->metaObject()->className();
            EXPECT_TRUE(client.contains(rect)) << name << " at " << rect.x() << "," << rect.y() << " "
                                               << rect.width() << "x" << rect.height();
            if (auto* label = qobject_cast<QLabel*>(control)) {
                // A wrapping label must be as tall as its text needs at its width. Other labels
                // must be at least as tall and as wide as their size hint, or the text is cut.
                EXPECT_GE(label->height(), label->wordWrap() ? label->heightForWidth(label->width())
                                                             : label->sizeHint().height())
                    << label->text();
                if (!label->wordWrap()) {
                    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text();
                }
            }
            // Each control is tested against every one placed before it, so each pair of controls
            // is checked once.
            for (const auto& other : placed) {
                EXPECT_FALSE(rect.intersects(other.second))
                    << name << " covers " << other.first->objectName() << " " << other.first->metaObject()->className();
            }
            placed.append({control, rect});
        }
    }
    QTableWidget* list = window.FileListPanel()->ListControl();
    EXPECT_TRUE(client.contains(QRect(list->mapTo(window.ClientArea(), QPoint(0, 0)), list->size())));
    // The list must hold its header and at least three rows at the default row height.
    EXPECT_GE(list->height(), list->horizontalHeader()->height() + 3 * list->verticalHeader()->defaultSectionSize());
}

TEST(Layout, OpensInsideTheScreenAndKeepsEveryControlInView) {
    const QFont original = QApplication::font();
    // The desktop's font, and one and a half and twice as large (a 144 and a
    // 192 dpi font setting).
    for (const double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        QFont font = original;
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
        {
            CtelvanmedraconverterapplicationDlg window;
            ShowActive(window);
            const QRect available = window.screen()->availableGeometry();
            EXPECT_TRUE(available.contains(window.frameGeometry()))
                << window.frameGeometry().width() << "x" << window.frameGeometry().height();
            ExpectEveryControlInView(window);
            // Shrunk as far as it goes: the minimum, with everything still there.
            window.resize(1, 1);
            ASSERT_TRUE(QTest::qWaitFor([&] { return window.ClientArea()->size() == window.MinimumClientSize(); },
                                        5000));
            ExpectEveryControlInView(window);
            EXPECT_TRUE(window.ControlPanel()->ConvertButton()->isVisible());
            EXPECT_TRUE(window.ControlPanel()->StopButton()->isVisible());
            EXPECT_TRUE(window.ControlPanel()->BrowseButton()->isVisible());
        }
        // Putting the desktop font back keeps the larger fonts from reaching the tests that
        // follow.
        QApplication::setFont(original);
    }
}

TEST(OutputFolder, Problems) {
    const fs::path dir = OutputDir("folder-problems");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the checks read it.
    std::ofstream(dir / "blocker") << "a file";
    // An empty string is the answer for a usable folder. The problems come back as phrases, and a
    // folder that cannot be created gives its reason in parentheses.
    EXPECT_EQ(OutputFolderProblem(QString()), QStringLiteral("no output folder is given"));
    EXPECT_EQ(OutputFolderProblem(Q(dir / "blocker")), QStringLiteral("it is a file, not a folder"));
    EXPECT_TRUE(OutputFolderProblem(Q(dir / "blocker" / "sub")).startsWith(QStringLiteral("it cannot be created (")));
    // A missing folder is made, as the conversion would make it; nothing is left in it.
    EXPECT_EQ(OutputFolderProblem(Q(dir / "new" / "deeper")), QString());
    EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
    EXPECT_TRUE(fs::is_empty(dir / "new" / "deeper"));
    EXPECT_EQ(OutputFolderProblem(Q(dir)), QString());
}

TEST(OutputFolder, CheckedOnceBeforeConvert) {
    const fs::path dir = OutputDir("folder-check");
    std::ofstream(dir / "blocker") << "a file";
    const fs::path bad = dir / "blocker" / "converted";
    CtelvanmedraconverterapplicationDlg window;
    // Both rows share the folder under the blocker file, which cannot be created.
    AddFromWindow(window, {Q(SampleCopy(dir / "in", "a.kel")), Q(SampleCopy(dir / "in", "b.kel"))}, bad);
    List* list = window.FileListPanel();

    // The counter shows that one message covers both rows, not one per row.
    int boxes = 0;
    QString text;
    {
        ModalHandler cancel([&](QWidget* modal) {
            ++boxes;
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            text = box->text();
            // Output path holds no usable folder yet, so the message offers no way to switch to
            // one.
            EXPECT_EQ(box->findChild<QPushButton*>(QStringLiteral("useCurrentFolder")), nullptr);
            box->button(QMessageBox::Cancel)->click();
        });
        QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
    }
    // One message, in words, naming the folder; nothing started or failed.
    EXPECT_EQ(boxes, 1);
    // The message quotes the folder, gives the reason, and counts the rows that use it.
    EXPECT_TRUE(text.contains(Q(bad) + QStringLiteral("\": it cannot be created ("))) << text;
    EXPECT_TRUE(text.contains(QStringLiteral("(2 files)"))) << text;
    EXPECT_FALSE(window.IsConverting());
    EXPECT_EQ(window.CurrentRunState(), RunState::Idle);
    for (int index = 0; index < 2; ++index) EXPECT_EQ(StatusAt(list, index), QStringLiteral("Ready"));

    // With a usable folder in Output path, the message offers it.
    const fs::path good = dir / "converted";
    window.ControlPanel()->OutputPathEdit()->setText(Q(good));
    {
        ModalHandler useIt([](QWidget* modal) {
            auto* button = modal->findChild<QPushButton*>(QStringLiteral("useCurrentFolder"));
            ASSERT_NE(button, nullptr);
            button->click();
        });
        QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
        ASSERT_TRUE(useIt.Handled());
    }
    // Choosing the usable folder changes the rows' output folder before they convert.
    EXPECT_EQ(list->CellText(list->RowAt(0), List::m_columnOutPath), Q(good));
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsFinalStatus(StatusAt(list, 1)); }, kEventWaitMs));
    EXPECT_EQ(StatusAt(list, 0), QStringLiteral("Complete"));
    EXPECT_EQ(StatusAt(list, 1), QStringLiteral("Complete"));
    ExpectPlayable(OutputsOf(list, list->RowAt(0)));
    // Nothing was written toward the blocked folder, so it was never created.
    EXPECT_FALSE(fs::exists(bad));
}

TEST(AnyCase, UpperCaseRecordingConvertsFromTheWindow) {
    const fs::path dir = OutputDir("any-case");
    CtelvanmedraconverterapplicationDlg window;
    // The upper-case recording is taken. clip.MP4 is left out as not a recording, and the status
    // bar names it.
    AddFromWindow(window, {Q(SampleCopy(dir / "in", "FRONT.KEL")), Q(dir / "in" / "clip.MP4")}, dir / "out");
    List* list = window.FileListPanel();
    ASSERT_EQ(list->RowCount(), 1);
    // The extension column shows the extension as the file spells it.
    EXPECT_EQ(list->CellText(list->RowAt(0), List::m_columnInExt), QStringLiteral("KEL"));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("1 file left out: not a recording (clip.MP4)"));
    QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsFinalStatus(StatusAt(list, 0)); }, kEventWaitMs));
    ASSERT_EQ(StatusAt(list, 0), QStringLiteral("Complete"));
    const QStringList outputs = OutputsOf(list, list->RowAt(0));
    ExpectPlayable(outputs);
    // Output names begin with the recording's name in its own case.
    for (const QString& path : outputs) EXPECT_TRUE(QFileInfo(path).fileName().startsWith("FRONT_")) << path;
}

// Finds a menu action by its object name, not by its shown text. Returns nullptr when none
// matches.
QAction* ActionNamed(QMenu* menu, const char* name) {
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String(name)) return action;
    }
    return nullptr;
}

TEST(RowActions, OpenCopyAndConvertAgain) {
    const fs::path dir = OutputDir("row-actions");
    CtelvanmedraconverterapplicationDlg window;
    QList<QUrl> opened;
    // Every URL the window would open is recorded instead, and true is returned for each one.
    window.SetUrlOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    AddFromWindow(window, {Q(SampleCopy(dir / "in", "a.kel"))}, dir / "out");
    List* list = window.FileListPanel();
    const RowId row = list->RowAt(0);
    QTableWidget* table = list->ListControl();
    ShowActive(window);

    // A row not yet converted has nothing to open.
    const QPoint cell = table->visualRect(table->model()->index(0, List::m_columnFileName)).center();
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
    EXPECT_TRUE(opened.isEmpty());
    {
        // The unique_ptr deletes the menu at the end of the block. Open and Convert Again are off,
        // because the row has written nothing yet.
        std::unique_ptr<QMenu> menu(window.MakeRowMenu(row));
        EXPECT_FALSE(ActionNamed(menu.get(), "openFile")->isEnabled());
        EXPECT_FALSE(ActionNamed(menu.get(), "convertAgain")->isEnabled());
    }

    QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsFinalStatus(StatusAt(list, 0)); }, kEventWaitMs));
    ASSERT_EQ(StatusAt(list, 0), QStringLiteral("Complete"));
    const QStringList outputs = OutputsOf(list, row);
    ASSERT_EQ(outputs.size(), 1);
    const QUrl folder = QUrl::fromLocalFile(Q(dir / "out"));

    // Double-click and Enter open the folder of what was written.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.last(), folder);
    table->setFocus();
    // Enter opens the folder from a cell other than the file name too.
    table->setCurrentCell(0, List::m_columnStatus);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.last(), folder);

    std::unique_ptr<QMenu> menu(window.MakeRowMenu(row));
    ActionNamed(menu.get(), "openFile")->trigger();
    EXPECT_EQ(opened.last(), QUrl::fromLocalFile(outputs.first()));
    ActionNamed(menu.get(), "openFolder")->trigger();
    EXPECT_EQ(opened.last(), folder);
    ActionNamed(menu.get(), "copyPath")->trigger();
    // The copied path uses the platform's native separators.
    EXPECT_EQ(QApplication::clipboard()->text(), QDir::toNativeSeparators(outputs.first()));
    EXPECT_TRUE(menu->actions().contains(window.RemoveAction()));

    // Convert Again: the same file once more, from the start.
    ActionNamed(menu.get(), "convertAgain")->trigger();
    EXPECT_TRUE(window.IsConverting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsFinalStatus(StatusAt(list, 0)); }, kEventWaitMs));
    EXPECT_EQ(StatusAt(list, 0), QStringLiteral("Complete"));
    // The row names the new files; the first run's file is still there.
    const QStringList again = OutputsOf(list, row);
    ExpectPlayable(again);
    // Convert Again writes under new names, so the row lists only the new files, and the first
    // run's file still plays.
    EXPECT_FALSE(again.contains(outputs.first())) << again;
    ExpectPlayable(outputs);
}

}  // namespace
