// Running work is never cut short by accident: Convert pressed twice, Remove
// and Remove All on the converting row, and the window closed, each with the
// real library; the outputs are read back as a player reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "AppTestUtil.h"
#include "ControlMenuDlg.h"
#include "MainDialog.h"
#include "MenuDlg.h"

using namespace telvan::app;
using namespace telvan::apptest;
using namespace telvan::application::medra;
using List = FileListControlDlg;
namespace fs = std::filesystem;

namespace {

// Two copies of the sample, a.kel and b.kel, listed in a window that writes
// to `out`; a.kel a minute long for the cases that hold it mid-conversion.
struct TwoFiles {
    explicit TwoFiles(const std::string& name, bool longFirst = false)
        : dir(OutputDir(name)), out(dir / "out"),
          aFrames(longFirst ? kLongRecordingVideoFrames : kSampleVideoFrames) {
        AddFromWindow(window,
                      {QString::fromStdString(
                           SampleCopy(dir / "in", "a.kel", longFirst ? LongRecordingPath() : SamplePath()).string()),
                       QString::fromStdString(SampleCopy(dir / "in", "b.kel").string())},
                      out);
        list = window.FileListPanel();
        a = list->RowAt(0);
        b = list->RowAt(1);
    }
    bool Finished(RowId row) const { return IsFinalStatus(list->CellText(row, List::m_columnStatus)); }
    QPushButton* Convert() const { return window.ControlPanel()->ConvertButton(); }
    QPushButton* Stop() const { return window.ControlPanel()->StopButton(); }
    void Select(RowId row) const {
        list->ListControl()->clearSelection();
        list->ListControl()->selectRow(list->RowIndex(row));
    }
    // Both files wrote every frame, and nothing else lies in the folder.
    void ExpectBothWhole() const {
        ASSERT_EQ(list->CellText(a, List::m_columnStatus), QStringLiteral("Complete"));
        ASSERT_EQ(list->CellText(b, List::m_columnStatus), QStringLiteral("Complete"));
        ExpectPlayable(OutputsOf(list, a));
        ExpectPlayable(OutputsOf(list, b));
        EXPECT_EQ(VideoPacketsOf(OutputsOf(list, a)), aFrames);
        EXPECT_EQ(VideoPacketsOf(OutputsOf(list, b)), kSampleVideoFrames);
        QStringList written;
        for (const QString& path : OutputsOf(list, a) + OutputsOf(list, b)) written << QFileInfo(path).fileName();
        written.sort();
        EXPECT_EQ(FilesIn(out), written);
    }

    fs::path dir, out;
    long long aFrames;
    CtelvanmedraconverterapplicationDlg window;
    List* list = nullptr;
    RowId a = 0, b = 0;
};

// Answers the next question with this button and keeps its text.
struct Answer {
    explicit Answer(QMessageBox::StandardButton button)
        : handler([this, button](QWidget* modal) {
              auto* box = qobject_cast<QMessageBox*>(modal);
              ASSERT_NE(box, nullptr);
              text = box->text();
              box->button(button)->click();
          }) {}
    QString text;
    ModalHandler handler;
};

TEST(RunningWork, DoubleConvertNeverCutsTheRunningFile) {
    // a.kel a minute long, so the second click comes while it surely converts.
    TwoFiles files("double-convert", /*longFirst=*/true);
    // The slip: a double click. The first click starts a.kel; the rest of the
    // gesture lands on a button that no longer takes it.
    QTest::mouseClick(files.Convert(), Qt::LeftButton);
    ASSERT_TRUE(files.window.IsConverting());
    QTest::mouseClick(files.Convert(), Qt::LeftButton);
    QTest::mouseDClick(files.Convert(), Qt::LeftButton);
    EXPECT_EQ(files.window.ConvertingRow(), files.a);
    EXPECT_FALSE(files.Convert()->isEnabled());
    // Whatever else asks for Convert (a shortcut, a queued request) leaves
    // the running file alone too.
    files.window.OnConvert();
    files.window.OnNextFile();
    EXPECT_EQ(files.window.ConvertingRow(), files.a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files.Finished(files.a) && files.Finished(files.b); }, kEventWaitMs));
    files.ExpectBothWhole();
    EXPECT_TRUE(files.Convert()->isEnabled());
}

