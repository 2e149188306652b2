// Pictures of the main window with rows in several states, the about box and
// a help box, written to the test output folder for a person to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QTest>

#include "AppTestUtil.h"
#include "ControlMenuDlg.h"
#include "MainDialog.h"

using namespace telvan::app;
using namespace telvan::apptest;

namespace {

void Save(QWidget* widget, const std::filesystem::path& path) {
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size() / image.devicePixelRatio(), widget->size());
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
}

TEST(Screenshots, MainWindowAboutBoxAndHelpBox) {
    // One fixed folder, so the latest pictures are always in the same place.
    const char* root = std::getenv("TMC_TEST_OUTPUT");
    const auto dir = (root ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) / "app-screenshots";
    std::filesystem::create_directories(dir);
    CtelvanmedraconverterapplicationDlg window;
    window.ControlPanel()->OutputPathEdit()->setText(QStringLiteral("/home/user/converted"));
    FileListControlDlg* list = window.FileListPanel();
    const struct {
        const char* name;
        int status;
    } rows[] = {
        {"front.kel", STATUS_COMPLETE},    {"back.kel", 37},  {"gate.rvf", STATUS_READY},
        {"lobby.vk", STATUS_READ_FAILED},  {"yard.kel", STATUS_ENCRYPTION}, {"hall.kel", STATUS_WRITE_FAILED},
    };
    for (const auto& r : rows) {
        const RowId row = list->AddFile(QStringLiteral("/home/user/recordings"), QString::fromLatin1(r.name));
        list->SetStatus(row, r.status);
    }
    list->ListControl()->selectRow(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Save(&window, dir / "main-window.png");

    ModalHandler about([&](QWidget* modal) {
        Save(modal, dir / "about-box.png");
        modal->close();
    });
    window.AboutAction()->trigger();
    ASSERT_TRUE(about.Handled());

    ModalHandler help([&](QWidget* modal) {
        Save(modal, dir / "help-box-mkv.png");
        modal->close();
    });
    QComboBox* combo = window.ControlPanel()->OutputExtensionCombo();
    combo->setCurrentIndex(combo->findText(QStringLiteral("mkv")));
    emit combo->activated(combo->currentIndex());
    ASSERT_TRUE(help.Handled());
}

}  // namespace
