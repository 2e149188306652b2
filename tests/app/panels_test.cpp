// The file list, control and menu panels driven through their widgets and
// the main window's routing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QThreadPool>

#include "AppTestUtil.h"
#include "ControlMenuDlg.h"
#include "DialogUnits.h"
#include "FileListControlDlg.h"
#include "MainDialog.h"
#include "MenuDlg.h"
#include "StatusDelegate.h"

using namespace telvan::app;
using namespace telvan::apptest;
using namespace telvan::application::medra;
using List = FileListControlDlg;

namespace {

// One table row for RowRules: the panel's current kind, output extension and folder set before the
// add, the file name added from /rec/in, and the cells and configuration expected afterwards. When
// added is false, every field after it goes unchecked because the test returns early.
struct RowRuleCase {
    const char* label;
    const char* kind;       // current input kind
    const char* outExt;     // current output extension
    const char* outFolder;  // current output folder
    // Only the name changes between cases; the folder it is added from is always /rec/in.
    const char* name;       // file added from /rec/in
    // Whether AddFile should give a row; the last three cases expect refusal for an .mp4 input or
    // a name without an extension.
    bool added;
    const char* inExt;      // expected In Ext column
    // Expected reader in InputConfig. The In Ext cell shows the chosen kind, but the reader falls
    // back to INPUT_MP4 when the kind's family does not match the extension, as in
    // rvf_as_vk_dvr_is_generic.
    std::int32_t inputType;
    const char* outName;
    std::int32_t outputFormat;
    // Expected both as the Out Path cell and as output.outputPath. With an empty outFolder the
    // cases expect the input folder, /rec/in.
    const char* outPath;
};

// Extension tests are substring tests in any case; the kind column decides
// the reader of Rvf and vk files.
const RowRuleCase kRowRuleCases[] = {
    {"rvf_nvr", "rvf-nvr", "mp4", "", "a.rvf", true, "rvf-nvr", INPUT_RVF_NVR, "a.mp4", OUTPUT_MP4, "/rec/in"},
    {"rvf_as_vk_dvr_is_generic", "vk-dvr", "mp4", "", "a.rvf", true, "vk-dvr", INPUT_MP4, "a.mp4", OUTPUT_MP4,
     "/rec/in"},
    {"rvf_dvr", "rvf-dvr", "avi", "/out", "a.rvf", true, "rvf-dvr", INPUT_RVF_DVR, "a.avi", OUTPUT_AVI, "/out"},
    {"vk_nvr", "vk-nvr", "mkv", "", "b.vk", true, "vk-nvr", INPUT_VK_NVR, "b.mkv", OUTPUT_MKV, "/rec/in"},
    {"vk_dvr", "vk-dvr", "mp4", "", "b.vk", true, "vk-dvr", INPUT_VK_DVR, "b.mp4", OUTPUT_MP4, "/rec/in"},
    {"vk_as_rvf_dvr_is_generic", "rvf-dvr", "mp4", "", "b.vk", true, "rvf-dvr", INPUT_MP4, "b.mp4", OUTPUT_MP4,
     "/rec/in"},
    {"kel_ignores_kind", "vk-nvr", "mp4", "", "a.kel", true, "kel", INPUT_KEL, "a.mp4", OUTPUT_MP4, "/rec/in"},
    {"two_dots", "rvf-dvr", "mkv", "", "a.b.rvf", true, "rvf-dvr", INPUT_RVF_DVR, "a.b.mkv", OUTPUT_MKV, "/rec/in"},
    {"utf8_name", "rvf-dvr", "mp4", "/ausgabe/\xc3\xbc", "\xc3\xa4.kel", true, "kel", INPUT_KEL, "\xc3\xa4.mp4",
     OUTPUT_MP4, "/ausgabe/\xc3\xbc"},
    // Extensions in any case, as users name their files.
    {"upper_case_rvf", "rvf-dvr", "mp4", "", "A.RVF", true, "rvf-dvr", INPUT_RVF_DVR, "A.mp4", OUTPUT_MP4, "/rec/in"},
    {"upper_case_kel", "rvf-dvr", "mp4", "", "A.KEL", true, "KEL", INPUT_KEL, "A.mp4", OUTPUT_MP4, "/rec/in"},
    {"mixed_case_vk", "vk-nvr", "mkv", "", "back.Vk", true, "vk-nvr", INPUT_VK_NVR, "back.mkv", OUTPUT_MKV, "/rec/in"},
    {"mp4_input", "rvf-dvr", "mp4", "", "clip.mp4", false, "", 0, "", 0, ""},
    {"upper_case_mp4_input", "rvf-dvr", "mp4", "", "CLIP.MP4", false, "", 0, "", 0, ""},
    {"no_extension", "rvf-dvr", "mp4", "", "recording", false, "", 0, "", 0, ""},
};

// gtest calls this to print a failing parameter, so a failure names the case by its label instead
// of dumping the struct's bytes.
void PrintTo(const RowRuleCase& c, std::ostream* os) { *os << c.label; }

class RowRules : public ::testing::TestWithParam<RowRuleCase> {};

// Sets the three current choices, adds one file, then checks every visible cell and the conversion
// settings that the row yields.
TEST_P(RowRules, AddedRowAndItsConfiguration) {
    const RowRuleCase& c = GetParam();
    List list;
    list.SetCurrentInputKind(QString::fromUtf8(c.kind));
    list.SetCurrentOutputExtension(QString::fromUtf8(c.outExt));
    list.SetCurrentOutputFolder(QString::fromUtf8(c.outFolder));
    // A RowId of 0 means the file was refused and no row was made.
    const RowId row = list.AddFile(QStringLiteral("/rec/in"), QString::fromUtf8(c.name));
    if (!c.added) {
        EXPECT_EQ(row, 0u);
        EXPECT_EQ(list.RowCount(), 0);
        return;
    }
    ASSERT_NE(row, 0u);
    ASSERT_EQ(list.RowCount(), 1);
    // Column 0 is the hidden, untitled column, so it carries no text.
    EXPECT_EQ(list.CellText(row, 0), QString());
    EXPECT_EQ(list.CellText(row, List::m_columnFileName), QString::fromUtf8(c.name));
    // For .kel files the In Ext cell shows the file's own extension in its own case, "kel" or
    // "KEL", whatever kind is current.
    EXPECT_EQ(list.CellText(row, List::m_columnInExt), QString::fromUtf8(c.inExt));
    EXPECT_EQ(list.CellText(row, List::m_columnOutExt), QString::fromUtf8(c.outExt));
    EXPECT_EQ(list.CellText(row, List::m_columnStatus), QStringLiteral("Ready"));
    EXPECT_EQ(list.CellText(row, List::m_columnInPath), QStringLiteral("/rec/in"));
    EXPECT_EQ(list.CellText(row, List::m_columnOutPath), QString::fromUtf8(c.outPath));

    InputConfig input;
    OutputConfig output;
    ASSERT_TRUE(list.RowConfiguration(row, input, output));
    // The input path joins folder and name with a slash: "/rec/in" and "a.b.rvf" give
    // "/rec/in/a.b.rvf".
    EXPECT_EQ(input.filePath, std::string("/rec/in/") + c.name);
    EXPECT_EQ(input.inputType, c.inputType);
    EXPECT_EQ(output.outputPath, c.outPath);
    // Only the last extension is replaced and the base keeps its case: "a.b.rvf" under mkv gives
    // "a.b.mkv", and "A.RVF" under mp4 gives "A.mp4".
    EXPECT_EQ(output.fileName, c.outName);
    EXPECT_EQ(output.outputFormat, c.outputFormat);
    // Rows are added with subtitles off, whatever the input.
    EXPECT_FALSE(output.subtitleEnable);
}

// The label becomes the test's name suffix, such as
// FileList/RowRules.AddedRowAndItsConfiguration/two_dots, so each label must be a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(FileList, RowRules, ::testing::ValuesIn(kRowRuleCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FileList, ColumnsAndListStyle) {
    List list;
    QTableWidget* table = list.ListControl();
    const char* headings[] = {"", "File Name", "In Ext", "Out Ext", "Status", "In Path", "Out Path"};
    // Widths are in dialog units and are scaled by the list's font before comparison; column 0 is
    // zero wide.
    const int widths[] = {0, 120, 50, 50, 60, 250, 250};
    ASSERT_EQ(table->columnCount(), 7);
    for (int column = 0; column < 7; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(table->horizontalHeaderItem(column)->text(), QString::fromLatin1(headings[column]));
        // Only the columns up to Out Ext have fixed widths. Status is sized from its texts and the
        // two path columns stretch, as checked below.
        if (column <= List::m_columnOutExt) {
            EXPECT_EQ(table->columnWidth(column), DialogUnits(list.font()).ScaledX(widths[column]));
        }
    }
    // The Status column is wide enough for its longest text, drawn bold.
    const QFontMetrics bold(StatusDelegate::StatusFont(table->font(), STATUS_READ_FAILED));
    for (const QString& text : List::WidestStatusTexts()) {
        EXPECT_GT(table->columnWidth(List::m_columnStatus), bold.horizontalAdvance(text) + 4) << text.toStdString();
    }
    // However short the texts, Status is never narrower than its 60 dialog units.
    EXPECT_GE(table->columnWidth(List::m_columnStatus), DialogUnits(list.font()).ScaledX(60));
    // The paths take the width left; long texts lose their middle.
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(List::m_columnInPath), QHeaderView::Stretch);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(List::m_columnOutPath), QHeaderView::Stretch);
    EXPECT_EQ(table->textElideMode(), Qt::ElideMiddle);
    EXPECT_TRUE(table->isColumnHidden(0));
    EXPECT_TRUE(table->showGrid());
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Each cell of an added row is centred; the hidden column 0 is skipped.
    const RowId row = list.AddFile(QStringLiteral("/a"), QStringLiteral("x.kel"));
    for (int column = 1; column < 7; ++column) {
        // RowIndex turns a RowId into the row's current position in the table, because RowIds are
        // not table indices.
        EXPECT_EQ(table->item(list.RowIndex(row), column)->textAlignment(), int(Qt::AlignCenter));
    }
    // Names and paths show whole in their tooltips.
    EXPECT_EQ(table->item(list.RowIndex(row), List::m_columnFileName)->toolTip(), QStringLiteral("/a/x.kel"));
    // The In Path tooltip is the folder alone, while the File Name tooltip is the full path.
    EXPECT_EQ(table->item(list.RowIndex(row), List::m_columnInPath)->toolTip(), QStringLiteral("/a"));
    // The same file may be listed any number of times.
    EXPECT_NE(list.AddFile(QStringLiteral("/a"), QStringLiteral("x.kel")), 0u);
    EXPECT_EQ(list.RowCount(), 2);
}

