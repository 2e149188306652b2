// The conversion driver: events turned into row statuses, one file after the
// other on the program's one converter, with the real library end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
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

// Builds a progress event for "/r/a.kel" with the given total, passing the position for both of
// the last two arguments.
ConverterEventInfo Progress(std::uint64_t position, std::uint64_t total) {
    return ConverterEventInfo(EVENT_PROGRESS, "", "/r/a.kel", total, position, position);
}

// Non-progress events here carry only a type and an optional message, with no path or sizes.
ConverterEventInfo Event(std::int32_t type, const char* message = "") {
    return ConverterEventInfo(type, message, "", 0, 0, 0);
}

// Calls the window's callback from another thread, as the library's pool
// does, then lets the window's thread take what it queued.
void Deliver(CtelvanmedraconverterapplicationDlg& window, RowId row, const ConverterEventInfo& info) {
    // The callback is bound to one row; the EventTable test checks that its events change that row
    // only.
    const EventCallback callback = window.MakeEventCallback(row);
    // Joining before sendPostedEvents ensures whatever the callback posted from the other thread
    // is queued by the time it is processed.
    std::thread pool([&] { callback("job-id", info); });
    pool.join();
    // Processes the posted events on the test's thread, so each cell can be checked right after
    // Deliver returns.
    QCoreApplication::sendPostedEvents();
}

