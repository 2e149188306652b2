// Kel recordings converted through the exported converter with the real
// writer, and the outputs read back with libavformat the way a player would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "EventLog.h"
#include "KelWriter.h"
#include "MedraConverter.h"
#include "OutputDump.h"
#include "RecorderConversion.h"
#include "StoredDumps.h"
#include "TestEncoder.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

Conversion Convert(const std::string& input, const std::string& name, std::int32_t format,
                   const std::string& fileName, std::int32_t waitFor = EVENT_COMPLETE) {
    return ConvertWithLibrary("kel-e2e", name, input, INPUT_KEL, format, fileName, waitFor);
}

fs::path OutputDir(const std::string& name) { return TestOutputDir("kel-e2e", name); }

struct E2ECase {
    const char* name;
    AVCodecID video;
    AVCodecID audio;
    int sampleRate;
    ExpectedOutput expected;  // written flat in the tables
};

class KelEndToEnd : public ::testing::TestWithParam<E2ECase> {};

}  // namespace

namespace {

// One conversion per case, shared by the tests of the case.
struct CaseResult {
    KelRecording rec;
    ReadBack output;
};

const CaseResult& ConvertCase(const E2ECase& c) {
    return OncePerName<CaseResult>(c.name, [&c](CaseResult& r) {
        VideoSpec v;
        v.codec = c.video;
        v.width = 320;
        v.height = 240;
        v.frames = 75;  // 3 s: more than the output holds back before it names its file
        v.gop = 25;
        AudioSpec a;
        a.codec = c.audio;
        a.sampleRate = c.sampleRate;
        a.seconds = 3.0;
        r.rec = MakeKelRecording(v, &a, kRecordingTime);
        const fs::path input = OutputDir(std::string(c.name) + "-input") / "front.kel";
        r.rec.writer.WriteFile(input.string());
        r.output = ConvertAndReadBack("kel-e2e", c.name, input.string(), INPUT_KEL, c.expected.format,
                                      std::string("front.") + c.expected.extension);
    });
}

}  // namespace

TEST_P(KelEndToEnd, NamesTheFileAndCarriesEveryFrameUnchanged) {
    const auto& c = GetParam();
    const auto& r = ConvertCase(c);
    const StreamDump* video = VideoOfTimedFile(r.output, "front", c.expected.extension);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    ExpectFramesCarried(*video, c.expected.format, c.video, r.rec.frames);
    ExpectCompletedWithoutFailure(r.output.out);
}

TEST_P(KelEndToEnd, CarriesTheAudioAndTheDateTimeTrack) {
    const auto& c = GetParam();
    const auto& r = ConvertCase(c);
    ExpectSoundAndDateTimeTrack(r.output, c.audio, c.expected.audio, c.expected.subtitle, r.rec.audio.blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Kel, KelEndToEnd,
    ::testing::Values(E2ECase{"h264_alaw_mkv", AV_CODEC_ID_H264, AV_CODEC_ID_PCM_ALAW, 8000, OUTPUT_MKV,
                              "mkv", AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_SUBRIP},
                      E2ECase{"mjpeg_mulaw_avi", AV_CODEC_ID_MJPEG, AV_CODEC_ID_PCM_MULAW, 8000,
                              OUTPUT_AVI, "avi", AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_XSUB},
                      E2ECase{"h264_aac48k_mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 48000, OUTPUT_MP4,
                              "mp4", AV_CODEC_ID_AAC, AV_CODEC_ID_MOV_TEXT}),
    [](const auto& info) { return std::string(info.param.name); });

// A recording of more than 4 GiB, whose locator keeps only the low 32 bits of
// its offsets: it converts as complete, every frame written unchanged. Its
// gigabytes are metadata payloads in the middle of the recording, holes of a
// sparse file.
TEST(KelLargeRecording, PastFourGiBConvertsAsComplete) {
    const KelRecording rec = MakeKelRecording(320, 240, 75, 25, AV_CODEC_ID_PCM_MULAW, kRecordingTime);
    KelWriter large;
    large.info = rec.writer.info;
    const auto& records = rec.writer.Records();
    const std::size_t half = records.size() / 2;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i == half) {
            for (int hole = 0; hole < 66; ++hole) {
                large.Add({0xB0, 0, 0, records[i].recordTime, records[i].mediaTimeMs, 0, 0, {},
                           64u * 1024 * 1024});
            }
        }
        large.Add(records[i]);
    }
    const fs::path input = OutputDir("past-4-gib-input") / "front.kel";
    large.WriteSparseFile(input.string());
    ASSERT_GT(fs::file_size(input), 1ull << 32);
    const auto r = ConvertAndReadBack("kel-e2e", "past-4-gib", input.string(), INPUT_KEL, OUTPUT_MKV, "front.mkv");
    fs::remove(input);
    const StreamDump* video = VideoOfTimedFile(r, "front", "mkv");
    ASSERT_NE(video, nullptr);
    ExpectFramesCarried(*video, OUTPUT_MKV, AV_CODEC_ID_H264, rec.frames);
    ExpectCompletedWithoutFailure(r.out);
}

