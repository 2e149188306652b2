// The writer: what its sink accepts, pause and resume, stop, the end marker,
// a failed write, and producers waiting on a full queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ConverterRegistry.h"
#include "FFMpegFileWriter.h"
#include "MedraConverterImpl.h"
#include "OutputTestUtil.h"
#include "EventLog.h"
#include "TestDoubles.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
using namespace std::chrono_literals;
using telvan::media::AudioSourceData;
using telvan::media::MediaSourceData;
using telvan::media::MetaDataSourceData;
using telvan::media::SubTitleSourceData;

namespace {

const VideoSpec kH264{AV_CODEC_ID_H264, 352, 240, 300, 25, 25};

// Polls the predicate every 2 ms and returns false once the limit (10 s by default) has passed.
// The clock is checked only after a failed poll, so a predicate that already holds returns true
// even with a zero limit.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Makes the real writer and a recording reader, and keeps the writer at hand.
class WriterFactory : public IComponentFactory {
public:
    // The reader is a RecordingReader with a fresh CallLog of its own; the tests feed the writer
    // directly through Push.
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&,
                                               boost::asio::io_context& service) override {
        return std::make_shared<RecordingReader>(service, std::make_shared<CallLog>(), "reader");
    }
    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig&,
                                               boost::asio::io_context& service) override {
        // The most recent writer is kept in `writer`, so the fixture can reach the one the job
        // built. A second CreateWriter call would replace it.
        auto made = std::make_shared<FFMpegFileWriter>(service);
        writer = made;
        return made;
    }
    // Shared between the factory and the fixture; TearDown drops both references before the job is
    // reset.
    std::shared_ptr<FFMpegFileWriter> writer;
};

// A job driving the real writer, with the events it relays.
class WriterJobTest : public ::testing::Test {
protected:
    // Builds a job that writes into a new directory and appends every relayed event under the
    // mutex. It then starts the job and picks up the writer the factory made by then.
    void Start(const std::string& name, std::int32_t format, const std::string& fileName) {
        directory = FreshDirectory(name);
        job = std::make_unique<MedraConverterImpl>(factory);
        job->Setup({"in.kel", INPUT_KEL}, {false, directory, fileName, format}, nullptr,
                   [this](const std::string&, const ConverterEventInfo& info) {
                       std::lock_guard<std::mutex> lock(mutex);
                       events.push_back(info);
                   });
        job->Start();
        writer = factory->writer;
        ASSERT_TRUE(writer);
    }
    // Also called by hand between loop variants, and gtest calls it again at the end; resetting
    // pointers that are already empty does nothing, so repeated calls are harmless.
    void TearDown() override {
        writer.reset();
        factory->writer.reset();
        job.reset();
    }
    // Counts events of one type under the mutex, since the job's callback appends to `events` from
    // its own threads.
    std::size_t Count(std::int32_t type) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [&](const ConverterEventInfo& e) { return e.eventType == type; }));
    }
    // The run has ended, whichever way: a failing run fails the test at once.
    bool Ended() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(events.begin(), events.end(),
                           [](const ConverterEventInfo& e) { return EventLog::EndsRun(e.eventType); });
    }
    // Returns copies of the events of one type in arrival order, so their messages can be checked
    // after the lock is released.
    std::vector<ConverterEventInfo> Of(std::int32_t type) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<ConverterEventInfo> out;
        for (const auto& e : events) {
            if (e.eventType == type) out.push_back(e);
        }
        return out;
    }
    // Writes samples from..from+count-1, cycling through the cached frames and stamping sample i
    // at 40*i ms. For example, Push(1, 0, 7) writes frame 7 at 280 ms on channel 0. A refused
    // write fails the test, naming its index.
    void Push(std::size_t count, std::int32_t channel = 0, std::size_t from = 0) {
        const auto& frames = CachedFrames(kH264);
        for (std::size_t i = from; i < from + count; ++i) {
            auto sample = MakeVideoSample(frames[i % frames.size()], kH264, 40 * static_cast<std::int64_t>(i), 0, channel);
            ASSERT_TRUE(writer->WriteVideo(*sample)) << i;
        }
    }

    // Created with the fixture, so every job a test starts builds its writer through this factory.
    std::shared_ptr<WriterFactory> factory = std::make_shared<WriterFactory>();
    std::unique_ptr<MedraConverterImpl> job;
    std::shared_ptr<FFMpegFileWriter> writer;
    std::string directory;
    std::mutex mutex;
    std::vector<ConverterEventInfo> events;
};

}  // namespace

