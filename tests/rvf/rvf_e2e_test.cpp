// Rvf and vk recordings converted through the exported converter with the real
// writer (and through the command-line program), the outputs read back with
// libavformat the way a player would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "EventLog.h"
#include "MedraConverter.h"
#include "OutputDump.h"
#include "RecorderConversion.h"
#include "StoredDumps.h"
#include "RvfWriter.h"
#include "TestEncoder.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRecordTime = kRecordingTime;

// Every conversion in this file goes through the shared library helper under the suite name
// rvf-e2e and the given name.
Conversion Convert(const std::string& input, std::int32_t inputType, const std::string& name,
                   std::int32_t format, const std::string& fileName) {
    return ConvertWithLibrary("rvf-e2e", name, input, inputType, format, fileName);
}

fs::path OutputDir(const std::string& name) { return TestOutputDir("rvf-e2e", name); }

// Every recorded frame carried unchanged, except that a DVR's 352 x 240 key
// frames get the recorder's fixed SPS and PPS in front; time stamps one
// frame interval apart, as the capture stamps are.
void ExpectVideoCarried(const StreamDump& video, std::int32_t format, const RvfRecordingSpec& spec,
                        const std::vector<EncodedFrame>& frames) {
    EXPECT_EQ(video.width, spec.video.width);
    EXPECT_EQ(video.height, spec.video.height);
    // Left empty for NVR recordings, so their key frames are expected with nothing in front.
    std::vector<std::uint8_t> prefix;
    if (spec.layout == RvfTestLayout::Dvr) {
        // The one prefix known here is for 352 x 240, written as 352 * 1000 + 240 = 352240, so any
        // other DVR size fails this check.
        EXPECT_EQ(spec.video.width * 1000 + spec.video.height, 352240) << "no prefix known here";
        prefix = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x0b, 0x0f, 0xc8, 0, 0, 0, 1, 0x68, 0xce, 0x32, 0x28};
    }
    ExpectFramesCarried(video, format, spec.video.codec, frames, prefix);
    // At 25 fps the step would be 40 ms. Each pts difference is scaled by the stream's time base,
    // so in a 1/90000 base a difference of 3600 gives 40 ms. The loop starts at 1 because each
    // packet needs the one before it, and more than 1 ms off fails.
    const double stepMs = 1000.0 / spec.video.fps;
    for (std::size_t i = 1; i < video.pts.size(); ++i) {
        const double ms = static_cast<double>(video.pts[i] - video.pts[i - 1]) * 1000.0 *
                          video.timeBase.num / video.timeBase.den;
        EXPECT_NEAR(ms, stepMs, 1.0) << "packet " << i;
    }
}

// One table row: the recording to make, the input type to convert it as, and what the output must
// hold. The last four values of each row fill expected by brace elision.
struct E2ECase {
    const char* name;
    RvfTestLayout layout;
    bool swapped;
    std::int32_t inputType;
    AVCodecID video;
    int width;
    int height;
    AVCodecID audio;
    ExpectedOutput expected;  // written flat in the tables
};

class RvfEndToEnd : public ::testing::TestWithParam<E2ECase> {};

// What one case's recording and conversion produced; both tests of a case read it through
// ConvertCase.
struct CaseResult {
    RvfRecordingSpec spec;
    std::vector<EncodedFrame> frames;
    EncodedAudio audio;
    ReadBack output;
};

// OncePerName gets the case name and a lambda that fills a CaseResult, and ConvertCase hands its
// result to the tests by reference.
const CaseResult& ConvertCase(const E2ECase& c) {
    return OncePerName<CaseResult>(c.name, [&c](CaseResult& r) {
        auto& s = r.spec;
        s.layout = c.layout;
        s.swapped = c.swapped;
        s.video.codec = c.video;
        s.video.width = c.width;
        s.video.height = c.height;
        s.video.frames = 75;  // 3 s: more than the output holds back before it names its file
        s.video.gop = 25;
        AudioSpec a;
        a.codec = c.audio;
        a.bitsPerCodedSample = 3;  // the A variant's 24 kbit/s
        a.seconds = 3.0;
        s.audio = a;
        s.recordTime = kRecordTime;
        // The spec also asks for garbage of size 100 (setting 7), and every frame must still be
        // carried past it.
        s.garbageEvery = 7;
        s.garbageSize = 100;
        auto rec = MakeRvfRecording(s);
        r.frames = rec.frames;
        r.audio = rec.audio;
        // The input extension is vk when the type compares at or above INPUT_VK_NVR and rvf
        // otherwise; the output keeps the base name front with the row's extension.
        const fs::path input = OutputDir(std::string(c.name) + "-input") /
                               (std::string("front.") + (c.inputType >= INPUT_VK_NVR ? "vk" : "rvf"));
        rec.writer.WriteFile(input.string());
        r.output = ConvertAndReadBack("rvf-e2e", c.name, input.string(), c.inputType, c.expected.format,
                                      std::string("front.") + c.expected.extension);
    });
}

}  // namespace

