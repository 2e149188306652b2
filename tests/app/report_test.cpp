// "Write a report" in the desktop window: ticked, each file converted gets
// the integrity report beside its outputs, as the command line's --report
// writes it; unticked, none. Driven through the widgets on the offscreen
// platform, with the real converter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AppTestUtil.h"
#include "ControlMenuDlg.h"
#include "MainDialog.h"
#include "MenuDlg.h"

using namespace telvan::app;
using namespace telvan::apptest;
namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Converts the sample from the window into `out`, with the box as given.
QStringList ConvertSample(CtelvanmedraconverterapplicationDlg& window, const fs::path& out, bool report) {
    QCheckBox* box = window.MenuPanel()->ReportCheckBox();
    if (box->isChecked() != report) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    EXPECT_EQ(box->isChecked(), report);
    AddFromWindow(window, {QString::fromStdString(SamplePath().string())}, out);
    FileListControlDlg* list = window.FileListPanel();
    const int index = list->RowCount() - 1;
    QTest::mouseClick(window.ControlPanel()->ConvertButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return IsFinalStatus(StatusAt(list, index)); }, kEventWaitMs))
        << StatusAt(list, index).toStdString();
    EXPECT_EQ(StatusAt(list, index), QStringLiteral("Complete"));
    return OutputsOf(list, list->RowAt(index));
}

}  // namespace

TEST(WindowReport, TickedWritesTheReportBesideTheOutputs) {
    const fs::path out = OutputDir("report-ticked");
    CtelvanmedraconverterapplicationDlg window;
    window.show();
    QCheckBox* box = window.MenuPanel()->ReportCheckBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Write a &report"));
    EXPECT_FALSE(box->isChecked()) << "off until the user asks";
    EXPECT_TRUE(box->isVisible());

    const QStringList outputs = ConvertSample(window, out, true);
    ASSERT_FALSE(outputs.isEmpty());
    ExpectPlayable(outputs);  // the row's files are still the media files alone
    const fs::path report = out / "sample.kel.report.json";
    ASSERT_TRUE(fs::exists(report));
    const std::string text = ReadText(report);
    EXPECT_NE(text.find("\"path\": \"" + SamplePath().string() + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"recorderKind\": \"kel\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"videoFrames\": " + std::to_string(kSampleVideoFrames)), std::string::npos) << text;
    for (const QString& output : outputs) {
        EXPECT_NE(text.find("\"path\": \"" + output.toStdString() + "\""), std::string::npos) << text;
    }
    EXPECT_NE(text.find("\n  \"status\": \"Complete\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"balanced\": true"), std::string::npos) << text;
}

TEST(WindowReport, UntickedWritesNoneAndAnEarlierOneStays) {
    const fs::path out = OutputDir("report-unticked");
    CtelvanmedraconverterapplicationDlg window;
    window.show();
    // Ticked for the first file: its report; then unticked for the second: none.
    ConvertSample(window, out, true);
    const fs::path first = out / "sample.kel.report.json";
    ASSERT_TRUE(fs::exists(first));
    const std::string firstText = ReadText(first);
    ConvertSample(window, out, false);
    EXPECT_FALSE(fs::exists(out / "sample.kel.2.report.json"));
    // Ticked again: a new report under the next free name, the first untouched.
    ConvertSample(window, out, true);
    EXPECT_TRUE(fs::exists(out / "sample.kel.2.report.json"));
    EXPECT_EQ(ReadText(first), firstText);
}

TEST(WindowReport, NamesTheRangeTheRowWasAddedWith) {
    const fs::path out = OutputDir("report-range");
    CtelvanmedraconverterapplicationDlg window;
    window.show();
    QLineEdit* from = window.ControlPanel()->RangeFromEdit();
    from->clear();
    QTest::keyClicks(from, QStringLiteral("+2"));
    ConvertSample(window, out, true);
    const std::string text = ReadText(out / "sample.kel.report.json");
    EXPECT_NE(text.find("\"from\": \"+2\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"to\": null"), std::string::npos) << text;
}
