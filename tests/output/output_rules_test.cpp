// The pure rules of the output: video time stamps, names, containers, codecs
// and the H.264 parameter sets taken from an I frame.
#include <gtest/gtest.h>

#include "FileSplitter.h"
#include "HeldSamples.h"
#include "MediaSourceData.h"
#include "MedraConverter.h"
#include "OutputRules.h"

using namespace telvan::application::medra;
using namespace telvan::media;

struct StepCase {
    const char* what;
    std::int64_t current, previous;
    bool first;
    std::int64_t lastDelta;
    std::int64_t expected;
    std::int64_t nominal = 0;  // one frame at the stream's declared rate
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.what; }

class VideoStepTable : public ::testing::TestWithParam<StepCase> {};

TEST_P(VideoStepTable, ChoosesTheStep) {
    const StepCase& c = GetParam();
    EXPECT_EQ(ChooseVideoStep(c.current, c.previous, c.first, c.lastDelta, c.nominal), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoStepTable,
    ::testing::Values(
        StepCase{"first sample of a file", 5000, 5000, true, 0, 0},
        StepCase{"first sample of a file whatever its stamps", 5000, 0, true, 40, 0},
        StepCase{"repeated stamp at the start repeats the step", 5000, 5000, false, 40, 40},
        StepCase{"repeated stamp at the start with no step yet", 5000, 5000, false, 0, 10},
        StepCase{"all stamps zero", 0, 0, false, 10, 10},
        StepCase{"all stamps zero at a declared 25 frames a second", 0, 0, false, 0, 40, 40},
        StepCase{"a declared rate never outranks the previous step", 0, 0, false, 33, 33, 40},
        StepCase{"first sample at a declared rate", 0, 0, true, 0, 0, 40},
        StepCase{"jump with no usable step at a declared rate", 9000, 1000, false, 0, 40, 40},
        StepCase{"an absurd declared rate is not used", 0, 0, false, 0, 10, 5000},
        StepCase{"steady 40 ms", 1040, 1000, false, 40, 40},
        StepCase{"smallest ordinary step", 1010, 1000, false, 40, 10},
        StepCase{"largest ordinary step", 3999, 1000, false, 40, 2999},
        StepCase{"5 s jump after steady 40 ms", 6000, 1000, false, 40, 40},
        StepCase{"exactly 3 s is a jump", 4000, 1000, false, 40, 40},
        StepCase{"first step of 5 s", 5000, 0, false, 0, 10},
        StepCase{"jump when the last step is unusable", 9000, 1000, false, 0, 10},
        StepCase{"zero step after the start repeats 40", 1000, 1000, false, 40, 40},
        StepCase{"zero step after a 10 ms step gives 10", 1000, 1000, false, 10, 10},
        // A measured 10 ms step is repeated, not replaced by the declared rate.
        StepCase{"zero step after a 10 ms step at a declared rate", 1000, 1000, false, 10, 10, 40},
        StepCase{"zero step after a 9 ms history at a declared rate", 1000, 1000, false, 9, 40, 40},
        StepCase{"zero step after an 11 ms step", 1000, 1000, false, 11, 11},
        StepCase{"smallest declared rate that is used", 0, 0, false, 0, 11, 11},
        StepCase{"largest declared rate that is used", 0, 0, false, 0, 2999, 2999},
        StepCase{"a declared 3 s frame is not used", 0, 0, false, 0, 10, 3000},
        StepCase{"jump repeats the smallest usable step", 9000, 1000, false, 1, 1},
        StepCase{"jump repeats the largest usable step", 9000, 1000, false, 2999, 2999},
        StepCase{"jump after a 3 s step is not repeated", 9000, 1000, false, 3000, 10},
        StepCase{"jump after a 3 s step at a declared rate", 9000, 1000, false, 3000, 40, 40},
        StepCase{"backward step of one after a 10 ms step", 999, 1000, false, 10, 10, 40},
        StepCase{"zero step after a 5 ms-or-less history", 1000, 1000, false, 0, 10},
        StepCase{"backward step", 900, 1000, false, 40, 40},
        StepCase{"backward step with small history", 900, 1000, false, 10, 10},
        StepCase{"step under 10 ms", 1005, 1000, false, 33, 33},
        StepCase{"step of 9 ms, no history", 1009, 1000, false, 0, 10},
        StepCase{"stamps far apart forward", INT64_MAX, INT64_MIN, false, 40, 40},
        StepCase{"stamps far apart backward", INT64_MIN, INT64_MAX, false, 40, 40}));

struct NameCase {
    const char* stem;
    const char* extension;
    std::int32_t channel, index;
    std::int64_t time;
    const char* expected;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.expected; }

class FileNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTable, MakesTheTimedName) {
    const NameCase& c = GetParam();
    EXPECT_EQ(MakeOutputFileName(c.stem, c.extension, c.channel, c.index, c.time), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameTable,
    ::testing::Values(
        NameCase{"front", ".mkv", 3, 12, 1451703845, "front_channel_03_index_12_2016_01_02_03_04_05.mkv"},
        NameCase{"front", ".mkv", 0, 0, 1, "front_channel_00_index_00_1970_01_01_00_00_01.mkv"},
        NameCase{"a", ".mp4", 100, 7, 951782400, "a_channel_100_index_07_2000_02_29_00_00_00.mp4"},
        NameCase{"a", "", 1, 1, 0x7FFFFFFF, "a_channel_01_index_01_2038_01_19_03_14_07"},
        // Only the low 32 bits count, as a signed number.
        NameCase{"a", ".avi", 1, 1, 0xFFFFFFFFLL, "a_channel_01_index_01_1969_12_31_23_59_59.avi"},
        NameCase{"a", ".avi", 1, 1, (7LL << 32) | 1, "a_channel_01_index_01_1970_01_01_00_00_01.avi"}));

TEST(FileNames, UntimedNamesCarryChannelAndIndex) {
    EXPECT_EQ(MakeUntimedFileName("front", ".mkv", 1, 0), "front_channel_01_index_00.mkv");
    EXPECT_EQ(MakeUntimedFileName("front", "", 12, 3), "front_channel_12_index_03");
    EXPECT_EQ(MakeUntimedFileName("front", ".avi", 99, 100), "front_channel_99_index_100.avi");
}

TEST(FileNames, SplitsAtTheLastDotOfTheName) {
    struct Case { const char* name; const char* stem; const char* extension; };
    for (const Case& c : {Case{"front.mkv", "front", ".mkv"}, Case{"a.b.mp4", "a.b", ".mp4"},
                          Case{"noext", "noext", ""}, Case{"dir.x/name", "dir.x/name", ""},
                          Case{"trailing.", "trailing", "."}, Case{"", "", ""}}) {
        const FileNameParts parts = SplitFileName(c.name);
        EXPECT_EQ(parts.stem, c.stem) << c.name;
        EXPECT_EQ(parts.extension, c.extension) << c.name;
        EXPECT_EQ(parts.stem + parts.extension, c.name);
    }
}

TEST(FileNames, JoinsWithOneSeparator) {
    EXPECT_EQ(JoinOutputPath("/out", "a.mkv"), "/out/a.mkv");
    EXPECT_EQ(JoinOutputPath("/out/", "a.mkv"), "/out/a.mkv");
    EXPECT_EQ(JoinOutputPath("C:\\out\\", "a.mkv"), "C:\\out\\a.mkv");
    EXPECT_EQ(JoinOutputPath("", "a.mkv"), "a.mkv");
}

struct ContainerCase {
    std::int32_t outputFormat;
    const char* formatName;  // null: no rule
    std::int32_t audioCodec;
    bool accepted;
};
void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << "format " << c.outputFormat << " audio " << c.audioCodec;
}

