// Ordinary media files, as people hand them over (AVI or MP4 with G.711,
// Opus or MP3 audio, raw H.264/HEVC streams, TS segments, files with a start
// offset, subtitles, a recording date, a rotated picture), each converted into
// the containers a user picks and read back as a player would: the right
// codecs, every video frame, the same length, a start at 0, the audio there
// and as long as the video, and a decode without a single complaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "EventLog.h"
#include "MediaFiles.h"
#include "MedraConverter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

using namespace telvan::application::medra;
using namespace telvan::testing;

namespace {

namespace fs = std::filesystem;

const std::string kPicture = "-f lavfi -i testsrc=size=160x120:rate=25 ";
const std::string kH264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -bf 0 ";
const std::string kH264B = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 ";
const std::string kHevc = "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=none:keyint=25 ";

std::string Tone(int rate, int channels = 1) {
    return "-f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(rate) + " -ac " +
           std::to_string(channels) + " ";
}

// ffmpeg command lines ({out} is the file made) for each input; small: 2 s.
std::string Recipe(const std::string& name, const std::string& folder) {
    const std::string out = " '{out}'";
    if (name == "mpeg4_g711.avi") return kPicture + Tone(8000) + "-t 2 -c:v mpeg4 -g 25 -c:a pcm_mulaw" + out;
    if (name == "h264_opus.mkv") return kPicture + Tone(48000, 2) + "-t 2 " + kH264 + "-c:a libopus -b:a 32k" + out;
    if (name == "mpeg4_mp3.avi") return kPicture + Tone(44100) + "-t 2 -c:v mpeg4 -g 25 -c:a libmp3lame -b:a 32k" + out;
    if (name == "raw.h264") return kPicture + "-t 2 " + kH264 + "-f h264" + out;
    if (name == "raw_bframes.264") return kPicture + "-t 2 " + kH264B + "-f h264" + out;
    if (name == "raw.hevc") return kPicture + "-t 2 " + kHevc + "-f hevc" + out;
    if (name == "hevc.ts") return kPicture + Tone(16000) + "-t 2 " + kHevc + "-c:a aac -b:a 32k -f mpegts" + out;
    // An MPEG-TS starts at 1.4 s by itself; the audio starts later than the video.
    if (name == "offset.ts") return kPicture + Tone(16000) + "-t 2 " + kH264 + "-c:a aac -b:a 32k -f mpegts" + out;
    if (name == "offset100.mp4") {
        return kPicture + Tone(16000) + "-t 2 " + kH264 + "-c:a aac -b:a 32k -output_ts_offset 100" + out;
    }
    if (name == "joined.ts") {
        // Two segments that each start at 1.4 s, joined end to end.
        const std::string part = (fs::path(folder) / ("seg" + std::to_string(::getpid()) + ".ts")).string();
        return kPicture + Tone(16000) + "-t 2 " + kH264 + "-c:a aac -b:a 32k -f mpegts '" + part +
               "' && cat '" + part + "' '" + part + "' > '{out}' && rm -f '" + part + "'";
    }
    if (name == "hevc_hvc1.mp4") return kPicture + Tone(16000) + "-t 2 " + kHevc + "-tag:v hvc1 -c:a aac -b:a 32k" + out;
    if (name == "movtext.mp4") {
        const std::string srt = (fs::path(folder) / ("cues" + std::to_string(::getpid()) + ".srt")).string();
        return "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=16000 -i '" +
               srt + "' -t 2 -map 0 -map 1 -map 2 " + kH264 + "-c:a aac -b:a 32k -c:s mov_text" + out;
    }
    if (name == "created.mp4") {
        return kPicture + Tone(16000) + "-t 2 " + kH264 + "-c:a aac -b:a 32k -metadata creation_time=2021-03-04T05:06:07Z" + out;
    }
    if (name == "rotated.mp4") {
        // The rotation is written as a display matrix only when the stream is copied.
        const std::string plain = (fs::path(folder) / ("upright" + std::to_string(::getpid()) + ".mp4")).string();
        return kPicture + "-t 2 " + kH264 + "'" + plain + "' && ffmpeg -nostdin -y -v error -i '" + plain +
               "' -c copy -metadata:s:v:0 rotate=90" + out + " && rm -f '" + plain + "'";
    }
    // Sound that starts a second after the picture (AAC, and G.711).
    if (name == "late_aac.mkv") {
        return "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -itsoffset 1 -f lavfi -i "
               "sine=frequency=1000:sample_rate=16000:duration=3 -map 0 -map 1 " + kH264 + "-c:a aac -b:a 32k" + out;
    }
    if (name == "late_mulaw.mkv") {
        return "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -itsoffset 1 -f lavfi -i "
               "sine=frequency=1000:sample_rate=8000:duration=3 -map 0 -map 1 " + kH264 + "-c:a pcm_mulaw" + out;
    }
    if (name == "gap.ts") {
        // Two 2 s segments, the second 7 s after the first: a 5 s gap.
        const std::string part = (fs::path(folder) / ("gap" + std::to_string(::getpid()))).string();
        const std::string segment = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
                                    "sine=frequency=1000:sample_rate=16000:duration=2 " + kH264 + "-c:a aac -b:a 32k ";
        return segment + "-f mpegts '" + part + "1.ts' && ffmpeg -nostdin -y -v error " + segment +
               "-output_ts_offset 7 -f mpegts '" + part + "2.ts' && cat '" + part + "1.ts' '" + part +
               "2.ts' > '{out}' && rm -f '" + part + "1.ts' '" + part + "2.ts'";
    }
    if (name == "audio_only.m4a") return Tone(16000) + "-t 2 -c:a aac -b:a 32k" + out;
    if (name == "video_only.mp4") return kPicture + "-t 2 " + kH264 + out;
    // Its index first, then the last packet cut in half, as a copy broken off.
    if (name == "cut.mp4") {
        return kPicture + "-t 2 " + kH264 + "-movflags +faststart" + out + " && truncate -s -600" + out;
    }
    return {};
}

std::string Input(const std::string& name) {
    const std::string folder = TestFolder("ordinary/inputs");
    const fs::path target = fs::path(folder) / name;
    if (fs::exists(target)) return target.string();
    if (name == "movtext.mp4") {
        const std::string srt = (fs::path(folder) / ("cues" + std::to_string(::getpid()) + ".srt")).string();
        RunCommand("printf '1\\n00:00:00,200 --> 00:00:00,900\\nfirst cue\\n\\n2\\n00:00:01,000 --> "
                   "00:00:01,800\\nsecond cue\\n' > '" + srt + "'");
    }
    std::string recipe = Recipe(name, folder);
    EXPECT_FALSE(recipe.empty()) << name;
    // Made under a name of this process and renamed: parallel tests never see half a file.
    const std::string partial = (fs::path(folder) / ("part" + std::to_string(::getpid()) + "_" + name)).string();
    for (std::size_t at; (at = recipe.find("{out}")) != std::string::npos;) recipe.replace(at, 5, partial);
    std::string output;
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -y -v error " + recipe, &output), 0) << output;
    std::error_code error;
    fs::rename(partial, target, error);
    EXPECT_FALSE(error) << error.message();
    return target.string();
}

// What a player sees of a file beyond its packets.
struct Facts {
    double startSeconds = 0;
    std::uint32_t videoTag = 0;
    std::vector<std::uint8_t> videoExtradata;
    bool rotated = false;
    double rotation = 0;
};

Facts ReadFacts(const std::string& path) {
    Facts facts;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return facts;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        if (input->start_time != AV_NOPTS_VALUE) facts.startSeconds = input->start_time / double(AV_TIME_BASE);
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* stream = input->streams[i];
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            facts.videoTag = stream->codecpar->codec_tag;
            facts.videoExtradata.assign(stream->codecpar->extradata,
                                        stream->codecpar->extradata + stream->codecpar->extradata_size);
            const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
            if (matrix != nullptr) {
                facts.rotated = true;
                facts.rotation = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
            }
        }
    }
    avformat_close_input(&input);
    return facts;
}

