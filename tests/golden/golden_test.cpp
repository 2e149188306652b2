// Reference conversions whose every packet is kept in the tree: a recording
// split into several files, in each container, and ordinary media files whose
// time lines need the most care (pictures shown in another order than they
// are decoded, a start offset, time that goes back, audio and subtitles
// converted to what the container takes). Any change to what they write shows
// here as the first packet that differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "ComponentFactory.h"
#include "EventLog.h"
#include "FFMpegFileWriter.h"
#include "FFmpegFileReader.h"
#include "KelMedraReader.h"
#include "KelWriter.h"
#include "MedraConverterImpl.h"
#include "OutputDump.h"
#include "StoredDumps.h"
#include "TestEncoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace telvan::application::medra;
using namespace telvan::testing;
namespace fs = std::filesystem;

namespace {

// The shipped Kel and FFmpeg readers and the writer, which splits at `splitSize` bytes.
class ConversionFactory final : public IComponentFactory {
public:
    explicit ConversionFactory(std::int64_t splitSize) : m_splitSize(splitSize) {}
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig& config,
                                               boost::asio::io_context& service) override {
        if (ReaderKindFor(config.inputType) == ReaderKind::Kel) return std::make_shared<KelMedraReader>(service);
        return std::make_shared<FFmpegFileReader>(service);
    }
    std::shared_ptr<IMedraWriter> CreateWriter(const OutputConfig&, boost::asio::io_context& service) override {
        auto writer = std::make_shared<FFMpegFileWriter>(service);
        writer->SetSplitSize(m_splitSize);
        return writer;
    }

private:
    std::int64_t m_splitSize;
};

const char* Extension(std::int32_t format) {
    return format == OUTPUT_MP4 ? "mp4" : format == OUTPUT_AVI ? "avi" : "mkv";
}

// Converts `input` into a fresh folder; returns the files written, by name.
std::vector<fs::path> Convert(const std::string& input, std::int32_t inputType, std::int32_t format,
                              const std::string& caseName, std::int64_t splitSize) {
    UseMachineIndependentFfmpeg();
    const fs::path dir = TestOutputDir("golden", caseName);
    const std::string stem = fs::path(input).stem().string();
    EventLog log;
    {
        MedraConverterImpl job(std::make_shared<ConversionFactory>(splitSize));
        job.Setup(InputConfig{input, inputType},
                  OutputConfig{false, dir.string(), stem + "." + Extension(format), format}, nullptr, log.Callback());
        job.Start();
        EXPECT_TRUE(log.WaitForEndWith(EVENT_COMPLETE)) << log.Describe();
        job.Wait();
    }  // the job's writer has finished every file when the job is gone
    return OutputFiles(dir);
}

// ---- a recording split into several files ----

class SplitRecording : public ::testing::TestWithParam<std::int32_t> {};

// A Kel recording of 12 s (a key frame each second, mu-law sound in 40 ms
// blocks) made by our writer with one encoder thread, so every machine makes
// the same bytes; cut every `kSplitBytes`: each cut waits for a key frame, the
// sound around it goes to the side of the cut it belongs to, and each file
// starts its own time line at 0.
constexpr std::int64_t kSplitBytes = 100000;

const std::string& SplitInput() {
    static const std::string path = [] {
        UseMachineIndependentFfmpeg();
        const VideoSpec v{AV_CODEC_ID_H264, 176, 144, 300, 25, 25};
        AudioSpec a;
        a.seconds = 12.0;  // mu-law, 8 kHz
        const KelRecording rec = MakeKelRecording(v, &a, 1451703845);  // 2016-01-02 03:04:05
        const fs::path input = TestOutputDir("golden", "split-input") / "yard.kel";
        rec.writer.WriteFile(input.string());
        return input.string();
    }();
    return path;
}

TEST_P(SplitRecording, MatchesTheStoredPacketDumps) {
    const std::int32_t format = GetParam();
    const auto files = Convert(SplitInput(), INPUT_KEL, format, std::string("split-") + Extension(format), kSplitBytes);
    ASSERT_GE(files.size(), 2u) << "the recording is split";
    EXPECT_TRUE(MatchesStoredDump(std::string("kel-split-") + Extension(format), files));
}

INSTANTIATE_TEST_SUITE_P(Containers, SplitRecording, ::testing::Values(OUTPUT_MKV, OUTPUT_MP4, OUTPUT_AVI),
                         [](const auto& info) { return std::string(Extension(info.param)); });

// ---- ordinary media files ----

