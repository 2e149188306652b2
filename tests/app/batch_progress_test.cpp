// The progress of a run through the list: files, share of the bytes, the
// estimate of the time left and the summary at the end, on a clock the test
// moves.
#include <gtest/gtest.h>

#include "AppTestUtil.h"
#include "BatchProgress.h"

using telvan::app::BatchProgress;
using Outcome = BatchProgress::Outcome;

namespace {

struct FakeClock {
    qint64 now = 1000;
    BatchProgress::Clock Clock() {
        return [this] { return now; };
    }
};

TEST(BatchProgress, FilesShareAndTimeLeft) {
    FakeClock clock;
    BatchProgress progress(clock.Clock());
    progress.Begin();
    // Five files of 100 MB; the first done, the second 30 % read.
    progress.FileStarted(1, 100'000'000);
    progress.SetWaiting(4, 400'000'000);
    EXPECT_EQ(progress.ProgressText(), QStringLiteral("1 of 5 files, 0 %"));
    clock.now += 60'000;
    progress.FileEnded(1, Outcome::Converted);
    progress.FileStarted(2, 100'000'000);
    progress.SetWaiting(3, 300'000'000);
    progress.FileProgress(2, 0.3);
    clock.now += 18'000;
    // 130 MB in 78 s: 370 MB left take about 222 s.
    EXPECT_EQ(progress.Percent(), 26);
    EXPECT_EQ(progress.ProgressText(), QStringLiteral("2 of 5 files, 26 %, about 4 min left"));

    // Time spent paused does not slow the estimate down.
    progress.SetPaused(true);
    clock.now += 3'600'000;
    EXPECT_TRUE(progress.TimeLeftText().isEmpty());  // no estimate while nothing moves
    progress.SetPaused(false);
    EXPECT_EQ(progress.TimeLeftText(), QStringLiteral("about 4 min left"));

    // Rows added during the run count in it.
    progress.SetWaiting(4, 400'000'000);
    EXPECT_EQ(progress.ProgressText(), QStringLiteral("2 of 6 files, 21 %, about 5 min left"));
}

TEST(BatchProgress, EstimateWording) {
    const struct {
        qint64 leftBytes;
        const char* text;
    } cases[] = {
        {10'000'000, "less than a minute left"},   // 10 s at 1 MB/s
        {150'000'000, "about 3 min left"},         // 2.5 min
        {3'600'000'000, "about 1 h left"},
        {4'500'000'000, "about 1 h 15 min left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeClock clock;
        BatchProgress progress(clock.Clock());
        progress.Begin();
        progress.FileStarted(1, 10'000'000);
        progress.SetWaiting(1, c.leftBytes);
        clock.now += 10'000;
        progress.FileEnded(1, Outcome::Converted);  // 10 MB in 10 s
        EXPECT_EQ(progress.TimeLeftText(), QString::fromLatin1(c.text));
    }
}

TEST(BatchProgress, NoEstimateInTheFirstSeconds) {
    FakeClock clock;
    BatchProgress progress(clock.Clock());
    progress.Begin();
    progress.FileStarted(1, 1000);
    progress.FileProgress(1, 0.5);
    clock.now += 1000;
    EXPECT_EQ(progress.ProgressText(), QStringLiteral("1 of 1 file, 50 %"));
}

TEST(BatchProgress, SizesUnknownCountFiles) {
    FakeClock clock;
    BatchProgress progress(clock.Clock());
    progress.Begin();
    progress.FileStarted(1, 0);  // an input that vanished from the disk
    progress.SetWaiting(3, 0);
    progress.FileProgress(1, 0.5);
    EXPECT_EQ(progress.Percent(), 12);
    progress.FileProgress(1, 7.0);  // a runaway position counts as the whole file
    EXPECT_EQ(progress.Percent(), 25);
}

TEST(BatchProgress, SummaryCountsEachOutcome) {
    FakeClock clock;
    BatchProgress progress(clock.Clock());
    progress.Begin();
    EXPECT_EQ(progress.SummaryText(), QStringLiteral("Nothing converted"));
    const Outcome outcomes[] = {Outcome::Converted, Outcome::Converted, Outcome::Failed, Outcome::Converted,
                                Outcome::Converted, Outcome::Converted};
    quint64 row = 0;
    for (Outcome outcome : outcomes) {
        progress.FileStarted(++row, 100);
        progress.FileEnded(row, outcome);
    }
    // An end for a file that is not the current one counts nothing.
    progress.FileEnded(row, Outcome::Failed);
    progress.End();
    EXPECT_FALSE(progress.Running());
    EXPECT_EQ(progress.SummaryText(), QStringLiteral("5 converted, 1 failed"));
    progress.Begin();
    progress.FileStarted(9, 100);
    progress.FileEnded(9, Outcome::Stopped);
    EXPECT_EQ(progress.SummaryText(), QStringLiteral("0 converted, 1 stopped"));
}

}  // namespace