// Codes map to texts. 0 reads Ready, 101 reads Complete, and -1 to -4 read failure names. Any
// other value reads as a percentage, even outside 0 to 100, such as 150% and -5%.
TEST(FileList, StatusTexts) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Ready"},         {STATUS_STOPPED, "Stopped"}, {101, "Complete"}, {-1, "READ_FAILED"}, {-2, "WRITE_FAILED"},
        {-3, "KEL_PRIVACY_MASK_NOT_SUPPORT"}, {-4, "KEL_ENCRYTION_NOT_SUPPORT"},
        {37, "37%"},          {100, "100%"},     {150, "150%"},       {-5, "-5%"},
    };
    List list;
    const RowId row = list.AddFile(QStringLiteral("/a"), QStringLiteral("x.kel"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The static mapping and the cell after SetStatus must agree for every code, so both paths
        // use the same texts.
        EXPECT_EQ(List::StatusText(c.code), QString::fromLatin1(c.text));
        list.SetStatus(row, c.code);
        EXPECT_EQ(list.CellText(row, List::m_columnStatus), QString::fromLatin1(c.text));
    }
}

// Pause and stop are marks over the row's last progress; they do not replace that progress.
TEST(FileList, PausedAndStoppedRowsSayWhereTheyStand) {
    List list;
    const RowId row = list.AddFile(QStringLiteral("/a"), QStringLiteral("x.kel"));
    // Paused with no progress yet shows plain "Paused".
    list.SetPaused(row, true);  // before any progress
    EXPECT_EQ(list.CellText(row, List::m_columnStatus), QStringLiteral("Paused"));
    // A progress code that lands while the row is paused is stored and shown as "Paused at 43%".
    list.SetStatus(row, 43);  // a progress event that was on its way
    EXPECT_EQ(list.CellText(row, List::m_columnStatus), QStringLiteral("Paused at 43%"));
    // A paused row is not ready, so the list has nothing to start next.
    EXPECT_EQ(list.FirstReadyRow(), 0u);
    list.SetPaused(row, false);
    // Unpausing shows the stored progress again.
    EXPECT_EQ(list.CellText(row, List::m_columnStatus), QStringLiteral("43%"));
    list.SetStopped(row);
    // The text keeps the last percentage, but the status code becomes STATUS_STOPPED, so
    // code-based checks see a stop.
    EXPECT_EQ(list.CellText(row, List::m_columnStatus), QStringLiteral("Stopped at 43%"));
    EXPECT_EQ(list.StatusCodeOf(row), int(STATUS_STOPPED));
    // Index 0 is safe here because this is the only row.
    EXPECT_TRUE(list.ListControl()->item(0, List::m_columnStatus)->toolTip().contains(QStringLiteral("ended before")));
    // Each state is marked beside the name too, not by colour alone.
    EXPECT_FALSE(list.ListControl()->item(0, List::m_columnFileName)->icon().isNull());
    // ResetToReady clears text, icon and stop state, so the row becomes the first ready row again.
    list.ResetToReady(row);
    EXPECT_EQ(list.CellText(row, List::m_columnStatus), QStringLiteral("Ready"));
    EXPECT_TRUE(list.ListControl()->item(0, List::m_columnFileName)->icon().isNull());
    EXPECT_EQ(list.FirstReadyRow(), row);
}

