// The Kel reader driven in every order of calls, and its read chain parked by
// a full queue: nothing is lost, repeated or waited for on a pool thread.
#include "KelReaderTestUtil.h"

using namespace kel_reader_test;

// ---- call orders ----

TEST(KelReader, StartWithoutSinkFails) {
    // The dropWriter flag means this job has no writer to deliver to. The reader is expected to
    // report the gap as a read failure whose message contains "No writer", and not to deliver
    // anything or hang.
    auto factory = std::make_shared<KelFactory>();
    factory->dropWriter = true;
    const auto path = WriteKel(SmallRecording(2), "nosink.kel");
    KelJob job(factory);
    job.Run(path);
    ASSERT_TRUE(job.WaitForEvent(EVENT_READ_FAILED));
    EXPECT_NE(job.EventsOf(EVENT_READ_FAILED).front().message.find("No writer"), std::string::npos);
    std::filesystem::remove(path);
}

TEST(KelReader, PauseOrResumeBeforeStartIsAReadFailure) {
    // Pause and then Resume are each tried on a fresh factory and job, so one pass leaves no state
    // behind for the other.
    for (bool pause : {true, false}) {
        auto factory = std::make_shared<KelFactory>();
        // The holdStart flag keeps the reader from being started, so Pause or Resume reaches it
        // first. The file named below is never created, and the failure is expected to carry only
        // its event code: no path, size or message.
        factory->holdStart = true;
        KelJob job(factory);
        job.Run(KelTempPath("never_opened.kel"));
        auto reader = factory->Reader();
        ASSERT_NE(reader, nullptr);
        if (pause) reader->Pause(); else reader->Resume();
        ASSERT_TRUE(job.WaitForEvent(EVENT_READ_FAILED));
        const auto e = job.EventsOf(EVENT_READ_FAILED).front();
        EXPECT_TRUE(e.sourcePath.empty());  // code only
        EXPECT_EQ(e.totalSize, 0u);
        EXPECT_TRUE(e.message.empty());
    }
}

TEST(KelReader, StopDuringInfoPhaseReadsNoRecord) {
    auto factory = std::make_shared<KelFactory>();
    // The stopFirst flag has the reader stopped before it reaches the records. The stop event must
    // report position 0, zero bytes read and the path. The sleep afterwards gives any stray sample
    // or end of stream time to show up before the counts are checked.
    factory->stopFirst = true;
    const auto path = WriteKel(SmallRecording(2), "stop_info.kel");
    KelJob job(factory);
    job.Run(path);
    ASSERT_TRUE(job.WaitForEvent(EVENT_STOPPED));
    const auto e = job.EventsOf(EVENT_STOPPED).front();
    EXPECT_EQ(e.position, 0u);
    EXPECT_EQ(e.readCount, 0u);
    EXPECT_EQ(e.sourcePath, path);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(job.Sink().Count(), 0u);
    EXPECT_EQ(job.Sink().EndOfStreamCount(), 0);
    std::filesystem::remove(path);
}

TEST(KelReader, PauseAndResumeBetweenRecordsLoseAndRepeatNothing) {
    const auto w = SmallRecording(10);
    const auto path = WriteKel(w, "pause.kel");
    KelJob job;
    const std::size_t pauseAt = 4;
    // The onSample callback gets the index of each delivered sample. Pausing at index 4 lets the
    // fifth sample, already in hand, through, so Count is pauseAt + 1.
    job.Sink().onSample = [&](std::size_t index) {
        if (index == pauseAt) job.job->Pause();
    };
    job.Run(path);
    ASSERT_TRUE(job.WaitForEvent(EVENT_STOPPED));
    // This wait lets a late sample arrive, so any delivery after the pause would be counted.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(job.Sink().Count(), pauseAt + 1) << "at most the sample in hand is delivered";
    // The expected stop position is the byte just past the record that gave the fifth sample. Each
    // record adds a 53-byte header plus its payload. Metadata records (0xB0) are summed in but are
    // not counted as samples. With no metadata and payloads p0 to p4, the position is 5 * 53 + p0
    // + ... + p4.
    std::uint64_t offset = 0;
    const auto& records = w.Records();
    // The loop stops once seen reaches pauseAt + 1, right after the fifth non-metadata record has
    // been summed.
    for (std::size_t i = 0, seen = 0; seen <= pauseAt; ++i) {
        offset += 53 + records[i].payload.size();
        if (records[i].streamId != 0xB0) ++seen;
    }
    EXPECT_EQ(job.EventsOf(EVENT_STOPPED).front().position, offset);
    EXPECT_EQ(job.Sink().EndOfStreamCount(), 0);
    // Start on a paused job resumes from the stop position. The samples before and after the pause
    // must then make up the recording once each, followed by a single end of stream.
    job.job->Start();  // resumes
    ASSERT_TRUE(job.Sink().WaitForEnd());
    ExpectSameRecords(job.Sink().Samples(), w);
    EXPECT_EQ(job.Sink().EndOfStreamCount(), 1);
    std::filesystem::remove(path);
}

