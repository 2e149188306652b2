// The main window: its size and panel layout, the resize rule, the about box
// and the question asked when it is closed during a conversion.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

#include "AppTestUtil.h"
#include "ControlMenuDlg.h"
#include "DialogUnits.h"
#include "MainDialog.h"
#include "MenuDlg.h"

using namespace telvan::app;
using namespace telvan::apptest;

namespace {

// The window must keep its fixed title, show no minimize or maximize button, and size its client
// area at 545 by 423 dialog units.
TEST(MainWindow, TitleSizeAndPanelsStackedFromTheTop) {
    CtelvanmedraconverterapplicationDlg window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("telvan-medra-converter-application"));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    // Dialog units come from the client area's font, so every expected rectangle scales with
    // whatever font the platform supplies instead of being fixed in pixels.
    const DialogUnits units(window.ClientArea()->font());
    EXPECT_EQ(window.ClientArea()->size(), units.Size(545, 423));

    const int width = window.ClientArea()->width();
    // The panels stack with no gaps. The control panel starts where the 32-unit menu panel ends,
    // and the file list starts at 32 + 86 units, the same value FileListTop reports. Each panel
    // spans the full client width.
    const int menuHeight = units.Y(32), controlHeight = units.Y(86);
    EXPECT_EQ(window.MenuPanel()->geometry(), QRect(0, 0, width, menuHeight));
    EXPECT_EQ(window.ControlPanel()->geometry(), QRect(0, menuHeight, width, controlHeight));
    EXPECT_EQ(window.FileListTop(), menuHeight + controlHeight);
    EXPECT_EQ(window.FileListPanel()->geometry(), QRect(0, menuHeight + controlHeight, width, units.Y(301)));
    // The list's rectangle is relative to the file-list panel, so the 7-unit inset is measured
    // from that panel's corner, not the window's.
    EXPECT_EQ(window.FileListPanel()->ListControl()->geometry(), units.Rect(7, 7, 528, 287));
    // Controls sit where the panels' layouts put them.
    EXPECT_EQ(window.MenuPanel()->AddButton()->geometry(), units.Rect(7, 6, 50, 24));
    // Button rectangles are relative to their own panel, so Convert at y 7 sits 7 units below the
    // control panel's top, not the window's.
    EXPECT_EQ(window.ControlPanel()->ConvertButton()->geometry(), units.Rect(428, 7, 50, 37));
    EXPECT_EQ(window.ControlPanel()->BrowseButton()->geometry(), units.Rect(483, 49, 50, 14));
}

TEST(MainWindow, ResizeRule) {
    CtelvanmedraconverterapplicationDlg window;
    window.show();
    // The window is shown and exposed first, so resize requests go through the real window system
    // and produce the geometry checked below.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const DialogUnits units(window.ClientArea()->font());
    QTableWidget* list = window.FileListPanel()->ListControl();
    // bars is the part of the window height outside the client area, such as the menu bar.
    // Resizing to s.cy + bars therefore asks for a client area exactly s.cy high.
    const int bars = window.height() - window.ClientArea()->height();

    const QSize minimum = window.MinimumClientSize();
    const struct {
        int cx, cy;
    } sizes[] = {{1000, 700}, {minimum.width() + 50, minimum.height() + 50}, {1400, 900}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.cx) + "x" + std::to_string(s.cy));
        window.resize(s.cx, s.cy + bars);
        // Resizing can finish asynchronously, so the test polls for up to 5000 ms until the client
        // area reaches the requested size before it checks the layout.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.ClientArea()->size() == QSize(s.cx, s.cy); }, 5000));
        // The file-list panel keeps its top and follows the window. At 1000x700 it is 1000 -
        // ScaledX(20) wide and 700 - ScaledY(20) high.
        EXPECT_EQ(window.FileListPanel()->geometry(),
                  QRect(0, window.FileListTop(), s.cx - units.ScaledX(20), s.cy - units.ScaledY(20)));
        // The list gives the control panel's time range line its 16 dialog units.
        EXPECT_EQ(list->geometry(), QRect(units.ScaledX(10), units.ScaledY(10), s.cx - units.ScaledX(30),
                                          s.cy - units.ScaledY(195) - units.Y(16)));
        // The panels above follow the width; Convert keeps its distance from
        // the right edge.
        EXPECT_EQ(window.ControlPanel()->width(), s.cx);
        // At every width, Convert's distance from the right edge equals its distance in the
        // 545-unit layout, X(545) - X(428), so the button moves with the edge.
        EXPECT_EQ(s.cx - window.ControlPanel()->ConvertButton()->geometry().left(),
                  units.X(545) - units.X(428));
    }
    // Never smaller than the minimum: the list keeps a few rows.
    window.resize(300, 100);
    // A request below the minimum is clamped, so the client area ends at exactly
    // MinimumClientSize. On failure the message prints the client, minimum and window sizes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ClientArea()->size() == window.MinimumClientSize(); }, 5000))
        << window.ClientArea()->width() << "x" << window.ClientArea()->height() << " for "
        << window.MinimumClientSize().width() << "x" << window.MinimumClientSize().height() << ", window "
        << window.width() << "x" << window.height() << " minimum " << window.minimumWidth() << "x"
        << window.minimumHeight();
    // At the minimum the list must still be at least three default row heights tall.
    EXPECT_GE(list->height(), 3 * list->verticalHeader()->defaultSectionSize());
}