// Each case first resets the row to 55 and then delivers one event. An event the window ignores
// therefore leaves "55%". The second row must stay "Ready" throughout, showing events reach only
// their own row.
TEST(Driver, EventTable) {
    const struct {
        const char* label;
        ConverterEventInfo info;
        const char* status;  // after the event; "55%" is the status before it
    } cases[] = {
        {"progress of an empty input", Progress(10, 0), "Ready"},
        {"progress a quarter", Progress(50, 200), "25%"},
        {"progress truncated", Progress(2, 3), "66%"},
        {"progress at the end", Progress(100, 100), "100%"},
        {"progress past the end", Progress(150, 100), "150%"},
        {"progress of exactly 101", Progress(101, 100), "Complete"},
        {"progress far past the end", Progress(~0ull, 1), "1000000000%"},
        {"complete", Event(EVENT_COMPLETE), "Complete"},
        {"read failed", Event(EVENT_READ_FAILED, "File Open Failed"), "READ_FAILED"},
        {"write failed", Event(EVENT_WRITE_FAILED, "can not open output"), "WRITE_FAILED"},
        {"privacy mask", Event(EVENT_PRIVACY_MASK_NOT_SUPPORT), "KEL_PRIVACY_MASK_NOT_SUPPORT"},
        {"encryption", Event(EVENT_ENCRYPTION_NOT_SUPPORT), "KEL_ENCRYTION_NOT_SUPPORT"},
        {"stopped", Event(EVENT_STOPPED), "55%"},
        {"unused code 2", Event(2), "55%"},
        {"file opened", Event(EVENT_FILE_OPENED), "55%"},
        {"read end", Event(EVENT_READ_END), "55%"},
        {"unknown code", Event(42), "55%"},
    };
    CtelvanmedraconverterapplicationDlg window;
    List* list = window.FileListPanel();
    const RowId row = list->AddFile(QStringLiteral("/r"), QStringLiteral("a.kel"));
    const RowId other = list->AddFile(QStringLiteral("/r"), QStringLiteral("b.kel"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        list->SetStatus(row, 55);
        Deliver(window, row, c.info);
        EXPECT_EQ(list->CellText(row, List::m_columnStatus), QString::fromLatin1(c.status));
        EXPECT_EQ(list->CellText(other, List::m_columnStatus), QStringLiteral("Ready"));
    }
}

TEST(Driver, FailureMessageAndFilesOnTheRow) {
    CtelvanmedraconverterapplicationDlg window;
    List* list = window.FileListPanel();
    const RowId row = list->AddFile(QStringLiteral("/r"), QStringLiteral("a.kel"));
    // The opened event carries the output file path, and the failure that follows names the same
    // file.
    ConverterEventInfo opened(EVENT_FILE_OPENED);
    opened.filePath = "/o/a_channel_01_index_00.mp4";
    Deliver(window, row, opened);
    ConverterEventInfo failed(EVENT_WRITE_FAILED, "av_interleaved_write_frame failed", "", 0, 0, 0);
    failed.filePath = "/o/a_channel_01_index_00.mp4";
    Deliver(window, row, failed);
    // The failure's details land on the status cell's tool tip, not its text.
    const QString tip = list->ListControl()->item(list->RowIndex(row), List::m_columnStatus)->toolTip();
    EXPECT_TRUE(tip.contains(QStringLiteral("av_interleaved_write_frame failed"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("/o/a_channel_01_index_00.mp4"))) << tip.toStdString();

    // Events without a message of their own still say why.
    const RowId masked = list->AddFile(QStringLiteral("/r"), QStringLiteral("b.kel"));
    // This event is delivered with an empty message, yet the tool tip must still explain it.
    Deliver(window, masked, Event(EVENT_PRIVACY_MASK_NOT_SUPPORT));
    const QString maskedTip = list->ListControl()->item(list->RowIndex(masked), List::m_columnStatus)->toolTip();
    EXPECT_TRUE(maskedTip.contains(QStringLiteral("privacy-masked"))) << maskedTip.toStdString();
}

// Runs once per output extension, "mp4", "mkv" and "avi".
class SampleFromTheWindow : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleFromTheWindow, ConvertsToCompleteAndPlays) {
    const QString extension = QString::fromLatin1(GetParam());
    const fs::path out = OutputDir(std::string("sample-") + GetParam());
    CtelvanmedraconverterapplicationDlg window;
    window.show();
    // Choosing another extension may open a modal window. The handler lives only inside this
    // block, so it can only close a window opened while activated is being emitted.
    if (extension != QStringLiteral("mp4")) {
        ModalHandler dismiss([](QWidget* modal) { modal->close(); });
        QComboBox* combo = window.ControlPanel()->OutputExtensionCombo();
        combo->setCurrentIndex(combo->findText(extension));
        // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so
        // the test emits it itself.
        emit combo->activated(combo->currentIndex());
    }
    AddFromWindow(window, {QString::fromStdString(SamplePath().string())}, out);
    List* list = window.FileListPanel();
    ASSERT_EQ(list->RowCount(), 1);
    const RowId row = list->RowAt(0);

    QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
    // Right after the click, the run has started and the row's timer is running.
    EXPECT_TRUE(window.IsConverting());
    EXPECT_TRUE(list->HasRowTimer(row));
    // Any final status ends the wait: a failure shows at once, not at the time-out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsFinalStatus(StatusAt(list, 0)); }, kEventWaitMs))
        << StatusAt(list, 0).toStdString();
    // Checked separately from the wait, so a failure status is reported as it stands.
    ASSERT_EQ(StatusAt(list, 0), QStringLiteral("Complete"));
    EXPECT_FALSE(window.IsConverting());
    // The row timer may stop a little after the final status, hence a short wait of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->HasRowTimer(row); }, 5000));

    const QStringList outputs = OutputsOf(list, row);
    ExpectPlayable(outputs);
    for (const QString& path : outputs) {
        // Each output lies under the chosen folder and carries the chosen extension.
        EXPECT_TRUE(path.startsWith(QString::fromStdString(out.string()))) << path.toStdString();
        EXPECT_TRUE(path.endsWith(QStringLiteral(".") + extension)) << path.toStdString();
    }
}

// The parameter becomes the test's name suffix, e.g. ConvertsToCompleteAndPlays/mkv.
INSTANTIATE_TEST_SUITE_P(Driver, SampleFromTheWindow, ::testing::Values("mp4", "mkv", "avi"),
                         [](const auto& info) { return std::string(info.param); });

// A garbage file, a path that does not exist and the sample are converted in that order. Both bad
// inputs must fail and the sample must still finish.
TEST(Driver, FailingFileDoesNotStopTheList) {
    const fs::path out = OutputDir("failing");
    CtelvanmedraconverterapplicationDlg window;
    AddFromWindow(window,
                  {QString::fromStdString(GarbageKel(out).string()),
                   QString::fromStdString((out / "missing.kel").string()),
                   QString::fromStdString(SamplePath().string())},
                  out);
    List* list = window.FileListPanel();
    ASSERT_EQ(list->RowCount(), 3);
    QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
    // Files convert one after another, so the last row reaching a final status means the earlier
    // rows have ended too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsFinalStatus(StatusAt(list, 2)); }, kEventWaitMs))
        << StatusAt(list, 0).toStdString() << " " << StatusAt(list, 1).toStdString() << " "
        << StatusAt(list, 2).toStdString();
    EXPECT_EQ(StatusAt(list, 2), QStringLiteral("Complete"));
    EXPECT_EQ(StatusAt(list, 0), QStringLiteral("READ_FAILED"));
    EXPECT_EQ(StatusAt(list, 1), QStringLiteral("READ_FAILED"));
    // A read failure leaves an explanation on its row's tool tip.
    EXPECT_FALSE(list->ListControl()->item(0, List::m_columnStatus)->toolTip().isEmpty());
    ExpectPlayable(OutputsOf(list, list->RowAt(2)));
}

TEST(Driver, RemovingRowsDuringAConversionLeavesOtherRowsRight) {
    // Removing a finished row above the converting one moves it up a place;
    // stopping the converting row from Remove leaves its later events nowhere
    // to go: they never land on another row.
    for (const bool removeConverting : {false, true}) {
        // The false case removes a finished row above the converting one; the true case removes
        // the converting row itself.
        SCOPED_TRACE(removeConverting ? "converting row stopped" : "row above removed");
        const fs::path out = OutputDir(removeConverting ? "remove-converting" : "remove-above");
        CtelvanmedraconverterapplicationDlg window;
        const QString sample = QString::fromStdString(SamplePath().string());
        // A file to hold mid-conversion takes long enough to be still converting.
        const QString second = removeConverting ? QString::fromStdString(LongRecordingPath().string()) : sample;
        AddFromWindow(window, {sample, second, QString::fromStdString(GarbageKel(out).string())}, out);
        List* list = window.FileListPanel();
        ASSERT_EQ(list->RowCount(), 3);
        const RowId finished = list->RowAt(0), converting = list->RowAt(1), damaged = list->RowAt(2);
        // The test goes on to assert that the second row is converting right after Convert, so the
        // run skips the row marked complete.
        list->SetStatus(finished, STATUS_COMPLETE);  // converted earlier

        QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
        ASSERT_TRUE(list->HasRowTimer(converting));
        // Held, so it is still converting when it is removed.
        if (removeConverting) QTest::mouseClick(window.ControlPanel()->StopButton(), Qt::LeftButton);
        // Before any of its events reach the window.
        list->ListControl()->clearSelection();
        list->ListControl()->selectRow(list->RowIndex(removeConverting ? converting : finished));
        // Answers the Remove confirmation with Yes; the cast assumes the modal window is a
        // QMessageBox.
        ModalHandler stopIt([](QWidget* modal) {
            static_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
        });
        QTest::mouseClick(window.MenuPanel()->RemoveButton(), Qt::LeftButton);
        EXPECT_EQ(stopIt.Handled(), removeConverting);  // only running work is asked about
        if (removeConverting) {
            // The stopped row stays, saying so; the run waits for Resume.
            ASSERT_EQ(list->RowCount(), 3);
            // The row is kept with a stopped status instead of being removed.
            EXPECT_EQ(list->StatusCodeOf(converting), int(STATUS_STOPPED));
            EXPECT_FALSE(window.IsConverting());
            QTest::mouseClick(window.ControlPanel()->StopButton(), Qt::LeftButton);  // Resume
        } else {
            // Only the finished row was removed; the converting row moved up one place.
            ASSERT_EQ(list->RowCount(), 2);
        }

        // The damaged row leaving "Ready" shows the run went past the removed or stopped row.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->CellText(damaged, List::m_columnStatus) != "Ready"; },
                                    kEventWaitMs));
        // The conversion ahead of it was relayed to its own row, not this one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.IsConverting(); }, kEventWaitMs));
        EXPECT_EQ(list->CellText(damaged, List::m_columnStatus), QStringLiteral("READ_FAILED"));
        if (removeConverting) {
            EXPECT_EQ(list->CellText(finished, List::m_columnStatus), QStringLiteral("Complete"));
            EXPECT_EQ(list->StatusCodeOf(converting), int(STATUS_STOPPED));
            // Whatever it had begun was finished so that it plays.
            for (const QString& path : OutputsOf(list, converting)) {
                // Only that each begun output opens is checked, since a stopped file may be cut
                // short.
                EXPECT_TRUE(ReadMediaFacts(path.toStdString()).opened) << path.toStdString();
            }
        } else {
            EXPECT_EQ(list->CellText(converting, List::m_columnStatus), QStringLiteral("Complete"));
            // -1 is the index of a row no longer on the list.
            EXPECT_EQ(list->RowIndex(finished), -1);
            ExpectPlayable(OutputsOf(list, converting));
        }
    }
}

}  // namespace