// FirstReadyRow returns the first row, in table order, whose status text reads Ready, or 0 when
// there is none, as with an empty list.
TEST(FileList, FirstReadyRowFollowsTheStatusTexts) {
    List list;
    EXPECT_EQ(list.FirstReadyRow(), 0u);
    const RowId a = list.AddFile(QStringLiteral("/a"), QStringLiteral("a.kel"));
    const RowId b = list.AddFile(QStringLiteral("/a"), QStringLiteral("b.kel"));
    EXPECT_EQ(list.FirstReadyRow(), a);
    list.SetStatus(a, 37);
    // Progress on a makes b the first ready row.
    EXPECT_EQ(list.FirstReadyRow(), b);
    list.SetStatus(b, STATUS_READ_FAILED);
    // With a in progress and b failed, no row reads Ready.
    EXPECT_EQ(list.FirstReadyRow(), 0u);
    list.SetStatus(a, 0);  // a percentage of 0 reads "Ready" again
    EXPECT_EQ(list.FirstReadyRow(), a);
}

TEST(FileList, RowTimerEndsWithAFinalStatusOrTheRow) {
    List list;
    const RowId a = list.AddFile(QStringLiteral("/a"), QStringLiteral("a.kel"));
    const RowId b = list.AddFile(QStringLiteral("/a"), QStringLiteral("b.kel"));
    list.StartRowTimer(a);
    list.StartRowTimer(b);
    list.SetStatus(a, 37);
    // Two periods of the timer: Ready and percentages keep it running.
    QTest::qWait(2100);
    EXPECT_TRUE(list.HasRowTimer(a));
    EXPECT_TRUE(list.HasRowTimer(b));
    // Complete and WRITE_FAILED are final statuses, so each timer ends on its next tick; up to 5 s
    // is allowed for that.
    list.SetStatus(a, STATUS_COMPLETE);
    list.SetStatus(b, STATUS_WRITE_FAILED);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list.HasRowTimer(a) && !list.HasRowTimer(b); }, 5000));

    const RowId stopped = list.AddFile(QStringLiteral("/a"), QStringLiteral("s.kel"));
    list.StartRowTimer(stopped);
    list.SetStatus(stopped, 20);
    // The stopped text still holds "20%", yet it counts as final, so the timer ends.
    list.SetStopped(stopped);  // "Stopped at 20%" ends it, percentage or not
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list.HasRowTimer(stopped); }, 5000));

    const RowId c = list.AddFile(QStringLiteral("/a"), QStringLiteral("c.kel"));
    list.StartRowTimer(c);
    list.ListControl()->selectRow(list.RowIndex(c));
    // Removal ends the row's timer at once; the check below does not wait.
    list.RemoveSelected();
    EXPECT_FALSE(list.HasRowTimer(c));
}