TEST(MainWindow, AboutBoxFromTheWindowMenu) {
    CtelvanmedraconverterapplicationDlg window;
    window.show();
    QAction* about = window.AboutAction();
    EXPECT_EQ(about->text(), QStringLiteral("&About telvan-medra-converter-application..."));
    bool inMenuBar = false;
    // The About action must be reachable from a menu, so each top-level menu-bar action is checked
    // for a submenu that contains it.
    for (QAction* menu : window.menuBar()->actions())
        if (menu->menu() && menu->menu()->actions().contains(about)) inMenuBar = true;
    EXPECT_TRUE(inMenuBar);

    QString title;
    QStringList texts;
    QSize size;
    bool textsFit = true;
    // The callback receives the modal widget. It records the title, size and label texts, then
    // closes the box with its only button.
    ModalHandler handler([&](QWidget* modal) {
        title = modal->windowTitle();
        size = modal->size();
        for (QLabel* label : modal->findChildren<QLabel*>()) {
            // Labels without text are skipped, so they count neither toward the two expected texts
            // nor toward the fit check.
            if (label->text().isEmpty()) continue;
            texts << label->text();
            // Every text shows whole, inside the box.
            textsFit = textsFit && label->width() >= label->sizeHint().width() &&
                       label->geometry().right() < modal->width();
        }
        auto buttons = modal->findChildren<QPushButton*>();
        // An ASSERT inside the lambda returns only from the lambda, so with a wrong button count
        // the click is skipped and the failure is still reported.
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
        buttons[0]->click();
    });
    about->trigger();
    // Handled confirms that the callback ran for the modal opened by trigger; the captured values
    // mean nothing until it has.
    ASSERT_TRUE(handler.Handled());
    EXPECT_EQ(title, QStringLiteral("About telvan-medra-converter-application"));
    EXPECT_TRUE(texts.contains(QStringLiteral("telvan-medra-converter-application, Version 1.0")));
    EXPECT_EQ(texts.size(), 2);
    // The expected size comes from the window's font. The box may be wider than 170 units to fit
    // its text, but its height must be exactly 62 units.
    const QSize laidOut = DialogUnits(window.font()).Size(170, 62);
    EXPECT_GE(size.width(), laidOut.width());
    EXPECT_EQ(size.height(), laidOut.height());
    EXPECT_TRUE(textsFit);
}

TEST(MainWindow, ClosingDuringAConversionAsksAndClosesTheConverter) {
    const auto out = OutputDir("close");
    CtelvanmedraconverterapplicationDlg window;
    window.show();
    // A minute long, so it is still converting when it is closed.
    window.MenuPanel()->SetFileChooser(
        [](QWidget*, const QString&) { return QStringList{QString::fromStdString(LongRecordingPath().string())}; });
    window.ControlPanel()->OutputPathEdit()->setText(QString::fromStdString(out.string()));
    QTest::mouseClick(window.MenuPanel()->AddButton(), Qt::LeftButton);
    // Convert and hold the file at once, so it is still converting when closed.
    QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
    // Even after Stop the window must still report a conversion in progress, which is the state
    // that makes closing ask a question.
    QTest::mouseClick(window.ControlPanel()->StopButton(), Qt::LeftButton);
    ASSERT_TRUE(window.IsConverting());

    // No comes first. After it the window must stay visible and converting, so the second pass can
    // close again and answer Yes.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString question;
        ModalHandler handler([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            question = box->text();
            // button(answer) picks the box's No or Yes button for this pass.
            box->button(answer)->click();
        });
        window.close();
        ASSERT_TRUE(handler.Handled());
        EXPECT_TRUE(question.contains(QStringLiteral("being converted"))) << question.toStdString();
        if (answer == QMessageBox::No) {
            EXPECT_TRUE(window.isVisible());
            EXPECT_TRUE(window.IsConverting());
        } else {
            EXPECT_FALSE(window.isVisible());
            EXPECT_FALSE(window.IsConverting());
        }
    }
    // A final event queued before the close starts no further file.
    FileListControlDlg* list = window.FileListPanel();
    const RowId later = list->AddFile(QString::fromStdString(SamplePath().parent_path().string()),
                                      QStringLiteral("sample.kel"));
    // OnNextFile is called directly after the close. The new row must stay Ready with no row
    // timer, which shows the closed window starts no further conversion.
    window.OnNextFile();
    EXPECT_EQ(list->CellText(later, FileListControlDlg::m_columnStatus), QStringLiteral("Ready"));
    EXPECT_FALSE(list->HasRowTimer(later));
}

TEST(MainWindow, ClosingWhenIdleAsksNothing) {
    CtelvanmedraconverterapplicationDlg window;
    window.show();
    QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);  // nothing to convert
    // The handler closes any modal that appears. Handled staying false shows that the idle close
    // raised no question at all.
    ModalHandler handler([](QWidget* modal) { modal->close(); });
    window.close();
    EXPECT_FALSE(handler.Handled());
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
