#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "EventLog.h"
#include "MedraConverterImpl.h"
#include "RecordingSink.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

using namespace telvan::application::medra;
using namespace telvan::testing;
using namespace std::chrono_literals;

namespace {


// A job whose reader is the generic reader and whose writer is the recording sink.
struct Harness {
    std::shared_ptr<SinkFactory> factory = std::make_shared<SinkFactory>();
    EventLog events;
    std::unique_ptr<MedraConverterImpl> job = std::make_unique<MedraConverterImpl>(factory);

    void Setup(const std::string& path) {
        job->Setup(InputConfig{path, INPUT_MP4},
                   OutputConfig{false, TestFolder("ffreader"), "unused.mkv", OUTPUT_MKV}, nullptr,
                   events.Callback());
    }
    void Start(const std::string& path) {
        Setup(path);
        job->Start();
    }
    RecordingSink& Sink() { return *factory->sink; }
};

SinkRecord::Kind KindOf(AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO:
            return SinkRecord::Video;
        case AVMEDIA_TYPE_AUDIO:
            return SinkRecord::Audio;
        default:
            return SinkRecord::Subtitle;
    }
}

std::vector<SinkRecord> PacketsOf(const std::vector<SinkRecord>& records) {
    std::vector<SinkRecord> packets;
    for (const auto& r : records) {
        if (!r.description && r.kind != SinkRecord::EndOfStream) {
            packets.push_back(r);
        }
    }
    return packets;
}

// The earliest first time of the streams the reader keeps, in microseconds:
// the reader's time line starts there.
std::int64_t InputStartUs(const std::string& path) {
    AVFormatContext* input = nullptr;
    std::int64_t start = AV_NOPTS_VALUE;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return 0;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
            const int index = av_find_best_stream(input, type, -1, -1, nullptr, 0);
            if (index < 0 || input->streams[index]->start_time == AV_NOPTS_VALUE) continue;
            const std::int64_t us =
                av_rescale_q(input->streams[index]->start_time, input->streams[index]->time_base, AV_TIME_BASE_Q);
            if (start == AV_NOPTS_VALUE || us < start) start = us;
        }
    }
    avformat_close_input(&input);
    return start == AV_NOPTS_VALUE ? 0 : start;
}

// Every packet of the chosen streams, once, in file order, with its own bytes,
// and its own stamps moved so the input starts at 0. These inputs say nothing
// of when they were recorded: the recording time stays unknown (0).
void ExpectSamePackets(const std::string& path, const std::vector<SinkRecord>& records) {
    const FileView view = ViewFile(path);
    const std::int64_t startUs = InputStartUs(path);
    ASSERT_TRUE(view.opened);
    const auto packets = PacketsOf(records);
    ASSERT_EQ(packets.size(), view.packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const SinkRecord& got = packets[i];
        const PacketView& want = view.packets[i];
        SCOPED_TRACE("packet " + std::to_string(i));
        EXPECT_EQ(got.kind, KindOf(want.type));
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.hash, want.hash);
        EXPECT_FALSE(got.ownsData);  // lent, not copied
        EXPECT_TRUE(got.hasPacketTiming);
        const StreamView* stream = view.Stream(want.type);
        ASSERT_NE(stream, nullptr);
        const std::int64_t offset = av_rescale_q(startUs, AV_TIME_BASE_Q, stream->timeBase);
        EXPECT_EQ(got.pts, want.pts == AV_NOPTS_VALUE ? want.pts : want.pts - offset);
        EXPECT_EQ(got.dts, want.dts == AV_NOPTS_VALUE ? want.dts : want.dts - offset);
        EXPECT_EQ(got.duration, want.duration);
        EXPECT_EQ(got.timeBaseNum, stream->timeBase.num);
        EXPECT_EQ(got.timeBaseDen, stream->timeBase.den);
        if (want.dts != AV_NOPTS_VALUE) {
            const double tb = av_q2d(stream->timeBase);
            EXPECT_EQ(got.timestampMs, static_cast<std::int64_t>(std::trunc((want.dts - offset) * tb * 1000.0)));
        }
        EXPECT_EQ(got.recordTime, 0);
        if (got.kind == SinkRecord::Video) {
            EXPECT_EQ(got.frameType, want.key ? 1 : 0);
        }
    }
}