TEST(FileList, FailureAndOutputToolTips) {
    List list;
    const RowId a = list.AddFile(QStringLiteral("/a"), QStringLiteral("a.kel"));
    // Output files recorded for a row are listed in its Status tooltip once it is complete.
    list.AddOutputFile(a, QStringLiteral("/o/a_channel_01.mp4"));
    list.AddOutputFile(a, QStringLiteral("/o/a_channel_02.mp4"));
    list.SetStatus(a, STATUS_COMPLETE);
    const QString tip = list.ListControl()->item(list.RowIndex(a), List::m_columnStatus)->toolTip();
    EXPECT_TRUE(tip.contains(QStringLiteral("/o/a_channel_01.mp4"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("/o/a_channel_02.mp4"))) << tip.toStdString();

    const RowId b = list.AddFile(QStringLiteral("/a"), QStringLiteral("b.kel"));
    list.SetStatus(b, STATUS_READ_FAILED);
    // The failure tooltip sits on the File Name column and holds both the status text and the
    // failure message.
    list.SetFailureMessage(b, QStringLiteral("File Open Failed"));
    const QString failed = list.ListControl()->item(list.RowIndex(b), List::m_columnFileName)->toolTip();
    EXPECT_TRUE(failed.contains(QStringLiteral("READ_FAILED"))) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("File Open Failed"))) << failed.toStdString();
}

