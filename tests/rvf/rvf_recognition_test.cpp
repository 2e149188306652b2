// Recognition of the recorder kind from a file's first records: every kind in
// both byte orders, as our writer makes them, clean and damaged, told for what
// it is; files that are no recording told as unknown.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "MediaFiles.h"
#include "MedraConverter.h"
#include "RecorderKindRecognition.h"
#include "RvfTestFiles.h"
#include "RvfWriter.h"

using namespace telvan::testing;
using namespace telvan::application::medra;

namespace {

// One short recording per layout and order, encoded once for the suite.
const RvfRecording& Recording(RvfTestLayout layout, bool swapped) {
    static std::map<std::pair<int, bool>, RvfRecording> made;
    const auto key = std::make_pair(static_cast<int>(layout), swapped);
    auto found = made.find(key);
    if (found == made.end()) {
        found = made.emplace(key, MakeRvfRecording(ShortRvfSpec(layout, swapped, 30, 10))).first;
    }
    return found->second;
}

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    return bytes;
}

enum class Damage { None, GarbageFirst, CutShort, InvalidRecords, All };

// The recording with the damage done: bytes before the first record, the end
// cut off inside a record, or a few records the readers refuse among the others.
std::vector<std::uint8_t> Damaged(const RvfRecording& recording, Damage damage) {
    const RvfWriter& source = recording.writer;
    RvfWriter writer(source.Layout(), source.Swapped());
    const bool invalid = damage == Damage::InvalidRecords || damage == Damage::All;
    const bool garbage = damage == Damage::GarbageFirst || damage == Damage::All;
    std::size_t index = 0;
    for (RvfTestRecord record : source.Records()) {
        if (garbage && index == 0) {
            writer.AddBytes(RandomBytes(3001, 7));
        }
        if (invalid && index % 9 == 4) {
            RvfTestRecord bad = record;
            if (source.Layout() == RvfTestLayout::Nvr) {
                bad.codecCode = 4;  // no codec has this code
            } else {
                bad.declaredLength = 20;  // shorter than the header
            }
            writer.Add(bad);
        }
        writer.Add(record);
        ++index;
    }
    auto bytes = writer.Build();
    if (damage == Damage::CutShort || damage == Damage::All) {
        // Inside a record, well after the start.
        bytes.resize(bytes.size() * 3 / 5 + 5);
    }
    return bytes;
}

struct KindCase {
    const char* name;
    RvfTestLayout layout;
    bool swapped;
    const char* fileName;
    std::int32_t expected;
};

class Recognition : public ::testing::TestWithParam<std::tuple<KindCase, Damage>> {};

TEST_P(Recognition, TellsTheKindTheWriterMade) {
    const auto& [kind, damage] = GetParam();
    const auto bytes = Damaged(Recording(kind.layout, kind.swapped), damage);
    const RvfRecognition r = RecogniseRvfLayout(RvfBytes(bytes.data(), bytes.size()), true);
    ASSERT_TRUE(r.Recognised()) << static_cast<int>(r.verdict);
    EXPECT_EQ(RvfInputTypeFor(r.layout, kind.fileName), kind.expected);
    EXPECT_EQ(r.order, kind.swapped ? RvfByteOrder::Swapped : RvfByteOrder::Standard);
    // The same when only the first part is examined, as for a long file.
    const std::size_t part = std::min<std::size_t>(bytes.size(), 60000);
    const RvfRecognition prefix = RecogniseRvfLayout(RvfBytes(bytes.data(), part), false);
    ASSERT_TRUE(prefix.Recognised());
    EXPECT_EQ(prefix.layout, r.layout);
    EXPECT_EQ(prefix.order, r.order);
}

const KindCase kKinds[] = {
    {"rvf_dvr", RvfTestLayout::Dvr, false, "front.rvf", INPUT_RVF_DVR},
    {"rvf_dvr_swapped", RvfTestLayout::Dvr, true, "front.RVF", INPUT_RVF_DVR},
    {"rvf_nvr", RvfTestLayout::Nvr, false, "a/b.c/front.rvf", INPUT_RVF_NVR},
    {"rvf_nvr_swapped", RvfTestLayout::Nvr, true, "front.rvf", INPUT_RVF_NVR},
    {"vk_dvr", RvfTestLayout::Dvr, false, "front.vk", INPUT_VK_DVR},
    {"vk_dvr_swapped", RvfTestLayout::Dvr, true, "front.Vk", INPUT_VK_DVR},
    {"vk_nvr", RvfTestLayout::Nvr, false, "/x.vk/front.VK", INPUT_VK_NVR},
    {"vk_nvr_swapped", RvfTestLayout::Nvr, true, "front.vk", INPUT_VK_NVR},
};