TEST(RunningWork, RemoveOfTheRunningRowAnsweredNoKeepsItConverting) {
    // A minute long, so it is still converting when the answer comes.
    TwoFiles files("remove-no", /*longFirst=*/true);
    QTest::mouseClick(files.Convert(), Qt::LeftButton);
    files.Select(files.a);
    {
        Answer no(QMessageBox::No);
        QTest::mouseClick(files.window.MenuPanel()->RemoveButton(), Qt::LeftButton);
        ASSERT_TRUE(no.handler.Handled());
        EXPECT_TRUE(no.text.contains(QStringLiteral("\"a.kel\" is being converted"))) << no.text;
    }
    EXPECT_EQ(files.list->RowCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files.Finished(files.a) && files.Finished(files.b); }, kEventWaitMs));
    files.ExpectBothWhole();
}

TEST(RunningWork, RemoveOfTheRunningRowAnsweredYesStopsItAndSaysSo) {
    TwoFiles files("remove-yes", /*longFirst=*/true);
    QTest::mouseClick(files.Convert(), Qt::LeftButton);
    // Held, so it is certainly still converting when the answer comes.
    QTest::mouseClick(files.Stop(), Qt::LeftButton);
    ASSERT_TRUE(files.window.IsConverting());
    files.window.show();
    files.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&files.window));
    files.Select(files.a);
    // A callback of a's conversion, as the library holds it.
    const EventCallback callback = files.window.MakeEventCallback(files.a);
    Answer yes(QMessageBox::Yes);
    // Delete on the list is Remove.
    files.list->ListControl()->setFocus();
    QTest::keyClick(files.list->ListControl(), Qt::Key_Delete);
    ASSERT_TRUE(yes.handler.Handled());
    // Stopped, and the row stays to say so; b waits for Resume.
    ASSERT_EQ(files.list->RowCount(), 2);
    EXPECT_EQ(files.list->StatusCodeOf(files.a), int(STATUS_STOPPED));
    EXPECT_TRUE(files.list->CellText(files.a, List::m_columnStatus).startsWith(QStringLiteral("Stopped")));
    EXPECT_FALSE(files.window.IsConverting());
    EXPECT_EQ(files.window.CurrentRunState(), RunState::Paused);
    EXPECT_EQ(files.list->CellText(files.b, List::m_columnStatus), QStringLiteral("Ready"));
    // An event of the stopped conversion still on its way changes nothing.
    std::thread pool([&] { callback("job", ConverterEventInfo(EVENT_COMPLETE)); });
    pool.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(files.list->StatusCodeOf(files.a), int(STATUS_STOPPED));
    EXPECT_FALSE(files.window.IsConverting());
    QTest::mouseClick(files.Stop(), Qt::LeftButton);  // Resume: the next file
    ASSERT_TRUE(QTest::qWaitFor([&] { return files.Finished(files.b); }, kEventWaitMs));
    EXPECT_EQ(files.list->CellText(files.b, List::m_columnStatus), QStringLiteral("Complete"));
    ExpectPlayable(OutputsOf(files.list, files.b));
    // Nothing of a's conversion came back to its row, and what it began plays.
    EXPECT_EQ(files.list->StatusCodeOf(files.a), int(STATUS_STOPPED));
    for (const QString& path : OutputsOf(files.list, files.a)) {
        EXPECT_TRUE(ReadMediaFacts(path.toStdString()).opened) << path.toStdString();
    }
    // Removed again, it goes without a question.
    files.Select(files.a);
    ModalHandler none([](QWidget* modal) { modal->close(); });
    QTest::mouseClick(files.window.MenuPanel()->RemoveButton(), Qt::LeftButton);
    EXPECT_FALSE(none.Handled());
    EXPECT_EQ(files.list->RowCount(), 1);
}

TEST(RunningWork, RemoveAllDuringAConversion) {
    {
        SCOPED_TRACE("answered no");
        TwoFiles files("remove-all-no", /*longFirst=*/true);
        QTest::mouseClick(files.Convert(), Qt::LeftButton);
        Answer no(QMessageBox::No);
        QTest::mouseClick(files.window.MenuPanel()->RemoveAllButton(), Qt::LeftButton);
        ASSERT_TRUE(no.handler.Handled());
        EXPECT_EQ(files.list->RowCount(), 2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return files.Finished(files.a) && files.Finished(files.b); }, kEventWaitMs));
        files.ExpectBothWhole();
    }
    {
        SCOPED_TRACE("answered yes");
        TwoFiles files("remove-all-yes", /*longFirst=*/true);
        QTest::mouseClick(files.Convert(), Qt::LeftButton);
        QTest::mouseClick(files.Stop(), Qt::LeftButton);
        Answer yes(QMessageBox::Yes);
        QTest::mouseClick(files.window.MenuPanel()->RemoveAllButton(), Qt::LeftButton);
        ASSERT_TRUE(yes.handler.Handled());
        // Only the stopped row stays; with nothing left, the run is over.
        ASSERT_EQ(files.list->RowCount(), 1);
        EXPECT_EQ(files.list->RowAt(0), files.a);
        EXPECT_EQ(files.list->StatusCodeOf(files.a), int(STATUS_STOPPED));
        EXPECT_EQ(files.window.CurrentRunState(), RunState::Idle);
        EXPECT_TRUE(files.Convert()->isEnabled());
        EXPECT_FALSE(files.Stop()->isEnabled());
        // Convert on a new list starts cleanly.
        const RowId c = files.list->AddFile(QString::fromStdString((files.dir / "in").string()),
                                            QStringLiteral("b.kel"));
        QTest::mouseClick(files.Convert(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return files.Finished(c); }, kEventWaitMs));
        EXPECT_EQ(files.list->CellText(c, List::m_columnStatus), QStringLiteral("Complete"));
        ExpectPlayable(OutputsOf(files.list, c));
        EXPECT_EQ(files.list->StatusCodeOf(files.a), int(STATUS_STOPPED));
    }
}

