// The pure rules of the output: video time stamps, names, containers, codecs
// and the H.264 parameter sets taken from an I frame.
#include <gtest/gtest.h>

#include "MediaSourceData.h"
#include "MedraConverter.h"
#include "AviHeader.h"
#include "Mp4SampleEntry.h"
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
// Gives gtest a readable name for a failing row by printing its description instead of the raw
// fields.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.what; }

class VideoStepTable : public ::testing::TestWithParam<StepCase> {};

// The row's description is also streamed after the check, so a failure message names the rule it
// broke.
TEST_P(VideoStepTable, ChoosesTheStep) {
    const StepCase& c = GetParam();
    EXPECT_EQ(ChooseVideoStep(c.current, c.previous, c.first, c.lastDelta, c.nominal), c.expected) << c.what;
}

// Read as a rule, the rows expect this. The first sample always gets 0, whatever its stamps or
// rate. A forward step from 10 to 2999 ms is kept as it is. A step of 3000 ms or more, a zero,
// backward or under-10 ms step is replaced by lastDelta when that is nonzero. Otherwise it becomes
// the nominal step when that is plausible (40 is, 5000 is not), and otherwise 10. The INT64
// extremes check that a difference too big for 64 bits still falls back to 40.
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
        StepCase{"zero step after a 5 ms-or-less history", 1000, 1000, false, 0, 10},
        StepCase{"backward step", 900, 1000, false, 40, 40},
        StepCase{"backward step with small history", 900, 1000, false, 10, 10},
        StepCase{"step under 10 ms", 1005, 1000, false, 33, 33},
        StepCase{"step of 9 ms, no history", 1009, 1000, false, 0, 10},
        StepCase{"stamps far apart forward", INT64_MAX, INT64_MIN, false, 40, 40},
        StepCase{"stamps far apart backward", INT64_MIN, INT64_MAX, false, 40, 40}));

// One row for MakeOutputFileName: the name's parts, the channel and index numbers, a time in
// seconds since the Unix epoch, and the exact expected name.
struct NameCase {
    const char* stem;
    const char* extension;
    std::int32_t channel, index;
    std::int64_t time;
    const char* expected;
};
// Failing rows are named by the name they should have produced.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.expected; }

class FileNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTable, MakesTheTimedName) {
    const NameCase& c = GetParam();
    EXPECT_EQ(MakeOutputFileName(c.stem, c.extension, c.channel, c.index, c.time), c.expected);
}

// The rows expect stem_channel_NN_index_NN_YYYY_MM_DD_HH_MM_SS plus the extension, with the time
// in UTC. For example, 1451703845 is one day, 3 h, 4 min and 5 s past 1451606400, the start of
// 2016, giving 2016_01_02_03_04_05. Numbers pad to two digits but are not cut, so 100 stays whole.
// An empty extension adds no dot.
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

// Same channel and index prefix as the timed name, with no time part.
TEST(FileNames, UntimedNamesCarryChannelAndIndex) {
    EXPECT_EQ(MakeUntimedFileName("front", ".mkv", 1, 0), "front_channel_01_index_00.mkv");
    EXPECT_EQ(MakeUntimedFileName("front", "", 12, 3), "front_channel_12_index_03");
}

// The split uses the last dot, but only within the final name: "dir.x/name" has no extension. A
// trailing dot is kept as the extension ".", and an empty name gives two empty parts.
TEST(FileNames, SplitsAtTheLastDotOfTheName) {
    struct Case { const char* name; const char* stem; const char* extension; };
    for (const Case& c : {Case{"front.mkv", "front", ".mkv"}, Case{"a.b.mp4", "a.b", ".mp4"},
                          Case{"noext", "noext", ""}, Case{"dir.x/name", "dir.x/name", ""},
                          Case{"trailing.", "trailing", "."}, Case{"", "", ""}}) {
        const FileNameParts parts = SplitFileName(c.name);
        EXPECT_EQ(parts.stem, c.stem) << c.name;
        EXPECT_EQ(parts.extension, c.extension) << c.name;
        // Whatever the split, stem and extension must join back into the exact input, so no
        // character is dropped or added.
        EXPECT_EQ(parts.stem + parts.extension, c.name);
    }
}

