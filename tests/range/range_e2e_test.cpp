// Recordings of our own writers converted to a time range through the
// exported converter, read back as a player reads them: each output starts
// with a key frame at or before the range's start, ends before its end, and
// carries exactly the recorded frames between; sound and the date-and-time
// track follow. A range with nothing in it fails with its message and no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "EventLog.h"
#include "KelWriter.h"
#include "MedraConverter.h"
#include "OutputDump.h"
#include "RecorderConversion.h"
#include "RvfWriter.h"
#include "TestEncoder.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kT0 = kRecordingTime;  // 2016-01-02 03:04:05
constexpr std::int64_t kTick = 10'000'000;
constexpr int kFps = 25;
constexpr int kGop = 50;  // a key frame every two seconds

enum class Kind { Kel, RvfNvr };

// What a recording is made of: H.264 pictures at 25 fps with a µ-law block
// after each, on `channels` cameras.
struct Shape {
    int frames = 250;
    int splitAt = -1;  // from this picture on, another picture size: a new file
    int jumpAt = -1;   // from this picture on, the recorder's clock is `jump` seconds on
    std::int64_t jump = 0;
    int channels = 1;
    int damagedAt = -1;  // this picture's record header is damaged (Kel)
};

struct Recording {
    std::vector<EncodedFrame> frames;
    std::vector<std::int64_t> seconds;  // each picture's recording time
    std::vector<std::vector<std::uint8_t>> blocks;
    std::vector<int> width;
    std::vector<int> height;
};

Recording Make(const Shape& shape) {
    Recording r;
    const int first = shape.splitAt < 0 ? shape.frames : shape.splitAt;
    for (int piece = 0; piece < 2; ++piece) {
        VideoSpec v;
        v.width = 176;
        v.height = piece == 0 ? 144 : 120;
        v.frames = piece == 0 ? first : shape.frames - first;
        v.gop = kGop;
        v.fps = kFps;
        if (v.frames == 0) continue;
        for (auto& f : EncodeVideo(v)) {
            r.frames.push_back(std::move(f));
            r.width.push_back(v.width);
            r.height.push_back(v.height);
        }
    }
    AudioSpec a;
    a.seconds = shape.frames / static_cast<double>(kFps);
    a.samplesPerBlock = 8000 / kFps;  // one block per picture
    r.blocks = EncodeAudio(a).blocks;
    r.blocks.resize(r.frames.size(), std::vector<std::uint8_t>(a.samplesPerBlock, 0xFF));
    for (int i = 0; i < shape.frames; ++i) {
        r.seconds.push_back(kT0 + i / kFps + (shape.jumpAt >= 0 && i >= shape.jumpAt ? shape.jump : 0));
    }
    return r;
}

void Write(const Recording& r, const Shape& shape, Kind kind, const std::string& path) {
    if (kind == Kind::Kel) {
        KelWriter w;
        for (std::size_t i = 0; i < r.frames.size(); ++i) {
            const std::int64_t ms = static_cast<std::int64_t>(i) * 1000 / kFps;
            KelRecord video{0xE0, KelVideoCode(AV_CODEC_ID_H264), static_cast<std::uint8_t>(r.frames[i].key ? 1 : 2),
                            r.seconds[i], ms, static_cast<std::uint32_t>(r.width[i]),
                            static_cast<std::uint32_t>(r.height[i]), r.frames[i].data, {}};
            if (static_cast<int>(i) == shape.damagedAt) {
                video.streamId = 0x00;  // no stream's: passed over to the next whole record
            }
            w.Add(std::move(video));
            w.AddAudio(KelAudioCode(AV_CODEC_ID_PCM_MULAW), 1, 8, KelRateCode(AV_CODEC_ID_PCM_MULAW, 8000),
                       r.seconds[i], ms, r.blocks[i]);
        }
        w.WriteFile(path);
        return;
    }
    RvfWriter w(RvfTestLayout::Nvr, false);
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        const auto pts = static_cast<std::uint32_t>(i * 1000 / kFps * 90);
        for (int c = 0; c < shape.channels; ++c) {
            RvfTestRecord v;
            v.streamId = static_cast<std::uint8_t>(0xE0 | c);
            v.codecCode = RvfNvrVideoCode(AV_CODEC_ID_H264);
            v.frameType = r.frames[i].key ? 1 : 2;
            v.recordTime = static_cast<std::uint32_t>(r.seconds[i]);
            v.pts = pts;
            v.width = r.width[i];
            v.height = r.height[i];
            v.payload = r.frames[i].data;
            w.Add(std::move(v));
            RvfTestRecord s;
            s.streamId = static_cast<std::uint8_t>(0xC0 | c);
            s.codecCode = RvfNvrAudioCode(AV_CODEC_ID_PCM_MULAW);
            s.pts = pts;
            s.payload = r.blocks[i];
            w.Add(std::move(s));
        }
    }
    w.WriteFile(path);
}

std::string NameTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y_%m_%d_%H_%M_%S", &parts);
    return text;
}

// One output file: its channel and the pictures it must hold, first to last.
struct Part {
    int channel;
    int first;
    int last;
};