namespace {

// The bundled sample in one container, converted once per process with the
// FFmpeg code that the stored packet dumps were made with.
const Conversion& SampleConversion(const ContainerKind& k) {
    static std::map<std::int32_t, Conversion> done;
    const auto found = done.find(k.format);
    if (found != done.end()) return found->second;
    UseMachineIndependentFfmpeg();
    const fs::path sample = fs::path(TMC_SOURCE_DIR) / "samples" / "sample.kel";
    EXPECT_TRUE(fs::exists(sample));
    return done[k.format] = Convert(sample.string(), std::string("sample-") + k.extension, k.format,
                                    std::string("sample.") + k.extension);
}

}  // namespace

// The bundled sample converts into each container, named with its date and time.
TEST(KelSample, ConvertsIntoEveryContainer) {
    for (const auto& k : kContainerKinds) {
        const auto& out = SampleConversion(k);
        ASSERT_EQ(out.files.size(), 1u) << k.extension;
        EXPECT_NE(out.files[0].filename().string().find(kRecordingTimeInNames), std::string::npos)
            << out.files[0];
        std::vector<StreamDump> streams;
        ASSERT_TRUE(Demux(out.files[0].string(), streams)) << out.files[0];
        const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->codec, AV_CODEC_ID_H264);
        EXPECT_EQ(video->packets.size(), 100u) << k.extension;
        EXPECT_NE(Find(streams, AVMEDIA_TYPE_AUDIO), nullptr) << k.extension;
    }
}

// Every packet of those conversions is as stored in the tree.
TEST(KelSample, MatchesTheStoredPacketDumps) {
    for (const auto& k : kContainerKinds) {
        EXPECT_TRUE(MatchesStoredDump(std::string("sample-kel-") + k.extension, SampleConversion(k).files));
    }
}

// The bundled sample with 16 zeroed bytes at the header of its 101st record
// (of 200; the 51st video frame): every other frame is written, unchanged,
// and the conversion still ends with a read failure that says what was skipped.
TEST(KelSample, OneZeroedHeaderCostsItsRecordOnly) {
    const fs::path sample = fs::path(TMC_SOURCE_DIR) / "samples" / "sample.kel";
    std::ifstream in(sample, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    for (int record = 0; record < 100; ++record) {
        ASSERT_LE(at + 53, bytes.size());
        at += 53 + (std::size_t{bytes[at + 49]} << 24 | std::size_t{bytes[at + 50]} << 16 |
                    std::size_t{bytes[at + 51]} << 8 | bytes[at + 52]);
    }
    ASSERT_EQ(bytes[at + 1], 0xE0) << "the 101st record is a video frame";
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 16),
              std::uint8_t{0});
    const fs::path input = OutputDir("zeroed-header-input") / "sample.kel";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const auto damaged = Convert(input.string(), "zeroed-header", OUTPUT_MKV, "sample.mkv", EVENT_READ_FAILED);
    const auto& intact = SampleConversion(kContainerKinds[0]);
    ASSERT_EQ(damaged.files.size(), 1u);
    ASSERT_EQ(intact.files.size(), 1u);
    std::vector<StreamDump> got, want;
    ASSERT_TRUE(Demux(damaged.files[0].string(), got));
    ASSERT_TRUE(Demux(intact.files[0].string(), want));
    const StreamDump* gotVideo = Find(got, AVMEDIA_TYPE_VIDEO);
    const StreamDump* wantVideo = Find(want, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(gotVideo, nullptr);
    ASSERT_NE(wantVideo, nullptr);
    ASSERT_EQ(wantVideo->packets.size(), 100u);
    ASSERT_EQ(gotVideo->packets.size(), 99u) << "frames written = intact frames";
    for (std::size_t i = 0; i < 99; ++i) {
        EXPECT_TRUE(gotVideo->packets[i] == wantVideo->packets[i < 50 ? i : i + 1]) << "frame " << i;
    }
    std::size_t failures = 0;
    for (const auto& e : damaged.events) {
        ASSERT_NE(e.eventType, EVENT_COMPLETE);
        if (e.eventType == EVENT_READ_FAILED) {
            ++failures;
            EXPECT_EQ(e.message.rfind("Damaged Kel record at byte 137,512 (unknown stream id 0x00): ", 0), 0u)
                << e.message;
            EXPECT_NE(e.message.find("; 199 records converted"), std::string::npos) << e.message;
        }
    }
    EXPECT_EQ(failures, 1u);
}