struct Case {
    const char* input;
    std::int32_t format;
    AVCodecID video;     // NONE: no video stream expected
    AVCodecID audio;     // NONE: no audio stream expected
    AVCodecID subtitle;  // NONE: no subtitle stream expected
    double seconds;      // length of the input's picture (or sound)
    const char* nameHas; // a part the file name must have ("" for the plain output name)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.input << " -> " << c.format; }

const char* Extension(std::int32_t format) {
    return format == OUTPUT_MP4 ? "mp4" : format == OUTPUT_AVI ? "avi" : "mkv";
}

class OrdinaryInputs : public ::testing::TestWithParam<Case> {};

TEST_P(OrdinaryInputs, ConvertAsAPlayerExpects) {
    const Case& c = GetParam();
    const std::string input = Input(c.input);
    std::string caseName = std::string(c.input) + "-" + Extension(c.format);
    std::replace(caseName.begin(), caseName.end(), '.', '_');
    const std::string folder = TestFolder("ordinary/" + caseName);
    fs::remove_all(folder);

    EventLog log;
    {
        MedraConverter converter;
        converter.Setup(InputConfig{input, INPUT_MP4},
                        OutputConfig{false, folder, std::string("out.") + Extension(c.format), c.format}, nullptr,
                        log.Callback());
        converter.Start();
        ASSERT_TRUE(log.WaitForEnd());
        converter.Wait();
    }
    std::vector<std::string> outputs;
    for (const auto& e : log.Events()) {
        EXPECT_NE(e.eventType, EVENT_READ_FAILED) << e.message;
        EXPECT_NE(e.eventType, EVENT_WRITE_FAILED) << e.message;
        if (e.eventType == EVENT_FILE_OPENED) outputs.push_back(e.filePath);
    }
    ASSERT_FALSE(log.Events().empty());
    EXPECT_EQ(log.Events().back().eventType, EVENT_COMPLETE) << log.Describe();
    ASSERT_EQ(outputs.size(), 1u) << log.Describe();
    const std::string name = fs::path(outputs[0]).filename().string();
    if (*c.nameHas == '\0') {
        EXPECT_EQ(name, std::string("out.") + Extension(c.format));
    } else {
        EXPECT_NE(name.find(c.nameHas), std::string::npos) << name;
    }
    EXPECT_EQ(name.find("_1970_"), std::string::npos) << name;

    const FileView in = ViewFile(input);
    const FileView out = ViewFile(outputs[0], false);
    ASSERT_TRUE(out.opened);
    const Facts facts = ReadFacts(outputs[0]);
    // At 0; Matroska shows Opus's pre-skip (6.5 ms) as a start just before it.
    EXPECT_LE(facts.startSeconds, 0.001) << "the output starts at 0";
    EXPECT_GE(facts.startSeconds, -0.01) << "the output starts at 0";

    const double frame = 1.0 / 25.0;
    const StreamView* outVideo = out.Stream(AVMEDIA_TYPE_VIDEO);
    if (c.video == AV_CODEC_ID_NONE) {
        EXPECT_EQ(outVideo, nullptr);
    } else {
        ASSERT_NE(outVideo, nullptr);
        const StreamView* inVideo = in.Stream(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(inVideo, nullptr);
        EXPECT_EQ(outVideo->codec, c.video);
        EXPECT_EQ(outVideo->packets, inVideo->packets) << "every frame";
        EXPECT_NEAR(outVideo->endSeconds - outVideo->firstSeconds, c.seconds, frame + 0.001);
        if (c.format != OUTPUT_MKV) {  // Matroska names codecs, not tags
            EXPECT_NE(facts.videoTag, 0u) << "players need a codec tag";
        }
    }

    const StreamView* outAudio = out.Stream(AVMEDIA_TYPE_AUDIO);
    if (c.audio == AV_CODEC_ID_NONE) {
        EXPECT_EQ(outAudio, nullptr);
    } else {
        ASSERT_NE(outAudio, nullptr) << "audio is never dropped";
        EXPECT_EQ(outAudio->codec, c.audio);
        // As long as the input's sound (every packet's length added up, so
        // joined segments count twice), within an encoder frame and its priming.
        const StreamView* inAudio = in.Stream(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(inAudio, nullptr);
        std::int64_t inTicks = 0;
        for (const PacketView& p : in.packets) {
            if (p.type == AVMEDIA_TYPE_AUDIO) inTicks += p.duration;
        }
        const double inSeconds = inTicks * av_q2d(inAudio->timeBase);
        EXPECT_NEAR(inSeconds, c.seconds, 0.25);
        EXPECT_NEAR(outAudio->endSeconds - std::max(0.0, outAudio->firstSeconds), inSeconds, 0.15);
    }

    const StreamView* outSubtitle = out.Stream(AVMEDIA_TYPE_SUBTITLE);
    if (c.subtitle == AV_CODEC_ID_NONE) {
        EXPECT_EQ(outSubtitle, nullptr);
    } else {
        ASSERT_NE(outSubtitle, nullptr);
        EXPECT_EQ(outSubtitle->codec, c.subtitle);
        const StreamView* inSubtitle = in.Stream(AVMEDIA_TYPE_SUBTITLE);
        ASSERT_NE(inSubtitle, nullptr);
        // Every cue; MP4's empty samples between cues (2 bytes) are no cues.
        std::int64_t cues = 0;
        for (const PacketView& p : in.packets) {
            if (p.type == AVMEDIA_TYPE_SUBTITLE && p.size > 2) ++cues;
        }
        std::int64_t outCues = 0;
        for (const PacketView& p : out.packets) {
            if (p.type == AVMEDIA_TYPE_SUBTITLE && p.size > 2) ++outCues;
        }
        EXPECT_EQ(outCues, cues);
    }

    std::string complaints;
    const std::string subtitleCodec = outSubtitle != nullptr ? " -c:s ass" : "";
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + outputs[0] + "' -map 0" + subtitleCodec + " -f null -",
                         &complaints),
              0);
    EXPECT_EQ(complaints, "");
}

constexpr AVCodecID NONE = AV_CODEC_ID_NONE;
constexpr AVCodecID H264 = AV_CODEC_ID_H264;
constexpr AVCodecID HEVC = AV_CODEC_ID_HEVC;
constexpr AVCodecID MPEG4 = AV_CODEC_ID_MPEG4;
constexpr AVCodecID AAC = AV_CODEC_ID_AAC;
constexpr AVCodecID MULAW = AV_CODEC_ID_PCM_MULAW;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, OrdinaryInputs,
    ::testing::Values(
        Case{"mpeg4_g711.avi",  OUTPUT_AVI, MPEG4, MULAW, NONE, 2.0, ""},
        Case{"mpeg4_g711.avi",  OUTPUT_MP4, MPEG4, AAC,   NONE, 2.0, ""},
        Case{"mpeg4_g711.avi",  OUTPUT_MKV, MPEG4, MULAW, NONE, 2.0, ""},
        Case{"h264_opus.mkv",   OUTPUT_MKV, H264,  AV_CODEC_ID_OPUS, NONE, 2.0, ""},
        Case{"h264_opus.mkv",   OUTPUT_MP4, H264,  AAC,   NONE, 2.0, ""},
        Case{"h264_opus.mkv",   OUTPUT_AVI, H264,  MULAW, NONE, 2.0, ""},
        Case{"mpeg4_mp3.avi",   OUTPUT_AVI, MPEG4, AV_CODEC_ID_MP3, NONE, 2.0, ""},
        Case{"mpeg4_mp3.avi",   OUTPUT_MP4, MPEG4, AAC,   NONE, 2.0, ""},
        Case{"raw.h264",        OUTPUT_MP4, H264,  NONE,  NONE, 2.0, ""},
        Case{"raw.h264",        OUTPUT_AVI, H264,  NONE,  NONE, 2.0, ""},
        Case{"raw.h264",        OUTPUT_MKV, H264,  NONE,  NONE, 2.0, ""},
        Case{"raw_bframes.264", OUTPUT_MP4, H264,  NONE,  NONE, 2.0, ""},
        Case{"raw_bframes.264", OUTPUT_MKV, H264,  NONE,  NONE, 2.0, ""},
        Case{"raw_bframes.264", OUTPUT_AVI, H264,  NONE,  NONE, 2.0, ""},
        Case{"raw.hevc",        OUTPUT_MKV, HEVC,  NONE,  NONE, 2.0, ""},
        Case{"raw.hevc",        OUTPUT_MP4, HEVC,  NONE,  NONE, 2.0, ""},
        Case{"offset.ts",       OUTPUT_MP4, H264,  AAC,   NONE, 2.0, ""},
        Case{"offset.ts",       OUTPUT_AVI, H264,  AAC,   NONE, 2.0, ""},
        Case{"offset100.mp4",   OUTPUT_MP4, H264,  AAC,   NONE, 2.0, ""},
        Case{"offset100.mp4",   OUTPUT_AVI, H264,  AAC,   NONE, 2.0, ""},
        Case{"offset100.mp4",   OUTPUT_MKV, H264,  AAC,   NONE, 2.0, ""},
        Case{"joined.ts",       OUTPUT_MKV, H264,  AAC,   NONE, 4.0, ""},
        Case{"joined.ts",       OUTPUT_AVI, H264,  AAC,   NONE, 4.0, ""},
        Case{"joined.ts",       OUTPUT_MP4, H264,  AAC,   NONE, 4.0, ""},
        Case{"hevc_hvc1.mp4",   OUTPUT_MP4, HEVC,  AAC,   NONE, 2.0, ""},
        Case{"hevc_hvc1.mp4",   OUTPUT_AVI, HEVC,  AAC,   NONE, 2.0, ""},
        Case{"hevc_hvc1.mp4",   OUTPUT_MKV, HEVC,  AAC,   NONE, 2.0, ""},
        Case{"created.mp4",     OUTPUT_MKV, H264,  AAC,   NONE, 2.0, "_channel_00_index_00_2021_03_04_05_06_07."},
        // AAC's priming starts before the picture: AVI moves both, the first frame too.
        Case{"created.mp4",     OUTPUT_AVI, H264,  AAC,   NONE, 2.0, "_channel_00_index_00_2021_03_04_05_06_07."},
        Case{"movtext.mp4",     OUTPUT_MKV, H264,  AAC,   AV_CODEC_ID_SUBRIP, 2.0, ""},
        Case{"movtext.mp4",     OUTPUT_MP4, H264,  AAC,   AV_CODEC_ID_MOV_TEXT, 2.0, ""},
        Case{"movtext.mp4",     OUTPUT_AVI, H264,  AAC,   NONE, 2.0, ""},
        Case{"video_only.mp4",  OUTPUT_AVI, H264,  NONE,  NONE, 2.0, ""},
        Case{"rotated.mp4",     OUTPUT_MKV, H264,  NONE,  NONE, 2.0, ""},
        Case{"audio_only.m4a",  OUTPUT_MP4, NONE,  AAC,   NONE, 2.0, ""},
        Case{"audio_only.m4a",  OUTPUT_MKV, NONE,  AAC,   NONE, 2.0, ""}),
    [](const auto& info) {
        std::string name = std::string(info.param.input) + "_to_" + Extension(info.param.format);
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });
// clang-format on