TEST(KelReader, ResumeWhileTheChainRunsStartsNoSecondChain) {
    const auto w = SmallRecording(25);
    const auto path = WriteKel(w, "toggle.kel");
    KelJob job;
    // At 2 ms per sample the chain is still running while the loop toggles Pause and Start 40
    // times. Every third toggle has a 1 ms gap so that some pauses take hold. A second chain would
    // show up as repeated samples or a second end of stream.
    job.Sink().delay = 2ms;
    job.Run(path);
    for (int i = 0; i < 40; ++i) {
        job.job->Pause();
        if (i % 3 == 0) std::this_thread::sleep_for(1ms);
        job.job->Start();
    }
    ASSERT_TRUE(job.Sink().WaitForEnd());
    // This pause gives a second end of stream time to arrive before the counts are checked.
    std::this_thread::sleep_for(50ms);
    ExpectSameRecords(job.Sink().Samples(), w);
    EXPECT_EQ(job.Sink().EndOfStreamCount(), 1);
    std::filesystem::remove(path);
}

TEST(KelReader, ProgressAtMostOncePerSecondAndNeverAtTheEnd) {
    const auto w = SmallRecording(40);  // 40 frames + 40 blocks
    const auto path = WriteKel(w, "progress.kel");
    KelJob job;
    // At 25 ms per sample, the 80 samples take about two seconds, which is long enough for at
    // least one progress event.
    job.Sink().delay = 25ms;
    const auto started = std::chrono::steady_clock::now();
    job.Run(path);
    ASSERT_TRUE(job.Sink().WaitForEnd(20s));
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
    std::this_thread::sleep_for(50ms);
    const auto progress = job.EventsOf(EVENT_PROGRESS);
    ASSERT_GE(progress.size(), 1u) << "read took " << elapsedMs << " ms";
    // There is at most one progress event per whole elapsed second. After 2300 ms, for example, at
    // most two are allowed.
    EXPECT_LE(static_cast<std::int64_t>(progress.size()), elapsedMs / 1000);
    std::uint64_t last = 0;
    // Each progress position must grow and stay short of the media size, since no event is raised
    // at the very end. It must equal the read count and report the whole file size and the path.
    for (const auto& e : progress) {
        EXPECT_GT(e.position, last);
        EXPECT_LT(e.position, w.MediaSize()) << "no progress at the end";
        EXPECT_EQ(e.readCount, e.position);
        EXPECT_EQ(e.totalSize, std::filesystem::file_size(path));
        EXPECT_EQ(e.sourcePath, path);
        last = e.position;
    }
    // Progress must be the only kind of event raised, even when the run ends.
    EXPECT_EQ(job.Events().size(), progress.size());
    std::filesystem::remove(path);
}

// ---- a full queue parks the read chain; no pool thread waits ----

namespace {

// Video-only records, so every record is one delivered sample.
KelWriter VideoRecording(int frames) {
    // Frame 0 is type 1 (key) and the rest are type 2. Timestamps step by 40 ms, and each payload
    // has its own size (100 + i) and fill byte, so no two records are alike.
    KelWriter w;
    for (int i = 0; i < frames; ++i) {
        w.AddVideo(3, i == 0 ? 1 : 2, 320, 240, kRecordTime, 40 * i,
                   std::vector<std::uint8_t>(100 + i, static_cast<std::uint8_t>(i)));
    }
    return w;
}

// What happens to a chain parked on a full queue, before room is granted.
enum class WhileParked { Nothing, Pause, PauseResume, Stop, StopResume };

// The endsWithEveryRecord field says what must happen once room is granted: either the whole
// recording and one end of stream arrive, or delivery stays where it parked.
struct ParkCase {
    const char* name;
    WhileParked action;
    bool endsWithEveryRecord;
};

class KelParkedChain : public ::testing::TestWithParam<ParkCase> {};

}  // namespace