// kind selects the sample type: 1 is video, 2 is audio, 3 is subtitle, and anything else is
// metadata. codec is the raw code set on video or audio. parameters adds a codec context, size is
// the payload length, accepted is the expected result, and line is the exact expected standard
// output.
struct AcceptCase {
    const char* what;
    std::int32_t format;
    std::int32_t kind;
    std::int32_t codec;
    bool parameters;
    std::int32_t size;
    bool accepted;
    const char* line;
};
// Makes gtest show only the case's description when it names a failing parameter.
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.what; }

class SinkAcceptance : public ::testing::TestWithParam<AcceptCase> {
protected:
    // Each case runs while a job named sink-acceptance is registered with the registry whose
    // service the writer uses.
    void SetUp() override { ConverterRegistry::Instance().RegisterJob("sink-acceptance"); }
    void TearDown() override { ConverterRegistry::Instance().UnregisterJob("sink-acceptance"); }
};

TEST_P(SinkAcceptance, AcceptsOrRefusesAtTheDoor) {
    const AcceptCase& c = GetParam();
    // The writer is built on its own, without a job, on the registry's shared service.
    FFMpegFileWriter writer(ConverterRegistry::Instance().GetService());
    writer.Setup({false, FreshDirectory("accept"), "a.mkv", c.format}, EventTarget{});
    writer.Pause();  // keep the records queued
    // The thread prints "Paused.." when it applies the pause: let that happen
    // before standard output is captured for the sink's own lines.
    ASSERT_TRUE(WaitUntil([&] { return writer.State() == CMD_PAUSE; }));
    std::unique_ptr<MediaSourceData> sample;
    // Builds the sample of the case's kind; only video and audio carry the case's codec number.
    if (c.kind == 1) {
        auto video = std::make_unique<telvan::media::VideoSourceData>();
        video->codec = c.codec;
        sample = std::move(video);
    } else if (c.kind == 2) {
        auto audio = std::make_unique<AudioSourceData>();
        audio->codec = c.codec;
        sample = std::move(audio);
    } else if (c.kind == 3) {
        sample = std::make_unique<SubTitleSourceData>();
    } else {
        sample = std::make_unique<MetaDataSourceData>();
    }
    if (c.parameters) sample->codecContext = avcodec_alloc_context3(nullptr);  // the writer takes it over
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(c.size), 0x42);
    // With a size of zero, CopyData is skipped and the sample carries no payload at all.
    if (c.size > 0) sample->CopyData(payload.data(), c.size);

    ::testing::internal::CaptureStdout();
    bool accepted = false;
    switch (c.kind) {
        case 1: accepted = writer.WriteVideo(*sample); break;
        case 2: accepted = writer.WriteAudio(*sample); break;
        case 3: accepted = writer.WriteSubTitle(*sample); break;
        default: accepted = writer.WriteMetaData(*sample); break;
    }
    // Flushes before the capture ends, so anything still buffered in stdout is counted in
    // `printed`.
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(accepted, c.accepted) << c.what;
    EXPECT_EQ(printed, c.line) << c.what;
    // The writer is paused, so an accepted sample stays queued and a refused one never enters. The
    // count is therefore exactly 1 or 0.
    EXPECT_EQ(writer.QueuedCount(), c.accepted ? 1u : 0u) << c.what;
    // Drops the sample's pointer to the context handed to the writer before the sample goes out of
    // scope, leaving the context with the writer.
    sample->codecContext = nullptr;
}

