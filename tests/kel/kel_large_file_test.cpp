// Recordings past 2, 4 and 8 GiB. The locator's packed values keep only the
// low 32 bits of their offsets (read as negative from 2 GiB on); the reader
// places them in the file all the same, so such a recording converts as a
// whole, with no failure. The gigabytes are metadata payloads: holes of a
// sparse file, passed over unread.
#include <gtest/gtest.h>

#include <filesystem>

#include "KelTestFiles.h"
#include "KelWriter.h"

using namespace telvan::testing;
using namespace telvan::media;

namespace {

constexpr std::int64_t kRecordTime = 1451703845;  // 2016-01-02 03:04:05
constexpr std::uint32_t kHole = 64u * 1024 * 1024;

struct LargeCase {
    const char* name;
    int holes;                 // metadata records of 64 MiB each
    std::uint32_t tailLength;  // a tail area between the media end and the info area
    std::uint64_t atLeast;     // the file is larger than this
};

class KelLargeFile : public ::testing::TestWithParam<LargeCase> {};

TEST_P(KelLargeFile, EveryRecordArrivesAndNothingFails) {
    const auto& c = GetParam();
    KelWriter w;
    w.AddVideo(3, 1, 320, 240, kRecordTime, 0, std::vector<std::uint8_t>(500, 0x42));
    for (int i = 0; i < c.holes; ++i) {
        w.Add({0xB0, 0, 0, kRecordTime, 10 + i, 0, 0, {}, kHole});
    }
    // Past the holes: records that only a media end placed past them reaches.
    w.AddVideo(3, 2, 320, 240, kRecordTime + 1, 5000, std::vector<std::uint8_t>(700, 0x43));
    w.AddAudio(2, 1, 8, 8, kRecordTime + 1, 5010, std::vector<std::uint8_t>(160, 0x7F));
    if (c.tailLength > 0) {
        w.info.tail = true;
        w.info.tailLength = c.tailLength;
    }
    const auto path = KelTempPath(std::string("large_") + c.name + ".kel");
    w.WriteSparseFile(path);
    ASSERT_GT(std::filesystem::file_size(path), c.atLeast);

    KelJob job;
    job.Run(path);
    const bool ended = job.Sink().WaitForEnd();
    for (const auto& e : job.Events()) {
        EXPECT_EQ(e.eventType, EVENT_PROGRESS) << "event " << e.eventType << ": " << e.message;
    }
    ASSERT_TRUE(ended) << "the reader did not reach the media end";
    const auto samples = job.Sink().Samples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].payload, std::vector<std::uint8_t>(500, 0x42));
    EXPECT_EQ(samples[1].mediaType, MEDIA_VIDEO);
    EXPECT_EQ(samples[1].timestampMs, 5000);
    EXPECT_EQ(samples[1].payload, std::vector<std::uint8_t>(700, 0x43));
    EXPECT_EQ(samples[2].mediaType, MEDIA_AUDIO);
    EXPECT_EQ(samples[2].payload, std::vector<std::uint8_t>(160, 0x7F));
    std::filesystem::remove(path);
}

constexpr std::uint64_t kGiB = 1ull << 30;

INSTANTIATE_TEST_SUITE_P(
    Kel, KelLargeFile,
    ::testing::Values(LargeCase{"past_2_GiB", 40, 0, 2 * kGiB},
                      LargeCase{"past_4_GiB", 72, 0, 4 * kGiB},
                      LargeCase{"past_4_GiB_with_a_tail_area", 72, 4096, 4 * kGiB},
                      LargeCase{"past_8_GiB", 136, 0, 8 * kGiB}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
