// The Rvf reader on what is no recording, and its flow: pause, resume,
// back-pressure, long searches and their reports.
#include "RvfReaderTestUtil.h"

using namespace rvf_reader_test;

// ---- inputs that are no files ----

TEST(RvfReader, MissingFileFifoAndFolderFailAtOnce) {
    const auto fifo = RvfTempPath("input.fifo");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = RvfTempPath("folder.rvf");
    std::filesystem::create_directories(folder);
    for (const std::string& path : {fifo, folder, RvfTempPath("missing.rvf")}) {
        RvfJob job;
        job.Run(path, INPUT_RVF_NVR);
        ASSERT_TRUE(job.WaitForEvent(EVENT_READ_FAILED)) << path;
        const auto failed = job.EventsOf(EVENT_READ_FAILED);
        EXPECT_EQ(failed[0].message, "File Open Failed");
        EXPECT_EQ(failed[0].sourcePath, path);
        EXPECT_EQ(job.Sink().Count(), 0u);
        EXPECT_EQ(job.Sink().EndOfStreamCount(), 0);
    }
    std::filesystem::remove(fifo);
    std::filesystem::remove(folder);
}

// ---- pause, resume, back-pressure ----

// A pause asked inside a delivery takes effect after it: the report carries the
// start of the next record, and Resume reads on from there.
TEST(RvfReader, PauseAfterASampleResumesAtTheNextRecord) {
    for (const auto layout : {RvfTestLayout::Dvr, RvfTestLayout::Nvr}) {
        auto rec = MakeRvfRecording(SmallSpec(layout, false, 8));
        const auto path = Write(rec.writer, "pause.rvf");
        const auto offsets = rec.writer.Offsets();
        auto factory = std::make_shared<RvfFactory>();
        RvfJob job(factory);
        std::atomic<bool> paused{false};
        factory->writer->onSample = [&](std::size_t index) {
            if (index == 2 && !paused.exchange(true)) factory->Reader()->Pause();
        };
        job.Run(path, RvfInputType(layout, false));
        ASSERT_TRUE(job.WaitForEvent(EVENT_STOPPED));
        const auto stopped = job.EventsOf(EVENT_STOPPED);
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_EQ(stopped[0].position, offsets[3]);
        EXPECT_EQ(stopped[0].totalSize, rec.writer.Build().size());
        EXPECT_EQ(job.Sink().Count(), 3u);
        job.job->Start();  // resumes reader and writer
        ASSERT_TRUE(job.Sink().WaitForEnd());
        ExpectSameRecords(job.Sink().Samples(), rec.writer);
        std::filesystem::remove(path);
    }
}

// A pause seen by the first header's completion reports the record's start,
// and Resume reads that header again: nothing is lost or repeated.
TEST(RvfReader, PauseWhileWaitingForTheFirstHeaderResumesThere) {
    for (const auto layout : {RvfTestLayout::Dvr, RvfTestLayout::Nvr}) {
        auto rec = MakeRvfRecording(SmallSpec(layout, true, 4));
        const auto path = Write(rec.writer, "pausefirst.rvf");
        auto factory = std::make_shared<RvfFactory>();
        factory->stopFirst = true;
        RvfJob job(factory);
        job.Run(path, RvfInputType(layout, false));
        ASSERT_TRUE(job.WaitForEvent(EVENT_STOPPED));
        EXPECT_EQ(job.EventsOf(EVENT_STOPPED)[0].position, 0u);
        EXPECT_EQ(job.Sink().Count(), 0u);
        job.job->Start();  // resumes
        ASSERT_TRUE(job.Sink().WaitForEnd());
        ExpectSameRecords(job.Sink().Samples(), rec.writer);
        EXPECT_EQ(job.EventsOf(EVENT_STOPPED).size(), 1u);
        std::filesystem::remove(path);
    }
}

// A writer without room parks the chain with its sample; nothing is lost or
// repeated when it calls back.
TEST(RvfReader, WaitingForRoomLosesNothing) {
    for (const auto layout : {RvfTestLayout::Dvr, RvfTestLayout::Nvr}) {
        auto rec = MakeRvfRecording(SmallSpec(layout, true, 10));
        const auto path = Write(rec.writer, "room.rvf");
        auto factory = std::make_shared<RvfFactory>();
        factory->writer->refuseEvery = 2;
        RvfJob job(factory);
        job.Run(path, RvfInputType(layout, true));
        ASSERT_TRUE(job.Sink().WaitForEnd());
        ExpectSameRecords(job.Sink().Samples(), rec.writer);
        EXPECT_GT(job.Sink().Refused(), 3);
        std::filesystem::remove(path);
    }
}