// Read across the table: video with codec 0 is refused only when it has neither parameters nor
// payload, and then prints the skip line. MP4 refuses audio code 9 and codec-0 audio, while
// Matroska takes a codec-0 audio description. Empty subtitles and metadata are refused silently.
INSTANTIATE_TEST_SUITE_P(
    Cases, SinkAcceptance,
    ::testing::Values(
        AcceptCase{"video without codec, parameters or payload", OUTPUT_MKV, 1, 0, false, 0, false, "unknown video codec.. skip\n"},
        AcceptCase{"video without codec, with payload", OUTPUT_MKV, 1, 0, false, 10, true, ""},
        AcceptCase{"video description", OUTPUT_MKV, 1, 0, true, 0, true, ""},
        AcceptCase{"H.264 video with no payload", OUTPUT_MKV, 1, 2, false, 0, true, ""},
        AcceptCase{"audio without anything", OUTPUT_AVI, 2, 0, false, 0, false, "unknown audio codec.. skip\n"},
        AcceptCase{"mu-law into AVI", OUTPUT_AVI, 2, 1, false, 10, true, ""},
        AcceptCase{"mu-law into Matroska", OUTPUT_MKV, 2, 1, false, 10, true, ""},
        AcceptCase{"recorder mu-law into MP4 (encoded to AAC)", OUTPUT_MP4, 2, 1, false, 10, true, ""},
        AcceptCase{"recorder G.726 into MP4 (encoded to AAC)", OUTPUT_MP4, 2, 3, false, 10, true, ""},
        AcceptCase{"unknown recorder code into MP4", OUTPUT_MP4, 2, 9, false, 10, false, ""},
        AcceptCase{"AAC into MP4", OUTPUT_MP4, 2, 5, false, 10, true, ""},
        AcceptCase{"generic audio description into MP4", OUTPUT_MP4, 2, 0, true, 0, false, ""},
        AcceptCase{"generic audio packet into MP4", OUTPUT_MP4, 2, 0, false, 10, false, ""},
        AcceptCase{"generic audio description into Matroska", OUTPUT_MKV, 2, 0, true, 0, true, ""},
        AcceptCase{"empty subtitle", OUTPUT_MKV, 3, 0, false, 0, false, ""},
        AcceptCase{"subtitle with payload", OUTPUT_MKV, 3, 0, false, 5, true, ""},
        AcceptCase{"subtitle description", OUTPUT_MKV, 3, 0, true, 0, true, ""},
        AcceptCase{"empty metadata", OUTPUT_MKV, 4, 0, false, 0, false, ""},
        AcceptCase{"metadata with payload", OUTPUT_MKV, 4, 0, false, 5, true, ""}));

// Audio with its own timing (the generic reader's) is converted on the way
// when the container cannot carry it: MP4 takes G.711 as well as AAC.
TEST_F(SinkAcceptance, TimedAudioOfAnyCodecIsTakenForMp4) {
    // Nothing waits for the pause to be applied and stdout is not captured; the test relies only
    // on both samples being queued rather than written.
    FFMpegFileWriter writer(ConverterRegistry::Instance().GetService());
    writer.Setup({false, FreshDirectory("accept-timed"), "a.mp4", OUTPUT_MP4}, EventTarget{});
    writer.Pause();
    std::vector<std::uint8_t> payload(10, 0x42);
    AudioSourceData mulaw;
    mulaw.codec = telvan::media::AUDIO_G711U;
    // hasPacketTiming marks the audio as timed; with it, both G.711 mu-law and AAC are accepted
    // for MP4.
    mulaw.timing.hasPacketTiming = true;
    mulaw.CopyData(payload.data(), 10);
    EXPECT_TRUE(writer.WriteAudio(mulaw));
    AudioSourceData aac;
    aac.codec = telvan::media::AUDIO_AAC;
    aac.timing.hasPacketTiming = true;
    aac.CopyData(payload.data(), 10);
    EXPECT_TRUE(writer.WriteAudio(aac));
    EXPECT_EQ(writer.QueuedCount(), 2u);
}

TEST_F(WriterJobTest, PauseHoldsTheOutputAndResumeGoesOn) {
    Start("pause", OUTPUT_MKV, "front.mkv");
    ::testing::internal::CaptureStdout();
    writer->Pause();
    // The pause must be in force before pushing, or the thread could already take samples and open
    // the file.
    ASSERT_TRUE(WaitUntil([&] { return writer->State() == CMD_PAUSE; }));
    Push(300);  // the 249th would open the file
    // Gives a running writer time to have opened a file, so an empty directory shows that the
    // pause held.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(FilesIn(directory).empty());
    // All 300 are accepted while paused, so that many fit in the queue.
    EXPECT_EQ(writer->QueuedCount(), 300u);
    writer->Resume();
    ASSERT_TRUE(writer->WriteEndOfStream());
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
    ASSERT_EQ(Count(EVENT_COMPLETE), 1u);
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Exactly one line is printed across the whole run: the thread's note that it applied the
    // pause.
    EXPECT_EQ(printed, "Paused..\n");
    EXPECT_EQ(ReadBack(directory + "/front.mkv").packets.size(), 300u);
}

