#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "MediaSourceData.h"
#include "HeapRelease.h"
#include "PayloadBlocks.h"

using namespace telvan::media;

TEST(MediaSourceData, FreshRecordsAreZeroWithTimeBaseDenOne) {
    VideoSourceData v;
    AudioSourceData a;
    SubTitleSourceData s;
    MetaDataSourceData m;
    MediaSourceData plain;
    EXPECT_EQ(plain.mediaType, MEDIA_PLAIN);
    EXPECT_EQ(v.mediaType, MEDIA_VIDEO);
    EXPECT_EQ(a.mediaType, MEDIA_AUDIO);
    EXPECT_EQ(s.mediaType, MEDIA_SUBTITLE);
    EXPECT_EQ(m.mediaType, MEDIA_METADATA);
    for (const MediaSourceData* r : {static_cast<const MediaSourceData*>(&v),
                                     static_cast<const MediaSourceData*>(&a),
                                     static_cast<const MediaSourceData*>(&plain)}) {
        EXPECT_EQ(r->timing.timeBaseDen, 1);
        EXPECT_EQ(r->timing.timeBaseNum, 0);
        EXPECT_FALSE(r->timing.hasPacketTiming);
        EXPECT_EQ(r->timing.packetPts, 0);
        EXPECT_EQ(r->time.recordTime, 0);
        EXPECT_EQ(r->timestampMs, 0);
        EXPECT_EQ(r->channel, 0);
        EXPECT_EQ(r->size, 0);
        EXPECT_EQ(r->data, nullptr);
        EXPECT_EQ(r->codecContext, nullptr);
        EXPECT_FALSE(r->ownsData);
        EXPECT_FALSE(r->IsLast());
    }
    EXPECT_EQ(v.frameType, 0);
    EXPECT_EQ(v.codedWidth, 0);
    EXPECT_EQ(a.sampleRate, 0);
}

TEST(MediaSourceData, CopyFromABorrowingRecordOwnsACopy) {
    std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
    MetaDataSourceData source;
    source.channel = 2;
    source.timestampMs = 77;
    source.AttachData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    EXPECT_FALSE(source.ownsData);

    MetaDataSourceData copy;
    copy.CopyFrom(source);
    EXPECT_TRUE(copy.ownsData);
    EXPECT_NE(copy.GetData(), bytes.data());
    ASSERT_EQ(copy.GetSize(), 5);
    EXPECT_EQ(std::memcmp(copy.GetData(), bytes.data(), 5), 0);
    EXPECT_EQ(copy.channel, 2);
    EXPECT_EQ(copy.timestampMs, 77);
    bytes[0] = 99;  // the copy no longer depends on the caller's bytes
    EXPECT_EQ(copy.GetData()[0], 1);
}

