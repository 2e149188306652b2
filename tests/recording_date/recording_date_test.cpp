// Recordings of our own Kel and Rvf writers converted into each container and
// read back with libavformat: the file carries the start of its own first
// sample as its creation date, the second file of a split its own start, and
// a recording without a date carries none.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "EventLog.h"
#include "KelWriter.h"
#include "MedraConverter.h"
#include "OutputDump.h"
#include "RvfWriter.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kStart = 1451703845;  // 2016-01-02 03:04:05
// The second stretch of the split recording, an hour and seven seconds later.
constexpr std::int64_t kSecondStart = kStart + 3607;  // 2016-01-02 04:04:12

struct Container {
    std::int32_t format;
    const char* extension;
    const char* key;  // the tag libavformat reads back as the creation date
};

const Container kContainers[] = {
    {OUTPUT_MP4, "mp4", "creation_time"},
    {OUTPUT_MKV, "mkv", "creation_time"},
    {OUTPUT_AVI, "avi", "date"},
};

// The text each container carries for an instant: MP4 and Matroska store UTC
// seconds and give them back with microseconds; AVI stores the text itself.
std::string Expected(const Container& c, const char* dateTime) {
    return c.format == OUTPUT_AVI ? std::string(dateTime) : std::string(dateTime) + ".000000Z";
}

std::optional<std::string> ReadTag(const fs::path& file, const char* key) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, file.string().c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << file;
        return std::nullopt;
    }
    std::optional<std::string> value;
    if (const AVDictionaryEntry* e = av_dict_get(ic->metadata, key, nullptr, 0)) value = e->value;
    avformat_close_input(&ic);
    return value;
}

std::vector<fs::path> Convert(const fs::path& input, std::int32_t inputType, const Container& c,
                              const std::string& name) {
    const fs::path dir = TestOutputDir("recording-date", name);
    EventLog events;
    {
        MedraConverter converter;
        converter.Setup(InputConfig{input.string(), inputType},
                        OutputConfig{false, dir.string(), std::string("front.") + c.extension, c.format}, nullptr,
                        events.Callback());
        converter.Start();
        if (events.WaitForEnd()) {
            converter.Wait();
        } else {
            ADD_FAILURE() << "the conversion never ended; events: " << events.Describe();
        }
    }
    for (const auto& e : events.Events()) {
        EXPECT_NE(e.eventType, EVENT_READ_FAILED) << e.message;
        EXPECT_NE(e.eventType, EVENT_WRITE_FAILED) << e.message;
    }
    return OutputFiles(dir);
}

VideoSpec SmallVideo(int frames, int width = 96, int height = 64) {
    VideoSpec v;
    v.width = width;
    v.height = height;
    v.frames = frames;
    v.gop = 25;
    return v;
}

// Inputs made once per program, by kind.
fs::path KelInput() {
    static const fs::path path = [] {
        const fs::path p = TestOutputDir("recording-date", "kel-input") / "front.kel";
        MakeKelRecording(SmallVideo(50), nullptr, kStart).writer.WriteFile(p.string());
        return p;
    }();
    return path;
}

fs::path RvfInput() {
    static const fs::path path = [] {
        RvfRecordingSpec s;
        s.video = SmallVideo(50, 320, 240);  // a size the NVR layout carries
        s.recordTime = static_cast<std::uint32_t>(kStart);
        const fs::path p = TestOutputDir("recording-date", "rvf-input") / "front.rvf";
        MakeRvfRecording(s).writer.WriteFile(p.string());
        return p;
    }();
    return path;
}

// More records than the output holds back at one size, then a stretch at
// another size an hour later: the size change splits the series.
fs::path SplitKelInput() {
    static const fs::path path = [] {
        KelRecording first = MakeKelRecording(SmallVideo(260), nullptr, kStart);
        const KelRecording second = MakeKelRecording(SmallVideo(30, 64, 48), nullptr, kSecondStart);
        const std::int64_t offsetMs = 260 * 40;
        for (KelRecord r : second.writer.Records()) {
            r.mediaTimeMs += offsetMs;
            first.writer.Add(std::move(r));
        }
        const fs::path p = TestOutputDir("recording-date", "split-input") / "front.kel";
        first.writer.WriteFile(p.string());
        return p;
    }();
    return path;
}

// Under a second of video: every sample's recording time is 0, no date known.
fs::path UntimedKelInput() {
    static const fs::path path = [] {
        const fs::path p = TestOutputDir("recording-date", "untimed-input") / "front.kel";
        MakeKelRecording(SmallVideo(20), nullptr, 0).writer.WriteFile(p.string());
        return p;
    }();
    return path;
}

class RecordingDate : public ::testing::TestWithParam<Container> {};

}  // namespace

TEST_P(RecordingDate, KelAndRvfFilesCarryTheirStart) {
    const Container& c = GetParam();
    const struct {
        const char* kind;
        fs::path input;
        std::int32_t type;
    } inputs[] = {{"kel", KelInput(), INPUT_KEL}, {"rvf", RvfInput(), INPUT_RVF_NVR}};
    for (const auto& in : inputs) {
        const auto files = Convert(in.input, in.type, c, std::string(in.kind) + "-" + c.extension);
        ASSERT_EQ(files.size(), 1u) << in.kind;
        EXPECT_NE(files[0].filename().string().find("2016_01_02_03_04_05"), std::string::npos) << files[0];
        EXPECT_EQ(ReadTag(files[0], c.key), Expected(c, "2016-01-02T03:04:05")) << in.kind << " " << files[0];
    }
}

TEST_P(RecordingDate, EachFileOfASplitCarriesItsOwnStart) {
    const Container& c = GetParam();
    const auto files = Convert(SplitKelInput(), INPUT_KEL, c, std::string("split-") + c.extension);
    ASSERT_EQ(files.size(), 2u);
    // Sorted by name: index 00, then index 01.
    EXPECT_NE(files[0].filename().string().find("_index_00_2016_01_02_03_04_05"), std::string::npos) << files[0];
    EXPECT_NE(files[1].filename().string().find("_index_01_2016_01_02_04_04_12"), std::string::npos) << files[1];
    EXPECT_EQ(ReadTag(files[0], c.key), Expected(c, "2016-01-02T03:04:05"));
    EXPECT_EQ(ReadTag(files[1], c.key), Expected(c, "2016-01-02T04:04:12"));
}

TEST_P(RecordingDate, NoDateWithoutARecordingTime) {
    const Container& c = GetParam();
    const auto files = Convert(UntimedKelInput(), INPUT_KEL, c, std::string("untimed-") + c.extension);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string(), std::string("front.") + c.extension);
    EXPECT_EQ(ReadTag(files[0], "creation_time"), std::nullopt);
    EXPECT_EQ(ReadTag(files[0], "date"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Output, RecordingDate, ::testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.extension); });