struct InputCase {
    const char* name;
    AVCodecID video;
    std::int32_t videoCode;
    AVCodecID audio;
    std::int32_t audioCode;
    AVCodecID subtitle;  // AV_CODEC_ID_NONE: no subtitle track
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class ReaderInputs : public ::testing::TestWithParam<InputCase> {};

TEST_P(ReaderInputs, DescriptionsThenEveryPacketThenEndOfStream) {
    const InputCase& c = GetParam();
    const std::string path = MediaFile(c.name);
    Harness h;
    h.Start(path);
    ASSERT_TRUE(h.Sink().WaitEnd());
    ASSERT_TRUE(h.events.WaitFor(1));
    std::this_thread::sleep_for(100ms);  // nothing may follow the end

    const auto records = h.Sink().Records();
    ASSERT_GE(records.size(), 3u);

    // Stream descriptions first: video, audio, then the subtitle track if any.
    std::vector<SinkRecord> descriptions;
    for (const auto& r : records) {
        if (!r.description) break;
        descriptions.push_back(r);
    }
    ASSERT_EQ(descriptions.size(), c.subtitle == AV_CODEC_ID_NONE ? 2u : 3u);
    EXPECT_EQ(descriptions[0].kind, SinkRecord::Video);
    EXPECT_EQ(descriptions[0].codecId, c.video);
    EXPECT_EQ(descriptions[0].codecType, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(descriptions[0].codec, c.videoCode);
    EXPECT_EQ(descriptions[0].width, 320);
    EXPECT_EQ(descriptions[0].height, 240);
    EXPECT_EQ(av_cmp_q(descriptions[0].frameRate, AVRational{25, 1}), 0);
    EXPECT_EQ(descriptions[0].size, 0);
    EXPECT_TRUE(descriptions[0].hasPacketTiming);
    EXPECT_EQ(descriptions[1].kind, SinkRecord::Audio);
    EXPECT_EQ(descriptions[1].codecId, c.audio);
    EXPECT_EQ(descriptions[1].codec, c.audioCode);
    EXPECT_EQ(descriptions[1].channels, 1);
    if (c.subtitle != AV_CODEC_ID_NONE) {
        EXPECT_EQ(descriptions[2].kind, SinkRecord::Subtitle);
        EXPECT_EQ(descriptions[2].codecId, c.subtitle);
    }
    const FileView view = ViewFile(path);
    for (const auto& d : descriptions) {
        const StreamView* s = view.Stream(d.codecType);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(d.timeBaseNum, s->timeBase.num);
        EXPECT_EQ(d.timeBaseDen, s->timeBase.den);
    }

    ExpectSamePackets(path, records);
    // Subtitle packets are delivered too when the input has a track.
    const auto packets = PacketsOf(records);
    const auto subtitles = std::count_if(packets.begin(), packets.end(),
                                         [](const SinkRecord& r) { return r.kind == SinkRecord::Subtitle; });
    EXPECT_EQ(subtitles, c.subtitle == AV_CODEC_ID_NONE ? 0 : 2);

    // The end: one marker, last, and one event with nothing but its code.
    EXPECT_EQ(records.back().kind, SinkRecord::EndOfStream);
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const SinkRecord& r) { return r.kind == SinkRecord::EndOfStream; }),
              1);
    const auto events = h.events.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, EVENT_READ_END);
    EXPECT_TRUE(events[0].message.empty());
    EXPECT_TRUE(events[0].filePath.empty());
    EXPECT_TRUE(events[0].sourcePath.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Containers, ReaderInputs,
    ::testing::Values(
        InputCase{"h264_aac.mp4", AV_CODEC_ID_H264, telvan::media::VIDEO_H264, AV_CODEC_ID_AAC,
                  telvan::media::AUDIO_AAC, AV_CODEC_ID_NONE},
        InputCase{"mpeg4_mulaw.avi", AV_CODEC_ID_MPEG4, telvan::media::VIDEO_MPEG4, AV_CODEC_ID_PCM_MULAW,
                  telvan::media::AUDIO_G711U, AV_CODEC_ID_NONE},
        InputCase{"h264_srt.mkv", AV_CODEC_ID_H264, telvan::media::VIDEO_H264, AV_CODEC_ID_AAC,
                  telvan::media::AUDIO_AAC, AV_CODEC_ID_SUBRIP}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST(FFmpegFileReader, PauseRightAfterStartOpensAndReadsNothingPastItUntilResume) {
    const std::string path = MediaFile("h264_aac.mp4");
    Harness h;
    h.Setup(path);
    // On a busy machine this thread may lose the processor between Start and
    // Pause for as long as the reader needs to read the whole short file; the
    // reader waits at its second packet so that it cannot end before the
    // pause is queued.
    h.Sink().HoldAtPacket(1);
    h.job->Start();
    h.job->Pause();
    // The reader takes each command as it comes: it may have opened and begun
    // reading before the pause arrived. The open happens under the command
    // lock, so once Pause returns at most the packet under way follows.
    const std::size_t atPause = std::max<std::size_t>(h.Sink().Records().size(), 2);
    h.Sink().Release();
    const auto reader = h.factory->Reader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->WaitUntilPaused(20s));
    auto records = h.Sink().Records();
    // Opened: both streams announced first; then nothing past the pause.
    ASSERT_GE(records.size(), 2u);
    EXPECT_TRUE(records[0].description);
    EXPECT_TRUE(records[1].description);
    EXPECT_LE(records.size(), atPause + 1);
    EXPECT_TRUE(h.events.Events().empty());

    h.job->Start();  // resume
    ASSERT_TRUE(h.Sink().WaitEnd());
    records = h.Sink().Records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const SinkRecord& r) { return r.description; }),
              2);
    ExpectSamePackets(path, records);
}

