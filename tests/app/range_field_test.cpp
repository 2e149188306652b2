// "Only from ... to ..." under the output path: typed like the command line's
// --from and --to, applied to rows added afterwards, refused in words when it
// makes no range, and carried into the row's conversion.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include "AppTestUtil.h"
#include "ControlMenuDlg.h"
#include "FileListControlDlg.h"
#include "MainDialog.h"

using namespace telvan::app;
using namespace telvan::apptest;
using namespace telvan::application::medra;
using List = FileListControlDlg;
namespace fs = std::filesystem;

namespace {

// One second in range ticks, each 100 ns: "+10:00" is 600 seconds, so 600 * kTick.
constexpr std::int64_t kTick = 10'000'000;

// Turns a filesystem path into the QString the list and the window take.
QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The edit is cleared first so the new text replaces the old, then typed key by key as a user
// would.
void Type(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
}

TEST(RangeFields, SitUnderTheOutputPathAndStartEmpty) {
    CtelvanmedraconverterapplicationDlg window;
    window.show();
    ControlMenuDlg* panel = window.ControlPanel();
    QLineEdit* from = panel->RangeFromEdit();
    QLineEdit* to = panel->RangeToEdit();
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    EXPECT_TRUE(from->text().isEmpty());
    EXPECT_TRUE(to->text().isEmpty());
    const QRect path = panel->OutputPathEdit()->geometry();
    // From lies below the output path edit and starts at its left edge; To lies to From's right.
    EXPECT_GT(from->geometry().top(), path.bottom());
    EXPECT_EQ(from->geometry().left(), path.left());
    EXPECT_GT(to->geometry().left(), from->geometry().right());
    // Whole inside the panel, and the panel inside the window's client area.
    EXPECT_TRUE(panel->rect().contains(from->geometry()));
    EXPECT_TRUE(panel->rect().contains(to->geometry()));
    EXPECT_TRUE(from->isVisible());
    EXPECT_TRUE(to->isVisible());
    // While the fields are empty, the hint shows an example that includes "+10:00".
    EXPECT_TRUE(panel->RangeHintLabel()->text().contains(QStringLiteral("+10:00")));
}

TEST(RangeFields, ApplyOnlyToRowsAddedAfterwards) {
    CtelvanmedraconverterapplicationDlg window;
    List* list = window.FileListPanel();
    // Added before any range is typed, so it must carry no range.
    const RowId early = list->AddFile(QStringLiteral("/r"), QStringLiteral("a.kel"));
    Type(window.ControlPanel()->RangeFromEdit(), QStringLiteral("+10:00"));
    Type(window.ControlPanel()->RangeToEdit(), QStringLiteral("+15:00"));
    const RowId late = list->AddFile(QStringLiteral("/r"), QStringLiteral("b.kel"));
    // A date and time gives a recording-time bound: 1451703845 is the seconds since 1970 for
    // 2016-01-02T03:04:05 read as UTC.
    Type(window.ControlPanel()->RangeFromEdit(), QStringLiteral("2016-01-02T03:04:05"));
    // With To cleared, the latest row has a start but no end.
    window.ControlPanel()->RangeToEdit()->clear();
    const RowId latest = list->AddFile(QStringLiteral("/r"), QStringLiteral("c.kel"));

    struct Expect {
        // A default RangeBound, {}, stands for no bound on that side.
        RowId row;
        RangeBound from;
        RangeBound to;
    } const expected[] = {
        {early, {}, {}},
        {late, {RANGE_OFFSET, 600 * kTick}, {RANGE_OFFSET, 900 * kTick}},
        {latest, {RANGE_RECORDING_TIME, 1451703845 * kTick}, {}},
    };
    for (const Expect& e : expected) {
        InputConfig input;
        OutputConfig output;
        ASSERT_TRUE(list->RowConfiguration(e.row, input, output));
        EXPECT_EQ(output.rangeFrom.kind, e.from.kind) << e.row;
        EXPECT_EQ(output.rangeFrom.value, e.from.value) << e.row;
        EXPECT_EQ(output.rangeTo.kind, e.to.kind) << e.row;
        EXPECT_EQ(output.rangeTo.value, e.to.value) << e.row;
    }
    // The row says what it will convert.
    const int index = list->RowIndex(late);
    // A row with a range ends its File Name tooltip with a line saying which part it will convert.
    EXPECT_TRUE(list->ListControl()->item(index, List::m_columnFileName)->toolTip().endsWith(
        QStringLiteral("\nOnly from +10:00 to +15:00")));
    // Without a range the tooltip is only the input path.
    EXPECT_EQ(list->ListControl()->item(list->RowIndex(early), List::m_columnFileName)->toolTip(),
              list->InputPath(early));
}

TEST(RangeFields, ARangeThatIsNoneAddsNothingAndSaysWhy) {
    CtelvanmedraconverterapplicationDlg window;
    List* list = window.FileListPanel();
    ControlMenuDlg* panel = window.ControlPanel();
    Type(panel->RangeFromEdit(), QStringLiteral("+15:00"));
    Type(panel->RangeToEdit(), QStringLiteral("+10:00"));
    // From +15:00 to +10:00 holds nothing; the hint shows this reason word for word.
    const QString why = QStringLiteral("to (+10:00) is not after Only from (+15:00): the range would hold nothing");
    EXPECT_EQ(panel->RangeHintLabel()->text(), why);

    // AddPaths returns how many rows it added. With the range refused, no path is added.
    EXPECT_EQ(list->AddPaths({QStringLiteral("/r/a.kel"), QStringLiteral("/r/b.rvf"), QStringLiteral("/r/c.mp4")}), 0);
    EXPECT_EQ(list->RowCount(), 0);
    // The status bar counts 2 files, not 3, since c.mp4 is no recording, and repeats the hint's
    // reason in brackets.
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("2 files not added: the time range is not valid (") + why + QStringLiteral(")"));