// HEVC in MP4 is tagged hvc1 whatever the input's tag, with the parameter
// sets in the sample description (Apple's and many hardware players need
// both); in AVI it gets a tag decoders know.
TEST(OrdinaryTags, HevcIsHvc1InMp4AndGetsAKnownTagInAvi) {
    struct TagCase {
        const char* input;
        std::int32_t format;
    };
    for (const TagCase& c : {TagCase{"hevc_hvc1.mp4", OUTPUT_MP4}, TagCase{"hevc_hvc1.mp4", OUTPUT_AVI},
                             TagCase{"raw.hevc", OUTPUT_MP4}, TagCase{"hevc.ts", OUTPUT_MP4}}) {
        SCOPED_TRACE(std::string(c.input) + " to " + Extension(c.format));
        const std::string input = Input(c.input);
        std::string caseName = std::string("ordinary/tags_") + c.input + "_" + Extension(c.format);
        std::replace(caseName.begin(), caseName.end(), '.', '_');
        const std::string folder = TestFolder(caseName);
        fs::remove_all(folder);
        EventLog log;
        {
            MedraConverter converter;
            converter.Setup(InputConfig{input, INPUT_MP4},
                            OutputConfig{false, folder, std::string("out.") + Extension(c.format), c.format}, nullptr,
                            log.Callback());
            converter.Start();
            ASSERT_TRUE(log.WaitForEnd());
            converter.Wait();
        }
        const Facts facts = ReadFacts(folder + "/out." + Extension(c.format));
        if (c.format == OUTPUT_MP4) {
            EXPECT_EQ(facts.videoTag, MKTAG('h', 'v', 'c', '1'));
            // hvcC: version 1; its arrays (byte 22 counts them) hold VPS, SPS and PPS.
            ASSERT_GT(facts.videoExtradata.size(), 23u);
            EXPECT_EQ(facts.videoExtradata[0], 1);
            EXPECT_GE(facts.videoExtradata[22], 3);
        } else {
            EXPECT_TRUE(facts.videoTag == MKTAG('H', 'E', 'V', 'C') || facts.videoTag == MKTAG('H', '2', '6', '5'))
                << std::hex << facts.videoTag;
        }
    }
}

