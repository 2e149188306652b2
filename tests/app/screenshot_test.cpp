// Pictures of the main window with rows in every state (converting, paused,
// stopped, failed, complete), of its status bar during and after a run, of
// the about box and of a help box, for a person to look at. They go to
// $TMC_SCREENSHOT_DIR, else to app-screenshots in the test output folder,
// named after the font's dots per inch; tests/app/screenshots.sh takes them
// under a virtual X display at 96 and 144 dpi.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include "AppTestUtil.h"
#include "ControlMenuDlg.h"
#include "MainDialog.h"
#include "StatusDelegate.h"

using namespace telvan::app;
using namespace telvan::apptest;
using namespace telvan::application::medra;
using List = FileListControlDlg;
namespace fs = std::filesystem;

namespace {

fs::path ScreenshotDir() {
    // One fixed folder, so the latest pictures are always in the same place.
    const char* chosen = std::getenv("TMC_SCREENSHOT_DIR");
    const char* root = std::getenv("TMC_TEST_OUTPUT");
    const fs::path dir = chosen ? fs::path(chosen)
                                : (root ? fs::path(root) : fs::temp_directory_path()) / "app-screenshots";
    fs::create_directories(dir);
    return dir;
}

void Save(QWidget* widget, const std::string& name) {
    // As the user sees it a moment later: with the layouts the last changes asked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size() / image.devicePixelRatio(), widget->size());
    // A larger font setting scales the whole window (its device pixel ratio).
    const long dpi = std::lround(widget->logicalDpiY() * widget->devicePixelRatioF());
    const fs::path path = ScreenshotDir() / (name + "-" + std::to_string(dpi) + "dpi.png");
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
    EXPECT_GT(fs::file_size(path), 1000u);
}

// Every status the list shows fits its column whole, in the font it is drawn in.
void ExpectStatusesWhole(const List* list) {
    const QTableWidget* table = list->ListControl();
    for (int index = 0; index < list->RowCount(); ++index) {
        const QString text = StatusAt(list, index);
        const QFontMetrics metrics(StatusDelegate::StatusFont(table->font(), list->StatusCodeOf(list->RowAt(index))));
        EXPECT_GT(table->columnWidth(List::m_columnStatus) - 6, metrics.horizontalAdvance(text)) << text;
    }
}

TEST(Screenshots, MainWindowWithRowsInEveryState) {
    const fs::path dir = OutputDir("screens");
    const fs::path in = dir / "recordings";
    const fs::path out = dir / "converted";
    CtelvanmedraconverterapplicationDlg window;
    qint64 now = 0;
    window.Progress().SetClock([&now] { return now; });
    window.ControlPanel()->OutputPathEdit()->setText(QString::fromStdString(out.string()));
    List* list = window.FileListPanel();
    const QString folder = QString::fromStdString(in.string());

    // Files converted or refused in an earlier run.
    const RowId front = list->AddFile(folder, QStringLiteral("front.kel"));
    list->AddOutputFile(front, QString::fromStdString((out / "front_channel_00_index_00_2016_01_02_03_04_05.mp4").string()));
    list->SetStatus(front, STATUS_COMPLETE);
    const struct {
        const char* name;
        int status;
        const char* message;
    } failed[] = {
        {"lobby.vk", STATUS_READ_FAILED, "invalid record header"},
        {"yard.kel", STATUS_ENCRYPTION, "The recording is encrypted, which cannot be converted."},
        {"hall.kel", STATUS_WRITE_FAILED, "No space left on device"},
        {"vault.kel", STATUS_PRIVACY_MASK, "The recording is privacy-masked, which cannot be converted."},
    };
    for (const auto& f : failed) {
        const RowId row = list->AddFile(folder, QString::fromLatin1(f.name));
        list->SetStatus(row, f.status);
        list->SetFailureMessage(row, QString::fromLatin1(f.message));
    }
    const RowId gate = list->AddFile(folder, QStringLiteral("gate.kel"));
    list->SetStatus(gate, 61);
    list->SetStopped(gate);
    // This run: a recording, a damaged file and one with a long name.
    // A minute long, so it is still converting when it is paused.
    const RowId back =
        list->AddFile(folder, QString::fromStdString(SampleCopy(in, "back.kel", LongRecordingPath()).filename().string()));
    GarbageKel(in);
    list->AddFile(folder, QStringLiteral("damaged.kel"));
    const std::string longName = "parking-lot-camera-07-full-day-export-2016-01-02.kel";
    list->AddFile(folder, QString::fromStdString(SampleCopy(in, longName).filename().string()));

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Inside the screen whatever the font.
    EXPECT_TRUE(window.screen()->availableGeometry().contains(window.frameGeometry()));

    QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
    ASSERT_EQ(window.ConvertingRow(), back);
    now += 40'000;  // forty seconds into the run
    QTest::mouseClick(window.ControlPanel()->StopButton(), Qt::LeftButton);
    // The reader's report of 43 % of the file, as it comes from the library.
    const EventCallback callback = window.MakeEventCallback(back);
    const auto size = static_cast<std::uint64_t>(fs::file_size(LongRecordingPath()));
    std::thread pool([&] { callback("job", ConverterEventInfo(EVENT_PROGRESS, "", "", size, size * 43 / 100, 0)); });
    pool.join();
    QCoreApplication::sendPostedEvents();
    list->ListControl()->clearSelection();
    Save(&window, "main-window-paused");
    Save(window.statusBar(), "status-bar-paused");
    EXPECT_TRUE(window.OverallStatus()->text().startsWith(QStringLiteral("Paused: 1 of 3 files, ")));

    QTest::mouseClick(window.ControlPanel()->StopButton(), Qt::LeftButton);  // Resume
    ExpectStatusesWhole(list);
    Save(&window, "main-window-converting");
    Save(window.statusBar(), "status-bar-converting");
    EXPECT_TRUE(window.OverallStatus()->text().contains(QStringLiteral(" left"))) << window.OverallStatus()->text();

    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentRunState() == RunState::Idle; }, kEventWaitMs));
    list->ListControl()->selectRow(1);  // lobby.vk: why it failed, in the status bar
    ExpectStatusesWhole(list);
    Save(&window, "main-window-finished");
    Save(window.statusBar(), "status-bar-finished");
    EXPECT_EQ(window.OverallStatus()->text(), QStringLiteral("2 converted, 1 failed"));
}

TEST(Screenshots, AboutBoxAndHelpBox) {
    CtelvanmedraconverterapplicationDlg window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ModalHandler about([&](QWidget* modal) {
        Save(modal, "about-box");
        modal->close();
    });
    window.AboutAction()->trigger();
    ASSERT_TRUE(about.Handled());

    ModalHandler help([&](QWidget* modal) {
        Save(modal, "help-box-mkv");
        modal->close();
    });
    QComboBox* combo = window.ControlPanel()->OutputExtensionCombo();
    combo->setCurrentIndex(combo->findText(QStringLiteral("mkv")));
    emit combo->activated(combo->currentIndex());
    ASSERT_TRUE(help.Handled());
}

}  // namespace