// The video is looked up in the timed file named from front and the row's extension. Every frame
// must be carried as recorded, and the run must complete without failure.
TEST_P(RvfEndToEnd, NamesTheFileAndCarriesEveryFrameUnchanged) {
    const auto& r = ConvertCase(GetParam());
    const StreamDump* video = VideoOfTimedFile(r.output, "front", GetParam().expected.extension);
    ASSERT_NE(video, nullptr);
    ExpectVideoCarried(*video, GetParam().expected.format, r.spec, r.frames);
    ExpectCompletedWithoutFailure(r.output.out);
}

// Checks the row's expected audio and subtitle codecs. For example, A-law into MKV must come out
// as PCM mu-law with SubRip, and G.726 into MP4 as AAC with mov_text. The recording's audio blocks
// are passed along.
TEST_P(RvfEndToEnd, CarriesTheAudioAndTheDateTimeTrack) {
    const E2ECase& c = GetParam();
    const CaseResult& r = ConvertCase(c);
    ExpectSoundAndDateTimeTrack(r.output, c.audio, c.expected.audio, c.expected.subtitle, r.audio.blocks);
}

// Five rows cover both layouts, both byte orders and three containers; the last argument names
// each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Rvf, RvfEndToEnd,
    ::testing::Values(
        E2ECase{"nvr_h264_alaw_mkv", RvfTestLayout::Nvr, false, INPUT_VK_NVR, AV_CODEC_ID_H264, 320, 240,
                AV_CODEC_ID_PCM_ALAW, OUTPUT_MKV, "mkv", AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_SUBRIP},
        E2ECase{"nvr_mjpeg_mulaw_swapped_avi", RvfTestLayout::Nvr, true, INPUT_RVF_NVR, AV_CODEC_ID_MJPEG, 320,
                240, AV_CODEC_ID_PCM_MULAW, OUTPUT_AVI, "avi", AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_XSUB},
        E2ECase{"nvr_mpeg4_g726_mp4", RvfTestLayout::Nvr, false, INPUT_VK_NVR, AV_CODEC_ID_MPEG4, 320, 240,
                AV_CODEC_ID_ADPCM_G726, OUTPUT_MP4, "mp4", AV_CODEC_ID_AAC, AV_CODEC_ID_MOV_TEXT},
        E2ECase{"dvr_h264_g726_mkv", RvfTestLayout::Dvr, false, INPUT_RVF_DVR, AV_CODEC_ID_H264, 352, 240,
                AV_CODEC_ID_ADPCM_G726, OUTPUT_MKV, "mkv", AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_SUBRIP},
        E2ECase{"dvr_h264_g726_swapped_mp4", RvfTestLayout::Dvr, true, INPUT_VK_DVR, AV_CODEC_ID_H264, 352,
                240, AV_CODEC_ID_ADPCM_G726, OUTPUT_MP4, "mp4", AV_CODEC_ID_AAC, AV_CODEC_ID_MOV_TEXT}),
    [](const auto& info) { return std::string(info.param.name); });

// Two channels of one recording make two file series, each with every frame.
TEST(RvfEndToEndChannels, OneFileSeriesPerChannel) {
    // Two channels of 75 frames each; the audio is left at the spec's default.
    RvfRecordingSpec s;
    s.layout = RvfTestLayout::Nvr;
    s.video.width = 320;
    s.video.height = 240;
    s.video.frames = 75;
    s.video.gop = 25;
    s.channels = 2;
    s.recordTime = kRecordTime;
    auto rec = MakeRvfRecording(s);
    const fs::path input = OutputDir("channels-input") / "yard.vk";
    rec.writer.WriteFile(input.string());
    const auto out = Convert(input.string(), INPUT_VK_NVR, "channels", OUTPUT_MKV, "yard.mkv");
    ASSERT_EQ(out.files.size(), 2u);
    std::vector<std::string> channelParts;
    for (const auto& f : out.files) {
        const std::string name = f.filename().string();
        std::smatch m;
        // A name must be yard, a two-digit channel, index 00 and the recording time; the channel
        // digits are captured for the later check.
        ASSERT_TRUE(std::regex_match(name, m, std::regex(std::string("yard_channel_([0-9]{2})_index_00_") +
                                                         kRecordingTimeInNames + "\\.mkv")))
            << name;
        channelParts.push_back(m[1]);
        std::vector<StreamDump> streams;
        ASSERT_TRUE(Demux(f.string(), streams));
        const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        // Each file is checked against the recording's full frame list.
        ExpectVideoCarried(*video, OUTPUT_MKV, s, rec.frames);
    }
    // Equal digits would mean one channel written twice rather than one series per channel.
    EXPECT_NE(channelParts[0], channelParts[1]);
}

