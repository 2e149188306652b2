/*
 * Checks the fixed shapes the converter's records and codes must keep. It covers the two
 * event-info constructors and their copy, the numeric values of the event, output and input
 * enumerations, and the text form of job ids made by MakeJobId from a caller-supplied random
 * generator. It also covers the table that maps an input-type number to a reader kind and tells
 * whether that input is a recorder format.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "ComponentFactory.h"
#include "MedraConverter.h"
#include "MedraConverterImpl.h"

using namespace telvan::application::medra;

TEST(ConverterEventInfo, CodeOnlyConstructorLeavesEverythingElseEmpty) {
    ConverterEventInfo info(EVENT_READ_END);
    EXPECT_EQ(info.eventType, EVENT_READ_END);
    EXPECT_TRUE(info.sourcePath.empty());
    EXPECT_TRUE(info.filePath.empty());
    EXPECT_TRUE(info.message.empty());
    EXPECT_EQ(info.totalSize, 0u);
    EXPECT_EQ(info.position, 0u);
    EXPECT_EQ(info.readCount, 0u);
    EXPECT_EQ(info.reserved1, 0);
    // Both reserved fields must start zeroed: reserved1 as a number and every byte of the
    // reserved0 array.
    for (auto b : info.reserved0) EXPECT_EQ(b, 0);
}

TEST(ConverterEventInfo, FullConstructorFillsCountersAndLeavesFilePathEmpty) {
    // The checks below show the argument order: event type, message, source path, total size,
    // position, read count; no file path is taken.
    ConverterEventInfo info(EVENT_PROGRESS, "msg", "/in/front.kel", 1000, 250, 250);
    EXPECT_EQ(info.eventType, EVENT_PROGRESS);
    EXPECT_EQ(info.message, "msg");
    EXPECT_EQ(info.sourcePath, "/in/front.kel");
    EXPECT_EQ(info.totalSize, 1000u);
    EXPECT_EQ(info.position, 250u);
    EXPECT_EQ(info.readCount, 250u);
    EXPECT_TRUE(info.filePath.empty());
    // A plain copy must carry the strings and counters over unchanged.
    ConverterEventInfo copy = info;
    EXPECT_EQ(copy.sourcePath, info.sourcePath);
    EXPECT_EQ(copy.position, info.position);
}

TEST(EnumerationValues, MatchTheWireCodes) {
    EXPECT_EQ(EVENT_STOPPED, 0);
    EXPECT_EQ(EVENT_PROGRESS, 1);
    EXPECT_EQ(EVENT_FILE_OPENED, 3);
    EXPECT_EQ(EVENT_READ_END, 4);
    EXPECT_EQ(EVENT_COMPLETE, 5);
    EXPECT_EQ(EVENT_READ_FAILED, 6);
    EXPECT_EQ(EVENT_WRITE_FAILED, 7);
    EXPECT_EQ(EVENT_PRIVACY_MASK_NOT_SUPPORT, 8);
    EXPECT_EQ(EVENT_ENCRYPTION_NOT_SUPPORT, 9);
    EXPECT_EQ(OUTPUT_NONE, 0);
    EXPECT_EQ(OUTPUT_AVI, 1);
    EXPECT_EQ(OUTPUT_MP4, 2);
    EXPECT_EQ(OUTPUT_MKV, 3);
    EXPECT_EQ(INPUT_KEL, 0);
    EXPECT_EQ(INPUT_VK_DVR, 7);
}

// The fixed seed makes the 200 ids the same on every run, so a failure can be reproduced.
TEST(JobId, IsAVersion4UuidInLowerCaseText) {
    std::mt19937 generator(12345);
    for (int i = 0; i < 200; ++i) {
        const std::string id = MakeJobId(generator);
        ASSERT_EQ(id.size(), 36u) << id;
        // 36 characters are 32 hex digits split 8-4-4-4-12, so the dashes sit at indexes 8, 13, 18
        // and 23 and only lowercase hex is allowed elsewhere.
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                ASSERT_EQ(id[k], '-') << id;
            } else {
                ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;  // version nibble
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // variant 10xx
    }
}

// Drawing from a twice must also give two different ids, since the generator moves on; the set
// holds 3 only if all three ids differ.
TEST(JobId, GeneratorsSeededDifferentlyGiveDifferentIds) {
    std::set<std::string> ids;
    std::mt19937 a(1), b(2);
    ids.insert(MakeJobId(a));
    ids.insert(MakeJobId(b));
    ids.insert(MakeJobId(a));
    EXPECT_EQ(ids.size(), 3u);
}

struct ReaderKindCase {
    std::int32_t inputType;
    ReaderKind kind;
    bool recorder;
};

class ReaderKindTable : public ::testing::TestWithParam<ReaderKindCase> {};

// One table row drives both lookups, so the reader kind and the recorder flag cannot drift apart.
TEST_P(ReaderKindTable, InputTypeSelectsReader) {
    EXPECT_EQ(ReaderKindFor(GetParam().inputType), GetParam().kind);
    EXPECT_EQ(IsRecorderInput(GetParam().inputType), GetParam().recorder);
}

// 0 is Kel; 1, 2, 6, 7 and 8 are Rvf recorder inputs; 3, 4 and 5 use FFmpeg. Unknown values such
// as 9 and -1 also fall back to FFmpeg and are not treated as recorders.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, ReaderKindTable,
    ::testing::Values(ReaderKindCase{0, ReaderKind::Kel, true},
                      ReaderKindCase{1, ReaderKind::Rvf, true},
                      ReaderKindCase{2, ReaderKind::Rvf, true},
                      ReaderKindCase{6, ReaderKind::Rvf, true},
                      ReaderKindCase{7, ReaderKind::Rvf, true},
                      ReaderKindCase{3, ReaderKind::FFmpeg, false},
                      ReaderKindCase{4, ReaderKind::FFmpeg, false},
                      ReaderKindCase{5, ReaderKind::FFmpeg, false},
                      // 8: an Rvf or vk file whose kind the reader recognises.
                      ReaderKindCase{8, ReaderKind::Rvf, true},
                      ReaderKindCase{9, ReaderKind::FFmpeg, false},
                      ReaderKindCase{-1, ReaderKind::FFmpeg, false}));