// A file whose last packet is cut off converts whole: a packet the muxer or
// the stream filter refuses costs that packet, never the file.
TEST(OrdinaryDamage, ACutOffLastPacketCostsOnlyThatPacket) {
    const std::string input = Input("cut.mp4");
    const FileView in = ViewFile(input);
    ASSERT_NE(in.Stream(AVMEDIA_TYPE_VIDEO), nullptr);
    for (std::int32_t format : {OUTPUT_AVI, OUTPUT_MKV, OUTPUT_MP4}) {
        SCOPED_TRACE(Extension(format));
        const std::string folder = TestFolder(std::string("ordinary/cut_") + Extension(format));
        fs::remove_all(folder);
        EventLog log;
        {
            MedraConverter converter;
            converter.Setup(InputConfig{input, INPUT_MP4},
                            OutputConfig{false, folder, std::string("out.") + Extension(format), format}, nullptr,
                            log.Callback());
            converter.Start();
            ASSERT_TRUE(log.WaitForEnd());
            converter.Wait();
        }
        EXPECT_EQ(log.Events().back().eventType, EVENT_COMPLETE) << log.Describe();
        const FileView out = ViewFile(folder + "/out." + Extension(format));
        ASSERT_NE(out.Stream(AVMEDIA_TYPE_VIDEO), nullptr);
        // The cut-off packet goes in every container (a unit running past its
        // packet is damage), and nothing the decoder would stumble on stays.
        EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO)->packets, in.Stream(AVMEDIA_TYPE_VIDEO)->packets - 1);
        std::string complaints;
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + folder + "/out." + Extension(format) + "' -f null -",
                             &complaints),
                  0);
        EXPECT_EQ(complaints, "");
    }
}