// JoinOutputPath adds a "/" only when the directory does not already end in a separator, and a
// trailing backslash counts as one. An empty directory yields the bare file name.
TEST(FileNames, JoinsWithOneSeparator) {
    EXPECT_EQ(JoinOutputPath("/out", "a.mkv"), "/out/a.mkv");
    EXPECT_EQ(JoinOutputPath("/out/", "a.mkv"), "/out/a.mkv");
    EXPECT_EQ(JoinOutputPath("C:\\out\\", "a.mkv"), "C:\\out\\a.mkv");
    EXPECT_EQ(JoinOutputPath("", "a.mkv"), "a.mkv");
}

// One row for the container rules: a recorder output format code, the muxer name its rule should
// carry, an audio codec code, and whether that audio may go in.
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
    // A null formatName means the format must have no rule at all.
    if (c.formatName == nullptr) {
        EXPECT_EQ(rule, nullptr);
    } else {
        // ASSERT rather than EXPECT, so the test stops before reading formatName through a null
        // rule.
        ASSERT_NE(rule, nullptr);
        EXPECT_STREQ(rule->formatName, c.formatName);
    }
    EXPECT_EQ(ContainerAcceptsAudioCodec(c.outputFormat, c.audioCodec), c.accepted);
}

// AVI and Matroska accept every audio code tried, including AUDIO_UNKNOWN. MP4 accepts only AAC.
// Formats with no rule (OUTPUT_NONE, 9) still answer true for audio.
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

// Only H.264, MJPEG and MPEG-4 map to an FFmpeg decoder. Unknown, other and out-of-range codes (5,
// -1) all give AV_CODEC_ID_NONE.
TEST(VideoCodecs, MapRecorderCodesToDecoders) {
    struct Case { std::int32_t code; AVCodecID id; };
    for (const Case& c : {Case{VIDEO_UNKNOWN, AV_CODEC_ID_NONE}, Case{VIDEO_OTHER, AV_CODEC_ID_NONE},
                          Case{VIDEO_H264, AV_CODEC_ID_H264}, Case{VIDEO_MJPEG, AV_CODEC_ID_MJPEG},
                          Case{VIDEO_MPEG4, AV_CODEC_ID_MPEG4}, Case{5, AV_CODEC_ID_NONE},
                          Case{-1, AV_CODEC_ID_NONE}}) {
        EXPECT_EQ(VideoCodecId(c.code), c.id) << c.code;
    }
}

// One row for ExtractH264ParameterSets: a description, the bytes of one frame, and the bytes
// expected back.
struct ParameterSetCase {
    const char* what;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> expected;
};
void PrintTo(const ParameterSetCase& c, std::ostream* os) { *os << c.what; }

class ParameterSetTable : public ::testing::TestWithParam<ParameterSetCase> {};

// The rows expect only SPS and PPS units, in their input order. Each is rewritten behind a
// four-byte 0 0 0 1, even when the input used three-byte codes, and SEI, IDR and other units are
// dropped. Bytes that only look like an SPS but follow no start code give nothing, as does a start
// code with no unit after it.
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

// A null pointer with a nonzero size must give an empty result, so the size is not trusted when
// the data is null.
TEST(ParameterSets, NullInputGivesNothing) {
    EXPECT_TRUE(ExtractH264ParameterSets(nullptr, 10).empty());
}

// ---- the recording's own frame interval, from its capture stamps ----

std::vector<std::int64_t> Stamps(std::int64_t start, const std::vector<std::int64_t>& steps) {
    // Turns a start stamp and a list of steps into absolute stamps; n steps give n + 1 stamps.
    std::vector<std::int64_t> out{start};
    for (const std::int64_t step : steps) out.push_back(out.back() + step);
    return out;
}

std::vector<std::int64_t> Repeat(std::int64_t step, int count) { return std::vector<std::int64_t>(count, step); }