class ContainerTable : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerTable, NamesTheMuxerAndFiltersAudio) {
    const ContainerCase& c = GetParam();
    const ContainerRule* rule = FindContainerRule(c.outputFormat);
    if (c.formatName == nullptr) {
        EXPECT_EQ(rule, nullptr);
    } else {
        ASSERT_NE(rule, nullptr);
        EXPECT_STREQ(rule->formatName, c.formatName);
    }
    EXPECT_EQ(ContainerAcceptsAudioCodec(c.outputFormat, c.audioCodec), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerTable,
    ::testing::Values(ContainerCase{OUTPUT_AVI, "avi", AUDIO_G711U, true},
                      ContainerCase{OUTPUT_AVI, "avi", AUDIO_AAC, true},
                      ContainerCase{OUTPUT_MKV, "matroska", AUDIO_G711A, true},
                      ContainerCase{OUTPUT_MKV, "matroska", AUDIO_UNKNOWN, true},
                      ContainerCase{OUTPUT_MP4, "mp4", AUDIO_AAC, true},
                      ContainerCase{OUTPUT_MP4, "mp4", AUDIO_G711U, false},
                      ContainerCase{OUTPUT_MP4, "mp4", AUDIO_G726_A, false},
                      ContainerCase{OUTPUT_MP4, "mp4", AUDIO_UNKNOWN, false},
                      ContainerCase{OUTPUT_NONE, nullptr, AUDIO_G711U, true},
                      ContainerCase{9, nullptr, AUDIO_G711U, true}));

TEST(VideoCodecs, MapRecorderCodesToDecoders) {
    struct Case { std::int32_t code; AVCodecID id; };
    for (const Case& c : {Case{VIDEO_UNKNOWN, AV_CODEC_ID_NONE}, Case{VIDEO_OTHER, AV_CODEC_ID_NONE},
                          Case{VIDEO_H264, AV_CODEC_ID_H264}, Case{VIDEO_MJPEG, AV_CODEC_ID_MJPEG},
                          Case{VIDEO_MPEG4, AV_CODEC_ID_MPEG4}, Case{5, AV_CODEC_ID_NONE},
                          Case{-1, AV_CODEC_ID_NONE}}) {
        EXPECT_EQ(VideoCodecId(c.code), c.id) << c.code;
    }
}

struct ParameterSetCase {
    const char* what;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> expected;
};
void PrintTo(const ParameterSetCase& c, std::ostream* os) { *os << c.what; }

class ParameterSetTable : public ::testing::TestWithParam<ParameterSetCase> {};

TEST_P(ParameterSetTable, KeepsSpsAndPpsBehindFourByteStartCodes) {
    const ParameterSetCase& c = GetParam();
    EXPECT_EQ(ExtractH264ParameterSets(c.input.data(), c.input.size()), c.expected) << c.what;
}

// NAL header byte: forbidden bit, nal_ref_idc (2 bits), type (5 bits):
// 0x67 SPS, 0x68 PPS, 0x65 IDR slice, 0x06 SEI, 0x09 access unit delimiter.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterSetTable,
    ::testing::Values(
        ParameterSetCase{"four-byte codes, SPS PPS IDR",
                         {0, 0, 0, 1, 0x67, 0x42, 0xAA, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88},
                         {0, 0, 0, 1, 0x67, 0x42, 0xAA, 0, 0, 0, 1, 0x68, 0xCE}},
        ParameterSetCase{"three-byte codes and an SEI first",
                         {0, 0, 1, 0x06, 0x05, 0x01, 0, 0, 1, 0x67, 0x11, 0, 0, 1, 0x68, 0x22, 0, 0, 1, 0x65},
                         {0, 0, 0, 1, 0x67, 0x11, 0, 0, 0, 1, 0x68, 0x22}},
        ParameterSetCase{"no parameter sets", {0, 0, 0, 1, 0x65, 0x88, 0x99}, {}},
        ParameterSetCase{"no start code at all", {0x67, 0x42, 0x00, 0x68}, {}},
        ParameterSetCase{"start code at the very end", {0x12, 0, 0, 1}, {}},
        ParameterSetCase{"empty", {}, {}}));