// A damaged record half-way ends the conversion with a read failure; what was
// written before stays a playable file with its trailer.
TEST(KelEndToEndFailure, DamagedRecordKeepsTheFileBegun) {
    // More records than the writer's queue holds: the output file is begun
    // before the reader reaches the damaged record.
    auto rec = MakeKelRecording(320, 240, 400, 25, AV_CODEC_ID_PCM_MULAW, kRecordingTime);
    rec.writer.Add({0x17, 0, 0, kRecordingTime, 0, 0, 0, std::vector<std::uint8_t>(10, 0), {}});
    const fs::path input = OutputDir("damaged-input") / "front.kel";
    rec.writer.WriteFile(input.string());

    const auto out = Convert(input.string(), "damaged", OUTPUT_MKV, "front.mkv", EVENT_READ_FAILED);
    bool failed = false;
    for (const auto& e : out.events) {
        if (e.eventType == EVENT_READ_FAILED) {
            failed = true;
            EXPECT_NE(e.message.find("unknown stream id"), std::string::npos) << e.message;
            EXPECT_EQ(e.sourcePath, input.string());
        }
    }
    EXPECT_TRUE(failed);
    ASSERT_EQ(out.files.size(), 1u);
    std::vector<StreamDump> streams;
    ASSERT_TRUE(Demux(out.files[0].string(), streams));
    const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_GT(video->packets.size(), 0u);
    EXPECT_LE(video->packets.size(), rec.frames.size());
}

// ---- a read failure keeps what was read; runs never mix ----

namespace {

// A video-only recording, made once: every record is one frame.
const KelRecording& PlainRecording() {
    static const KelRecording rec = [] {
        VideoSpec v;
        v.width = 160;
        v.height = 120;
        v.frames = 320;
        v.gop = 25;
        return MakeKelRecording(v, nullptr, kRecordingTime);
    }();
    return rec;
}

enum class Damage { UnknownStreamId, CutShort };

struct DamageCase {
    const char* name;
    Damage damage;
    std::size_t intact;   // frames before the damage
    std::size_t written;  // intact frames in all: a damaged header costs its record only
};

// The recording up to `intact` frames, then the damage.
KelWriter Damaged(const DamageCase& c) {
    const KelWriter& whole = PlainRecording().writer;
    KelWriter w;
    w.info = whole.info;
    for (std::size_t i = 0; i < c.intact; ++i) w.Add(whole.Records()[i]);
    if (c.damage == Damage::UnknownStreamId) {
        w.Add({0x17, 0, 0, kRecordingTime, 0, 0, 0, std::vector<std::uint8_t>(10, 0), {}});
        for (std::size_t i = c.intact; i < whole.Records().size(); ++i) w.Add(whole.Records()[i]);
    } else {
        // The media area claims more than the file holds: the next record
        // header is cut short by the end of the file.
        w.info.lastBlock = 1;
        w.info.leadLength = 0;
        w.locatorB = static_cast<std::int64_t>(w.MediaSize()) + 100000;
    }
    return w;
}

class KelDamagedRecording : public ::testing::TestWithParam<DamageCase> {};

}  // namespace