// ChooseFrameIntervalFromStamps returns the frame interval in seconds as a fraction; {0, 1} means
// no regular interval was found.
TEST(FrameInterval, ComesFromRegularStampsOnly) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> stamps;
        AVRational expected;
    };
    std::vector<std::int64_t> ntsc;  // 29.97 frames a second, stamps in whole ms
    // Integer division keeps whole milliseconds, so steps alternate between 33 and 34 ms around
    // 1001/30 ms. The expected interval is therefore 1001/30000 s.
    for (int i = 0; i < 120; ++i) ntsc.push_back(1000 + i * 1001 / 30);
    std::vector<std::int64_t> thirty;
    // Again 33 and 34 ms steps, but averaging exactly 100/3 ms, so 1/30 is expected rather than
    // the NTSC rate.
    for (int i = 0; i < 120; ++i) thirty.push_back(i * 1000 / 30);
    // Steps of 80 and 120 ms are whole multiples of 40 and are expected to count as gaps, not as a
    // different rate.
    std::vector<std::int64_t> missing = Repeat(40, 50);
    missing[10] = 80;   // one picture missing
    missing[30] = 120;  // two missing
    // A single 5 s step is expected to be ignored rather than to spoil the 40 ms rhythm.
    std::vector<std::int64_t> paused = Repeat(40, 50);
    paused[20] = 5000;  // a pause the time line passes over
    // Steps of 38 and 42 ms in turn average 40 ms, so a 2 ms wobble must still give 1/25.
    std::vector<std::int64_t> jitter;
    for (int i = 0; i < 60; ++i) jitter.push_back(i % 2 == 0 ? 38 : 42);
    std::vector<std::int64_t> mixed = Repeat(40, 50);
    mixed[25] = 20;  // half a frame: not this rhythm
    // A zero step, and in the next case a negative one, must each make the whole result {0, 1}.
    std::vector<std::int64_t> still = Repeat(40, 50);
    still[5] = 0;
    std::vector<std::int64_t> backwards = Repeat(40, 50);
    backwards[5] = -40;
    // 2500 ms gives 5/2, a reduced fraction of seconds. Four stamps are too few, and 5 ms steps
    // fall under the 10 ms floor; both give no interval.
    const std::vector<Case> cases = {
        {"25 frames a second", Stamps(5000, Repeat(40, 100)), AVRational{1, 25}},
        {"30 frames a second in whole ms", thirty, AVRational{1, 30}},
        {"NTSC 29.97", ntsc, AVRational{1001, 30000}},
        {"one frame a second", Stamps(0, Repeat(1000, 20)), AVRational{1, 1}},
        {"a frame every 2.5 s", Stamps(0, Repeat(2500, 20)), AVRational{5, 2}},
        {"missing pictures stay gaps", Stamps(0, missing), AVRational{1, 25}},
        {"a pause is passed over", Stamps(0, paused), AVRational{1, 25}},
        {"jitter of 2 ms", Stamps(0, jitter), AVRational{1, 25}},
        {"a step off the rhythm", Stamps(0, mixed), AVRational{0, 1}},
        {"a stamp standing still", Stamps(0, still), AVRational{0, 1}},
        {"a stamp going back", Stamps(0, backwards), AVRational{0, 1}},
        {"all stamps zero", std::vector<std::int64_t>(50, 0), AVRational{0, 1}},
        {"too few pictures", Stamps(0, Repeat(40, 3)), AVRational{0, 1}},
        {"steps under 10 ms", Stamps(0, Repeat(5, 50)), AVRational{0, 1}},
        {"nothing", {}, AVRational{0, 1}},
    };
    for (const Case& c : cases) {
        const AVRational got = ChooseFrameIntervalFromStamps(c.stamps);
        // AVRational has no equality operator, so num and den are compared apart. This also
        // requires the reduced form: 2/50 would fail where 1/25 is expected.
        EXPECT_EQ(got.num, c.expected.num) << c.what;
        EXPECT_EQ(got.den, c.expected.den) << c.what;
    }
}