// Sends a drop of these URLs to a widget, as a file manager's drag does.
void Drop(QWidget* target, const QList<QUrl>& urls) {
    // The URLs travel in a QMimeData, as they do in a real drag.
    QMimeData mime;
    mime.setUrls(urls);
    // Both events are aimed at the widget's centre; the enter event takes a whole point and the
    // drop a QPointF.
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // The drop is only sent after the widget accepts the drag enter, as a real drag needs. The
    // ASSERT ends this function early, not the calling test.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// A drop mixes recordings, a folder and a web URL. The recordings need not exist on disk; only
// folder.d is created, so it is left out as a directory.
TEST(FileList, DropOfLocalFilesAndAFolder) {
    const auto dir = OutputDir("drop");
    std::filesystem::create_directories(dir / "folder.d");
    CtelvanmedraconverterapplicationDlg window;
    List* list = window.FileListPanel();
    QSignalSpy leftOut(list, &List::filesLeftOut);
    const QString base = QString::fromStdString(dir.string());
    Drop(list, {QUrl::fromLocalFile(base + "/one.kel"), QUrl::fromLocalFile(base + "/folder.d"),
                QUrl::fromLocalFile(base + "/two.rvf"), QUrl(QStringLiteral("https://example.org/x.kel")),
                QUrl::fromLocalFile(base + "/three.VK"), QUrl::fromLocalFile(base + "/four.vk")});
    // Four rows in drop order; the extension test ignores case, so three.VK is added.
    ASSERT_EQ(list->RowCount(), 4);
    const char* names[] = {"one.kel", "two.rvf", "three.VK", "four.vk"};
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(list->CellText(list->RowAt(index), List::m_columnFileName), QString::fromLatin1(names[index]));
        EXPECT_EQ(list->CellText(list->RowAt(index), List::m_columnInPath), base);
    }
    // What was left out is told once for the drop, by name.
    ASSERT_EQ(leftOut.count(), 1);
    // The first argument of the only emission is the list of left-out names: folder.d and the web
    // URL's entry.
    const QStringList leftOutNames = leftOut.at(0).at(0).toStringList();
    EXPECT_EQ(leftOutNames.size(), 2);
    EXPECT_TRUE(leftOutNames.contains(QStringLiteral("folder.d")));
    // Only the first 34 characters are compared, up to "recording " with its trailing space, since
    // the rest lists the names in an unfixed order.
    EXPECT_EQ(window.statusBar()->currentMessage().left(34), QStringLiteral("2 files left out: not a recording "));
    // Dropped on another part of the window, files join the list too.
    Drop(window.ControlPanel(), {QUrl::fromLocalFile(base + "/five.kel")});
    EXPECT_EQ(list->RowCount(), 5);
    EXPECT_EQ(leftOut.count(), 1);
}

TEST(MenuPanel, AddFilesRemoveAndRemoveAll) {
    CtelvanmedraconverterapplicationDlg window;
    List* list = window.FileListPanel();
    // The chooser stub stands in for the file dialog and returns four full paths, one of them an
    // .mp4.
    window.MenuPanel()->SetFileChooser([](QWidget*, const QString&) {
        return QStringList{QStringLiteral("/r/a.kel"), QStringLiteral("/r/b.mp4"), QStringLiteral("/r/s/c.rvf"),
                           QStringLiteral("/r/d.kel")};
    });
    QTest::mouseClick(window.MenuPanel()->AddButton(), Qt::LeftButton);
    // Rows are a.kel, c.rvf and d.kel, in that order; b.mp4 is refused.
    ASSERT_EQ(list->RowCount(), 3);
    // b.mp4 is left out, and the status bar says so.
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("1 file left out: not a recording (b.mp4)"));
    EXPECT_EQ(list->CellText(list->RowAt(1), List::m_columnFileName), QStringLiteral("c.rvf"));
    // Each chosen path is split at its last slash: "/r/s/c.rvf" gives In Path "/r/s".
    EXPECT_EQ(list->CellText(list->RowAt(1), List::m_columnInPath), QStringLiteral("/r/s"));

    // Cancelling adds nothing.
    window.MenuPanel()->SetFileChooser([](QWidget*, const QString&) { return QStringList{}; });
    QTest::mouseClick(window.MenuPanel()->AddButton(), Qt::LeftButton);
    EXPECT_EQ(list->RowCount(), 3);

    // Rows picked by the user: a click, then a control-click.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTableWidget* table = list->ListControl();
    // Any cell selects its whole row under SelectRows. Row 0, a.kel, is clicked, then
    // control-click adds row 2, d.kel, leaving c.rvf unselected.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualRect(table->model()->index(0, 3)).center());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      table->visualRect(table->model()->index(2, 5)).center());
    // Remove takes only the selected rows.
    QTest::mouseClick(window.MenuPanel()->RemoveButton(), Qt::LeftButton);
    ASSERT_EQ(list->RowCount(), 1);
    EXPECT_EQ(list->CellText(list->RowAt(0), List::m_columnFileName), QStringLiteral("c.rvf"));

    // Remove All clears every row, selected or not.
    QTest::mouseClick(window.MenuPanel()->RemoveAllButton(), Qt::LeftButton);
    EXPECT_EQ(list->RowCount(), 0);
}

