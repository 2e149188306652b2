// Kel recordings that lost their end (an interrupted copy, a damaged
// locator), converted through the exported converter with the real writer:
// every complete record is written, the conversion ends with one read failure
// that says how many records were recovered, and every file is announced
// before it. A file whose info area decodes converts as it always has.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "EventLog.h"
#include "KelWriter.h"
#include "MedraConverter.h"
#include "OutputDump.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kRecordTime = 1451703845;  // 2016-01-02 03:04:05

// Video only, a few records of one frame each: small enough to convert fast,
// with key frames every 25 records so a cut keeps decodable frames.
const KelRecording& Recording() {
    static const KelRecording rec = [] {
        VideoSpec v;
        v.width = 160;
        v.height = 120;
        v.frames = 60;
        v.gop = 25;
        return MakeKelRecording(v, nullptr, kRecordTime);
    }();
    return rec;
}

// Offset of record i in the file.
std::size_t RecordOffset(std::size_t i) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < i; ++k) at += 53 + Recording().writer.Records()[k].payload.size();
    return at;
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

struct RecoveryCase {
    const char* name;
    // The file's bytes, made from the whole recording's bytes.
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::size_t completeRecords;  // records before the damage
    const char* leadIn;           // how the message starts; null for an intact file
};

const std::size_t kAll = 60;

const RecoveryCase kCases[] = {
    {"cut_one_byte_short", [](auto& b) { b.pop_back(); }, kAll, nullptr},
    {"cut_after_last_record", [](auto& b) { b.resize(RecordOffset(kAll)); }, kAll, nullptr},
    {"cut_inside_a_payload",
     [](auto& b) { b.resize(RecordOffset(40) + 53 + Recording().writer.Records()[40].payload.size() / 2); },
     40, nullptr},
    {"cut_inside_a_header", [](auto& b) { b.resize(RecordOffset(33) + 20); }, 33, nullptr},
    {"cut_inside_the_first_header", [](auto& b) { b.resize(30); }, 0, nullptr},
    {"locator_overwritten_ff",
     [](auto& b) { std::fill(b.end() - 10, b.end(), std::uint8_t{0xFF}); }, kAll,
     "Kel locator points outside the file, "},
    {"locator_zeroed", [](auto& b) { std::fill(b.end() - 10, b.end(), std::uint8_t{0}); }, kAll,
     "Kel info area undecodable, "},
};

class KelRecovery : public ::testing::TestWithParam<RecoveryCase> {};

struct Result {
    std::vector<ConverterEventInfo> events;
    std::vector<fs::path> files;
    fs::path input;
};

// Converts the bytes and waits for the end: a terminating event, or the
// refusal given.
Result Convert(const std::string& name, const std::vector<std::uint8_t>& bytes, std::int32_t refusal = -1) {
    Result r;
    const fs::path dir = TestOutputDir("kel-recovery", name);
    r.input = TestOutputDir("kel-recovery", name + "-input") / "front.kel";
    WriteBytes(r.input, bytes);
    EventLog events;
    {
        MedraConverter converter;
        converter.Setup(InputConfig{r.input.string(), INPUT_KEL},
                        OutputConfig{false, dir.string(), "front.mkv", OUTPUT_MKV}, nullptr, events.Callback());
        converter.Start();
        if (refusal >= 0) {
            // A refusal ends the conversion: the caller's Wait returns after it.
            EXPECT_TRUE(events.WaitForType(refusal)) << events.Describe();
            converter.Wait();
        } else if (events.WaitForEnd()) {
            converter.Wait();
        } else {
            ADD_FAILURE() << "the conversion never ended; events: " << events.Describe();
        }
    }
    r.events = events.Events();
    r.files = OutputFiles(dir);
    return r;
}