// An owned payload sits in a block that the output lends to the muxer: zeroed
// padding follows the bytes (parsers read a little past the end), the block
// outlives the record while a reference is held, and a borrowed or cleared
// payload has no block to lend.
TEST(MediaSourceData, OwnedPayloadsLiveInAPaddedBlockThatCanOutliveTheRecord) {
    const std::vector<std::uint8_t> bytes{9, 8, 7, 6, 5, 4, 3};
    std::shared_ptr<std::uint8_t[]> kept;
    {
        VideoSourceData source;
        source.AttachData(const_cast<std::uint8_t*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
        EXPECT_EQ(source.block, nullptr);
        VideoSourceData copy;
        copy.CopyVideo(source);
        ASSERT_NE(copy.block, nullptr);
        EXPECT_EQ(copy.block.get(), copy.GetData());
        for (int i = 0; i < MediaSourceData::kPayloadPadding; ++i) {
            ASSERT_EQ(copy.GetData()[bytes.size() + i], 0) << "padding byte " << i;
        }
        kept = copy.block;
    }
    // Read after the record is gone: ASan would flag a freed block.
    EXPECT_EQ(std::memcmp(kept.get(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(kept.use_count(), 1);

    MetaDataSourceData cleared;
    cleared.Allocate(4);
    ASSERT_NE(cleared.block, nullptr);
    cleared.Clear();
    EXPECT_EQ(cleared.block, nullptr);
    EXPECT_EQ(cleared.GetData(), nullptr);
}

TEST(MediaSourceData, ShareFromBorrowsTheSameBytes) {
    MetaDataSourceData source;
    std::uint8_t* buffer = source.Allocate(8);
    std::memset(buffer, 7, 8);
    MetaDataSourceData shared;
    shared.ShareFrom(source);
    EXPECT_FALSE(shared.ownsData);
    EXPECT_EQ(shared.GetData(), source.GetData());
    EXPECT_EQ(shared.GetSize(), 8);
    shared.Clear();  // must not free the source's bytes (ASan would see a double free)
    EXPECT_EQ(source.GetData()[7], 7);
}

TEST(MediaSourceData, CopyHeaderCopiesTheCodecContextPointerButNotThePayload) {
    auto* fakeContext = reinterpret_cast<AVCodecContext*>(0x1000);
    MediaSourceData a;
    a.channel = 3;
    a.reserved = 42;
    a.time.recordTime = 1451703845;
    a.codecContext = fakeContext;
    a.timing.hasPacketTiming = true;
    a.timing.timeBaseNum = 1;
    a.timing.timeBaseDen = 90000;
    a.timing.packetPts = 100;
    a.timing.packetDts = 90;
    a.timing.packetDuration = 3600;
    a.SetLast(true);
    a.CopyData(reinterpret_cast<const std::uint8_t*>("abc"), 3);

    MediaSourceData b;
    b.CopyHeader(a);
    EXPECT_EQ(b.codecContext, fakeContext);
    EXPECT_EQ(b.channel, 3);
    EXPECT_EQ(b.reserved, 0);
    EXPECT_EQ(b.time.recordTime, 1451703845);
    EXPECT_TRUE(b.timing.hasPacketTiming);
    EXPECT_EQ(b.timing.timeBaseDen, 90000);
    EXPECT_EQ(b.timing.packetPts, 100);
    EXPECT_EQ(b.timing.packetDts, 90);
    EXPECT_EQ(b.timing.packetDuration, 3600);
    EXPECT_TRUE(b.IsLast());
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.GetData(), nullptr);
}

TEST(MediaSourceData, CopyVideoAndCopyAudioCarryTheirFields) {
    std::uint8_t frame[4] = {0, 0, 0, 1};
    VideoSourceData v;
    v.AttachData(frame, 4);
    v.codec = VIDEO_H264;
    v.width = 704;
    v.height = 480;
    v.codedWidth = 720;
    v.codedHeight = 496;
    v.frameType = 1;
    v.timestampMs = 5;
    VideoSourceData vc;
    vc.CopyVideo(v);
    EXPECT_EQ(vc.mediaType, MEDIA_VIDEO);
    EXPECT_EQ(vc.codec, VIDEO_H264);
    EXPECT_EQ(vc.width, 704);
    EXPECT_EQ(vc.height, 480);
    EXPECT_EQ(vc.codedWidth, 720);
    EXPECT_EQ(vc.codedHeight, 496);
    EXPECT_EQ(vc.frameType, 1);
    EXPECT_EQ(vc.timestampMs, 5);
    EXPECT_TRUE(vc.ownsData);
    EXPECT_EQ(std::memcmp(vc.GetData(), frame, 4), 0);

    AudioSourceData a;
    std::uint8_t block[2] = {0xFF, 0x7F};
    a.AttachData(block, 2);
    a.codec = AUDIO_G726_A;
    a.channels = 1;
    a.sampleRate = 8000;
    a.bitsPerCodedSample = 4;
    AudioSourceData ac;
    ac.CopyAudio(a);
    EXPECT_EQ(ac.mediaType, MEDIA_AUDIO);
    EXPECT_EQ(ac.codec, AUDIO_G726_A);
    EXPECT_EQ(ac.channels, 1);
    EXPECT_EQ(ac.sampleRate, 8000);
    EXPECT_EQ(ac.bitsPerCodedSample, 4);
    EXPECT_TRUE(ac.ownsData);
    EXPECT_NE(ac.GetData(), block);
}

TEST(MediaSourceData, EveryPayloadOperationReleasesThePreviousPayload) {
    // Under AddressSanitizer a leak or double free here fails the run.
    VideoSourceData v;
    v.Allocate(16);
    v.CopyData(reinterpret_cast<const std::uint8_t*>("0123456789"), 10);
    EXPECT_EQ(v.GetSize(), 10);
    std::uint8_t external[3] = {1, 2, 3};
    v.AttachData(external, 3);
    EXPECT_FALSE(v.ownsData);
    v.Allocate(5);
    EXPECT_TRUE(v.ownsData);
    v.Clear();
    EXPECT_EQ(v.GetData(), nullptr);
    EXPECT_EQ(v.GetSize(), 0);
    EXPECT_FALSE(v.ownsData);
}

TEST(MediaSourceData, PlainRecordWithIsLastIsTheEndMarker) {
    MediaSourceData marker;
    marker.channel = 9;
    marker.SetLast(true);
    EXPECT_EQ(marker.mediaType, MEDIA_PLAIN);
    EXPECT_TRUE(marker.IsLast());
}

// Large payloads (4K and Motion JPEG pictures) come back for the next record
// instead of leaving the process, but never more than the kept bytes.
TEST(PayloadBlocks, LargeBlocksAreReusedAndTheKeptBytesStayBounded) {
    constexpr std::size_t kPicture = 1u << 20;
    auto first = PayloadBlocks::Take(kPicture);
    std::uint8_t* const address = first.get();
    first[kPicture - 1] = 7;  // the whole block is usable
    first.reset();
    EXPECT_GE(PayloadBlocks::KeptBytes(), kPicture);
    auto again = PayloadBlocks::Take(kPicture - 1000);
    EXPECT_EQ(again.get(), address) << "a kept block of about the size asked for is reused";
    again.reset();
    // One far larger than asked for is not spent on a small payload.
    auto small = PayloadBlocks::Take(PayloadBlocks::kReusedFrom);
    EXPECT_NE(small.get(), address);
    small.reset();
    // Many freed at once: only the kept bytes stay.
    std::vector<std::shared_ptr<std::uint8_t[]>> many;
    for (int i = 0; i < 12; ++i) many.push_back(PayloadBlocks::Take(kPicture));
    many.clear();
    EXPECT_LE(PayloadBlocks::KeptBytes(), PayloadBlocks::kKeptBytes);
}

// Smaller payloads come back too, freed on another thread than the one that
// took them, for a record of the same size class; the kept bytes stay bounded.
TEST(PayloadBlocks, SmallBlocksFreedElsewhereAreReusedAndTheKeptBytesStayBounded) {
    constexpr std::size_t kFrame = 40000;  // class of 64 KiB
    auto first = PayloadBlocks::Take(kFrame);
    std::uint8_t* const address = first.get();
    first[kFrame - 1] = 7;
    std::thread([block = std::move(first)]() mutable { block.reset(); }).join();
    EXPECT_GE(PayloadBlocks::KeptSmallBytes(), kFrame);
    auto again = PayloadBlocks::Take(kFrame + 20000);
    EXPECT_EQ(again.get(), address) << "a kept block of the same class is reused";
    auto other = PayloadBlocks::Take(kFrame / 4);  // another class
    EXPECT_NE(other.get(), address);
    std::vector<std::shared_ptr<std::uint8_t[]>> many;
    for (int i = 0; i < 300; ++i) many.push_back(PayloadBlocks::Take(kFrame));
    many.clear();
    EXPECT_LE(PayloadBlocks::KeptSmallBytes(), PayloadBlocks::kKeptSmallBytes);
    EXPECT_GT(PayloadBlocks::KeptSmallBytes(), PayloadBlocks::kKeptSmallBytes / 2);
}

class ReusedBlockPadding : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReusedBlockPadding, RecordsKeepTheirBytesAndZeroPadding) {
    std::vector<std::uint8_t> picture(GetParam(), 0xAB);
    {
        VideoSourceData dirty;
        dirty.Allocate(static_cast<std::int32_t>(picture.size() + 64));
        std::memset(dirty.data, 0xEE, picture.size() + 64);
    }
    VideoSourceData record;
    record.CopyData(picture.data(), static_cast<std::int32_t>(picture.size()));
    ASSERT_EQ(record.size, static_cast<std::int32_t>(picture.size()));
    EXPECT_EQ(std::memcmp(record.data, picture.data(), picture.size()), 0);
    for (std::int32_t i = 0; i < MediaSourceData::kPayloadPadding; ++i) {
        ASSERT_EQ(record.data[picture.size() + static_cast<std::size_t>(i)], 0) << "padding byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(PayloadBlocks, ReusedBlockPadding,
                         ::testing::Values(600 * 1024, 20 * 1024, 1000));

// Output files of conversions side by side close at the same moment, and each
// closing hands the heap's free pages back. Where another allocator serves
// malloc (a sanitizer, a preloaded one), the C library's heap is set up only
// by the first such call: two first calls at once used to crash there.
TEST(HeapRelease, ManyClosingsAtOnceAreSafe) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (!go.load()) {
                std::this_thread::yield();
            }
            ReturnFreedHeapMemory();
        });
    }
    while (ready.load() < kThreads) {
        std::this_thread::yield();
    }
    go.store(true);
    for (auto& thread : threads) {
        thread.join();
    }
    // Reaching here is the check; the heap still serves.
    auto block = std::make_unique<std::uint8_t[]>(1 << 20);
    block[0] = 1;
    EXPECT_EQ(block[0], 1);
}