TEST(ParameterSets, NullInputGivesNothing) {
    EXPECT_TRUE(ExtractH264ParameterSets(nullptr, 10).empty());
}

// ---- when a recorder file ends

enum class Arrives { KeyFrame, Picture, Sound, NewCodec };

struct SplitStep {
    Arrives sample;
    std::int64_t writtenSize;  // the open file's size so far; negative: unknown
    FileSplitter::Step expected;
};

struct SplitterCase {
    const char* what;
    std::vector<SplitStep> steps;  // in order, on one splitter
};
void PrintTo(const SplitterCase& c, std::ostream* os) { *os << c.what; }

class SplitterTable : public ::testing::TestWithParam<SplitterCase> {};

TEST_P(SplitterTable, EndsAFileWhereItMust) {
    FileSplitter splitter;
    const std::vector<std::uint8_t> bytes(8, 0);
    ::testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const SplitStep& step = GetParam().steps[i];
        VideoSourceData video;
        video.codec = VIDEO_H264;
        video.frameType = step.sample == Arrives::KeyFrame ? 1 : 2;
        AudioSourceData audio;
        audio.AttachData(const_cast<std::uint8_t*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
        const MediaSourceData& sample =
            step.sample == Arrives::Sound ? static_cast<const MediaSourceData&>(audio) : video;
        EXPECT_EQ(splitter.Next(sample, step.sample == Arrives::NewCodec, step.writtenSize), step.expected)
            << "step " << i;
    }
    ::testing::internal::GetCapturedStderr();
}