TEST(ControlPanel, InitialSelectionsAgreeWithTheList) {
    CtelvanmedraconverterapplicationDlg window;
    ControlMenuDlg* control = window.ControlPanel();
    QStringList kinds, extensions;
    // Reads every entry of both combos as shown.
    for (int i = 0; i < control->InputKindCombo()->count(); ++i) kinds << control->InputKindCombo()->itemText(i);
    for (int i = 0; i < control->OutputExtensionCombo()->count(); ++i)
        extensions << control->OutputExtensionCombo()->itemText(i);
    EXPECT_EQ(kinds, (QStringList{"auto", "rvf-dvr", "rvf-nvr", "vk-dvr", "vk-nvr"}));
    // The extensions are expected in sorted order, not in any order of preference.
    EXPECT_EQ(extensions, (QStringList{"avi", "mkv", "mp4"}));  // a sorted list
    EXPECT_EQ(control->InputKindCombo()->currentText(), QStringLiteral("auto"));
    EXPECT_EQ(control->OutputExtensionCombo()->currentText(), QStringLiteral("mp4"));
    // The list takes the control panel's first selections at start; with no output folder yet it
    // holds an empty string.
    EXPECT_EQ(window.FileListPanel()->CurrentInputKind(), QStringLiteral("auto"));
    EXPECT_EQ(window.FileListPanel()->CurrentOutputExtension(), QStringLiteral("mp4"));
    EXPECT_EQ(window.FileListPanel()->CurrentOutputFolder(), QString());

    QStringList texts;
    for (QLabel* label : control->findChildren<QLabel*>()) {
        // Labels may carry a '&' mnemonic, which is removed before comparison.
        texts << QString(label->text()).remove(QLatin1Char('&'));  // as shown, without the mnemonic mark
        // A label narrower than its size hint would show cut off.
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();  // not cut off
    }
    // The expected texts are exact, with their spacing and wording as displayed.
    for (const char* expected : {"Input Extension(Only RVF,VK) :", "Output Extension :", "Output path :",
                                 "1. You must set Input/Output Extension option first to add input files",
                                 "2. You can drag and drop input files on this windows."}) {
        EXPECT_TRUE(texts.contains(QString::fromLatin1(expected))) << expected;
    }
}

// Picks an entry of a combo as the user does.
void Choose(QComboBox* combo, const QString& text) {
    // A missing entry stops the calling test's step rather than picking index -1.
    const int index = combo->findText(text);
    ASSERT_GE(index, 0);
    combo->setCurrentIndex(index);
    // setCurrentIndex alone does not send activated, the signal a user's pick sends, so it is
    // emitted here by hand.
    emit combo->activated(index);
}

// Each output extension pops a help box with that extension as its caption. The texts are compared
// exactly, including the mkv text's trailing newline and its spacing around "-->".
TEST(ControlPanel, HelpBoxPerOutputExtension) {
    const struct {
        const char* selection;
        const char* caption;
        const char* text;
    } cases[] = {
        {"mp4", "mp4",
         "- Supported Video Codec : h264, mjpeg, mpeg4\n- Supported Audio Codec : AAC \n- Subtitle : text subtitle"},
        {"mkv", "mkv",
         "- Supported Video Codec : h264, mjpeg, mpeg4\n- Supported Audio Codec : AAC, G711, G726 --> G711\n"
         "- Subtitle : text subtitle\n"},
        {"avi", "avi",
         "- Supported Video Codec : h264, mjpeg, mpeg4\n- Supported Audio Codec : AAC, G711, G726--> G711\n"
         "- Subtitle : bitmapped subtitle"},
    };
    CtelvanmedraconverterapplicationDlg window;
    QSignalSpy extensionSpy(window.ControlPanel(), &ControlMenuDlg::outputExtensionChanged);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        QString caption, text;
        int extensionsBeforeClose = -1;
        // The handler gets the modal box while Choose is still running, records what it shows, and
        // closes it with OK.
        ModalHandler handler([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle();
            text = box->text();
            // The spy count taken while the box is open shows whether outputExtensionChanged has
            // already been sent.
            extensionsBeforeClose = extensionSpy.count();
            ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
            box->button(QMessageBox::Ok)->click();
        });
        // The spy is shared across the cases, so each case compares against its own starting
        // count.
        const int before = extensionSpy.count();
        Choose(window.ControlPanel()->OutputExtensionCombo(), QString::fromLatin1(c.selection));
        ASSERT_TRUE(handler.Handled());
        EXPECT_EQ(caption, QString::fromLatin1(c.caption));
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        // The list hears of the choice only after the box is closed.
        EXPECT_EQ(extensionsBeforeClose, before);
        // Exactly one change is sent per choice, after the box closes.
        EXPECT_EQ(extensionSpy.count(), before + 1);
        EXPECT_EQ(window.FileListPanel()->CurrentOutputExtension(), QString::fromLatin1(c.selection));
    }
    // An extension without help text gets the fallback caption and text, spelled as shown.
    const auto other = ControlMenuDlg::OutputExtensionHelp(QStringLiteral("kel"));
    EXPECT_EQ(other.caption, QStringLiteral("Ouput Format specific"));
    EXPECT_EQ(other.text, QStringLiteral("Not support format!"));
}