// Inputs made with the ffmpeg command, each its own way, so that every
// machine makes the same bytes: FFmpeg's plain C code, and one encoder thread
// (the encoders' output depends on how many they use).
const std::string kPicture = "-f lavfi -i testsrc=size=160x120:rate=25 ";
const std::string kTone = "-f lavfi -i sine=frequency=1000:sample_rate=16000 ";
const std::string kH264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -bf 0 -threads 1 ";
const std::string kAac = "-c:a aac -b:a 32k ";

std::string Recipe(const std::string& name, const std::string& folder) {
    const std::string out = " '{out}'";
    if (name == "bframes.264") {
        return kPicture + "-t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 -threads 1 -f h264" + out;
    }
    if (name == "mpeg4_g711.avi") {
        return kPicture + "-f lavfi -i sine=frequency=1000:sample_rate=8000 -t 2 -c:v mpeg4 -g 25 -threads 1 "
                          "-c:a pcm_mulaw" + out;
    }
    if (name == "offset100.mp4") return kPicture + kTone + "-t 2 " + kH264 + kAac + "-output_ts_offset 100" + out;
    if (name == "joined.ts") {
        // Two segments that each start at 1.4 s, joined end to end.
        const std::string part = (fs::path(folder) / ("seg" + std::to_string(::getpid()) + ".ts")).string();
        return kPicture + kTone + "-t 2 " + kH264 + kAac + "-f mpegts '" + part + "' && cat '" + part + "' '" +
               part + "' > '{out}' && rm -f '" + part + "'";
    }
    if (name == "movtext.mp4") {
        const std::string srt = (fs::path(folder) / ("cues" + std::to_string(::getpid()) + ".srt")).string();
        return "printf '1\\n00:00:00,200 --> 00:00:00,900\\nfirst cue\\n\\n2\\n00:00:01,000 --> "
               "00:00:01,800\\nsecond cue\\n' > '" + srt + "' && ffmpeg -nostdin -y -v error " +
               kMachineIndependentFfmpegOptions + " " + kPicture + kTone + "-i '" + srt +
               "' -t 2 -map 0 -map 1 -map 2 " + kH264 + kAac + "-c:s mov_text" + out + " && rm -f '" + srt + "'";
    }
    return {};
}

int Run(const std::string& command, std::string& output) {
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Input(const std::string& name) {
    const fs::path folder = TestOutputDir("golden", "inputs");
    const fs::path target = folder / name;
    std::string recipe = Recipe(name, folder.string());
    EXPECT_FALSE(recipe.empty()) << name;
    for (std::size_t at; (at = recipe.find("{out}")) != std::string::npos;) recipe.replace(at, 5, target.string());
    if (recipe.rfind("printf", 0) != 0) {
        recipe = std::string("ffmpeg -nostdin -y -v error ") + kMachineIndependentFfmpegOptions + " " + recipe;
    }
    std::string output;
    EXPECT_EQ(Run(recipe, output), 0) << output;
    return target.string();
}

struct OrdinaryCase {
    const char* input;
    std::int32_t format;
};

class OrdinaryFile : public ::testing::TestWithParam<OrdinaryCase> {};

TEST_P(OrdinaryFile, MatchesTheStoredPacketDumps) {
    const OrdinaryCase& c = GetParam();
    std::string name = std::string(c.input) + "-" + Extension(c.format);
    std::replace(name.begin(), name.end(), '.', '-');
    const auto files = Convert(Input(c.input), INPUT_MP4, c.format, name, FFmpegFileOutContext::kSplitSize);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(MatchesStoredDump("ordinary-" + name, files));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, OrdinaryFile,
    ::testing::Values(
        // Raw H.264 with B frames: no times at all, the display order from a decoder.
        OrdinaryCase{"bframes.264", OUTPUT_MP4},
        // An AVI's mu-law sound encoded to AAC for MP4.
        OrdinaryCase{"mpeg4_g711.avi", OUTPUT_MP4},
        // A start at 100 s taken off; AAC's priming before the first picture in AVI.
        OrdinaryCase{"offset100.mp4", OUTPUT_AVI},
        // Segments joined end to end: time goes back and the output carries on.
        OrdinaryCase{"joined.ts", OUTPUT_MKV},
        // Timed text converted to SubRip for Matroska.
        OrdinaryCase{"movtext.mp4", OUTPUT_MKV}),
    [](const auto& info) {
        std::string name = std::string(info.param.input) + "_to_" + Extension(info.param.format);
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

}  // namespace
