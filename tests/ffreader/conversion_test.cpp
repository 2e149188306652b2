// Whole conversions of FFmpeg-read inputs through the exported converter,
// each input into each container, read back the way a player would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "EventLog.h"
#include "MediaFiles.h"
#include "MedraConverter.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
using namespace std::chrono_literals;

namespace {


struct ConversionCase {
    const char* input;
    std::int32_t format;
    const char* extension;
    AVCodecID expectedAudio;     // AV_CODEC_ID_NONE: no audio in the output; another codec than the input's: converted
    AVCodecID expectedSubtitle;  // AV_CODEC_ID_NONE: no subtitle stream in the output; another codec: converted
    bool sameVideoBytes;         // false where the video is repacked (length-prefixed H.264 into AVI)
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.input << " -> " << c.extension; }

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, EveryPacketArrivesAndPlays) {
    const ConversionCase& c = GetParam();
    const std::string input = MediaFile(c.input);
    std::string caseName = std::string(c.input) + "-" + c.extension;
    std::replace(caseName.begin(), caseName.end(), '.', '_');
    const std::string folder = TestFolder("ffreader-e2e/" + caseName);
    std::filesystem::remove_all(folder);

    EventLog log;
    {
        MedraConverter converter;
        const std::string base = std::filesystem::path(input).stem().string();
        converter.Setup(InputConfig{input, INPUT_MP4},
                        OutputConfig{false, folder, base + "." + c.extension, c.format}, nullptr, log.Callback());
        converter.Start();
        ASSERT_TRUE(log.WaitForEnd());
        converter.Wait();
    }

    // Events: files opened before completion, one end of input, completion last, no failure.
    const auto events = log.Events();
    std::vector<std::string> outputs;
    int readEnds = 0;
    for (const auto& e : events) {
        EXPECT_NE(e.eventType, EVENT_READ_FAILED) << e.message;
        EXPECT_NE(e.eventType, EVENT_WRITE_FAILED) << e.message << " " << e.filePath;
        if (e.eventType == EVENT_FILE_OPENED) outputs.push_back(e.filePath);
        if (e.eventType == EVENT_READ_END) ++readEnds;
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().eventType, EVENT_COMPLETE);
    EXPECT_EQ(readEnds, 1);
    ASSERT_EQ(outputs.size(), 1u);

    const FileView in = ViewFile(input);
    const FileView out = ViewFile(outputs[0], false);
    ASSERT_TRUE(out.opened) << outputs[0];

    // Video: same codec, every packet, the same time span within a frame.
    const StreamView* inVideo = in.Stream(AVMEDIA_TYPE_VIDEO);
    const StreamView* outVideo = out.Stream(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(inVideo, nullptr);
    ASSERT_NE(outVideo, nullptr);
    EXPECT_EQ(outVideo->codec, inVideo->codec);
    EXPECT_EQ(outVideo->width, inVideo->width);
    EXPECT_EQ(outVideo->height, inVideo->height);
    EXPECT_EQ(outVideo->packets, inVideo->packets);
    if (c.sameVideoBytes) {
        EXPECT_EQ(outVideo->bytes, inVideo->bytes);
        EXPECT_EQ(outVideo->hash, inVideo->hash);
    }
    const double frame = 1.0 / 25.0;
    EXPECT_NEAR(outVideo->endSeconds - outVideo->firstSeconds, inVideo->endSeconds - inVideo->firstSeconds,
                frame + 0.001);

    // Audio: copied where the container takes it.
    const StreamView* inAudio = in.Stream(AVMEDIA_TYPE_AUDIO);
    const StreamView* outAudio = out.Stream(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(inAudio, nullptr);
    if (c.expectedAudio == AV_CODEC_ID_NONE) {
        EXPECT_EQ(outAudio, nullptr);
    } else {
        ASSERT_NE(outAudio, nullptr);
        EXPECT_EQ(outAudio->codec, c.expectedAudio);
        if (c.expectedAudio == inAudio->codec) {
            EXPECT_EQ(outAudio->packets, inAudio->packets);
            EXPECT_EQ(outAudio->bytes, inAudio->bytes);
            EXPECT_EQ(outAudio->hash, inAudio->hash);
            // Within one audio frame: an MP4 edit list may trim the encoder's priming.
            EXPECT_NEAR(outAudio->endSeconds - outAudio->firstSeconds, inAudio->endSeconds - inAudio->firstSeconds,
                        inAudio->longestPacketSeconds + 0.001);
        } else {
            // Converted: as long as the input's sound, within an encoder frame and its priming.
            EXPECT_NEAR(outAudio->endSeconds - std::max(0.0, outAudio->firstSeconds),
                        inAudio->endSeconds - inAudio->firstSeconds, 0.15);
        }
    }

    // Subtitles: a stream of their own where the container takes their codec.
    const StreamView* inSubtitle = in.Stream(AVMEDIA_TYPE_SUBTITLE);
    const StreamView* outSubtitle = out.Stream(AVMEDIA_TYPE_SUBTITLE);
    if (c.expectedSubtitle == AV_CODEC_ID_NONE) {
        EXPECT_EQ(outSubtitle, nullptr);
    } else {
        ASSERT_NE(inSubtitle, nullptr);
        ASSERT_NE(outSubtitle, nullptr);
        EXPECT_EQ(outSubtitle->codec, c.expectedSubtitle);
        if (c.expectedSubtitle == inSubtitle->codec) {
            EXPECT_EQ(outSubtitle->packets, inSubtitle->packets);
            EXPECT_EQ(outSubtitle->hash, inSubtitle->hash);
        } else {
            // Converted cue by cue; MP4 adds empty samples (2 bytes) between cues.
            std::int64_t cues = 0;
            double firstCue = -1;
            for (const PacketView& p : out.packets) {
                if (p.type != AVMEDIA_TYPE_SUBTITLE || p.size <= 2) continue;
                if (cues++ == 0) firstCue = p.pts * av_q2d(outSubtitle->timeBase);
            }
            EXPECT_EQ(cues, inSubtitle->packets);
            EXPECT_NEAR(firstCue, inSubtitle->firstSeconds, 0.002);
        }
        if (c.expectedSubtitle == inSubtitle->codec) {
            EXPECT_NEAR(outSubtitle->firstSeconds, inSubtitle->firstSeconds, 0.002);
        }
    }

    // A player decodes every stream without a complaint. The null output has no
    // subtitle encoder of its own: text subtitles are decoded and re-encoded as
    // ASS, so each of their packets is still read and decoded.
    std::string complaints;
    const std::string subtitleCodec = outSubtitle != nullptr ? " -c:s ass" : "";
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + outputs[0] + "' -map 0" + subtitleCodec + " -f null -",
                         &complaints),
              0);
    EXPECT_EQ(complaints, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    InputsAndContainers, Conversions,
    ::testing::Values(
        ConversionCase{"h264_aac.mp4", OUTPUT_MP4, "mp4", AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, true},
        ConversionCase{"h264_aac.mp4", OUTPUT_MKV, "mkv", AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, true},
        ConversionCase{"h264_aac.mp4", OUTPUT_AVI, "avi", AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, false},
        ConversionCase{"mpeg4_mulaw.avi", OUTPUT_MP4, "mp4", AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, true},
        ConversionCase{"mpeg4_mulaw.avi", OUTPUT_MKV, "mkv", AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_NONE, true},
        ConversionCase{"mpeg4_mulaw.avi", OUTPUT_AVI, "avi", AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_NONE, true},
        ConversionCase{"h264_srt.mkv", OUTPUT_MP4, "mp4", AV_CODEC_ID_AAC, AV_CODEC_ID_MOV_TEXT, true},
        ConversionCase{"h264_srt.mkv", OUTPUT_MKV, "mkv", AV_CODEC_ID_AAC, AV_CODEC_ID_SUBRIP, true},
        ConversionCase{"h264_srt.mkv", OUTPUT_AVI, "avi", AV_CODEC_ID_AAC, AV_CODEC_ID_NONE, false}),
    [](const auto& info) {
        std::string name = std::string(info.param.input) + "_to_" + info.param.extension;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });
// clang-format on

}  // namespace