// A long damaged stretch: progress keeps coming while the search runs, the
// counts add up, and Stop ends the search promptly.
TEST(RvfReader, LongSearchReportsProgressAndStopsPromptly) {
    const auto path = RvfTempPath("sparse.rvf");
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        // Zeros hold no start code; a sparse file takes no disk space.
        std::filesystem::resize_file(path, std::uint64_t{64} << 30);
    }
    for (const auto type : {INPUT_RVF_DVR, INPUT_RVF_NVR}) {
        RvfJob job;
        job.Run(path, type);
        ASSERT_TRUE(job.WaitForEvents(EVENT_PROGRESS, 2, 30s));
        job.factory->Reader()->Stop();
        ASSERT_TRUE(job.WaitForEvent(EVENT_STOPPED, 10s)) << "the search did not see Stop";
        const auto progress = job.EventsOf(EVENT_PROGRESS);
        std::uint64_t sum = 0;
        for (const auto& p : progress) {
            sum += p.readCount;
            EXPECT_EQ(sum, p.position);
            EXPECT_EQ(p.totalSize, std::uint64_t{64} << 30);
        }
        const auto stopped = job.EventsOf(EVENT_STOPPED);
        EXPECT_GE(stopped[0].position, progress.back().position);
        EXPECT_LT(stopped[0].position, std::uint64_t{64} << 30);
        EXPECT_EQ(job.Sink().Count(), 0u);
    }
    std::filesystem::remove(path);
}

// ---- the diagnostic line ----

TEST(RvfNvrReader, RecordingTimeRunningBackIsReportedOnStandardError) {
    RvfWriter w(RvfTestLayout::Nvr, false);
    RvfTestRecord v;
    v.streamId = 0xE0;
    v.codecCode = 5;
    v.width = 352;
    v.height = 240;
    v.payload.assign(64, 1);
    for (const std::uint32_t t : {kRecordTime, kRecordTime + 2, kRecordTime + 1, kRecordTime + 1}) {
        v.recordTime = t;
        w.Add(v);
    }
    const auto path = Write(w, "back.vk");
    RvfMedraReader::ResetLastNvrVideoTime();
    ::testing::internal::CaptureStderr();
    const auto run = ReadFile(path, INPUT_VK_NVR);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ExpectSameRecords(run.samples, w);
    EXPECT_EQ(err, "PTS is null.\n");
    EXPECT_EQ(RvfMedraReader::LastNvrVideoTime(), kRecordTime + 1);
    std::filesystem::remove(path);
}

// After a rejected NVR header the search goes on three bytes before the
// header's end: from the record's start + 45 for video, + 29 for audio. A
// start code inside the rejected header before that is not looked at; one
// that begins there opens the next record.
struct ResumeCase {
    const char* name;
    bool rejectedVideo;    // the rejected header: video (codec 4) or audio (codec 2)
    std::size_t overlayAt;  // where, inside it, an audio record starts
    bool overlayRead;
    const char* message;
};
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class RvfNvrResume : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(RvfNvrResume, SearchGoesOnThreeBytesBeforeTheRejectedHeadersEnd) {
    const auto& c = GetParam();
    RvfWriter w(RvfTestLayout::Nvr, false);
    RvfTestRecord good;
    good.streamId = 0xE0;
    good.codecCode = 5;
    good.width = 640;
    good.height = 480;
    good.payload.assign(100, 0x44);
    w.Add(good);
    RvfTestRecord rejected = good;
    if (c.rejectedVideo) {
        rejected.codecCode = c.overlayAt < 40 ? 5 : 4;  // at 20 the overlay spoils the size bytes
    } else {
        rejected.streamId = 0xC0;
        rejected.codecCode = 2;  // no audio codec
    }
    RvfTestRecord audio;
    audio.streamId = 0xC0;
    audio.codecCode = 0;
    audio.pts = 0;
    audio.payload.assign(64, 0x33);
    auto header = w.Header(rejected);
    std::vector<std::uint8_t> overlay(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(c.overlayAt));
    const auto audioHeader = w.Header(audio);
    overlay.insert(overlay.end(), audioHeader.begin(), audioHeader.end());
    overlay.insert(overlay.end(), audio.payload.begin(), audio.payload.end());
    w.AddBytes(overlay);
    RvfTestRecord after = good;
    after.pts = 3600;
    w.Add(after);
    const auto path = Write(w, std::string("resume_") + c.name + ".vk");
    ::testing::internal::CaptureStdout();
    const auto run = ReadFile(path, INPUT_VK_NVR);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    std::vector<const RvfTestRecord*> want = {&w.Records()[0], &w.Records()[2]};
    if (c.overlayRead) want.insert(want.begin() + 1, &audio);
    ExpectSameRecords(run.samples, w, want);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Rvf, RvfNvrResume,
    ::testing::Values(ResumeCase{"video_code_at_20", true, 20, false, "invalid video reolution...\n"},
                      ResumeCase{"video_code_at_44", true, 44, false, "invalid video information...\n"},
                      ResumeCase{"video_code_at_45", true, 45, true, "invalid video information...\n"},
                      ResumeCase{"audio_code_at_28", false, 28, false, "Invalid audio packet!!\n"},
                      ResumeCase{"audio_code_at_29", false, 29, true, "Invalid audio packet!!\n"}),
    [](const auto& info) { return std::string(info.param.name); });