TEST_P(KelParkedChain, GoesOnExactlyOnceWhenRoomComes) {
    const auto& c = GetParam();
    const auto w = VideoRecording(12);
    const auto path = WriteKel(w, std::string("park_") + c.name + ".kel");
    KelJob job;
    // With LimitRoom(4) the sink takes four samples and then reports no room. The fifth record is
    // therefore in hand when the chain parks, and WaitParked(1) waits for that first parking.
    job.Sink().LimitRoom(4);
    job.Run(path);
    ASSERT_TRUE(job.Sink().WaitParked(1));
    EXPECT_EQ(job.Sink().Count(), 4u) << "the record in hand waits, it is not delivered";
    auto reader = job.factory->Reader();
    ASSERT_NE(reader, nullptr);
    switch (c.action) {
        case WhileParked::Nothing:
            break;
        case WhileParked::Pause:
            reader->Pause();
            break;
        case WhileParked::PauseResume:
            reader->Pause();
            reader->Resume();  // the chain waits for room: no second chain
            break;
        case WhileParked::Stop:
            reader->Stop();
            break;
        case WhileParked::StopResume:
            reader->Stop();
            reader->Resume();  // a stopped reader never reads again
            break;
    }
    // Room for 100 is more than the twelve records need, so the chain never parks again.
    job.Sink().Grant(100);
    // A pause taken while parked only takes effect after the record in hand is delivered. That is
    // why five samples are counted at the stop event, before the reader is resumed.
    if (c.action == WhileParked::Pause) {
        // The record in hand goes through, then the chain parks at the boundary.
        ASSERT_TRUE(job.WaitForEvent(EVENT_STOPPED));
        EXPECT_EQ(job.Sink().Count(), 5u);
        reader->Resume();
    }
    if (c.endsWithEveryRecord) {
        ASSERT_TRUE(job.Sink().WaitForEnd());
        ExpectSameRecords(job.Sink().Samples(), w);
        EXPECT_EQ(job.Sink().EndOfStreamCount(), 1);
    } else {
        // Nothing is in flight after a stop: the parked record was dropped.
        EXPECT_EQ(job.Sink().Count(), 4u);
        EXPECT_EQ(job.Sink().EndOfStreamCount(), 0);
        EXPECT_FALSE(job.Sink().IsParked());
    }
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Kel, KelParkedChain,
    ::testing::Values(ParkCase{"room", WhileParked::Nothing, true},
                      ParkCase{"pause", WhileParked::Pause, true},
                      ParkCase{"pause_resume", WhileParked::PauseResume, true},
                      ParkCase{"stop", WhileParked::Stop, false},
                      ParkCase{"stop_resume", WhileParked::StopResume, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KelReader, ParksAgainAndAgainWithoutLosingARecord) {
    const auto w = VideoRecording(30);
    const auto path = WriteKel(w, "park_often.kel");
    KelJob job;
    // With room for three at a time, the 30 records park the chain nine times, after 3, 6, ... 27
    // samples. Each Grant(3) lets three more through, and the ninth grant delivers records 28 to
    // 30.
    job.Sink().LimitRoom(3);
    job.Run(path);
    for (int parked = 1; parked <= 9; ++parked) {
        ASSERT_TRUE(job.Sink().WaitParked(parked)) << parked;
        EXPECT_EQ(job.Sink().Count(), 3u * static_cast<std::size_t>(parked));
        job.Sink().Grant(3);
    }
    // The last grant let the thirtieth record through: the chain ended.
    ASSERT_TRUE(job.Sink().WaitForEnd());
    ExpectSameRecords(job.Sink().Samples(), w);
    EXPECT_EQ(job.Sink().EndOfStreamCount(), 1);
    std::filesystem::remove(path);
}

TEST(KelReader, StopEndsARunningChainAtItsNextStep) {
    const auto w = VideoRecording(40);
    const auto path = WriteKel(w, "stop_running.kel");
    KelJob job;
    // This flag is atomic because the sink's callback sets it on the reader's side, while the test
    // thread reads it.
    std::atomic<bool> stopped{false};
    // Stop is called from inside the callback for the sixth sample (index 5). The chain must
    // notice it at its next step, so six samples arrive and no end of stream does.
    job.Sink().onSample = [&](std::size_t index) {
        if (index == 5) {
            job.factory->Reader()->Stop();
            stopped = true;
        }
    };
    job.Run(path);
    ASSERT_TRUE(job.WaitForEvent(EVENT_STOPPED));
    ASSERT_TRUE(stopped.load());
    EXPECT_EQ(job.Sink().Count(), 6u) << "at most the sample in hand";
    EXPECT_EQ(job.Sink().EndOfStreamCount(), 0);
    std::filesystem::remove(path);
}
