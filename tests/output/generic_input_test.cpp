// The output file context fed the way the generic reader feeds it: stream
// descriptions carrying codec parameters, then packets in the input's own
// time base. Subtitle tracks of the input, length-prefixed H.264 into AVI,
// packets without a decoding time, and what becomes of the parameters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "FFmpegFileOutContext.h"
#include "OutputRules.h"
#include "OutputTestUtil.h"
#include "TextSubtitleConverter.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
using telvan::media::AudioSourceData;
using telvan::media::MediaSourceData;
using telvan::media::SubTitleSourceData;

namespace {

// 300 frames: more than the context holds back, so both the pending samples
// and the packets of the open file are covered.
const VideoSpec kH264{AV_CODEC_ID_H264, 352, 240, 300, 25, 25};
constexpr int kTimeBaseDen = 90000;
constexpr std::int64_t kFrameTicks = kTimeBaseDen / 25;

const char* const kRefusedLine = "is not supported by the output format.. subtitles skipped";
const char* const kNoStreamLine = "subtitle stream is not set.. subtitles skipped";

// ---------------------------------------------------------------------------
// Inputs as the generic reader describes them

// SPS and PPS of an Annex B key frame as an avcC record (what MP4 and
// Matroska inputs carry as extradata).
std::vector<std::uint8_t> AvcConfiguration(const std::vector<std::uint8_t>& keyFrame) {
    const auto sets = ExtractH264ParameterSets(keyFrame.data(), keyFrame.size());
    std::vector<std::vector<std::uint8_t>> units;
    for (std::size_t i = 0; i + 4 <= sets.size();) {
        std::size_t next = i + 4;
        while (next + 4 <= sets.size() && !(sets[next] == 0 && sets[next + 1] == 0 && sets[next + 2] == 0 && sets[next + 3] == 1)) {
            ++next;
        }
        if (next + 4 > sets.size()) next = sets.size();
        units.emplace_back(sets.begin() + static_cast<std::ptrdiff_t>(i + 4), sets.begin() + static_cast<std::ptrdiff_t>(next));
        i = next;
    }
    std::vector<std::uint8_t> sps, pps;
    for (const auto& unit : units) {
        if (!unit.empty() && (unit[0] & 0x1F) == 7) sps = unit;
        if (!unit.empty() && (unit[0] & 0x1F) == 8) pps = unit;
    }
    if (sps.size() < 4 || pps.empty()) return {};
    std::vector<std::uint8_t> avcc{1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    avcc.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
    avcc.push_back(static_cast<std::uint8_t>(sps.size()));
    avcc.insert(avcc.end(), sps.begin(), sps.end());
    avcc.push_back(1);
    avcc.push_back(static_cast<std::uint8_t>(pps.size() >> 8));
    avcc.push_back(static_cast<std::uint8_t>(pps.size()));
    avcc.insert(avcc.end(), pps.begin(), pps.end());
    return avcc;
}

AVCodecContext* Parameters(AVMediaType type, AVCodecID codec, const std::vector<std::uint8_t>& extradata = {}) {
    AVCodecContext* parameters = avcodec_alloc_context3(nullptr);
    parameters->codec_type = type;
    parameters->codec_id = codec;
    parameters->pkt_timebase = AVRational{1, kTimeBaseDen};
    if (!extradata.empty()) {
        parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(parameters->extradata, extradata.data(), extradata.size());
        parameters->extradata_size = static_cast<int>(extradata.size());
    }
    return parameters;
}

void Timed(MediaSourceData& sample, std::int64_t pts, std::int64_t dts, std::int32_t duration) {
    sample.timing.hasPacketTiming = true;
    sample.timing.timeBaseNum = 1;
    sample.timing.timeBaseDen = kTimeBaseDen;
    sample.timing.packetPts = pts;
    sample.timing.packetDts = dts;
    sample.timing.packetDuration = duration;
}

std::unique_ptr<VideoSourceData> VideoDescription(bool lengthPrefixed) {
    const auto& frames = CachedFrames(kH264);
    // An avcC record, or the parameter sets behind start codes (Matroska
    // refuses H.264 without either).
    std::vector<std::uint8_t> extradata = AvcConfiguration(frames[0].data);
    if (!lengthPrefixed) {
        extradata = ExtractH264ParameterSets(frames[0].data.data(), frames[0].data.size());
    }
    AVCodecContext* parameters = Parameters(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, extradata);
    parameters->width = kH264.width;
    parameters->height = kH264.height;
    parameters->framerate = AVRational{kH264.fps, 1};
    auto description = std::make_unique<VideoSourceData>();
    description->codec = telvan::media::VIDEO_H264;
    description->codecContext = parameters;
    Timed(*description, 0, 0, 0);
    return description;
}

// Frame i as a packet of the input: 40 ms apart in 1/90000.
std::unique_ptr<VideoSourceData> VideoPacket(std::size_t i, bool lengthPrefixed) {
    const EncodedFrame& frame = CachedFrames(kH264)[i];
    auto packet = std::make_unique<VideoSourceData>();
    packet->codec = telvan::media::VIDEO_H264;
    packet->frameType = frame.key ? 1 : 0;
    Timed(*packet, kFrameTicks * static_cast<std::int64_t>(i), kFrameTicks * static_cast<std::int64_t>(i),
          static_cast<std::int32_t>(kFrameTicks));
    const auto bytes = lengthPrefixed ? AnnexBToLengthPrefixed(frame.data) : frame.data;
    packet->CopyData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return packet;
}

std::unique_ptr<SubTitleSourceData> SubtitleDescription(AVCodecID codec) {
    auto description = std::make_unique<SubTitleSourceData>();
    description->codecContext = Parameters(AVMEDIA_TYPE_SUBTITLE, codec);
    Timed(*description, 0, 0, 0);
    return description;
}

// The payload of a caption in the input's own codec.
std::vector<std::uint8_t> CaptionBytes(AVCodecID codec, const std::string& text) {
    std::vector<std::uint8_t> bytes;
    if (codec == AV_CODEC_ID_MOV_TEXT) {  // 16-bit length, then the text
        bytes.push_back(static_cast<std::uint8_t>(text.size() >> 8));
        bytes.push_back(static_cast<std::uint8_t>(text.size()));
    }
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

struct Caption {
    std::int64_t startMs;
    std::int64_t durationMs;
    std::string text;
};

// Three captions; pts only, as Matroska delivers subtitle packets.
const std::vector<Caption> kCaptions{
    {500, 900, "first line"}, {2000, 1500, "second, longer line"}, {7960, 2000, "last"}};

// A whole input: descriptions, then video packets with the captions among
// them in time order. False as soon as the context refuses a sample.
struct InputPlan {
    bool lengthPrefixed = false;
    AVCodecID subtitleCodec = AV_CODEC_ID_NONE;  // NONE: no subtitle track
    std::size_t frames = 300;
};

bool FeedInput(FFmpegFileOutContext& context, const InputPlan& plan) {
    if (!context.WriteSample(VideoDescription(plan.lengthPrefixed).get())) return false;
    if (plan.subtitleCodec != AV_CODEC_ID_NONE) {
        if (!context.WriteSample(SubtitleDescription(plan.subtitleCodec).get())) return false;
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < plan.frames; ++i) {
        const std::int64_t ms = 40 * static_cast<std::int64_t>(i);
        while (plan.subtitleCodec != AV_CODEC_ID_NONE && next < kCaptions.size() && kCaptions[next].startMs <= ms) {
            SubTitleSourceData caption;
            const auto bytes = CaptionBytes(plan.subtitleCodec, kCaptions[next].text);
            caption.CopyData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
            Timed(caption, kCaptions[next].startMs * 90, AV_NOPTS_VALUE,
                  static_cast<std::int32_t>(kCaptions[next].durationMs * 90));
            if (!context.WriteSample(&caption)) return false;
            ++next;
        }
        auto packet = VideoPacket(i, plan.lengthPrefixed);
        if (!context.WriteSample(packet.get())) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Read-back of every stream

struct StreamPackets {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<ReadPacket> packets;
};

std::vector<StreamPackets> ReadStreams(const std::string& path) {
    std::vector<StreamPackets> streams;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return streams;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            streams.push_back({input->streams[i]->codecpar->codec_type, input->streams[i]->codecpar->codec_id, {}});
        }
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(input, packet) >= 0) {
            const AVRational tb = input->streams[packet->stream_index]->time_base;
            ReadPacket read;
            read.ptsMs = packet->pts == AV_NOPTS_VALUE ? -1 : av_rescale_q(packet->pts, tb, AVRational{1, 1000});
            read.durationMs = av_rescale_q(packet->duration, tb, AVRational{1, 1000});
            read.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            read.data.assign(packet->data, packet->data + packet->size);
            streams[static_cast<std::size_t>(packet->stream_index)].packets.push_back(std::move(read));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    return streams;
}

std::vector<const StreamPackets*> OfType(const std::vector<StreamPackets>& streams, AVMediaType type) {
    std::vector<const StreamPackets*> out;
    for (const auto& s : streams) {
        if (s.type == type) out.push_back(&s);
    }
    return out;
}

std::string Complaints(const std::string& path, bool textSubtitles) {
    return RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0" + (textSubtitles ? " -c:s ass" : "") +
                      " -f null -");
}

std::string FrameCount(const std::string& path) {
    return RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=nb_read_frames -of csv=p=0 '" + path + "'");
}

bool StartsWithStartCode(const std::vector<std::uint8_t>& data) {
    return (data.size() > 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) ||
           (data.size() > 3 && data[0] == 0 && data[1] == 0 && data[2] == 1);
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class GenericInput : public ::testing::Test {
protected:
    void Make(const std::string& name, std::int32_t format, const std::string& fileName, bool subtitleEnable = false) {
        directory = FreshDirectory(name);
        config.outputPath = directory;
        config.fileName = fileName;
        config.outputFormat = format;
        config.subtitleEnable = subtitleEnable;
        context = std::make_unique<FFmpegFileOutContext>(&config, &target, &owner, 0);
    }
    // The one file the context made.
    std::string OnlyFile() {
        const auto names = FilesIn(directory);
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? std::string() : directory + "/" + names[0];
    }

    std::string directory;
    OutputConfig config;
    EventTarget target;
    RecordingOwner owner;
    std::unique_ptr<FFmpegFileOutContext> context;
};

// ---------------------------------------------------------------------------
// Subtitle tracks of the input

struct SubtitleCase {
    const char* name;
    std::int32_t format;
    const char* fileName;
    AVCodecID codec;
    bool accepted;
    AVCodecID written;  // the codec in the file: the input's, or the container's text codec
};

void PrintTo(const SubtitleCase& c, std::ostream* os) { *os << c.name; }

class InputSubtitles : public GenericInput, public ::testing::WithParamInterface<SubtitleCase> {};

TEST_P(InputSubtitles, GetAStreamWhereTheContainerTakesTheirCodec) {
    const SubtitleCase& c = GetParam();
    Make(c.name, c.format, c.fileName);
    ::testing::internal::CaptureStdout();
    const bool fed = FeedInput(*context, InputPlan{false, c.codec});
    context->CloseOutput();
    std::fflush(stdout);
    const std::string console = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fed);
    EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
    ASSERT_EQ(owner.Of(EVENT_FILE_OPENED).size(), 1u);

    const std::string path = OnlyFile();
    const auto streams = ReadStreams(path);
    const auto video = OfType(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]->packets.size(), static_cast<std::size_t>(kH264.frames));
    const auto subtitles = OfType(streams, AVMEDIA_TYPE_SUBTITLE);
    EXPECT_EQ(Count(console, kNoStreamLine), 0u) << console;
    if (!c.accepted) {
        EXPECT_TRUE(subtitles.empty());
        EXPECT_EQ(Count(console, kRefusedLine), 1u) << console;
        EXPECT_EQ(Complaints(path, false), "");
        return;
    }
    EXPECT_EQ(Count(console, kRefusedLine), 0u) << console;
    ASSERT_EQ(subtitles.size(), 1u);
    EXPECT_EQ(subtitles[0]->codec, c.written);
    // MP4 fills the gaps between captions with empty samples of its own.
    std::vector<ReadPacket> captions;
    for (const ReadPacket& p : subtitles[0]->packets) {
        if (p.data != CaptionBytes(c.written, "")) captions.push_back(p);
    }
    ASSERT_EQ(captions.size(), kCaptions.size());
    for (std::size_t i = 0; i < kCaptions.size(); ++i) {
        const ReadPacket& p = captions[i];
        const auto expected = CaptionBytes(c.written, kCaptions[i].text);
        EXPECT_EQ(std::string(p.data.begin(), p.data.end()), std::string(expected.begin(), expected.end()));
        EXPECT_EQ(p.ptsMs, kCaptions[i].startMs) << i;
        EXPECT_EQ(p.durationMs, kCaptions[i].durationMs) << i;
    }
    EXPECT_EQ(Complaints(path, true), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Containers, InputSubtitles,
    ::testing::Values(
        SubtitleCase{"SubRipIntoMatroska", OUTPUT_MKV, "in.mkv", AV_CODEC_ID_SUBRIP, true, AV_CODEC_ID_SUBRIP},
        SubtitleCase{"SubRipConvertedForMp4", OUTPUT_MP4, "in.mp4", AV_CODEC_ID_SUBRIP, true, AV_CODEC_ID_MOV_TEXT},
        SubtitleCase{"SubRipRefusedByAvi", OUTPUT_AVI, "in.avi", AV_CODEC_ID_SUBRIP, false, AV_CODEC_ID_NONE},
        SubtitleCase{"TimedTextIntoMp4", OUTPUT_MP4, "in.mp4", AV_CODEC_ID_MOV_TEXT, true, AV_CODEC_ID_MOV_TEXT},
        SubtitleCase{"TimedTextConvertedForMatroska", OUTPUT_MKV, "in.mkv", AV_CODEC_ID_MOV_TEXT, true, AV_CODEC_ID_SUBRIP},
        SubtitleCase{"TimedTextRefusedByAvi", OUTPUT_AVI, "in.avi", AV_CODEC_ID_MOV_TEXT, false, AV_CODEC_ID_NONE}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The caller asked for the date-and-time track as well: the input's own track
// keeps its stream and its texts, and the generated track is a stream apart.
TEST_F(GenericInput, InputTrackAndDateTrackStayApart) {
    Make("bothtracks", OUTPUT_MKV, "both.mkv", true);
    ASSERT_TRUE(FeedInput(*context, InputPlan{false, AV_CODEC_ID_SUBRIP}));
    context->CloseOutput();
    EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
    const auto streams = ReadStreams(OnlyFile());
    const auto subtitles = OfType(streams, AVMEDIA_TYPE_SUBTITLE);
    ASSERT_EQ(subtitles.size(), 2u);
    // The input's track is described first and comes first.
    ASSERT_EQ(subtitles[0]->packets.size(), kCaptions.size());
    for (std::size_t i = 0; i < kCaptions.size(); ++i) {
        const auto& data = subtitles[0]->packets[i].data;
        EXPECT_EQ(std::string(data.begin(), data.end()), kCaptions[i].text);
    }
    for (const ReadPacket& p : subtitles[1]->packets) {
        const std::string text(p.data.begin(), p.data.end());
        for (const Caption& caption : kCaptions) EXPECT_NE(text, caption.text);
    }
}

// ---------------------------------------------------------------------------
// A cue converted on its own: its bytes end at its size, whatever follows
// them in memory (our samples have no zeroed tail; the text decoders read up
// to a zero byte). Bytes that are not UTF-8 follow each cue: read as part of
// the text they made the cue invalid and it was dropped; text after them
// became part of the cue. A cue at 0 and a last one that no other follows
// keep their times as well.

struct CueCase {
    const char* name;
    std::int32_t format;
    const char* muxer;
    AVCodecID source;
    AVCodecID target;
};

void PrintTo(const CueCase& c, std::ostream* os) { *os << c.name; }

class ConvertedCue : public ::testing::TestWithParam<CueCase> {};

TEST_P(ConvertedCue, EndsAtItsSize) {
    const CueCase& c = GetParam();
    ASSERT_EQ(TextSubtitleConverter::TargetCodec(c.format, c.source), c.target);
    AVFormatContext* oc = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, c.muxer, nullptr), 0);
    AVCodecContext* parameters = Parameters(AVMEDIA_TYPE_SUBTITLE, c.source);
    struct Written {
        std::string data;
        std::int64_t pts;
        std::int64_t duration;
    };
    std::vector<Written> written;
    {
        TextSubtitleConverter converter;
        ASSERT_TRUE(converter.Open(oc, c.target, parameters, AVRational{1, kTimeBaseDen}));
        ASSERT_NE(converter.Stream(), nullptr);
        const AVRational tb = converter.Stream()->time_base;
        const TextSubtitleConverter::Writer write = [&](AVPacket* p) {
            written.push_back({std::string(reinterpret_cast<const char*>(p->data), static_cast<std::size_t>(p->size)),
                               av_rescale_q(p->pts, tb, AVRational{1, 1000}),
                               av_rescale_q(p->duration, tb, AVRational{1, 1000})});
            return true;
        };
        const std::vector<Caption> cues{{0, 700, "at the start"}, {7960, 2000, "last"}};
        const std::string tail = "\xFF\xFE" "tail";
        for (const Caption& cue : cues) {
            std::vector<std::uint8_t> bytes = CaptionBytes(c.source, cue.text);
            const int size = static_cast<int>(bytes.size());
            bytes.insert(bytes.end(), tail.begin(), tail.end());
            bytes.push_back(0);  // keeps a reader that overruns the cue inside this buffer
            ASSERT_TRUE(converter.WritePacket(bytes.data(), size, cue.startMs * 90, cue.durationMs * 90, write));
        }
        ASSERT_EQ(written.size(), cues.size());
        for (std::size_t i = 0; i < cues.size(); ++i) {
            const auto expected = CaptionBytes(c.target, cues[i].text);
            EXPECT_EQ(written[i].data, std::string(expected.begin(), expected.end())) << i;
            EXPECT_EQ(written[i].pts, cues[i].startMs) << i;
            EXPECT_EQ(written[i].duration, cues[i].durationMs) << i;
        }
    }
    avcodec_free_context(&parameters);
    avformat_free_context(oc);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Containers, ConvertedCue,
    ::testing::Values(
        CueCase{"SubRipForMp4", OUTPUT_MP4, "mp4", AV_CODEC_ID_SUBRIP, AV_CODEC_ID_MOV_TEXT},
        CueCase{"TimedTextForMatroska", OUTPUT_MKV, "matroska", AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_SUBRIP}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------
// Length-prefixed H.264

struct VideoCase {
    const char* name;
    std::int32_t format;
    const char* fileName;
    bool repacked;  // written with start codes instead of the input's lengths
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class LengthPrefixedVideo : public GenericInput, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(LengthPrefixedVideo, PlaysWithEveryFrameAndItsTime) {
    const VideoCase& c = GetParam();
    Make(c.name, c.format, c.fileName);
    ASSERT_TRUE(FeedInput(*context, InputPlan{true}));
    context->CloseOutput();
    EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
    const std::string path = OnlyFile();
    EXPECT_EQ(Complaints(path, false), "");
    EXPECT_EQ(FrameCount(path), std::to_string(kH264.frames) + "\n");

    const ReadBackResult back = ReadBack(path);
    EXPECT_EQ(back.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(back.width, kH264.width);
    ASSERT_EQ(back.packets.size(), static_cast<std::size_t>(kH264.frames));
    const auto& frames = CachedFrames(kH264);
    for (std::size_t i = 0; i < back.packets.size(); ++i) {
        const ReadPacket& p = back.packets[i];
        EXPECT_EQ(p.ptsMs, 40 * static_cast<std::int64_t>(i)) << i;
        EXPECT_EQ(p.key, frames[i].key) << i;
        if (c.repacked) {
            EXPECT_TRUE(StartsWithStartCode(p.data)) << i;
        } else {
            EXPECT_EQ(p.data, AnnexBToLengthPrefixed(frames[i].data)) << i;
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Containers, LengthPrefixedVideo,
    ::testing::Values(
        VideoCase{"Avi", OUTPUT_AVI, "lp.avi", true},
        VideoCase{"Mp4", OUTPUT_MP4, "lp.mp4", false},
        VideoCase{"Matroska", OUTPUT_MKV, "lp.mkv", false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Length-prefixed packets without an avcC record to tell so: AVI refuses every
// one of them, and the job must hear of it instead of completing.
TEST_F(GenericInput, AFileWhosePacketsAreAllRefusedIsAFailure) {
    Make("refused", OUTPUT_AVI, "refused.avi");
    ASSERT_TRUE(context->WriteSample(VideoDescription(false).get()));
    for (std::size_t i = 0; i < 50; ++i) {
        auto packet = VideoPacket(i, true);
        ASSERT_TRUE(context->WriteSample(packet.get()));  // still held back
    }
    context->CloseOutput();
    const auto failures = owner.Of(EVENT_WRITE_FAILED);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "Could not write data..");
}

// ---------------------------------------------------------------------------
// Parameters are freed on every path (the sanitizer builds find any left over)

struct ReleaseCase {
    const char* name;
    std::int32_t format;
    const char* fileName;
    int subtitleDescriptions;   // a second one is left out
    bool lateDescription;       // one more video description after the file opened
    bool closeBeforeDestroy;    // false: destroyed with the samples still pending
    std::size_t frames;
    int expectedFiles;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class ParameterRelease : public GenericInput, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ParameterRelease, EveryDescriptionIsFreed) {
    const ReleaseCase& c = GetParam();
    Make(c.name, c.format, c.fileName);
    ASSERT_TRUE(context->WriteSample(VideoDescription(true).get()));
    AudioSourceData audio;
    audio.codec = telvan::media::AUDIO_G711U;
    audio.codecContext = Parameters(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_MULAW);
    audio.codecContext->sample_rate = 8000;
    av_channel_layout_default(&audio.codecContext->ch_layout, 1);
    Timed(audio, 0, 0, 0);
    ASSERT_TRUE(context->WriteSample(&audio));
    for (int i = 0; i < c.subtitleDescriptions; ++i) {
        ASSERT_TRUE(context->WriteSample(SubtitleDescription(AV_CODEC_ID_SUBRIP).get()));
    }
    for (std::size_t i = 0; i < c.frames; ++i) {
        auto packet = VideoPacket(i, true);
        ASSERT_TRUE(context->WriteSample(packet.get()));
    }
    if (c.lateDescription) {
        ASSERT_TRUE(context->IsOpened());
        ASSERT_TRUE(context->WriteSample(VideoDescription(true).get()));
    }
    if (c.closeBeforeDestroy) {
        context->CloseOutput();
    }
    context.reset();
    EXPECT_EQ(static_cast<int>(FilesIn(directory).size()), c.expectedFiles);
    EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Paths, ParameterRelease,
    ::testing::Values(
        ReleaseCase{"AcceptedSubtitles", OUTPUT_MKV, "r.mkv", 1, false, true, 30, 1},
        ReleaseCase{"RefusedSubtitles", OUTPUT_AVI, "r.avi", 1, false, true, 30, 1},
        ReleaseCase{"SecondSubtitleTrack", OUTPUT_MKV, "r.mkv", 2, false, true, 30, 1},
        ReleaseCase{"DescriptionAtAnOpenFile", OUTPUT_AVI, "r.avi", 1, true, true, 260, 1},
        ReleaseCase{"DestroyedWhilePending", OUTPUT_AVI, "r.avi", 1, false, false, 30, 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------
// Pure rules

TEST(GenericInputRules, OnlyAviNeedsStartCodes) {
    EXPECT_TRUE(ContainerNeedsAnnexBH264(OUTPUT_AVI));
    EXPECT_FALSE(ContainerNeedsAnnexBH264(OUTPUT_MP4));
    EXPECT_FALSE(ContainerNeedsAnnexBH264(OUTPUT_MKV));
}

struct DtsCase {
    const char* name;
    int delay;
    std::vector<std::int64_t> pts;  // of packets without a decoding time
    std::int64_t duration;
    std::vector<std::int64_t> dts;
};

void PrintTo(const DtsCase& c, std::ostream* os) { *os << c.name; }

class MissingDts : public ::testing::TestWithParam<DtsCase> {};

TEST_P(MissingDts, FollowThePresentationTimesBack) {
    const DtsCase& c = GetParam();
    MissingDtsGuess guess;
    std::vector<std::int64_t> dts;
    for (std::int64_t pts : c.pts) dts.push_back(guess.Next(pts, c.duration, c.delay));
    EXPECT_EQ(dts, c.dts);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingDts,
    ::testing::Values(
        // Matroska's first two packets of a stream reordered by two frames:
        // the times the demuxer gives the third one (64) onwards continue them.
        DtsCase{"TwoFramesOfReordering", 2, {64, 224}, 40, {-16, 24}},
        // I P B P B: one frame later than decoding would start.
        DtsCase{"OneFrameOfReordering", 1, {0, 80, 40, 160, 120}, 40, {-40, 0, 40, 80, 120}},
        DtsCase{"NoReorderingTakesThePts", 0, {0, 40, 80}, 40, {0, 40, 80}},
        DtsCase{"NoPtsGivesNothing", 1, {MissingDtsGuess::kNoTime}, 40, {MissingDtsGuess::kNoTime}},
        DtsCase{"DelayOutOfRangeGivesNothing", 17, {100}, 40, {MissingDtsGuess::kNoTime}},
        // Sixteen frames back from the first packet.
        DtsCase{"LargestDelay", 16, {100}, 40, {100 - 16 * 40}},
        DtsCase{"NegativeDelayGivesNothing", -1, {100}, 40, {MissingDtsGuess::kNoTime}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