std::string DamageName(Damage d) {
    switch (d) {
        case Damage::None: return "clean";
        case Damage::GarbageFirst: return "garbage_first";
        case Damage::CutShort: return "cut_short";
        case Damage::InvalidRecords: return "invalid_records";
        case Damage::All: return "all_damage";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, Recognition,
    ::testing::Combine(::testing::ValuesIn(kKinds),
                       ::testing::Values(Damage::None, Damage::GarbageFirst, Damage::CutShort,
                                         Damage::InvalidRecords, Damage::All)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + DamageName(std::get<1>(info.param));
    });

// The other layouts find no run of records in a recording: the verdict is no
// majority vote but the only fit.
TEST(RecognitionCandidates, WrongLayoutsFindNoRunOfRecords) {
    for (const auto layout : {RvfTestLayout::Dvr, RvfTestLayout::Nvr}) {
        for (const bool swapped : {false, true}) {
            const auto bytes = Recording(layout, swapped).writer.Build();
            const RvfRecognition r = RecogniseRvfLayout(RvfBytes(bytes.data(), bytes.size()), true);
            int fitting = 0;
            for (const auto& c : r.candidates) {
                const bool right = (c.layout == RvfLayout::Dvr) == (layout == RvfTestLayout::Dvr) &&
                                   (c.order == RvfByteOrder::Swapped) == swapped;
                if (right) {
                    EXPECT_GE(c.links, rvf::kRecognitionMinLinks);
                } else {
                    EXPECT_LE(c.links, 1) << static_cast<int>(c.layout) << static_cast<int>(c.order);
                }
                fitting += c.Fits(true) ? 1 : 0;
            }
            EXPECT_EQ(fitting, 1);
        }
    }
}

// A short file of one or two whole records is still told.
TEST(RecognitionCandidates, AFileOfOneRecordIsTold) {
    for (const auto layout : {RvfTestLayout::Dvr, RvfTestLayout::Nvr}) {
        const auto& source = Recording(layout, false).writer;
        RvfWriter one(layout, false);
        one.Add(source.Records().front());
        const auto bytes = one.Build();
        const RvfRecognition r = RecogniseRvfLayout(RvfBytes(bytes.data(), bytes.size()), true);
        ASSERT_TRUE(r.Recognised());
        EXPECT_EQ(r.layout == RvfLayout::Dvr, layout == RvfTestLayout::Dvr);
        // Not when it is only the start of a longer file.
        EXPECT_FALSE(RecogniseRvfLayout(RvfBytes(bytes.data(), bytes.size()), false).Recognised());
    }
}

// Both layouts in one prefix (two recordings joined) fit twice: not told.
TEST(RecognitionCandidates, TwoFittingKindsAreAmbiguous) {
    auto bytes = Recording(RvfTestLayout::Dvr, false).writer.Build();
    const auto nvr = Recording(RvfTestLayout::Nvr, false).writer.Build();
    bytes.insert(bytes.end(), nvr.begin(), nvr.end());
    const RvfRecognition r = RecogniseRvfLayout(RvfBytes(bytes.data(), bytes.size()), true);
    EXPECT_EQ(r.verdict, RvfRecognition::Verdict::Ambiguous);
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct UnknownCase {
    const char* name;
    std::vector<std::uint8_t> (*bytes)();
};

class Unrecognised : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(Unrecognised, IsToldAsUnknown) {
    const auto bytes = GetParam().bytes();
    for (const bool whole : {true, false}) {
        const RvfRecognition r = RecogniseRvfLayout(RvfBytes(bytes.data(), bytes.size()), whole);
        EXPECT_EQ(r.verdict, RvfRecognition::Verdict::Unknown) << (whole ? "whole" : "prefix");
    }
}

// An MPEG program stream: its packets open with the very start codes the
// recorders use (00 00 01 E0, 00 00 01 C0), so only the record rules tell it apart.
std::vector<std::uint8_t> ProgramStream() {
    const std::string path = TestFolder("rvf") + "/program_stream.mpg";
    std::string output;
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=352x240:rate=25 -f lavfi "
                         "-i sine=frequency=1000:sample_rate=48000 -t 2 -c:v mpeg2video -c:a mp2 -f vob '" +
                             path + "'",
                         &output),
              0)
        << output;
    return ReadAll(path);
}

const UnknownCase kUnknown[] = {
    {"empty", [] { return std::vector<std::uint8_t>(); }},
    {"random_bytes", [] { return RandomBytes(2 * 1024 * 1024, 11); }},
    {"zeros", [] { return std::vector<std::uint8_t>(100000, 0); }},
    {"mp4", [] { return ReadAll(MediaFile("h264_aac.mp4")); }},
    {"avi_mulaw", [] { return ReadAll(MediaFile("mpeg4_mulaw.avi")); }},
    {"program_stream", ProgramStream},
    {"start_codes_only",
     [] {
         // Start codes of every kind with nothing valid behind them.
         std::vector<std::uint8_t> bytes;
         for (int i = 0; i < 2000; ++i) {
             const std::uint8_t id = static_cast<std::uint8_t>(i % 2 ? 0xE0 : 0xC0);
             const std::uint8_t code[] = {0, 0, 1, id, id, 1, 0, 0};
             bytes.insert(bytes.end(), std::begin(code), std::end(code));
             bytes.resize(bytes.size() + 40, static_cast<std::uint8_t>(i));
         }
         return bytes;
     }},
};

INSTANTIATE_TEST_SUITE_P(NotRecordings, Unrecognised, ::testing::ValuesIn(kUnknown),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecorderKindNames, FollowTheFileName) {
    EXPECT_TRUE(IsVkFileName("a.vk"));
    EXPECT_TRUE(IsVkFileName("a.VK"));
    EXPECT_FALSE(IsVkFileName("a.vkx"));
    EXPECT_FALSE(IsVkFileName("a.vk/b"));
    EXPECT_FALSE(IsVkFileName("vk"));
    EXPECT_EQ(RvfInputTypeFor(RvfLayout::Nvr, "x"), INPUT_RVF_NVR);
    EXPECT_STREQ(RvfKindName(INPUT_VK_NVR), "vk-nvr");
    EXPECT_STREQ(RvfKindName(INPUT_RVF_DVR), "rvf-dvr");
    EXPECT_STREQ(RvfKindName(INPUT_MP4), "");
}

}  // namespace