using S = FileSplitter::Step;
constexpr std::int64_t kLimit = FileSplitter::kSplitSize;

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitterTable,
    ::testing::Values(
        SplitterCase{"one byte below the limit", {{Arrives::KeyFrame, kLimit - 1, S::Write}}},
        SplitterCase{"at the limit a key frame starts the next file", {{Arrives::KeyFrame, kLimit, S::SplitAtKeyFrame}}},
        SplitterCase{"size unknown", {{Arrives::KeyFrame, -1, S::Write}}},
        SplitterCase{"at the limit pictures and sound wait for the key frame",
                     {{Arrives::Picture, kLimit, S::WriteAfterHeldAudio},
                      {Arrives::Sound, kLimit + 10, S::HoldAudio},
                      // Once due, the split stays due whatever the size says.
                      {Arrives::Picture, -1, S::WriteAfterHeldAudio},
                      {Arrives::KeyFrame, 0, S::SplitAtKeyFrame},
                      {Arrives::Picture, 0, S::Write}}},
        SplitterCase{"sound below the limit is written", {{Arrives::Sound, kLimit - 1, S::Write}}},
        SplitterCase{"a new codec splits at once, and ends a due split",
                     {{Arrives::Picture, kLimit, S::WriteAfterHeldAudio},
                      {Arrives::NewCodec, 0, S::SplitNow},
                      {Arrives::Picture, 0, S::Write}}}));

// ---- recorder sound held while a split waits for its key frame

TEST(HeldAudio, OverflowsPast64BlocksAndThenGivesUpOnlyTheOldest) {
    HeldSamples held;
    const std::vector<std::uint8_t> bytes(8, 0);
    std::vector<std::int64_t> written;
    const auto write = [&](const MediaSourceData& s) {
        written.push_back(s.timestampMs);
        return true;
    };
    for (std::size_t i = 0; i < HeldSamples::kHeldAudioLimit; ++i) {
        AudioSourceData audio;
        audio.timestampMs = 100 * static_cast<std::int64_t>(i);
        audio.AttachData(const_cast<std::uint8_t*>(bytes.data()), 8);
        ASSERT_TRUE(HeldSamples::IsHeldAudio(audio));
        held.HoldAudio(audio);
    }
    EXPECT_FALSE(held.HeldAudioOverflows());
    ASSERT_TRUE(held.WriteHeldAudio(0, false, write));
    EXPECT_TRUE(written.empty()) << "64 blocks are kept";
    AudioSourceData one_more;
    one_more.timestampMs = 6400;
    one_more.AttachData(const_cast<std::uint8_t*>(bytes.data()), 8);
    held.HoldAudio(one_more);
    EXPECT_TRUE(held.HeldAudioOverflows());
    ASSERT_TRUE(held.WriteHeldAudio(0, false, write));
    EXPECT_EQ(written, std::vector<std::int64_t>{0});
    EXPECT_FALSE(held.HeldAudioOverflows());
    // Sound stamped before a picture goes into the file; at its time it waits.
    ASSERT_TRUE(held.WriteHeldAudio(300, false, write));
    EXPECT_EQ(written, (std::vector<std::int64_t>{0, 100, 200}));
}