// The frames of the file, compared byte for byte with the first `count` records.
void ExpectFrames(const fs::path& file, std::size_t count) {
    std::vector<StreamDump> streams;
    ASSERT_TRUE(Demux(file.string(), streams)) << file;
    const StreamDump* video = Find(streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video->packets.size(), count) << "frames written = complete records";
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(NalUnits(video->packets[i], NalPackingOf(OUTPUT_MKV)) ==
                    NalUnits(Recording().frames[i].data, NalPacking::StartCodes))
            << "frame " << i;
    }
}

}  // namespace

TEST_P(KelRecovery, WritesEveryCompleteRecordAndSaysHowManyWereRecovered) {
    const RecoveryCase& c = GetParam();
    std::vector<std::uint8_t> bytes = Recording().writer.Build();
    c.damage(bytes);
    const Result r = Convert(c.name, bytes);

    std::size_t failures = 0;
    std::string message;
    std::vector<fs::path> announced;
    for (const auto& e : r.events) {
        ASSERT_NE(e.eventType, EVENT_COMPLETE) << "a file that lost its end is not complete";
        ASSERT_NE(e.eventType, EVENT_WRITE_FAILED) << e.message;
        ASSERT_NE(e.eventType, EVENT_ENCRYPTION_NOT_SUPPORT);
        ASSERT_NE(e.eventType, EVENT_PRIVACY_MASK_NOT_SUPPORT);
        if (e.eventType == EVENT_READ_FAILED) {
            ++failures;
            message = e.message;
            EXPECT_EQ(e.sourcePath, r.input.string());
            EXPECT_EQ(e.totalSize, bytes.size());
        } else if (e.eventType == EVENT_FILE_OPENED) {
            EXPECT_EQ(failures, 0u) << "a file announced after the failure: " << e.filePath;
            announced.push_back(e.filePath);
        }
    }
    ASSERT_EQ(failures, 1u);
    const std::string tail = "info area missing: " + std::to_string(c.completeRecords) +
                             (c.completeRecords == 1 ? " record" : " records") +
                             " recovered from the start of the file";
    EXPECT_EQ(message.size() >= tail.size() ? message.substr(message.size() - tail.size()) : message, tail)
        << message;
    EXPECT_EQ(message.rfind("Kel ", 0), 0u) << message;
    if (c.leadIn != nullptr) {
        EXPECT_EQ(message, std::string(c.leadIn) + tail);
    }

    if (c.completeRecords == 0) {
        EXPECT_TRUE(r.files.empty());
        EXPECT_TRUE(announced.empty());
        return;
    }
    ASSERT_EQ(r.files.size(), 1u);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(fs::path(announced[0]), r.files[0]);
    ExpectFrames(r.files[0], c.completeRecords);
}

INSTANTIATE_TEST_SUITE_P(Kel, KelRecovery, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An intact file is not recovered: it completes, with every frame, and no
// read failure is raised.
TEST(KelRecoveryIntact, ConvertsAsBefore) {
    const Result r = Convert("intact", Recording().writer.Build());
    bool complete = false;
    for (const auto& e : r.events) {
        EXPECT_NE(e.eventType, EVENT_READ_FAILED) << e.message;
        EXPECT_NE(e.eventType, EVENT_WRITE_FAILED) << e.message;
        complete = complete || e.eventType == EVENT_COMPLETE;
    }
    EXPECT_TRUE(complete);
    ASSERT_EQ(r.files.size(), 1u);
    ExpectFrames(r.files[0], kAll);
}

// Recovery never overrides a refusal: an encrypted or privacy-masked file
// whose info area decodes is refused and nothing is written.
TEST(KelRecoveryIntact, RefusalsStand) {
    for (const bool encrypted : {true, false}) {
        KelWriter w = Recording().writer;
        w.info.encrypted = encrypted;
        w.info.privacyMasks = encrypted ? 0 : 1;
        const std::int32_t refusal = encrypted ? EVENT_ENCRYPTION_NOT_SUPPORT : EVENT_PRIVACY_MASK_NOT_SUPPORT;
        const Result r = Convert(encrypted ? "encrypted" : "masked", w.Build(), refusal);
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].eventType, refusal);
        EXPECT_TRUE(r.files.empty());
    }
}