// The rows show big-endian lengths of lengthSize bytes, each followed by that many unit bytes. The
// result is true only when every length and unit ends inside the packet. A length of 0xFFFFFFFF
// must fail rather than wrap. An empty packet and a length size of 0 both answer true.
TEST(LengthPrefixedUnits, FitOnlyWhenEveryUnitEndsInsideThePacket) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        int lengthSize;
        bool fits;
    };
    const std::vector<Case> cases = {
        {"two whole units", {0, 0, 0, 2, 0x65, 1, 0, 0, 0, 1, 0x41}, 4, true},
        {"the last unit cut off", {0, 0, 0, 2, 0x65, 1, 0, 0, 0, 9, 0x41}, 4, false},
        {"a length cut off", {0, 0, 0, 1, 0x65, 0, 0}, 4, false},
        {"a length past the packet's end", {0xFF, 0xFF, 0xFF, 0xFF, 0x65}, 4, false},
        {"two-byte lengths", {0, 2, 0x65, 1, 0, 1, 0x41}, 2, true},
        {"two-byte length cut off", {0, 3, 0x65, 1}, 2, false},
        {"one-byte lengths", {1, 0x65, 1, 0x41}, 1, true},
        {"empty packet", {}, 4, true},
        {"unknown length size", {9, 9}, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LengthPrefixedUnitsFit(c.data.data(), c.data.size(), c.lengthSize), c.fits) << c.what;
    }
}

// ---- the AVI stream header whose rate is set after the muxer's header ----

namespace {

// Copies exactly four bytes, so "\x07\0\0\0" supplies a four-byte handler with embedded zeros.
void PutFourCc(std::vector<std::uint8_t>& out, const char* text) { out.insert(out.end(), text, text + 4); }
// Writes v low byte first, as RIFF sizes are stored.
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A chunk: id, little-endian length, body (padded to even length).
std::vector<std::uint8_t> Chunk(const char* id, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    PutFourCc(out, id);
    PutLe32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    // The pad byte follows the body but is not counted in the length field written above.
    if (body.size() % 2 != 0) out.push_back(0);
    return out;
}
// A LIST chunk's size covers its four-byte list type as well as the nested chunks.
std::vector<std::uint8_t> List(const char* type, const std::vector<std::vector<std::uint8_t>>& chunks) {
    std::vector<std::uint8_t> body;
    PutFourCc(body, type);
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return Chunk("LIST", body);
}
// strh: fccType, fccHandler, flags, priority+language, initial frames, then scale at 20.
std::vector<std::uint8_t> StreamHeader(const char* type, const char* handler) {
    std::vector<std::uint8_t> body;
    PutFourCc(body, type);
    PutFourCc(body, handler);
    // Fills the strh body out to its 56 bytes; the scale field at offset 20 stays zero.
    body.resize(56, 0);
    return Chunk("strh", body);
}

}  // namespace

// Builds a RIFF AVI whose hdrl holds an avih and three strl lists. Stream 1 is audio and stream 2
// has no strf, so the finder must count stream headers of any type.
TEST(AviHeader, FindsTheScaleFieldOfEachStreamHeader) {
    const std::vector<std::uint8_t> strl0 = List("strl", {StreamHeader("vids", "H264"), Chunk("strf", {1, 2, 3})});
    const std::vector<std::uint8_t> strl1 = List("strl", {StreamHeader("auds", "\x07\0\0\0"), Chunk("strf", {4})});
    const std::vector<std::uint8_t> strl2 = List("strl", {StreamHeader("vids", "DXSB")});
    std::vector<std::uint8_t> hdrl = List("hdrl", {Chunk("avih", std::vector<std::uint8_t>(56, 0)), strl0, strl1, strl2});
    std::vector<std::uint8_t> file;
    PutFourCc(file, "RIFF");
    // The RIFF size stays zero; the expected offsets below still require every stream to be found.
    PutLe32(file, 0);
    PutFourCc(file, "AVI ");
    file.insert(file.end(), hdrl.begin(), hdrl.end());
    const std::size_t hdrlStart = 12;
    // Worked: "RIFF", size and "AVI " take 12 bytes; the hdrl LIST header and type take 12 more;
    // the avih chunk takes 8 + 56. So strl0 starts at 88, and its scale field sits at 88 + 12 + 8
    // + 20 = 128.
    const std::size_t strl0Start = hdrlStart + 12 + 8 + 56;
    // strl0 is 88 bytes: a LIST header of 8, "strl" 4, strh 64, and strf 12 with its pad byte. So
    // strl1 starts at 176.
    const std::size_t strl1Start = strl0Start + strl0.size();
    const std::size_t strl2Start = strl1Start + strl1.size();
    // LIST(8) + "strl"(4) + "strh" header(8) + 20 bytes into the header.
    EXPECT_EQ(FindAviStreamScaleOffset(file.data(), file.size(), 0), strl0Start + 12 + 8 + 20);
    EXPECT_EQ(FindAviStreamScaleOffset(file.data(), file.size(), 1), strl1Start + 12 + 8 + 20);
    EXPECT_EQ(FindAviStreamScaleOffset(file.data(), file.size(), 2), strl2Start + 12 + 8 + 20);
    // Zero means not found; no scale field can sit at offset 0, where "RIFF" is.
    EXPECT_EQ(FindAviStreamScaleOffset(file.data(), file.size(), 3), 0u) << "no fourth stream";
    // Data ending before stream 2's strh body must not be read past.
    EXPECT_EQ(FindAviStreamScaleOffset(file.data(), strl2Start + 20, 2), 0u) << "header cut short";
    // Starting four bytes in removes the "RIFF" tag, so nothing is found.
    EXPECT_EQ(FindAviStreamScaleOffset(file.data() + 4, file.size() - 4, 0), 0u) << "not a RIFF file";
    EXPECT_EQ(FindAviStreamScaleOffset(nullptr, 0, 0), 0u);
}