// ---- bundled samples, through the converter and the command-line program ----

namespace {

// Reads a whole text file; used to show the program's captured output when a check fails.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RvfSampleFile {
    const char* file;
    std::int32_t type;
};
// One bundled sample per layout: the DVR one read as rvf, the NVR one as vk.
const RvfSampleFile kRvfSamples[] = {{"sample.rvf", INPUT_RVF_DVR}, {"sample.vk", INPUT_VK_NVR}};
// A bundled sample in one container, converted once per process with the
// FFmpeg code that the stored packet dumps were made with.
const Conversion& SampleConversion(const RvfSampleFile& sample, const ContainerKind& k) {
    // Results stay in a function-local map keyed by file and extension, such as sample.rvf-mkv, so
    // the two sample tests share each conversion. References into a std::map stay valid as later
    // pairs are added.
    static std::map<std::string, Conversion> done;
    const std::string key = std::string(sample.file) + "-" + k.extension;
    const auto found = done.find(key);
    if (found != done.end()) return found->second;
    UseMachineIndependentFfmpeg();
    const fs::path path = fs::path(TMC_SOURCE_DIR) / "samples" / sample.file;
    // A missing sample is reported here, but the conversion is still attempted.
    EXPECT_TRUE(fs::exists(path)) << path;
    return done[key] = Convert(path.string(), sample.type, key, k.format, std::string("sample.") + k.extension);
}

}  // namespace

// For each sample and container this expects exactly one file whose name holds the recording time,
// H.264 video of 100 packets, and both an audio and a subtitle stream.
TEST(RvfSample, ConvertsIntoEveryContainer) {
    for (const auto& sample : kRvfSamples) {
        for (const auto& k : kContainerKinds) {
            const auto& out = SampleConversion(sample, k);
            ASSERT_EQ(out.files.size(), 1u) << sample.file << " " << k.extension;
            EXPECT_NE(out.files[0].filename().string().find(kRecordingTimeInNames), std::string::npos) << out.files[0];
            std::vector<StreamDump> streams;
            ASSERT_TRUE(Demux(out.files[0].string(), streams)) << out.files[0];
            const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
            ASSERT_NE(video, nullptr);
            EXPECT_EQ(video->codec, AV_CODEC_ID_H264);
            EXPECT_EQ(video->packets.size(), 100u) << sample.file << " " << k.extension;
            EXPECT_NE(Find(streams, AVMEDIA_TYPE_AUDIO), nullptr) << k.extension;
            EXPECT_NE(Find(streams, AVMEDIA_TYPE_SUBTITLE), nullptr) << k.extension;
        }
    }
}

// Every packet of those conversions is as stored in the tree.
TEST(RvfSample, MatchesTheStoredPacketDumps) {
    for (const auto& sample : kRvfSamples) {
        for (const auto& k : kContainerKinds) {
            std::string name = std::string(sample.file) + "-" + k.extension;
            // Dots become dashes, so sample.rvf-mkv is looked up as sample-rvf-mkv.
            std::replace(name.begin(), name.end(), '.', '-');
            EXPECT_TRUE(MatchesStoredDump(name, SampleConversion(sample, k).files));
        }
    }
}