struct RangeCase {
    const char* name;
    Kind kind;
    Shape shape;
    RangeBound from;
    RangeBound to;
    std::int32_t format;
    std::vector<Part> parts;  // in the order of the files' names
    const char* nothing;      // the failure's message when the range holds nothing
};

RangeBound At(std::int64_t seconds) { return {RANGE_RECORDING_TIME, seconds * kTick}; }
RangeBound Offset(std::int64_t seconds) { return {RANGE_OFFSET, seconds * kTick}; }
RangeBound Clock(int h, int m, int s) { return {RANGE_TIME_OF_DAY, (h * 3600 + m * 60 + s) * kTick}; }

struct Converted {
    std::vector<ConverterEventInfo> events;
    std::vector<fs::path> files;
};

Converted Convert(const RangeCase& c, const std::string& input) {
    Converted out;
    const fs::path dir = TestOutputDir("range-e2e", c.name);
    EventLog events;
    {
        MedraConverter converter;
        OutputConfig output;
        output.outputPath = dir.string();
        output.fileName = "cut." + std::string(c.format == OUTPUT_MP4 ? "mp4" : c.format == OUTPUT_AVI ? "avi" : "mkv");
        output.outputFormat = c.format;
        output.rangeFrom = c.from;
        output.rangeTo = c.to;
        converter.Setup(InputConfig{input, c.kind == Kind::Kel ? INPUT_KEL : INPUT_RVF_NVR}, output, nullptr,
                        events.Callback());
        converter.Start();
        EXPECT_TRUE(events.WaitForEnd()) << events.Describe();
        converter.Wait();
    }
    out.events = events.Events();
    out.files = OutputFiles(dir);
    return out;
}

class RangeConversion : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeConversion, CutsAtKeyFramesAndKeepsEveryFrameBetween) {
    const RangeCase& c = GetParam();
    const Recording rec = Make(c.shape);
    const fs::path input = TestOutputDir("range-e2e", std::string(c.name) + "-input") /
                           (c.kind == Kind::Kel ? "front.kel" : "front.vk");
    Write(rec, c.shape, c.kind, input.string());
    const Converted out = Convert(c, input.string());
    ASSERT_FALSE(out.events.empty());
    const ConverterEventInfo& last = out.events.back();