    // Put right, the same files are added.
    Type(panel->RangeToEdit(), QStringLiteral("+20:00"));
    EXPECT_TRUE(panel->RangeHintLabel()->text().contains(QStringLiteral("+10:00")));
    EXPECT_EQ(list->AddPaths({QStringLiteral("/r/a.kel"), QStringLiteral("/r/b.rvf")}), 2);
}

// Through the converter: the row converts only its range, and a range that
// holds nothing fails the row with the library's words and writes nothing.
TEST(RangeFields, RowsConvertTheirRange) {
    const fs::path dir = OutputDir("range-fields");
    CtelvanmedraconverterapplicationDlg window;
    List* list = window.FileListPanel();
    // "+2" is an offset of two seconds, set for the first row only.
    Type(window.ControlPanel()->RangeFromEdit(), QStringLiteral("+2"));
    AddFromWindow(window, {Q(SampleCopy(dir / "in", "part.kel"))}, dir / "part");
    // The second row gets "+1:00", one minute in, a start this test expects to hold no recording.
    Type(window.ControlPanel()->RangeFromEdit(), QStringLiteral("+1:00"));
    AddFromWindow(window, {Q(SampleCopy(dir / "in", "none.kel"))}, dir / "none");
    ASSERT_EQ(list->RowCount(), 2);

    QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
    // Rows convert in table order, so once row 1 has a final status row 0 has finished too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsFinalStatus(StatusAt(list, 1)); }, kEventWaitMs));
    ASSERT_EQ(StatusAt(list, 0), QStringLiteral("Complete"));
    const QStringList outputs = OutputsOf(list, list->RowAt(0));
    ExpectPlayable(outputs);
    // A trimmed output has some video packets, but fewer than the whole sample.
    const long long packets = VideoPacketsOf(outputs);
    EXPECT_GT(packets, 0);
    EXPECT_LT(packets, kSampleVideoFrames);

    EXPECT_EQ(StatusAt(list, 1), QStringLiteral("READ_FAILED"));
    // The row fails as READ_FAILED with the library's message, and its output folder stays empty.
    EXPECT_TRUE(list->FailureMessage(list->RowAt(1)).startsWith(QStringLiteral("nothing recorded between ")))
        << list->FailureMessage(list->RowAt(1)).toStdString();
    EXPECT_TRUE(FilesIn(dir / "none").isEmpty());
}

}  // namespace