TEST_P(KelDamagedRecording, WritesTheIntactFramesAndAnnouncesEveryFileBeforeTheFailure) {
    const DamageCase& c = GetParam();
    const fs::path input = OutputDir(std::string("damaged-") + c.name + "-input") / "front.kel";
    Damaged(c).WriteFile(input.string());
    const auto out = Convert(input.string(), std::string("damaged-") + c.name, OUTPUT_MKV, "front.mkv",
                             EVENT_READ_FAILED);
    // One terminating event, the failure; every file opened is announced before it.
    std::size_t failures = 0;
    std::vector<std::string> announced;
    for (const auto& e : out.events) {
        ASSERT_NE(e.eventType, EVENT_COMPLETE);
        ASSERT_NE(e.eventType, EVENT_WRITE_FAILED) << e.message;
        if (e.eventType == EVENT_READ_FAILED) {
            ++failures;
            EXPECT_EQ(e.sourcePath, input.string());
        } else if (e.eventType == EVENT_FILE_OPENED) {
            EXPECT_EQ(failures, 0u) << "a file announced after the failure: " << e.filePath;
            announced.push_back(e.filePath);
        }
    }
    EXPECT_EQ(failures, 1u);
    ASSERT_EQ(out.files.size(), 1u);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(fs::path(announced[0]), out.files[0]);
    std::vector<StreamDump> streams;
    ASSERT_TRUE(Demux(out.files[0].string(), streams));
    const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video->packets.size(), c.written) << "frames written = intact frames";
    for (std::size_t i = 0; i < c.written; ++i) {
        EXPECT_TRUE(NalUnits(video->packets[i], NalPackingOf(OUTPUT_MKV)) ==
                    NalUnits(PlainRecording().frames[i].data, NalPacking::StartCodes))
            << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kel, KelDamagedRecording,
                         ::testing::Values(DamageCase{"id_after_30", Damage::UnknownStreamId, 30, 320},
                                           DamageCase{"id_after_260", Damage::UnknownStreamId, 260, 320},
                                           DamageCase{"cut_after_100", Damage::CutShort, 100, 100},
                                           DamageCase{"cut_after_300", Damage::CutShort, 300, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same converter given a file cut short before its first key frame, then
// a good file: the first run ends with one failure, the second completes and
// lists only its own files.
TEST(KelRuns, AFailedFileThenAGoodOneWithTheSameConverter) {
    const KelWriter& whole = PlainRecording().writer;
    KelWriter cut;
    cut.info = whole.info;
    // Frames after the first key frame only: no key frame is ever read, and
    // the media area runs past the end of the file.
    for (std::size_t i = 1; i < 20; ++i) cut.Add(whole.Records()[i]);
    cut.info.lastBlock = 1;
    cut.info.leadLength = 0;
    cut.locatorB = static_cast<std::int64_t>(cut.MediaSize()) + 100000;
    const fs::path inputs = OutputDir("runs-input");
    const fs::path bad = inputs / "bad.kel";
    const fs::path good = inputs / "good.kel";
    cut.WriteFile(bad.string());
    whole.WriteFile(good.string());
    const fs::path dir = OutputDir("runs");

    EventLog first;
    EventLog second;
    {
        MedraConverter converter;
        converter.Setup(InputConfig{bad.string(), INPUT_KEL}, OutputConfig{false, dir.string(), "bad.mkv", OUTPUT_MKV},
                        nullptr, first.Callback());
        converter.Start();
        ASSERT_TRUE(first.WaitForEnd()) << first.Describe();
        converter.Wait();
        converter.Setup(InputConfig{good.string(), INPUT_KEL},
                        OutputConfig{false, dir.string(), "good.mkv", OUTPUT_MKV}, nullptr, second.Callback());
        converter.Start();
        ASSERT_TRUE(second.WaitForEndWith(EVENT_COMPLETE)) << second.Describe();
        converter.Wait();
    }
    std::size_t ends = 0;
    for (const auto& e : first.Events()) {
        ends += e.eventType == EVENT_COMPLETE || e.eventType == EVENT_READ_FAILED || e.eventType == EVENT_WRITE_FAILED;
        EXPECT_NE(e.eventType, EVENT_COMPLETE);
    }
    EXPECT_EQ(ends, 1u) << first.Describe();
    std::vector<std::string> announced;
    for (const auto& e : second.Events()) {
        EXPECT_NE(e.eventType, EVENT_READ_FAILED) << e.message;
        EXPECT_NE(e.eventType, EVENT_WRITE_FAILED) << e.message;
        if (e.eventType == EVENT_FILE_OPENED) announced.push_back(e.filePath);
    }
    ASSERT_EQ(announced.size(), 1u) << second.Describe();
    EXPECT_EQ(fs::path(announced[0]).filename().string().rfind("good_", 0), 0u) << announced[0];
    std::vector<StreamDump> streams;
    ASSERT_TRUE(Demux(announced[0], streams));
    ASSERT_NE(Find(streams, AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_EQ(Find(streams, AVMEDIA_TYPE_VIDEO)->packets.size(), whole.Records().size());
}