TEST(ControlPanel, ChoicesApplyOnlyToLaterRows) {
    CtelvanmedraconverterapplicationDlg window;
    List* list = window.FileListPanel();
    // This row is added under the starting choices: auto, mp4 and an empty folder.
    const RowId early = list->AddFile(QStringLiteral("/r"), QStringLiteral("a.rvf"));
    Choose(window.ControlPanel()->InputKindCombo(), QStringLiteral("vk-nvr"));
    {
        // Choosing mkv pops the help box; the scope lets this handler dismiss only that box.
        ModalHandler dismiss([](QWidget* modal) { static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click(); });
        Choose(window.ControlPanel()->OutputExtensionCombo(), QStringLiteral("mkv"));
        ASSERT_TRUE(dismiss.Handled());
    }
    // The edit sends a change per letter, so the folder ends as "/out".
    QTest::keyClicks(window.ControlPanel()->OutputPathEdit(), QStringLiteral("/out"));
    const RowId late = list->AddFile(QStringLiteral("/r"), QStringLiteral("a.rvf"));

    EXPECT_EQ(list->CellText(early, List::m_columnInExt), QStringLiteral("auto"));
    EXPECT_EQ(list->CellText(early, List::m_columnOutExt), QStringLiteral("mp4"));
    // The early row keeps its folder, /r, for output, since the folder choice was empty when it
    // was added.
    EXPECT_EQ(list->CellText(early, List::m_columnOutPath), QStringLiteral("/r"));
    EXPECT_EQ(list->CellText(late, List::m_columnInExt), QStringLiteral("vk-nvr"));
    EXPECT_EQ(list->CellText(late, List::m_columnOutExt), QStringLiteral("mkv"));
    EXPECT_EQ(list->CellText(late, List::m_columnOutPath), QStringLiteral("/out"));
    InputConfig input;
    OutputConfig output;
    ASSERT_TRUE(list->RowConfiguration(late, input, output));
    // The kind shown is vk-nvr, but an .rvf file under a vk kind is converted by INPUT_MP4.
    EXPECT_EQ(input.inputType, INPUT_MP4);  // an Rvf file as vk-nvr goes to the generic reader
}

// Under "auto" a row reads "auto" until the file's kind is known, then that
// kind, which its conversion then uses; a file of no known kind stays "auto".
TEST(ControlPanel, RowsAddedUnderAutoShowTheRecognisedKind) {
    CtelvanmedraconverterapplicationDlg window;
    List* list = window.FileListPanel();
    ASSERT_EQ(list->CurrentInputKind(), QStringLiteral("auto"));
    // TMC_SOURCE_DIR names the source tree, where the sample recordings are kept.
    const QString samples = QString::fromStdString((std::filesystem::path(TMC_SOURCE_DIR) / "samples").string());
    const RowId vk = list->AddFile(samples, QStringLiteral("sample.vk"));
    const RowId rvf = list->AddFile(samples, QStringLiteral("sample.rvf"));
    // The missing file is added anyway, since adding looks at the extension only.
    const RowId missing = list->AddFile(samples, QStringLiteral("missing.rvf"));
    ASSERT_NE(vk, 0u);
    EXPECT_EQ(list->CellText(missing, List::m_columnInExt), QStringLiteral("auto"));
    // Recognition runs in the background, so this polls until both known rows leave "auto".
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->CellText(vk, List::m_columnInExt) != "auto" &&
                                             list->CellText(rvf, List::m_columnInExt) != "auto"; },
                                kEventWaitMs));
    // The kind comes from the file's contents: sample.vk reads as vk-nvr and sample.rvf as
    // rvf-dvr.
    EXPECT_EQ(list->CellText(vk, List::m_columnInExt), QStringLiteral("vk-nvr"));
    EXPECT_EQ(list->CellText(rvf, List::m_columnInExt), QStringLiteral("rvf-dvr"));
    InputConfig input;
    OutputConfig output;
    ASSERT_TRUE(list->RowConfiguration(vk, input, output));
    EXPECT_EQ(input.inputType, INPUT_VK_NVR);
    ASSERT_TRUE(list->RowConfiguration(missing, input, output));
    // A row whose kind was never found keeps the auto reader, INPUT_RVF_VK_AUTO.
    EXPECT_EQ(input.inputType, INPUT_RVF_VK_AUTO);
    // Once its recognition has ended too, it still reads "auto".
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(list->CellText(missing, List::m_columnInExt), QStringLiteral("auto"));
}