TEST(FFmpegFileReader, PauseAndResumeMidFileLosesAndRepeatsNothing) {
    const std::string path = MediaFile("h264_aac.mp4");
    Harness h;
    h.Sink().HoldAtPacket(20);
    h.Start(path);
    ASSERT_TRUE(h.Sink().WaitHeld());
    h.job->Pause();
    h.Sink().Release();
    const auto reader = h.factory->Reader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->WaitUntilPaused(20s));
    // At most the packet it was working on went through.
    EXPECT_EQ(h.Sink().Packets(), 21);
    EXPECT_TRUE(h.events.Events().empty());

    h.job->Start();  // resume
    ASSERT_TRUE(h.Sink().WaitEnd());
    ASSERT_TRUE(h.events.WaitFor(1));
    ExpectSamePackets(path, h.Sink().Records());
    EXPECT_EQ(h.events.Events()[0].eventType, EVENT_READ_END);
}

TEST(FFmpegFileReader, StopEndsTheThreadWithinOneIteration) {
    const std::string path = MediaFile("h264_aac.mp4");
    Harness h;
    h.Sink().HoldAtPacket(10);
    h.Start(path);
    ASSERT_TRUE(h.Sink().WaitHeld());
    auto reader = h.factory->Reader();
    ASSERT_TRUE(reader);
    reader->Stop();
    h.Sink().Release();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(h.Sink().Packets(), 11);
    // A later start is never taken.
    reader->Start();
    std::this_thread::sleep_for(200ms);
    const auto records = h.Sink().Records();
    EXPECT_EQ(PacketsOf(records).size(), 11u);
    EXPECT_NE(records.back().kind, SinkRecord::EndOfStream);
    EXPECT_TRUE(h.events.Events().empty());
    reader.reset();
    h.job.reset();  // joins the reader's thread
}

TEST(FFmpegFileReader, MissingPathFailsWithoutConsoleLine) {
    const std::string path = TestFolder("ffreader") + "/does-not-exist.mp4";
    Harness h;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    h.Start(path);
    const bool arrived = h.events.WaitFor(1);
    std::this_thread::sleep_for(100ms);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived);
    const auto events = h.events.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, EVENT_READ_FAILED);
    EXPECT_EQ(events[0].message, "can not open file");
    EXPECT_EQ(events[0].filePath, path);
    EXPECT_EQ(events[0].totalSize, 0u);
    EXPECT_TRUE(events[0].sourcePath.empty());
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(h.Sink().Records().empty());
}

