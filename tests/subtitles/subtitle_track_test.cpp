// The date-and-time subtitle track: its text, its timing, and files of each
// container muxed with real video and read back the way a player reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MedraConverter.h"
#include "SubtitleRenderer.h"
#include "SubtitleTrack.h"
#include "TestEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace telvan::application::medra {
namespace {

namespace fs = std::filesystem;

// Record times are Unix seconds; the text cases expect them formatted in UTC.
constexpr std::int64_t kStart = 1451703845;  // 2016-01-02 03:04:05

// ---------------------------------------------------------------- text

struct TextCase {
    std::int64_t recordTime;
    const char* text;
};
// Traced through the 32-bit rule: 0xffffffff is read signed as -1, one second before the epoch;
// 0x80000000 becomes -2147483648, hence 1901.
constexpr TextCase kTexts[] = {
    {kStart, "2016-01-02 03:04:05"},
    {0, "1970-01-01 00:00:00"},
    {1, "1970-01-01 00:00:01"},
    {-1, "1969-12-31 23:59:59"},
    {0x7fffffff, "2038-01-19 03:14:07"},
    {(std::int64_t{5} << 32) + kStart, "2016-01-02 03:04:05"},  // only the low 32 bits count
    {0x80000000LL, "1901-12-13 20:45:52"},                     // ... and they are signed
    {0xffffffffLL, "1969-12-31 23:59:59"},
    {951782400, "2000-02-29 00:00:00"},
};

class SubtitleTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(SubtitleTextTest, FormatsRecordTime) {
    EXPECT_EQ(MakeSubtitleText(GetParam().recordTime), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, SubtitleTextTest, ::testing::ValuesIn(kTexts));

// ---------------------------------------------------------------- timing

struct Step {
    // due is the result Tick must give for this step.
    std::int64_t videoMs;
    std::int64_t recordTime;
    bool due;
};
struct TimingCase {
    const char* name;
    std::vector<Step> steps;
};

// Together the cases expect a subtitle to be due when the record time is non-zero, differs from
// the last one shown, and the video time is at least 1000 ms past the last due step (0 at the
// start). E.g. after a due step at 2500 ms a new second is not due at 3400 ms but is at 3500.
const TimingCase kTimings[] = {
    {"FirstAtOneSecondOfVideo", {{0, kStart, false}, {40, kStart, false}, {960, kStart, false}, {1000, kStart, true}}},
    {"FirstLateWhenVideoStartsLate", {{0, kStart, false}, {2500, kStart, true}, {3400, kStart + 1, false}, {3500, kStart + 1, true}}},
    {"SameRecordTimeGivesNoNewOne", {{1000, kStart, true}, {2000, kStart, false}, {9000, kStart, false}, {9040, kStart + 1, true}}},
    {"ChangedTimeWaitsForASecondOfVideo", {{1000, kStart, true}, {1040, kStart + 1, false}, {1999, kStart + 1, false}, {2000, kStart + 1, true}}},
    {"EveryChangeCountsNotOnlyForward", {{1000, kStart + 5, true}, {2000, kStart + 4, true}, {3000, kStart + 5, true}}},
    {"NoSubtitlesWithoutWallClock", {{0, 0, false}, {1000, 0, false}, {5000, 0, false}}},
    {"ClockAppearingLater", {{1000, 0, false}, {1200, kStart, true}, {2200, kStart + 1, true}}},
    {"VideoTimeGoingBackNeverQualifies", {{5000, kStart, true}, {4000, kStart + 1, false}, {5999, kStart + 1, false}, {6000, kStart + 1, true}}},
};

class SubtitleClockTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(SubtitleClockTest, DueWhenClockAndVideoTimeMoved) {
    SubtitleClock clock;
    for (const Step& s : GetParam().steps) {
        // The running time must move to the step's video time exactly on due steps and stay put
        // otherwise.
        const std::int64_t before = clock.runningPtsMs();
        EXPECT_EQ(clock.Tick(s.videoMs, s.recordTime), s.due) << "video " << s.videoMs << " ms, time " << s.recordTime;
        EXPECT_EQ(clock.runningPtsMs(), s.due ? s.videoMs : before);
        if (s.due) {
            EXPECT_EQ(clock.lastSubtitleTime(), s.recordTime);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SubtitleClockTest, ::testing::ValuesIn(kTimings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SubtitleClock, RestartBeginsAfresh) {
    SubtitleClock clock;
    ASSERT_TRUE(clock.Tick(1000, kStart));
    ASSERT_FALSE(clock.Tick(40, kStart + 1));
    // After Restart the 1000 ms reference and the last time shown are both gone: 40 ms is too
    // early counted from zero, and at 1000 ms kStart is due again although it was shown before.
    clock.Restart();
    EXPECT_FALSE(clock.Tick(40, kStart));
    EXPECT_TRUE(clock.Tick(1000, kStart));
}

// ---------------------------------------------------------------- files

fs::path OutputDir() {
    // TMC_TEST_OUTPUT chooses the root, else the system temp directory; the folder is created on
    // every call and the files are left there for inspection.
    const char* root = std::getenv("TMC_TEST_OUTPUT");
    fs::path dir = fs::path(root != nullptr ? root : fs::temp_directory_path().string()) / "subtitles";
    fs::create_directories(dir);
    return dir;
}

// Anything other than AVI or MP4, OUTPUT_MKV included, maps to the Matroska muxer.
const char* MuxerName(int format) {
    return format == OUTPUT_AVI ? "avi" : format == OUTPUT_MP4 ? "mp4" : "matroska";
}

struct FormatCloser {
    // Freeing an output context leaves the file from avio_open open, so pb is closed first; a null
    // context and one without a file are both handled.
    void operator()(AVFormatContext* c) const {
        if (c == nullptr) return;
        if (c->pb != nullptr) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

struct InputCloser {
    // avformat_close_input closes the file and frees the context together.
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

// The defaults give a 352x240 Matroska file of 4 seconds whose clock starts at kStart.
struct FileSpec {
    int format = OUTPUT_MKV;
    int width = 352;
    int height = 240;
    int frames = 100;              // 25 per second
    std::int64_t firstTime = kStart;
    bool timed = true;             // recordTime 0 throughout otherwise
};

// Recording time of frame i: one more second every 25 frames.
std::int64_t RecordTimeOf(const FileSpec& spec, int i) { return spec.timed ? spec.firstTime + i / 25 : 0; }

// Muxes MPEG-4 video at 25 frames per second with the subtitle track, the way
// the output context does: stream set-up, header, then after every video
// packet the subtitle step.
void WriteFile(const fs::path& path, const FileSpec& spec, SubtitleTrack& track,
               const std::vector<telvan::testing::EncodedFrame>& frames, bool* added = nullptr) {
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, MuxerName(spec.format), path.c_str()), 0);
    OutputPtr oc(raw);
    AVStream* video = avformat_new_stream(oc.get(), nullptr);
    ASSERT_NE(video, nullptr);
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_MPEG4;
    video->codecpar->width = spec.width;
    video->codecpar->height = spec.height;
    video->time_base = AVRational{1, 100};
    // The subtitle stream must exist before the header is written; added receives whether Add
    // succeeded.
    const bool ok = track.Add(oc.get(), spec.format, spec.width, spec.height);
    if (added != nullptr) *added = ok;
    ASSERT_GE(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(oc.get(), nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; i < spec.frames; ++i) {
        // The 25 encoded frames repeat in a cycle; frame i sits at 40 * i ms, which is 4 ticks of
        // the 1/100 video time base.
        const auto& f = frames[static_cast<std::size_t>(i) % frames.size()];
        const std::int64_t ms = 40 * i;
        ASSERT_GE(av_new_packet(packet, static_cast<int>(f.data.size())), 0);
        std::copy(f.data.begin(), f.data.end(), packet->data);
        packet->stream_index = video->index;
        packet->pts = packet->dts = av_rescale_q(ms, AVRational{1, 1000}, video->time_base);
        packet->duration = av_rescale_q(40, AVRational{1, 1000}, video->time_base);
        if (f.key) packet->flags |= AV_PKT_FLAG_KEY;
        ASSERT_GE(av_interleaved_write_frame(oc.get(), packet), 0);
        // Called after each packet with that packet's time. Frame 25 is the first at 1000 ms and
        // brings kStart + 1, so cues come at 1, 2 and 3 s carrying kStart + 1 to kStart + 3; frame
        // 0's kStart is never due.
        track.OnVideoPacket(ms, RecordTimeOf(spec, i));
    }
    av_packet_free(&packet);
    ASSERT_GE(av_write_trailer(oc.get()), 0);
    // Reset after the trailer lets the same track serve the next file.
    track.Reset();
}

struct Cue {
    // -1 when the packet has no presentation time.
    std::int64_t startMs;
    std::int64_t durationMs;
    std::vector<std::uint8_t> data;
};

struct ReadBack {
    std::string codec;
    std::string language;
    std::uint32_t codecTag = 0;
    AVCodecParameters* parameters = nullptr;  // valid while `input` lives
    std::vector<Cue> cues;
    InputPtr input;
};

void Read(const fs::path& path, ReadBack& out) {
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    out.input.reset(raw);
    ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
    // The best subtitle stream; only its packets are kept, each time rescaled from the stream's
    // time base to milliseconds.
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    ASSERT_GE(index, 0) << "no subtitle stream in " << path;
    AVStream* st = raw->streams[index];
    out.codec = avcodec_get_name(st->codecpar->codec_id);
    out.codecTag = st->codecpar->codec_tag;
    out.parameters = st->codecpar;
    if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "language", nullptr, 0)) out.language = e->value;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(raw, packet) >= 0) {
        if (packet->stream_index == index) {
            const AVRational ms{1, 1000};
            out.cues.push_back({packet->pts == AV_NOPTS_VALUE ? -1 : av_rescale_q(packet->pts, st->time_base, ms),
                                av_rescale_q(packet->duration, st->time_base, ms),
                                std::vector<std::uint8_t>(packet->data, packet->data + packet->size)});
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}

// SubRip cues as the ffmpeg command converts a file's subtitle track.
std::string ConvertToSrt(const fs::path& in) {
    const fs::path srt = fs::path(in.string() + ".srt");  // tests run in parallel: one name per input
    fs::remove(srt);
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + in.string() + "' -map 0:s '" + srt.string() + "'";
    // A failure returns a message instead of cues, so the comparison with ExpectedSrt fails and
    // shows the command.
    if (std::system(command.c_str()) != 0) return "ffmpeg failed: " + command;
    std::ifstream file(srt);
    std::stringstream s;
    s << file.rdbuf();
    return s.str();
}

// What the 100-frame files carry: a new second at 1, 2 and 3 s of video.
std::string ExpectedSrt() {
    std::string srt;
    for (int n = 1; n <= 3; ++n) {
        char line[64];
        // For n = 1 this gives "1", then "00:00:01,000 --> 00:00:02,000", then the text of kStart
        // + 1; each cue ends when the next begins. The single digit of seconds holds while n + 1
        // stays below 10.
        std::snprintf(line, sizeof line, "%d\n00:00:0%d,000 --> 00:00:0%d,000\n", n, n, n + 1);
        srt += line + MakeSubtitleText(kStart + n) + "\n\n";
    }
    return srt;
}

class SubtitleFiles : public ::testing::Test {
protected:
    // The 25 MPEG-4 frames are encoded once per suite and shared; AviSubtitles derives from this
    // fixture and gets them the same way.
    static void SetUpTestSuite() {
        telvan::testing::VideoSpec v;
        v.codec = AV_CODEC_ID_MPEG4;
        v.frames = 25;
        s_video = new std::vector<telvan::testing::EncodedFrame>(telvan::testing::EncodeVideo(v));
    }
    static void TearDownTestSuite() {
        delete s_video;
        s_video = nullptr;
    }
    static const std::vector<telvan::testing::EncodedFrame>& Video() { return *s_video; }
    static std::vector<telvan::testing::EncodedFrame>* s_video;
};
std::vector<telvan::testing::EncodedFrame>* SubtitleFiles::s_video = nullptr;

// from must not exceed the size of bytes.
std::string Text(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
}

TEST_F(SubtitleFiles, MatroskaCarriesSubRipTextEverySecond) {
    const fs::path path = OutputDir() / "track.mkv";
    SubtitleTrack track;
    FileSpec spec;
    spec.format = OUTPUT_MKV;
    WriteFile(path, spec, track, Video());
    ReadBack r;
    Read(path, r);
    EXPECT_EQ(r.codec, "subrip");
    // Three cues, at 1, 2 and 3 s, as traced in WriteFile.
    ASSERT_EQ(r.cues.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        const Cue& c = r.cues[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(c.startMs, 1000 * n);
        EXPECT_EQ(c.durationMs, 1000);
        EXPECT_EQ(Text(c.data), MakeSubtitleText(kStart + n));  // the 19 characters alone
        EXPECT_EQ(c.data.size(), 19u);
    }
    EXPECT_EQ(ConvertToSrt(path), ExpectedSrt());
}

TEST_F(SubtitleFiles, Mp4CarriesTimedTextWithLengthPrefix) {
    const fs::path path = OutputDir() / "track.mp4";
    SubtitleTrack track;
    FileSpec spec;
    spec.format = OUTPUT_MP4;
    WriteFile(path, spec, track, Video());
    ReadBack r;
    Read(path, r);
    EXPECT_EQ(r.codec, "mov_text");
    std::vector<Cue> texts;
    for (const Cue& c : r.cues)
        if (c.data.size() > 2) texts.push_back(c);  // the muxer adds empty samples between cues
    ASSERT_EQ(texts.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        const Cue& c = texts[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(c.startMs, 1000 * n);
        EXPECT_EQ(c.durationMs, 1000);
        // 0x00 0x13 is the big-endian length 19 ahead of the text, 21 bytes in all.
        ASSERT_EQ(c.data.size(), 21u);
        EXPECT_EQ(c.data[0], 0x00);
        EXPECT_EQ(c.data[1], 0x13);
        EXPECT_EQ(Text(c.data, 2), MakeSubtitleText(kStart + n));
    }
    EXPECT_EQ(ConvertToSrt(path), ExpectedSrt());
}

TEST_F(SubtitleFiles, ChannelWithoutWallClockGetsNoSubtitles) {
    for (int format : {OUTPUT_MKV, OUTPUT_MP4, OUTPUT_AVI}) {
        const fs::path path = OutputDir() / (std::string("untimed.") + (format == OUTPUT_AVI ? "avi" : format == OUTPUT_MP4 ? "mp4" : "mkv"));
        SubtitleTrack track;
        FileSpec spec;
        spec.format = format;
        spec.timed = false;
        bool added = false;
        WriteFile(path, spec, track, Video(), &added);
        // The stream is added even when the clock never runs; only its cues stay empty.
        EXPECT_TRUE(added);
        ReadBack r;
        Read(path, r);
        for (const Cue& c : r.cues) EXPECT_LE(c.data.size(), 2u) << path << ": only the muxer's empty samples";
    }
}

// One track object serves file after file; each starts its subtitles afresh
// even when the recording's clock shows the same seconds again.
TEST_F(SubtitleFiles, EachFileStartsAfresh) {
    SubtitleTrack track;
    FileSpec spec;
    spec.format = OUTPUT_MKV;
    for (const char* name : {"first.mkv", "second.mkv"}) {
        const fs::path path = OutputDir() / name;
        // WriteFile's Reset matters here: with the running time left at 3000 ms from the first
        // file, the second file's step at 1000 ms would not be due.
        WriteFile(path, spec, track, Video());
        ReadBack r;
        Read(path, r);
        ASSERT_EQ(r.cues.size(), 3u) << name;
        EXPECT_EQ(r.cues[0].startMs, 1000) << name;
        EXPECT_EQ(Text(r.cues[0].data), MakeSubtitleText(kStart + 1)) << name;
    }
}

// The stream each container gets, before its header is written.
struct StreamCase {
    int format;
    AVCodecID codec;
    std::uint32_t tag;
    const char* language;  // empty: none
};
// Only AVI gets a codec tag and a language.
constexpr StreamCase kStreams[] = {
    {OUTPUT_AVI, AV_CODEC_ID_XSUB, MKTAG('D', 'X', 'S', 'B'), "en"},
    {OUTPUT_MP4, AV_CODEC_ID_MOV_TEXT, 0, ""},
    {OUTPUT_MKV, AV_CODEC_ID_SUBRIP, 0, ""},
};

class SubtitleStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SubtitleStreamTest, AddsOneSubtitleStream) {
    const StreamCase& c = GetParam();
    AVFormatContext* raw = nullptr;
    // No file name: only the added stream is checked and nothing is written.
    ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, MuxerName(c.format), nullptr), 0);
    OutputPtr oc(raw);
    SubtitleTrack track;
    ASSERT_TRUE(track.Add(oc.get(), c.format, 704, 480));
    ASSERT_NE(track.Stream(), nullptr);
    ASSERT_EQ(oc->nb_streams, 1u);
    const AVStream* st = track.Stream();
    EXPECT_EQ(st->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE);
    EXPECT_EQ(st->codecpar->codec_id, c.codec);
    EXPECT_EQ(st->codecpar->codec_tag, c.tag);
    EXPECT_EQ(st->time_base.num, 1);
    EXPECT_EQ(st->time_base.den, 1000);
    const AVDictionaryEntry* language = av_dict_get(st->metadata, "language", nullptr, 0);
    EXPECT_EQ(language != nullptr ? std::string(language->value) : std::string(), c.language);
    if (c.codec == AV_CODEC_ID_MOV_TEXT) {
        EXPECT_GT(st->codecpar->extradata_size, 0) << "sample description of the opened encoder";
    }
    // Reset drops the stream pointer.
    track.Reset();
    EXPECT_EQ(track.Stream(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Containers, SubtitleStreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(MuxerName(info.param.format)); });

TEST(SubtitleTrack, NoTrackForUnknownContainerOrContext) {
    SubtitleTrack track;
    EXPECT_FALSE(track.Add(nullptr, OUTPUT_MKV, 352, 240));
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, "matroska", "x.mkv"), 0);
    OutputPtr oc(raw);
    // OUTPUT_NONE and two values outside the known formats are refused without adding a stream.
    for (int format : {int{OUTPUT_NONE}, 4, -1}) {
        EXPECT_FALSE(track.Add(oc.get(), format, 352, 240));
        EXPECT_EQ(track.Stream(), nullptr);
    }
    EXPECT_EQ(oc->nb_streams, 0u);
    track.OnVideoPacket(5000, kStart);  // nothing to write to: no effect
}

// ---------------------------------------------------------------- AVI bitmaps

struct AviCase {
    int width;
    int height;
    int scale;  // of the PNG a person looks at
};

// Parameterised by picture size, sharing the encoded video of SubtitleFiles.
class AviSubtitles : public SubtitleFiles, public ::testing::WithParamInterface<AviCase> {};

// Palette-indexed bitmap composed over a dark blue picture, scaled up, as PNG.
void WritePng(const fs::path& path, const AVSubtitleRect& rect, int scale) {
    const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    ASSERT_NE(png, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(png);
    ctx->width = rect.w * scale;
    ctx->height = rect.h * scale;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    ASSERT_GE(avcodec_open2(ctx, png, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = ctx->width;
    frame->height = ctx->height;
    ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
    // data[0] holds palette indexes, linesize[0] bytes per row, and data[1] the palette of ARGB
    // entries.
    const auto* palette = reinterpret_cast<const std::uint32_t*>(rect.data[1]);
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x) {
            // Integer division repeats each source pixel scale times in both directions.
            const std::uint32_t argb = palette[rect.data[0][(y / scale) * rect.linesize[0] + x / scale]];
            const unsigned a = argb >> 24;
            const unsigned back[3] = {40, 60, 110};
            std::uint8_t* px = frame->data[0] + y * frame->linesize[0] + 3 * x;
            for (int c = 0; c < 3; ++c) {
                // c = 0, 1, 2 takes red, green and blue from bits 16, 8 and 0, then blends over
                // the background by alpha: a = 255 gives the colour, a = 0 the background.
                const unsigned v = (argb >> (16 - 8 * c)) & 0xff;
                px[c] = static_cast<std::uint8_t>((v * a + back[c] * (255 - a)) / 255);
            }
        }
    AVPacket* packet = av_packet_alloc();
    ASSERT_GE(avcodec_send_frame(ctx, frame), 0);
    // One frame gives one packet, the complete PNG file.
    ASSERT_GE(avcodec_receive_packet(ctx, packet), 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(packet->data), packet->size);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

TEST_P(AviSubtitles, BitmapsDecodeToTheRenderedText) {
    const AviCase& c = GetParam();
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const fs::path path = OutputDir() / ("track_" + size + ".avi");
    SubtitleTrack track;
    FileSpec spec;
    spec.format = OUTPUT_AVI;
    spec.width = c.width;
    spec.height = c.height;
    WriteFile(path, spec, track, Video());
    ReadBack r;
    Read(path, r);
    EXPECT_EQ(r.codec, "xsub");
    EXPECT_EQ(r.codecTag, MKTAG('D', 'X', 'S', 'B'));
    ASSERT_EQ(r.cues.size(), 3u);

    const SubtitleRectangle geometry = ComputeSubtitleRectangle(c.width, c.height);
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_XSUB);
    ASSERT_NE(decoder, nullptr);
    AVCodecContext* dec = avcodec_alloc_context3(decoder);
    // The decoder takes the stream's parameters as read back from the file.
    ASSERT_GE(avcodec_parameters_to_context(dec, r.parameters), 0);
    ASSERT_GE(avcodec_open2(dec, decoder, nullptr), 0);
    for (int n = 1; n <= 3; ++n) {
        Cue& cue = r.cues[static_cast<std::size_t>(n - 1)];
        AVPacket* packet = av_packet_alloc();
        ASSERT_GE(av_new_packet(packet, static_cast<int>(cue.data.size())), 0);
        std::copy(cue.data.begin(), cue.data.end(), packet->data);
        AVSubtitle sub{};
        int got = 0;
        ASSERT_GE(avcodec_decode_subtitle2(dec, &sub, &got, packet), 0);
        av_packet_free(&packet);
        ASSERT_EQ(got, 1);
        ASSERT_EQ(sub.num_rects, 1u);
        const AVSubtitleRect& rect = *sub.rects[0];
        // AVI keeps no time per chunk: the bitmap's header carries when it shows.
        EXPECT_EQ(sub.start_display_time, 1000u * n);
        EXPECT_EQ(sub.end_display_time, 1000u * (n + 1));
        EXPECT_EQ(rect.x, geometry.x);
        EXPECT_EQ(rect.y, geometry.y);
        // The encoder rounds the size up to even numbers.
        EXPECT_EQ(rect.w, (geometry.width + 1) & ~1);
        // E.g. a 280 by 15 rectangle decodes as 280 by 16.
        EXPECT_EQ(rect.h, (geometry.height + 1) & ~1);
        const auto* palette = reinterpret_cast<const std::uint32_t*>(rect.data[1]);
        // Colours are compared without alpha; only index 0's alpha is checked.
        EXPECT_EQ(palette[1] & 0xffffff, 0x4d4d4du);
        EXPECT_EQ(palette[2] & 0xffffff, 0x000000u);
        EXPECT_EQ(palette[3] & 0xffffff, 0xffffffu);
        EXPECT_EQ(palette[0] >> 24, 0u) << "background is transparent";

        // The expected indexes come from the same renderer at the rectangle's size; the padding
        // rows and columns beyond it must be index 0.
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(geometry.width) * geometry.height);
        RenderText(MakeSubtitleText(kStart + n), c.width, expected.data(), geometry.width, geometry.height);
        int mismatches = 0;
        for (int y = 0; y < rect.h; ++y)
            for (int x = 0; x < rect.w; ++x) {
                const std::uint8_t want = x < geometry.width && y < geometry.height
                                              ? expected[static_cast<std::size_t>(y) * geometry.width + x]
                                              : 0;
                mismatches += rect.data[0][y * rect.linesize[0] + x] != want;
            }
        EXPECT_EQ(mismatches, 0) << "subtitle " << n;
        // Only the first cue is saved as a PNG for a person to look at.
        if (n == 1) WritePng(OutputDir() / ("xsub_" + size + ".png"), rect, c.scale);
        avsubtitle_free(&sub);
    }
    avcodec_free_context(&dec);
}

INSTANTIATE_TEST_SUITE_P(GlyphSets, AviSubtitles,
                         ::testing::Values(AviCase{352, 240, 3}, AviCase{704, 480, 2}, AviCase{1920, 1080, 1}),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" +
                                                       std::to_string(info.param.height); });

// A subtitle the encoder refuses (beyond its 100-hour clock) is reported and
// skipped; the file stays good.
TEST_F(SubtitleFiles, RefusedBitmapIsReportedAndSkipped) {
    const fs::path path = OutputDir() / "refused.avi";
    // The context is built by hand so one subtitle step can run without any video packets.
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, "avi", path.c_str()), 0);
    OutputPtr oc(raw);
    AVStream* video = avformat_new_stream(oc.get(), nullptr);
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_MPEG4;
    video->codecpar->width = 352;
    video->codecpar->height = 240;
    video->time_base = AVRational{1, 100};
    SubtitleTrack track;
    ASSERT_TRUE(track.Add(oc.get(), OUTPUT_AVI, 352, 240));
    ASSERT_GE(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(oc.get(), nullptr), 0);
    ::testing::internal::CaptureStdout();
    // 101 hours in milliseconds, past the encoder's clock; the refusal is printed to stdout, which
    // is captured.
    track.OnVideoPacket(std::int64_t{101} * 3600 * 1000, kStart);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "avcodec_encode_subtitle() failed\n");
    ASSERT_GE(av_write_trailer(oc.get()), 0);
    track.Reset();
    // The file is closed before it is read back.
    oc.reset();
    ReadBack r;
    Read(path, r);
    EXPECT_EQ(r.codec, "xsub");
    EXPECT_TRUE(r.cues.empty());
}

}  // namespace
}  // namespace telvan::application::medra