// An input read to its end that gave no file is no success: the reader's
// words, or the writer's own, end the run instead of a completion. A few
// samples are still written at the end, and then it completes.
TEST_F(WriterJobTest, NoCompleteWithoutAFile) {
    // The reader's own failure words. Variant 0 sends the plain end marker with nothing written.
    // Variant 1 sends the conditional marker carrying these words, with nothing written. Variant 2
    // pushes five samples before the conditional marker.
    const ConverterEventInfo said(EVENT_READ_FAILED, "no valid rvf-dvr record found", "in.rvf", 0, 0, 0);
    for (const int variant : {0, 1, 2}) {
        Start("nothing" + std::to_string(variant), OUTPUT_MKV, "front.mkv");
        if (variant == 2) Push(5);  // fewer than a file waits for: written when the input ends
        ASSERT_TRUE(variant == 0 ? writer->WriteEndOfStream() : writer->WriteEndOfStreamUnlessEmpty(said));
        ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
        ASSERT_TRUE(WaitUntil([&] { return writer->HasFinished(); }));
        if (variant == 2) {
            EXPECT_EQ(Count(EVENT_COMPLETE), 1u);
            EXPECT_EQ(Count(EVENT_FILE_OPENED), 1u);
            EXPECT_EQ(Count(EVENT_READ_FAILED), 0u);
        } else {
            EXPECT_EQ(Count(EVENT_COMPLETE), 0u) << variant;
            const auto failed = Of(EVENT_READ_FAILED);
            ASSERT_EQ(failed.size(), 1u) << variant;
            // The plain marker makes the writer report its own message, while the conditional one
            // relays the reader's words unchanged.
            EXPECT_EQ(failed[0].message, variant == 0 ? "nothing in the input could be written: no output file was made"
                                                      : said.message);
            EXPECT_TRUE(FilesIn(directory).empty());
        }
        // Resets the fixture for the next variant; the lock guard lives until the end of the loop
        // body, so clearing `events` cannot race a late callback.
        TearDown();
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
}

TEST_F(WriterJobTest, StopLeavesQueuedRecordsUnwrittenAndStillWritesTheTrailer) {
    Start("stop", OUTPUT_MP4, "front.mp4");
    Push(260);
    // An empty queue means the thread has taken all 260 samples; those are exactly what the file
    // is expected to hold.
    ASSERT_TRUE(WaitUntil([&] { return writer->QueuedCount() == 0; }));
    writer->Pause();  // a batch in progress ends before the pause is applied
    ASSERT_TRUE(WaitUntil([&] { return writer->State() == CMD_PAUSE; }));
    // Continues from index 260, so these 40 samples carry timestamps from 10400 ms on.
    Push(40, 0, 260);
    writer->Stop();
    ASSERT_TRUE(WaitUntil([&] { return writer->HasFinished(); }));
    EXPECT_EQ(Count(EVENT_COMPLETE), 0u);
    // MP4 without its trailer cannot be read at all.
    const ReadBackResult back = ReadBack(directory + "/front.mp4");
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.packets.size(), 260u);
    // Stop leaves the 40 samples pushed during the pause in the queue instead of writing them.
    EXPECT_EQ(writer->QueuedCount(), 40u);
}

TEST_F(WriterJobTest, TheEndMarkerPassesAFullQueueAndCompletesOnce) {
    Start("complete", OUTPUT_MKV, "front.mkv");
    writer->Pause();
    ASSERT_TRUE(WaitUntil([&] { return writer->State() == CMD_PAUSE; }));
    // Alternates channels 0 and 1 with matching indices, 150 samples each, so the queue holds its
    // full 300.
    for (std::size_t i = 0; i < 150; ++i) {
        Push(1, 0, i);
        Push(1, 1, i);
    }
    ASSERT_EQ(writer->QueuedCount(), 300u);
    EXPECT_TRUE(writer->WriteEndOfStream()) << "the marker never waits and is never lost";
    writer->Resume();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
    ASSERT_GE(Count(EVENT_COMPLETE), 1u);
    ASSERT_TRUE(WaitUntil([&] { return writer->HasFinished(); }));
    // Leaves time for a second completion to arrive, if one were sent, before the count is
    // checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Count(EVENT_COMPLETE), 1u);
    // One file is opened per channel.
    EXPECT_EQ(Count(EVENT_FILE_OPENED), 2u);
    // The channel closed first takes the plain name; the other one a name of its own.
    const auto names = FilesIn(directory);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "front.mkv");
    EXPECT_TRUE(names[1] == "front_channel_00_index_00.mkv" || names[1] == "front_channel_01_index_00.mkv")
        << names[1];
    for (const auto& name : FilesIn(directory)) {
        EXPECT_EQ(ReadBack(directory + "/" + name).packets.size(), 150u) << name;
    }
    // Finished: everything is refused at once.
    auto late = MakeVideoSample(CachedFrames(kH264)[0], kH264, 0, 0);
    EXPECT_FALSE(writer->WriteVideo(*late));
    EXPECT_FALSE(writer->WriteEndOfStream());
}