TEST(ControlPanel, OutputPathOneUpdatePerChangeAndBrowse) {
    CtelvanmedraconverterapplicationDlg window;
    ControlMenuDlg* control = window.ControlPanel();
    QSignalSpy spy(control, &ControlMenuDlg::outputPathChanged);
    QTest::keyClicks(control->OutputPathEdit(), QStringLiteral("/abc"));
    // "/abc" is four key presses, so four outputPathChanged signals.
    EXPECT_EQ(spy.count(), 4);  // one per letter
    EXPECT_EQ(window.FileListPanel()->CurrentOutputFolder(), QStringLiteral("/abc"));

    // Cancelled browser: nothing changes. It opens at the folder in the edit.
    QString start;
    // This stub records the folder the browser opens at and returns an empty string, which is a
    // cancel.
    control->SetFolderChooser([&start](const QString& from) {
        start = from;
        return QString();
    });
    QTest::mouseClick(control->BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(start, QStringLiteral("/abc"));
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(control->OutputPathEdit()->text(), QStringLiteral("/abc"));

    // A picked folder arrives twice: from the browser and from the edit.
    control->SetFolderChooser([](const QString&) { return QStringLiteral("/picked/folder"); });
    QTest::mouseClick(control->BrowseButton(), Qt::LeftButton);
    ASSERT_EQ(spy.count(), 6);
    EXPECT_EQ(spy.at(4).at(0).toString(), QStringLiteral("/picked/folder"));
    EXPECT_EQ(spy.at(5).at(0).toString(), QStringLiteral("/picked/folder"));
    EXPECT_EQ(control->OutputPathEdit()->text(), QStringLiteral("/picked/folder"));
    EXPECT_EQ(window.FileListPanel()->CurrentOutputFolder(), QStringLiteral("/picked/folder"));
}

// The button as the user reads it, without the mnemonic mark.
QString Shown(const QPushButton* button) { return QString(button->text()).remove(QLatin1Char('&')); }

TEST(ControlPanel, StopResumeFollowTheConversion) {
    CtelvanmedraconverterapplicationDlg window;
    // The Stop button doubles as Resume; Shown strips the mnemonic before its label is compared.
    QPushButton* stop = window.ControlPanel()->StopButton();
    QPushButton* convert = window.ControlPanel()->ConvertButton();
    QSignalSpy pauses(window.ControlPanel(), &ControlMenuDlg::pauseRequested);
    QSignalSpy resumes(window.ControlPanel(), &ControlMenuDlg::resumeRequested);
    // Nothing to stop before any Convert: the button is off and keeps its name.
    EXPECT_EQ(Shown(stop), QStringLiteral("Stop"));
    EXPECT_FALSE(stop->isEnabled());
    // A click on the disabled button sends nothing and leaves its label alone.
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(Shown(stop), QStringLiteral("Stop"));
    EXPECT_EQ(pauses.count(), 0);
    // No converter exists until the first Convert.
    EXPECT_EQ(window.Converter(), nullptr);

    // Convert with an empty list creates the converter and starts nothing;
    // the next Convert reuses it.
    QTest::mouseClick(convert, Qt::LeftButton);
    MedraConverter* converter = window.Converter();
    ASSERT_NE(converter, nullptr);
    EXPECT_FALSE(window.IsConverting());
    EXPECT_FALSE(stop->isEnabled());
    QTest::mouseClick(convert, Qt::LeftButton);
    EXPECT_EQ(window.Converter(), converter);

    // A file converting: Convert is off, Stop pauses and Resume continues.
    const auto out = OutputDir("stop-resume");
    // setText changes the edit as typing would, so the list takes this folder for the row added
    // next.
    window.ControlPanel()->OutputPathEdit()->setText(QString::fromStdString(out.string()));
    window.FileListPanel()->AddFile(QString::fromStdString(SamplePath().parent_path().string()),
                                    QStringLiteral("sample.kel"));
    // With a row ready, Convert starts a run: Convert turns off and Stop turns on.
    QTest::mouseClick(convert, Qt::LeftButton);
    ASSERT_TRUE(window.IsConverting());
    EXPECT_FALSE(convert->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    // The first click pauses and relabels the button Resume; the second resumes and relabels it
    // Stop. Each click sends its own signal.
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(Shown(stop), QStringLiteral("Resume"));
    EXPECT_EQ(window.CurrentRunState(), RunState::Paused);
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(Shown(stop), QStringLiteral("Stop"));
    EXPECT_EQ(pauses.count(), 1);
    EXPECT_EQ(resumes.count(), 1);
    // At the end of the list both are back as before the run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentRunState() == RunState::Idle; }, kEventWaitMs));
    EXPECT_TRUE(convert->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(Shown(stop), QStringLiteral("Stop"));
}

}  // namespace