#ifdef TMC_CLI_PATH
// The command-line program converts each of the four recorder kinds (the
// program applies a kind to files of its own extension only).
TEST(RvfCommandLine, ConvertsEveryKind) {
    // Each kind gets its layout's sample copied under that kind's extension; rvf-nvr, for example,
    // reads the NVR sample copied to front.rvf.
    const struct {
        const char* kind;
        const char* sample;
        const char* input;
    } kinds[] = {{"rvf-dvr", "sample.rvf", "front.rvf"}, {"vk-dvr", "sample.rvf", "front.vk"},
                 {"rvf-nvr", "sample.vk", "front.rvf"},  {"vk-nvr", "sample.vk", "front.vk"}};
    for (const auto& k : kinds) {
        const fs::path dir = OutputDir(std::string("cli-") + k.kind);
        const fs::path input = dir / k.input;
        fs::copy_file(fs::path(TMC_SOURCE_DIR) / "samples" / k.sample, input);
        const fs::path out = dir / "out";
        // Paths are single-quoted for the shell, and both output streams go to files in the case's
        // directory, so a failure can show the program's stderr.
        const std::string command = std::string("'") + TMC_CLI_PATH + "' -q -f mkv -k " + k.kind + " -o '" +
                                    out.string() + "' '" + input.string() + "' > '" +
                                    (dir / "stdout.txt").string() + "' 2> '" + (dir / "stderr.txt").string() +
                                    "'";
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << k.kind << ": " << ReadText(dir / "stderr.txt");
        ASSERT_TRUE(fs::exists(out)) << k.kind;
        const auto files = OutputFiles(out);
        ASSERT_EQ(files.size(), 1u) << k.kind;
        EXPECT_NE(files[0].filename().string().find(kRecordingTimeInNames), std::string::npos) << files[0];
        std::vector<StreamDump> streams;
        ASSERT_TRUE(Demux(files[0].string(), streams));
        const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->packets.size(), 100u) << k.kind;
    }
}
// One flipped length in a long export: the bundled DVR sample with the length
// field of its 21st video record overwritten by 7F FF FF 7F converts with the
// command-line program to the 99 other frames, unchanged, and completes (the
// record is passed over as any record that cannot be read is).
TEST(RvfCommandLine, OneDamagedLengthCostsItsRecordOnly) {
    const fs::path dir = OutputDir("cli-damaged-length");
    std::ifstream in(fs::path(TMC_SOURCE_DIR) / "samples" / "sample.rvf", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The records as the sample's writer lays them out: a start code, L in
    // R24-R26, padding to 16; the stretch between records holds no start code.
    std::vector<std::size_t> videos;
    // Where a start code and a length of at least 48 are found, the scan jumps over the record;
    // otherwise it moves one byte, passing over padding. It stops once fewer than 48 bytes remain.
    for (std::size_t at = 0; at + 48 <= bytes.size();) {
        const bool start = bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 &&
                           ((bytes[at + 3] & 0xF0) == 0xE0 || (bytes[at + 3] & 0xF0) == 0xC0);
        // The length takes the low 7 bits of byte 24, the high 4 and low 3 bits of byte 25, and
        // byte 26, leaving out bit 3 of byte 25. Bytes 0x00, 0x10, 0x30 give 1 << 11 | 0x30 =
        // 2096.
        const std::size_t length = (std::size_t{bytes[at + 24]} & 0x7F) << 15 | std::size_t{bytes[at + 25]} >> 4 << 11 |
                                   (std::size_t{bytes[at + 25]} & 0x07) << 8 | bytes[at + 26];
        if (!start || length < 48) {
            ++at;
            continue;
        }
        if ((bytes[at + 3] & 0xF0) == 0xE0) videos.push_back(at);
        // The step is the length rounded up to a multiple of 16: a length of 100 moves 112 bytes,
        // while 2096 moves exactly 2096.
        at += (length + 15) / 16 * 16;
    }
    // The sample's 100 video records, the same count as the packets expected in the earlier tests.
    ASSERT_EQ(videos.size(), 100u);
    const std::uint8_t damage[] = {0x7F, 0xFF, 0xFF, 0x7F};
    // The four bytes overwrite the 21st video record (index 20) from offset 24, where its length
    // field begins.
    std::copy(std::begin(damage), std::end(damage), bytes.begin() + static_cast<std::ptrdiff_t>(videos[20] + 24));
    const fs::path input = dir / "front.rvf";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const fs::path out = dir / "out";
    const std::string command = std::string("'") + TMC_CLI_PATH + "' -k rvf-dvr -f mkv -o '" + out.string() +
                                "' '" + input.string() + "' > '" + (dir / "stdout.txt").string() + "' 2> '" +
                                (dir / "stderr.txt").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(dir / "stderr.txt");
    // rfind from position 0 returns 0 only when stdout begins with Complete, so this checks that
    // the program reported completion.
    EXPECT_EQ(ReadText(dir / "stdout.txt").rfind("Complete ", 0), 0u) << ReadText(dir / "stdout.txt");
    const auto files = OutputFiles(out);
    ASSERT_EQ(files.size(), 1u);
    std::vector<StreamDump> streams;
    ASSERT_TRUE(Demux(files[0].string(), streams));
    const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    // One frame fewer than the intact sample's 100: only the damaged record is lost.
    EXPECT_EQ(video->packets.size(), 99u);
}
#endif