TEST_F(WriterJobTest, AFailedWriteEndsTheThreadWithoutCompletion) {
    const std::string base = FreshDirectory("failed");
    // The temporary stream writes "x" and closes at the end of the statement, so the file exists
    // before the job starts.
    std::ofstream(base + "/plain") << "x";
    // The output directory path names a regular file, so the writer cannot make its output there.
    directory = base + "/plain";
    // The job is set up by hand because Start would use a fresh, usable directory as the output
    // path.
    job = std::make_unique<MedraConverterImpl>(factory);
    job->Setup({"in.kel", INPUT_KEL}, {false, directory, "front.mkv", OUTPUT_MKV}, nullptr,
               [this](const std::string&, const ConverterEventInfo& info) {
                   std::lock_guard<std::mutex> lock(mutex);
                   events.push_back(info);
               });
    job->Start();
    writer = factory->writer;
    ::testing::internal::CaptureStdout();
    Push(249);
    // The result is ignored because the writer may already have failed by the time the marker is
    // sent.
    writer->WriteEndOfStream();
    ASSERT_TRUE(WaitUntil([&] { return writer->HasFinished(); }));
    std::this_thread::sleep_for(100ms);
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("error occurred.. something was wrong..\n"), std::string::npos) << printed;
    const auto failures = Of(EVENT_WRITE_FAILED);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "Invalid directory path=" + directory);
    EXPECT_EQ(Count(EVENT_COMPLETE), 0u);
}

TEST_F(WriterJobTest, AProducerWaitingOnAFullQueueIsReleasedByStop) {
    Start("blocked", OUTPUT_MKV, "front.mkv");
    writer->Pause();
    ASSERT_TRUE(WaitUntil([&] { return writer->State() == CMD_PAUSE; }));
    // Fills the paused queue to its 300 samples, so the next write has to wait.
    Push(300);
    auto sample = MakeVideoSample(CachedFrames(kH264)[0], kH264, 0, 0);
    // std::async with launch::async runs on its own thread, and the future's destructor waits for
    // it. If the write never returned, the test could not end.
    auto producer = std::async(std::launch::async, [&] { return writer->WriteVideo(*sample); });
    EXPECT_EQ(producer.wait_for(100ms), std::future_status::timeout) << "waits while the queue is full";
    writer->Stop();
    ASSERT_EQ(producer.wait_for(2s), std::future_status::ready);
    // The released write reports refusal, and the end marker after Stop is refused too.
    EXPECT_FALSE(producer.get());
    EXPECT_FALSE(writer->WriteEndOfStream());
    ASSERT_TRUE(WaitUntil([&] { return writer->HasFinished(); }));
}

