// The Rvf reader and the recorder kind: "recognise it" reads every kind as its
// own kind would; a kind that does not fit says which would; an input it
// cannot tell ends as a read failure; invalid records do not flood the console.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "RvfTestFiles.h"
#include "RvfWriter.h"

using namespace telvan::testing;
using namespace telvan::media;

namespace {

// What one reading leaves behind: the samples the capture sink got, every event in order, the
// sink's nothing-written report and all that went to standard output while it ran.
struct Read {
    std::vector<CapturedSample> samples;
    std::vector<ConverterEventInfo> events;
    // Filled even when no sample arrived; the tests compare its event type, message and file path
    // with what the reader should report.
    ConverterEventInfo nothingWritten;
    std::string console;
};

// Runs the file through a job with the capture sink until it ends either way.
Read ReadAs(const std::string& path, std::int32_t inputType) {
    RvfJob job;
    ::testing::internal::CaptureStdout();
    job.Run(path, inputType);
    // Short-circuit order: the wait for a failure runs only when the wait for a read end returns
    // false, so a good read costs just one wait.
    const bool ended = job.WaitForEvent(EVENT_READ_END) || job.WaitForEvent(EVENT_READ_FAILED);
    // After a read end the sink may still be taking samples, so the test waits for its end before
    // copying them; a failed read skips this.
    if (!job.EventsOf(EVENT_READ_END).empty()) {
        EXPECT_TRUE(job.Sink().WaitForEnd());
    }
    Read r;
    // Capture stops before the check below, so any failure text gtest prints does not end up in
    // the console string.
    r.console = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended) << path;
    r.samples = job.Sink().Samples();
    r.events = job.Events();
    r.nothingWritten = job.Sink().NothingWritten();
    return r;
}

std::string WriteRecording(const RvfWriter& writer, const std::string& name) {
    const auto path = RvfTempPath(name);
    writer.WriteFile(path);
    return path;
}

// Eleven garbage bytes after every third record, so both recognising the kind and reading must
// find records again after junk.
RvfRecording SmallRecording(RvfTestLayout layout, bool swapped) {
    RvfRecordingSpec spec = ShortRvfSpec(layout, swapped, 8, 4);
    spec.garbageEvery = 3;
    spec.garbageSize = 11;
    return MakeRvfRecording(spec);
}

// file gives the name and extension written; kind is the explicit input type compared with
// automatic reading; line is the recognition message expected from the automatic run.
struct KindCase {
    const char* name;
    RvfTestLayout layout;
    bool swapped;
    const char* file;
    std::int32_t kind;
    const char* line;
};

class RvfAutoKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(RvfAutoKind, ReadsEveryRecordAsTheRecognisedKind) {
    const auto& c = GetParam();
    const auto recording = SmallRecording(c.layout, c.swapped);
    const auto path = WriteRecording(recording.writer, c.file);
    // The same file is read twice, recognised and as its known kind, and the two sample lists must
    // match field by field.
    const Read automatic = ReadAs(path, INPUT_RVF_VK_AUTO);
    const Read given = ReadAs(path, c.kind);
    // Without this, two empty readings would pass the comparison below.
    ASSERT_FALSE(given.samples.empty());
    ASSERT_EQ(automatic.samples.size(), given.samples.size());
    for (std::size_t i = 0; i < given.samples.size(); ++i) {
        EXPECT_EQ(automatic.samples[i].mediaType, given.samples[i].mediaType) << i;
        EXPECT_EQ(automatic.samples[i].timestampMs, given.samples[i].timestampMs) << i;
        EXPECT_TRUE(automatic.samples[i].payload == given.samples[i].payload) << i;
    }
    EXPECT_NE(automatic.console.find(c.line), std::string::npos) << automatic.console;
    // Only automatic reading announces a kind; an explicitly given kind prints no recognition
    // line.
    EXPECT_EQ(given.console.find("recognised as"), std::string::npos) << given.console;
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RvfAutoKind,
    ::testing::Values(
        KindCase{"rvf_dvr", RvfTestLayout::Dvr, false, "auto.rvf", INPUT_RVF_DVR, "recognised as an rvf-dvr recording\n"},
        KindCase{"vk_dvr_swapped", RvfTestLayout::Dvr, true, "auto.vk", INPUT_VK_DVR, "recognised as a vk-dvr recording\n"},
        KindCase{"rvf_nvr_swapped", RvfTestLayout::Nvr, true, "auto.RVF", INPUT_RVF_NVR, "recognised as an rvf-nvr recording\n"},
        KindCase{"vk_nvr", RvfTestLayout::Nvr, false, "auto.vk", INPUT_VK_NVR, "recognised as a vk-nvr recording\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RvfAutoKind, AFileOfNoKnownKindFailsAndDeliversNothing) {
    // A fixed seed keeps the noise the same on every run; its 200000 bytes match the figure the
    // failure message names.
    std::mt19937 generator(5);
    std::vector<std::uint8_t> noise(200000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(generator());
    const auto path = RvfTempPath("noise.rvf");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(noise.data()), static_cast<std::streamsize>(noise.size()));
    }
    const Read r = ReadAs(path, INPUT_RVF_VK_AUTO);
    EXPECT_TRUE(r.samples.empty());
    ASSERT_FALSE(r.events.empty());
    const auto& last = r.events.back();
    EXPECT_EQ(last.eventType, EVENT_READ_FAILED);
    EXPECT_EQ(last.message,
              "the recorder kind of this file could not be recognised: no run of valid rvf or vk records of "
              "any kind in its first 200000 bytes");
    EXPECT_EQ(last.filePath, path);
    // A failed recognition must not also report a normal read end.
    for (const auto& e : r.events) EXPECT_NE(e.eventType, EVENT_READ_END);
    std::filesystem::remove(path);
}

// Read as the other layout, a recording gives nothing; what the reader asks
// to be said then names the kind it tried and the kind the file looks like.
struct WrongKindCase {
    const char* name;
    RvfTestLayout layout;
    const char* file;
    std::int32_t tried;
    const char* message;
};

class RvfWrongKind : public ::testing::TestWithParam<WrongKindCase> {};

TEST_P(RvfWrongKind, SaysWhichKindTheFileLooksLike) {
    const auto& c = GetParam();
    // The recording is written in one layout and read as a kind of the other, so no record can be
    // accepted.
    const auto path = WriteRecording(SmallRecording(c.layout, false).writer, c.file);
    const Read r = ReadAs(path, c.tried);
    EXPECT_TRUE(r.samples.empty());
    EXPECT_EQ(r.nothingWritten.eventType, EVENT_READ_FAILED);
    EXPECT_EQ(r.nothingWritten.message, c.message);
    EXPECT_EQ(r.nothingWritten.filePath, path);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RvfWrongKind,
    ::testing::Values(
        WrongKindCase{"nvr_as_vk_dvr", RvfTestLayout::Nvr, "wrong.vk", INPUT_VK_DVR,
                      "no valid vk-dvr record found; the file looks like a vk-nvr recording"},
        WrongKindCase{"nvr_as_rvf_dvr", RvfTestLayout::Nvr, "wrong.vk", INPUT_RVF_DVR,
                      "no valid rvf-dvr record found; the file looks like a vk-nvr recording"},
        WrongKindCase{"dvr_as_rvf_nvr", RvfTestLayout::Dvr, "wrong.rvf", INPUT_RVF_NVR,
                      "no valid rvf-nvr record found; the file looks like an rvf-dvr recording"},
        WrongKindCase{"dvr_as_vk_nvr", RvfTestLayout::Dvr, "wrong.rvf", INPUT_VK_NVR,
                      "no valid vk-nvr record found; the file looks like an rvf-dvr recording"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RvfWrongKind, AnEmptyFileSaysSo) {
    const auto path = RvfTempPath("empty.vk");
    { std::ofstream out(path, std::ios::binary); }
    // Both an explicit kind and automatic recognition give the same empty-file report.
    for (const auto type : {INPUT_VK_NVR, INPUT_RVF_VK_AUTO}) {
        const Read r = ReadAs(path, type);
        EXPECT_EQ(r.nothingWritten.eventType, EVENT_READ_FAILED);
        EXPECT_EQ(r.nothingWritten.message, "the file is empty") << type;
    }
    std::filesystem::remove(path);
}

// Record after record refused: the first few say why, one line counts the rest.
TEST(RvfNvrReader, InvalidRecordLinesAreCappedWithOneSummary) {
    // The counts straddle the cap of five lines: below it, exactly at it, one above and far above.
    for (const int invalid : {3, 5, 6, 40}) {
        RvfWriter w(RvfTestLayout::Nvr, false);
        RvfTestRecord good;
        good.width = 352;
        good.height = 240;
        good.payload.assign(100, 7);
        w.Add(good);
        for (int i = 0; i < invalid; ++i) {
            RvfTestRecord bad = good;
            // Each bad record uses codec code 4 and brings one refusal; the good records around it
            // show the reading carries on.
            bad.codecCode = 4;  // no video codec has it
            w.Add(bad);
        }
        w.Add(good);
        const auto path = WriteRecording(w, "flood.vk");
        const Read r = ReadAs(path, INPUT_VK_NVR);
        // Only the first and the last good record are delivered; none of the bad ones.
        EXPECT_EQ(r.samples.size(), 2u);
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = r.console.find("invalid video information...\n", at)) != std::string::npos; ++at) {
            ++lines;
        }
        // Five reasons at most: with 40 invalid records, 5 lines are printed and the summary reads
        // "... and 35 more invalid records".
        EXPECT_EQ(lines, static_cast<std::size_t>(std::min(invalid, 5))) << r.console;
        const std::string summary = "... and " + std::to_string(invalid - 5) + " more invalid records\n";
        EXPECT_EQ(r.console.find(summary) != std::string::npos, invalid > 5) << r.console;
        // With 5 or fewer there must be no summary of any count, which the exact-count check above
        // cannot show.
        EXPECT_EQ(r.console.find("more invalid records") != std::string::npos, invalid > 5) << r.console;
        std::filesystem::remove(path);
    }
}

}  // namespace