struct UnreadableCase {
    const char* name;
    const char* contents;  // null: a folder of that name
    const char* ffmpegText;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableInputs : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableInputs, DemuxerErrorLineThenReadFailed) {
    const UnreadableCase& c = GetParam();
    const std::string path = TestFolder("ffreader") + "/" + c.name;
    std::filesystem::remove_all(path);
    if (c.contents != nullptr) {
        std::ofstream(path, std::ios::binary) << c.contents;
    } else {
        std::filesystem::create_directories(path);
    }
    Harness h;
    ::testing::internal::CaptureStdout();
    h.Start(path);
    const bool arrived = h.events.WaitFor(1);
    std::this_thread::sleep_for(100ms);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(out, std::string("error! :: ") + c.ffmpegText + "\n");
    const auto events = h.events.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, EVENT_READ_FAILED);
    EXPECT_EQ(events[0].message, "can not open file");
    EXPECT_EQ(events[0].filePath, path);
    EXPECT_TRUE(h.Sink().Records().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableInputs,
                         ::testing::Values(UnreadableCase{"text.mp4", "this is not a media file\n",
                                                          "Invalid data found when processing input"},
                                           UnreadableCase{"empty.mkv", "", "Invalid data found when processing input"},
                                           UnreadableCase{"folder.avi", nullptr, "Is a directory"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST(FFmpegFileReader, InputWithoutVideoDeliversAudioOnly) {
    const std::string path = MediaFile("aac_only.m4a");
    Harness h;
    ::testing::internal::CaptureStderr();
    h.Start(path);
    const bool ended = h.Sink().WaitEnd();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_NE(err.find("Could not find video stream in input file\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Could not find audio stream"), std::string::npos);
    const auto records = h.Sink().Records();
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(records[0].description);
    EXPECT_EQ(records[0].kind, SinkRecord::Audio);
    EXPECT_EQ(records[0].codecId, AV_CODEC_ID_AAC);
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_FALSE(records[i].description);
        EXPECT_TRUE(records[i].kind == SinkRecord::Audio || records[i].kind == SinkRecord::EndOfStream);
    }
    ExpectSamePackets(path, records);
    ASSERT_TRUE(h.events.WaitFor(1));
    EXPECT_EQ(h.events.Events()[0].eventType, EVENT_READ_END);
}

TEST(FFmpegFileReader, DestroyedWhileIdleOrReadingJoinsItsThread) {
    const std::string path = MediaFile("h264_long.mp4");
    {
        // Never started: its idle thread is joined by the destructor.
        boost::asio::io_context service;
        auto sink = std::make_shared<RecordingSink>();
        FFmpegFileReader idle(service);
        idle.SetWriter(sink);
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(sink->Records().empty());
    }
    Harness reading;
    reading.Sink().HoldAtPacket(5);
    reading.Start(path);
    ASSERT_TRUE(reading.Sink().WaitHeld());
    // Closing the job stops and releases the reader while it is inside a
    // delivery; the release waits for that delivery and ends the thread.
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        reading.Sink().Release();
    });
    reading.job.reset();
    release.join();
    EXPECT_EQ(reading.Sink().Packets(), 6);
    const auto records = reading.Sink().Records();
    EXPECT_NE(records.back().kind, SinkRecord::EndOfStream);
}

}  // namespace

// A FIFO or a device is refused at once: opening or reading it could block
// the reader's thread, and with it Stop, Close and the job's destruction.
struct SpecialCase {
    const char* name;
    bool fifo;           // a FIFO made for the test; otherwise the path below
    const char* device;  // a character device
};

class SpecialInputs : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialInputs, EndWithReadFailedAtOnce) {
    const SpecialCase& c = GetParam();
    std::string path = c.device != nullptr ? c.device : "";
    if (c.fifo) {
        path = TestFolder("ffreader") + "/fifo.mp4";
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    Harness h;
    h.Start(path);
    ASSERT_TRUE(h.events.WaitFor(1)) << "the reader is stuck on " << path;
    const auto events = h.events.Events();
    EXPECT_EQ(events[0].eventType, EVENT_READ_FAILED);
    EXPECT_EQ(events[0].message, "can not open file");
    EXPECT_EQ(events[0].filePath, path);
    EXPECT_TRUE(h.Sink().Records().empty());
    h.job.reset();  // joins the reader's thread: it is not blocked
    if (c.fifo) std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Files, SpecialInputs,
                         ::testing::Values(SpecialCase{"fifo", true, nullptr},
                                           SpecialCase{"zero_device", false, "/dev/zero"},
                                           SpecialCase{"null_device", false, "/dev/null"}),
                         [](const auto& info) { return std::string(info.param.name); });