// A reader that runs on the shared pool asks for room instead of waiting in a
// full queue: with room it may push at once; without, its continuation runs on
// a pool thread once the writer has drained, or at once when the writer stops.
TEST_F(WriterJobTest, WaitForRoomCallsBackAfterTheWriterDrainsOrAtOnceOnStop) {
    // Runs the same wait twice: once released by resuming and draining, once by stopping.
    for (bool viaStop : {false, true}) {
        SCOPED_TRACE(viaStop ? "stop" : "drain");
        Start(viaStop ? "room-stop" : "room-drain", OUTPUT_MKV, "front.mkv");
        std::atomic<int> calls{0};
        std::promise<std::thread::id> ran;
        // Sets the promise only on the first call, since a second set_value would throw; `calls`
        // still records any extra call.
        auto onRoom = [&] {
            if (++calls == 1) ran.set_value(std::this_thread::get_id());
        };
        // A true result does not call onRoom: in both variants the final count of one comes from
        // the single parked wait alone.
        EXPECT_TRUE(writer->WaitForRoom(onRoom)) << "an empty queue has room";
        writer->Pause();
        ASSERT_TRUE(WaitUntil([&] { return writer->State() == CMD_PAUSE; }));
        Push(300);
        // The false result parks onRoom with the writer until room comes or the writer stops.
        EXPECT_FALSE(writer->WaitForRoom(onRoom)) << "a full queue has none";
        auto room = ran.get_future();
        EXPECT_EQ(room.wait_for(100ms), std::future_status::timeout) << "no room while paused";
        if (viaStop) {
            writer->Stop();
        } else {
            writer->Resume();
        }
        ASSERT_EQ(room.wait_for(20s), std::future_status::ready);
        // The continuation runs on a thread other than the test's.
        EXPECT_NE(room.get(), std::this_thread::get_id()) << "runs on a pool thread";
        if (viaStop) {
            EXPECT_TRUE(writer->WaitForRoom(onRoom)) << "a stopped writer refuses at once, it never parks";
        } else {
            // 225 is three quarters of the queue's 300 samples.
            EXPECT_LE(writer->QueuedCount(), 225u) << "called back once drained to the low-water mark";
            writer->Stop();
        }
        ASSERT_TRUE(WaitUntil([&] { return writer->HasFinished(); }));
        EXPECT_EQ(calls.load(), 1) << "one call back per wait";
        // Resets the fixture so the second variant starts a new job in its own directory.
        TearDown();
    }
}

// Large pictures fill the queue's bytes long before its 300 samples: a reader
// is told there is no room at the byte bound, is called back once the writer
// has drained it, and every picture reaches the file.
TEST_F(WriterJobTest, LargeSamplesStopAtTheQueuesByteBoundAndGoOnWhenRoomComes) {
    Start("queue-bytes", OUTPUT_MKV, "front.mkv");
    writer->Pause();
    ASSERT_TRUE(WaitUntil([&] { return writer->State() == CMD_PAUSE; }));
    const auto& frames = CachedFrames(kH264);
    // 1 << 20 is 1,048,576 bytes of filler per picture.
    constexpr std::size_t kFiller = 1u << 20;
    auto large = [&](std::size_t i) {
        return MakeVideoSample(WithFiller(frames[i % frames.size()], kFiller), kH264,
                               40 * static_cast<std::int64_t>(i), 0);
    };
    std::promise<void> roomCame;
    auto onRoom = [&] { roomCame.set_value(); };
    std::size_t pushed = 0;
    // Pushes for as long as room is reported. The assertion below fails if the count bound, rather
    // than the byte bound, would have stopped the loop.
    while (writer->WaitForRoom(onRoom)) {
        ASSERT_TRUE(writer->WriteVideo(*large(pushed)));
        ++pushed;
        ASSERT_LT(pushed, 300u);
    }
    EXPECT_EQ(writer->QueuedCount(), pushed);
    EXPECT_GE(writer->QueuedBytes(), FFMpegFileWriter::kQueueBytes);
    // The slack allows exactly one sample past the bound: its filler, one frame's data and 64
    // bytes more.
    EXPECT_LT(writer->QueuedBytes(), FFMpegFileWriter::kQueueBytes + kFiller + frames[0].data.size() + 64)
        << "one sample at most past the bound";
    // Each sample is about kFiller bytes, so the byte bound is crossed after close to kQueueBytes
    // / kFiller pushes.
    EXPECT_EQ(pushed, FFMpegFileWriter::kQueueBytes / kFiller) << "bytes, not the count, stopped it";
    writer->Resume();
    auto room = roomCame.get_future();
    ASSERT_EQ(room.wait_for(20s), std::future_status::ready);
    // Waiting pushes go on as room comes, then the end completes the file.
    const std::size_t total = pushed + 20;
    for (std::size_t i = pushed; i < total; ++i) {
        ASSERT_TRUE(writer->WriteVideo(*large(i)));
    }
    ASSERT_TRUE(writer->WriteEndOfStream());
    // Writing megabyte pictures takes longer, so the wait for the run's end is allowed 60 s.
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 60s));
    ASSERT_EQ(Count(EVENT_COMPLETE), 1u);
    // Every picture, including those pushed after room came, reaches the file: `pushed` + 20
    // packets.
    EXPECT_EQ(ReadBack(directory + "/front.mkv").packets.size(), total);
}