    if (c.nothing != nullptr) {
        EXPECT_EQ(last.eventType, EVENT_READ_FAILED);
        EXPECT_EQ(last.message, c.nothing);
        EXPECT_TRUE(out.files.empty()) << out.files.size() << " files written";
        for (const auto& e : out.events) EXPECT_NE(e.eventType, EVENT_FILE_OPENED) << e.filePath;
        return;
    }
    EXPECT_EQ(last.eventType, EVENT_COMPLETE) << last.message;
    ASSERT_EQ(out.files.size(), c.parts.size());
    const std::int64_t fromSecond = c.from.kind == RANGE_RECORDING_TIME ? c.from.value / kTick : 0;
    const std::int64_t toSecond = c.to.kind == RANGE_RECORDING_TIME ? c.to.value / kTick : 0;
    for (std::size_t p = 0; p < c.parts.size(); ++p) {
        const Part& part = c.parts[p];
        SCOPED_TRACE(out.files[p].filename().string());
        // Named and dated after its own first picture, a key frame.
        char stem[64];
        std::snprintf(stem, sizeof(stem), "_channel_%02d_index_", part.channel);
        const std::string name = out.files[p].filename().string();
        EXPECT_NE(name.find(stem), std::string::npos);
        EXPECT_NE(name.find(NameTime(rec.seconds[part.first])), std::string::npos);
        EXPECT_TRUE(rec.frames[part.first].key);
        // Its first picture at or before the range's start (or the recording's,
        // when the range starts before it), its last before the range's end.
        if (p == 0 && c.from.kind == RANGE_RECORDING_TIME) {
            EXPECT_LE(rec.seconds[part.first], std::max(fromSecond, rec.seconds.front()));
        }
        if (p + 1 == c.parts.size() && c.to.kind == RANGE_RECORDING_TIME) {
            EXPECT_LT(rec.seconds[part.last], toSecond);
        }

        std::vector<StreamDump> streams;
        ASSERT_TRUE(Demux(out.files[p].string(), streams));
        const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        ASSERT_FALSE(video->keys.empty());
        EXPECT_TRUE(video->keys.front()) << "the first packet is a key frame";
        const std::vector<EncodedFrame> expected(rec.frames.begin() + part.first, rec.frames.begin() + part.last + 1);
        ExpectFramesCarried(*video, c.format, AV_CODEC_ID_H264, expected);

        // The sound of the same span, and the date-and-time track.
        const StreamDump* audio = Find(streams, AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(audio, nullptr);
        if (c.format == OUTPUT_MKV) {
            std::size_t bytes = 0;
            for (const auto& packet : audio->packets) bytes += packet.size();
            std::size_t recorded = 0;
            for (int i = part.first; i <= part.last; ++i) recorded += rec.blocks[i].size();
            EXPECT_EQ(bytes, recorded) << "µ-law copied block for block";
        }
        EXPECT_NE(Find(streams, AVMEDIA_TYPE_SUBTITLE), nullptr);
    }
}

const Shape kPlain{};  // 10 s
const Shape kSplit{500, 250};
const Shape kJump{500, -1, 250, 3600};
const Shape kTwoCameras{250, -1, -1, 0, 2};

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeConversion,
    ::testing::Values(
        RangeCase{"BeforeTheFirstRecord", Kind::Kel, kPlain, At(kT0 - 60), At(kT0 + 3), OUTPUT_MKV, {{0, 0, 74}}, nullptr},
        // Second 3 (picture 75) lies in the group that begins at second 2.
        RangeCase{"InsideOneGroup", Kind::Kel, kPlain, At(kT0 + 3), At(kT0 + 5), OUTPUT_MKV, {{0, 50, 124}}, nullptr},
        RangeCase{"InsideOneGroupMp4", Kind::Kel, kPlain, At(kT0 + 3), At(kT0 + 5), OUTPUT_MP4, {{0, 50, 124}}, nullptr},
        RangeCase{"InsideOneGroupAvi", Kind::Kel, kPlain, At(kT0 + 3), At(kT0 + 5), OUTPUT_AVI, {{0, 50, 124}}, nullptr},
        RangeCase{"OffsetFromTheStart", Kind::Kel, kPlain, Offset(3), Offset(5), OUTPUT_MKV, {{0, 50, 124}}, nullptr},
        RangeCase{"TimeOfDay", Kind::Kel, kPlain, Clock(3, 4, 8), Clock(3, 4, 10), OUTPUT_MKV, {{0, 50, 124}}, nullptr},
        RangeCase{"ToTheEnd", Kind::Kel, kPlain, At(kT0 + 9), {}, OUTPUT_MKV, {{0, 200, 249}}, nullptr},
        // The picture size changes at second 10: two files. (The change lies
        // past the first 248 samples of the first file, which the output holds
        // and writes without a split test.)
        RangeCase{"AcrossASplit", Kind::Kel, kSplit, At(kT0 + 5), At(kT0 + 13), OUTPUT_MKV,
                  {{0, 100, 249}, {0, 250, 324}}, nullptr},
        RangeCase{"AfterTheEnd", Kind::Kel, kPlain, At(kT0 + 60), At(kT0 + 70), OUTPUT_MKV, {},
                  "nothing recorded between 2016-01-02T03:05:05 and 2016-01-02T03:05:15"},
        // The recorder's clock jumps an hour at second 10.
        RangeCase{"AcrossAClockJump", Kind::Kel, kJump, At(kT0 + 9), At(kT0 + 3600 + 12), OUTPUT_MKV, {{0, 200, 299}},
                  nullptr},
        RangeCase{"InsideAClockJump", Kind::Kel, kJump, At(kT0 + 100), At(kT0 + 200), OUTPUT_MKV, {},
                  "nothing recorded between 2016-01-02T03:05:45 and 2016-01-02T03:07:25"},
        // Damage before the range is no loss to it: the conversion completes.
        RangeCase{"DamageBeforeTheRange", Kind::Kel, Shape{250, -1, -1, 0, 1, 30}, At(kT0 + 5), At(kT0 + 7),
                  OUTPUT_MKV, {{0, 100, 174}}, nullptr},
        RangeCase{"RvfInsideOneGroup", Kind::RvfNvr, kPlain, At(kT0 + 3), At(kT0 + 5), OUTPUT_MKV, {{0, 50, 124}},
                  nullptr},
        RangeCase{"RvfTwoCameras", Kind::RvfNvr, kTwoCameras, At(kT0 + 5), At(kT0 + 7), OUTPUT_MKV,
                  {{0, 100, 174}, {1, 100, 174}}, nullptr},
        RangeCase{"RvfBeforeTheFirstRecord", Kind::RvfNvr, kPlain, {}, At(kT0 - 1), OUTPUT_MKV, {},
                  "nothing recorded between the start and 2016-01-02T03:04:04"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// An ordinary media file has no recorder clock to cut by: it says so and
// writes nothing, rather than converting the whole file unasked.
TEST(RangeConversionOrdinary, IsRefusedWithItsReason) {
    const fs::path dir = TestOutputDir("range-e2e", "ordinary");
    EventLog events;
    {
        MedraConverter converter;
        OutputConfig output;
        output.outputPath = dir.string();
        output.fileName = "cut.mkv";
        output.outputFormat = OUTPUT_MKV;
        output.rangeFrom = Offset(1);
        converter.Setup(InputConfig{(dir / "any.mp4").string(), INPUT_MP4}, output, nullptr, events.Callback());
        converter.Start();
        ASSERT_TRUE(events.WaitForEndWith(EVENT_READ_FAILED)) << events.Describe();
        converter.Wait();
    }
    EXPECT_EQ(events.Events().back().message,
              "a time range needs a Kel, Rvf or vk recording: this input has no recorder clock");
    EXPECT_TRUE(OutputFiles(dir).empty());
}

}  // namespace