// ---- Motion JPEG's MP4 sample entry ----

namespace {

// An MP4 box: a big-endian 32-bit size that includes its own 8-byte header, then the type.
std::vector<std::uint8_t> Box(const char* type, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    const auto size = static_cast<std::uint32_t>(body.size() + 8);
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// Takes a by value so the result can be built in it and returned.
std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// esds: version/flags, ES_Descriptor (id, flags 0), DecoderConfigDescriptor(object type).
std::vector<std::uint8_t> Esds(std::uint8_t objectType) {
    // 0x03 opens an ES_Descriptor with a four-byte length (0x80 0x80 0x80 0x14), then ES id 1 and
    // flags 0. 0x04 opens a DecoderConfigDescriptor of 0x0D bytes, whose first byte is the object
    // type.
    return Box("esds", {0, 0, 0, 0, 0x03, 0x80, 0x80, 0x80, 0x14, 0, 1, 0, 0x04, 0x0D, objectType, 0x11, 0, 0, 0,
                        0, 0, 0, 0, 0, 0, 0, 0});
}
std::vector<std::uint8_t> Moov(const std::vector<std::uint8_t>& entry) {
    // stsd body: four bytes of version and flags, then an entry count of 1, then the single sample
    // entry.
    const auto stsd = Box("stsd", Join({0, 0, 0, 0, 0, 0, 0, 1}, entry));
    return Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", stsd)))));
}

}  // namespace

TEST(Mp4SampleEntry, FindsOnlyMpeg4EntriesThatCarryJpeg) {
    // 78 zero bytes stand in for the visual sample entry fields that come before its esds child.
    const std::vector<std::uint8_t> fields(78, 0);
    const auto jpeg = Moov(Box("mp4v", Join(fields, Esds(0x6C))));
    const auto entries = FindMpeg4JpegEntries(jpeg.data(), jpeg.size());
    ASSERT_EQ(entries.size(), 1u);
    // moov, trak, mdia, minf, stbl headers (8 each), stsd header and its 8 bytes, then the entry.
    const std::size_t entry = 5 * 8 + 8 + 8;
    EXPECT_EQ(entries[0].entryType, entry + 4);
    EXPECT_EQ(entries[0].esdsType, entry + 8 + 78 + 4);
    // Both the mp4v entry type and the 0x6C object type are needed: 0x20, or an avc1 entry, gives
    // no match.
    const auto part2 = Moov(Box("mp4v", Join(fields, Esds(0x20))));  // MPEG-4 Part 2 itself
    EXPECT_TRUE(FindMpeg4JpegEntries(part2.data(), part2.size()).empty());
    const auto avc = Moov(Box("avc1", Join(fields, Esds(0x6C))));
    EXPECT_TRUE(FindMpeg4JpegEntries(avc.data(), avc.size()).empty());
    auto cut = jpeg;
    // Ten bytes cut from the end leave every box's size running past the data, so nothing may be
    // matched.
    cut.resize(cut.size() - 10);  // boxes running past the data are not read
    EXPECT_TRUE(FindMpeg4JpegEntries(cut.data(), cut.size()).empty());
    EXPECT_TRUE(FindMpeg4JpegEntries(nullptr, 0).empty());
}