// AVI places sound by the amount written before it: sound that starts late
// or resumes after a gap gets silence before it, so it plays where it
// belongs (within 40 ms: AAC moves by whole frames), and not early.
TEST(OrdinaryAviSound, LateStartsAndGapsStayWhereTheyBelong) {
    struct SoundCase {
        const char* input;
        std::vector<double> soundStarts;  // seconds at which the tone begins after silence
    };
    for (const SoundCase& c : {SoundCase{"late_aac.mkv", {1.0}}, SoundCase{"late_mulaw.mkv", {1.0}},
                               SoundCase{"gap.ts", {7.0}}}) {
        SCOPED_TRACE(c.input);
        const std::string input = Input(c.input);
        std::string caseName = std::string("ordinary/avi_sound_") + c.input;
        std::replace(caseName.begin(), caseName.end(), '.', '_');
        const std::string folder = TestFolder(caseName);
        fs::remove_all(folder);
        EventLog log;
        {
            MedraConverter converter;
            converter.Setup(InputConfig{input, INPUT_MP4}, OutputConfig{false, folder, "out.avi", OUTPUT_AVI}, nullptr,
                            log.Callback());
            converter.Start();
            ASSERT_TRUE(log.WaitForEnd());
            converter.Wait();
        }
        EXPECT_EQ(log.Events().back().eventType, EVENT_COMPLETE) << log.Describe();
        std::string report;
        ASSERT_EQ(RunCommand("ffmpeg -nostdin -i '" + folder + "/out.avi' -map 0:a -af silencedetect=n=-40dB:d=0.5 "
                             "-f null - 2>&1 | grep -o 'silence_end: [0-9.]*'",
                             &report),
                  0);
        std::vector<double> ends;
        for (std::size_t at = 0; (at = report.find("silence_end: ", at)) != std::string::npos; at += 13) {
            ends.push_back(std::stod(report.substr(at + 13)));
        }
        ASSERT_EQ(ends.size(), c.soundStarts.size()) << report;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            EXPECT_NEAR(ends[i], c.soundStarts[i], 0.04) << report;
        }
    }
}

// A picture recorded on its side is shown the same way: MP4 keeps the
// display matrix; Matroska and AVI have no place for it in this FFmpeg.
TEST(OrdinaryRotation, Mp4KeepsTheDisplayMatrix) {
    const std::string input = Input("rotated.mp4");
    const Facts in = ReadFacts(input);
    ASSERT_TRUE(in.rotated);
    const std::string folder = TestFolder("ordinary/rotated");
    fs::remove_all(folder);
    EventLog log;
    {
        MedraConverter converter;
        converter.Setup(InputConfig{input, INPUT_MP4}, OutputConfig{false, folder, "out.mp4", OUTPUT_MP4}, nullptr,
                        log.Callback());
        converter.Start();
        ASSERT_TRUE(log.WaitForEnd());
        converter.Wait();
    }
    EXPECT_EQ(log.Events().back().eventType, EVENT_COMPLETE) << log.Describe();
    const Facts out = ReadFacts(folder + "/out.mp4");
    EXPECT_TRUE(out.rotated);
    EXPECT_NEAR(out.rotation, in.rotation, 0.01);
}

}  // namespace
