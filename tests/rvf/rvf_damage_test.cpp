// One damaged record costs that record at most: a record whose length field
// is wrong, in either layout and byte order, at the start, in the middle or
// at the end of a file. Every intact record still reaches the sink byte for
// byte, and the reading ends as the file does: read to its end, or failed
// where the file really ends inside a record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RvfTestFiles.h"
#include "RvfWriter.h"

using namespace telvan::testing;
using namespace telvan::media;

namespace {

enum class Damage { Huge, Zero, PastTheEnd, OneShort };
enum class Where { First, Middle, Last };

struct DamageCase {
    RvfTestLayout layout;
    bool swapped;
    Damage damage;
    Where where;
};

std::string Name(const DamageCase& c) {
    static const char* damages[] = {"huge", "zero", "past_the_end", "one_short"};
    static const char* wheres[] = {"first", "middle", "last"};
    return std::string(c.layout == RvfTestLayout::Dvr ? "dvr" : "nvr") +
           (c.swapped ? "_swapped_" : "_standard_") + damages[static_cast<int>(c.damage)] + "_" +
           wheres[static_cast<int>(c.where)];
}

// Seven records, video and audio by turns, payloads of different sizes and
// contents; video frames are not key frames, so no parameter sets are added.
RvfWriter Recording(RvfTestLayout layout, bool swapped) {
    RvfWriter w(layout, swapped);
    for (int i = 0; i < 7; ++i) {
        RvfTestRecord r;
        const bool video = i % 2 == 0;
        r.streamId = video ? 0xE0 : 0xC0;
        r.codecCode = video ? 5 : 0;
        r.frameType = 2;
        r.recordTime = 1451703845 + static_cast<std::uint32_t>(i);
        r.pts = static_cast<std::uint32_t>(i) * 3600;
        r.width = 352;
        r.height = 240;
        r.dvrResolution = 2;
        r.payload.resize(video ? 700 + 37 * i : 160 + 5 * i);
        for (std::size_t b = 0; b < r.payload.size(); ++b) {
            r.payload[b] = static_cast<std::uint8_t>(b * 7 + i * 31 + 3);
        }
        w.Add(r);
    }
    return w;
}

std::size_t HeaderSize(RvfTestLayout layout, const RvfTestRecord& r) {
    return layout == RvfTestLayout::Nvr && IsRvfAudioId(r.streamId) ? 32 : 48;
}

}  // namespace

class RvfDamagedLength : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RvfDamagedLength, CostsThatRecordAtMost) {
    const auto& c = GetParam();
    RvfWriter intact = Recording(c.layout, c.swapped);
    const std::size_t fileSize = intact.Build().size();
    const auto offsets = intact.Offsets();
    const std::size_t damaged = c.where == Where::First ? 0 : c.where == Where::Middle ? 3 : 6;

    RvfWriter w(c.layout, c.swapped);
    std::vector<RvfTestRecord> want;
    for (std::size_t i = 0; i < intact.Records().size(); ++i) {
        RvfTestRecord r = intact.Records()[i];
        const std::uint32_t length = static_cast<std::uint32_t>(HeaderSize(c.layout, r) + r.payload.size());
        if (i == damaged) {
            switch (c.damage) {
                case Damage::Huge:
                    // The largest each layout can carry, or accepts for this kind.
                    r.declaredLength = c.layout == RvfTestLayout::Dvr ? 0x3FFFFFu
                                       : IsRvfVideoId(r.streamId) ? 10240048u
                                                                  : 102431u;
                    break;
                case Damage::Zero:
                    r.declaredLength = 0;
                    break;
                case Damage::PastTheEnd:
                    r.declaredLength = static_cast<std::uint32_t>(fileSize - offsets[i] + 1);
                    break;
                case Damage::OneShort: {
                    r.declaredLength = length - 1;
                    // Believed: nothing that could be a record starts inside
                    // the span it names, so it comes with that span's bytes.
                    RvfTestRecord shortened = r;
                    shortened.payload.pop_back();
                    want.push_back(shortened);
                    break;
                }
            }
        } else {
            want.push_back(r);
        }
        w.Add(r);
    }
    const auto path = RvfTempPath(Name(c) + ".rvf");
    w.WriteFile(path);
    ::testing::internal::CaptureStdout();  // the NVR's rejection lines
    const auto dvr = c.layout == RvfTestLayout::Dvr;
    const RvfOutcome o = ReadRvfToEnd(path, dvr ? INPUT_RVF_DVR : INPUT_RVF_NVR);
    ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(o.samples.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& r = want[i];
        EXPECT_EQ(o.samples[i].mediaType, IsRvfVideoId(r.streamId) ? MEDIA_VIDEO : MEDIA_AUDIO) << i;
        EXPECT_EQ(o.samples[i].timestampMs, r.pts / 90) << i;
        EXPECT_TRUE(o.samples[i].payload == r.payload) << "payload of sample " << i;
    }
    // Only a length that runs past the end of the file with nothing after
    // it is a file that ends inside a record.
    const bool cutOff = c.where == Where::Last && (c.damage == Damage::Huge || c.damage == Damage::PastTheEnd);
    if (cutOff) {
        ASSERT_EQ(o.failures.size(), 1u);
        EXPECT_FALSE(o.readEnd);
        EXPECT_EQ(o.failures[0].message, RvfCutOffMessage(fileSize, 6));
        EXPECT_EQ(o.failures[0].position, offsets[damaged]);
        EXPECT_EQ(o.failures[0].totalSize, fileSize);
    } else {
        EXPECT_TRUE(o.failures.empty()) << o.failures[0].message;
        EXPECT_TRUE(o.readEnd);
        EXPECT_EQ(o.endOfStream, 1);
    }
    std::filesystem::remove(path);
}

std::vector<DamageCase> AllDamageCases() {
    std::vector<DamageCase> cases;
    for (const auto layout : {RvfTestLayout::Dvr, RvfTestLayout::Nvr})
        for (const bool swapped : {false, true})
            for (const auto damage : {Damage::Huge, Damage::Zero, Damage::PastTheEnd, Damage::OneShort})
                for (const auto where : {Where::First, Where::Middle, Where::Last})
                    cases.push_back({layout, swapped, damage, where});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rvf, RvfDamagedLength, ::testing::ValuesIn(AllDamageCases()),
                         [](const auto& info) { return Name(info.param); });