TEST(RunningWork, RemoveQuestionGoesAwayWhenTheFileEnds) {
    TwoFiles files("remove-moot");
    files.list->RemoveRows({files.b});
    QTest::mouseClick(files.Convert(), Qt::LeftButton);
    files.Select(files.a);
    // Left unanswered: the file finishes meanwhile, and the question with it.
    bool asked = false;
    ModalHandler wait([&](QWidget*) { asked = true; });
    QTest::mouseClick(files.window.MenuPanel()->RemoveButton(), Qt::LeftButton);
    ASSERT_TRUE(asked);
    // Nothing was stopped: the file is whole, and its row went as asked.
    EXPECT_EQ(files.list->RowCount(), 0);
    EXPECT_FALSE(files.window.IsConverting());
    const QStringList written = FilesIn(files.out);
    ASSERT_FALSE(written.isEmpty());
    QStringList paths;
    for (const QString& name : written) paths << QString::fromStdString((files.out / name.toStdString()).string());
    ExpectPlayable(paths);
}

TEST(RunningWork, CloseQuestionGoesAwayWhenTheListFinishes) {
    TwoFiles files("close-moot");
    files.window.show();
    QTest::mouseClick(files.Convert(), Qt::LeftButton);
    ASSERT_TRUE(files.window.IsConverting());
    QString question;
    ModalHandler wait([&](QWidget* modal) { question = static_cast<QMessageBox*>(modal)->text(); });
    files.window.close();
    ASSERT_TRUE(wait.Handled());
    EXPECT_TRUE(question.contains(QStringLiteral("and 1 more waits to convert"))) << question;
    // The list finished while the question was up: the window closed at once.
    EXPECT_FALSE(files.window.isVisible());
    files.ExpectBothWhole();
}

TEST(RunningWork, OverallProgressInTheStatusBarAndTitle) {
    TwoFiles files("overall");
    GarbageKel(files.dir / "in");
    files.list->AddFile(QString::fromStdString((files.dir / "in").string()), QStringLiteral("damaged.kel"));
    QTest::mouseClick(files.Convert(), Qt::LeftButton);
    QTest::mouseClick(files.Stop(), Qt::LeftButton);
    EXPECT_EQ(files.window.OverallStatus()->text(), QStringLiteral("Paused: 1 of 3 files, 0 %"));
    EXPECT_EQ(files.window.windowTitle(), QStringLiteral("Paused at 0 % - telvan-medra-converter-application"));
    EXPECT_EQ(files.list->CellText(files.a, List::m_columnStatus), QStringLiteral("Paused"));

    // The share by bytes of what was read shows once the reader reports; the
    // arithmetic is the progress tests' concern.
    QTest::qWait(0);
    EXPECT_TRUE(files.window.windowTitle().startsWith(QStringLiteral("Paused at "))) << files.window.windowTitle();
    EXPECT_TRUE(files.window.OverallProgressBar()->isVisible() || !files.window.isVisible());

    QTest::mouseClick(files.Stop(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files.window.CurrentRunState() == RunState::Idle; }, kEventWaitMs));
    EXPECT_EQ(files.window.OverallStatus()->text(), QStringLiteral("2 converted, 1 failed"));
    EXPECT_TRUE(files.window.OverallProgressBar()->isHidden());
    EXPECT_EQ(files.window.windowTitle(), QStringLiteral("telvan-medra-converter-application"));
    // The failure reads in words when its row is picked.
    files.Select(files.list->RowAt(2));
    EXPECT_TRUE(files.window.statusBar()->currentMessage().startsWith(QStringLiteral("damaged.kel: READ_FAILED, ")))
        << files.window.statusBar()->currentMessage();
}

}  // namespace
