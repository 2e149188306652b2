// The reader's and writer's counts behind the integrity record: jumps of the
// recorder's clock found against the channel's own pace, lists that stop
// growing at their limit while the counts go on, and the two sides merged per
// channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "ConversionTally.h"
#include "MediaSourceData.h"

using namespace telvan::application::medra;
using telvan::media::AudioSourceData;
using telvan::media::MediaSourceData;
using telvan::media::VideoSourceData;

namespace {

// A video record of `channel` captured at `ms` (records cannot be copied:
// the test keeps one and sets it anew for each frame).
const VideoSourceData& Frame(std::int32_t channel, std::int64_t ms, std::int64_t recordTime = 0) {
    // The record is static and returned by reference, so each call overwrites the one the previous
    // call returned; a caller must finish with it, or copy it with CopyVideo as the merge test
    // does, before calling again.
    static VideoSourceData frame;
    frame.channel = channel;
    frame.timestampMs = ms;
    frame.time.recordTime = recordTime;
    // Each field the helper touches is set again on every call, so nothing from an earlier frame
    // carries over into the next.
    frame.sourcePosition = -1;
    return frame;
}

struct ClockCase {
    const char* name;
    std::vector<std::int64_t> stamps;  // capture times of consecutive frames, ms
    std::vector<std::int64_t> jumps;   // the jumps expected, in order
};

class ClockJumps : public ::testing::TestWithParam<ClockCase> {};

}  // namespace

// Frames of channel 3 are read at positions 0, 100, 200 and so on, so a gap's position tells which
// stamp followed the jump. In the forward case the jump from 80 to 5080 has jumpMs 5000 and
// position 300, because 5080 is at index 3.
TEST_P(ClockJumps, AreThoseOfMoreThanTwoFrameIntervals) {
    const auto& c = GetParam();
    ReaderTally tally;
    for (std::size_t i = 0; i < c.stamps.size(); ++i) {
        tally.Read(Frame(3, c.stamps[i]), static_cast<std::int64_t>(100 * i));
    }
    const auto& gaps = tally.Gaps().entries;
    ASSERT_EQ(gaps.size(), c.jumps.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_EQ(gaps[i].jumpMs, c.jumps[i]);
        EXPECT_EQ(gaps[i].afterMs - gaps[i].beforeMs, c.jumps[i]);
        EXPECT_EQ(gaps[i].channel, 3);
        // The position is the record after the jump's.
        const auto after = std::find(c.stamps.begin(), c.stamps.end(), gaps[i].afterMs) - c.stamps.begin();
        EXPECT_EQ(gaps[i].position, 100 * after);
    }
}

// In two_intervals, 80 to 160 is exactly twice the 40 ms pace, so there is no gap. In slower_pace
// the 80 ms steps become the pace, so only 360 to 2000 (1640 ms) is a gap. In two_jumps the 40 ms
// step between the jumps keeps the pace. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Stamps, ClockJumps,
    ::testing::Values(ClockCase{"steady", {0, 40, 80, 120, 160}, {}},
                      // Exactly two intervals is a frame lost, not a gap.
                      ClockCase{"two_intervals", {0, 40, 80, 160, 200}, {}},
                      ClockCase{"forward", {0, 40, 80, 5080, 5120}, {5000}},
                      ClockCase{"backward", {10000, 10040, 10080, 4080, 4120}, {-6000}},
                      // The pace follows the recorder's: slower frames are no gap.
                      ClockCase{"slower_pace", {0, 40, 80, 120, 200, 280, 360, 2000}, {1640}},
                      ClockCase{"two_jumps", {0, 40, 1000, 1040, 3000}, {960, 1960}}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// Channel 0 steps 40 ms, channel 1 steps 80 ms (even i only) and sound steps 500 ms. The sound's
// steps would be jumps at either video pace, so the empty gap list shows sound is left out of the
// clock check. The counts show the sound, which sets no channel here, counted under channel 0.
TEST(ReaderTallyClock, KeepsEachChannelsOwnPaceAndIgnoresSound) {
    ReaderTally tally;
    // Two cameras interleaved at different rates, sound in between at its own.
    for (int i = 0; i < 20; ++i) {
        tally.Read(Frame(0, 40 * i), i);
        if (i % 2 == 0) tally.Read(Frame(1, 40 * i), i);
        AudioSourceData sound;
        sound.timestampMs = 500 * i;
        tally.Read(sound, i);
    }
    EXPECT_TRUE(tally.Gaps().entries.empty());
    ASSERT_EQ(tally.Channels().size(), 2u);
    EXPECT_EQ(tally.Channels().at(0).counts[REPORT_VIDEO].read, 20u);
    EXPECT_EQ(tally.Channels().at(0).counts[REPORT_AUDIO].read, 20u);
    EXPECT_EQ(tally.Channels().at(1).counts[REPORT_VIDEO].read, 10u);
}

// Each pass adds one drop and two frames 40 ms apart. The next pass starts 1000 ms after the
// second frame, far past twice the pace, so every pass after the first adds one gap: total - 1 in
// all.
TEST(ReaderTallyLists, StopAtTheLimitWhileTheCountsGoOn) {
    ReaderTally tally;
    const std::size_t total = ConversionReport::kListLimit + 37;
    for (std::size_t i = 0; i < total; ++i) {
        tally.Dropped(-1, REPORT_OTHER, DROP_DAMAGED, static_cast<std::int64_t>(i), "garbage", false);
        // Every second frame jumps a second ahead of the one before.
        tally.Read(Frame(0, static_cast<std::int64_t>(i) * 1040), 0);
        tally.Read(Frame(0, static_cast<std::int64_t>(i) * 1040 + 40), 0);
    }
    EXPECT_EQ(tally.Drops().entries.size(), ConversionReport::kListLimit);
    EXPECT_EQ(tally.Drops().notListed, 37u);
    // The list keeps the first kListLimit drops, so its last entry is position kListLimit - 1, and
    // the other 37 are only counted.
    EXPECT_EQ(tally.Drops().entries.back().position, static_cast<std::int64_t>(ConversionReport::kListLimit - 1));
    EXPECT_EQ(tally.Channels().at(-1).counts[REPORT_OTHER].dropped, total);
    // The expectation shows each drop on the reader's side also counted as read.
    EXPECT_EQ(tally.Channels().at(-1).counts[REPORT_OTHER].read, total);
    EXPECT_EQ(tally.Gaps().entries.size(), ConversionReport::kListLimit);
    EXPECT_EQ(tally.Gaps().entries.size() + tally.Gaps().notListed, total - 1);
}

// Channels from 1000 onward are all distinct, so after kChannelLimit of them the remaining ten
// fall into the shared entry -1. Every frame is still counted, and the map holds at most
// kChannelLimit + 1 entries.
TEST(ReaderTallyChannels, ChannelsPastTheLimitCountTogether) {
    ReaderTally tally;
    const int channels = static_cast<int>(ReaderTally::kChannelLimit) + 10;
    for (int c = 0; c < channels; ++c) tally.Read(Frame(1000 + c, 0), 0);
    EXPECT_LE(tally.Channels().size(), ReaderTally::kChannelLimit + 1);
    std::uint64_t read = 0;
    for (const auto& entry : tally.Channels()) read += entry.second.counts[REPORT_VIDEO].read;
    EXPECT_EQ(read, static_cast<std::uint64_t>(channels));
    EXPECT_EQ(tally.Channels().at(-1).counts[REPORT_VIDEO].read, 10u);
}

// Frame i is stamped 1000 + 40 i ms, with record time offsets i / 2 = 0, 0, 1, 1, 2, and is read
// at position 10 i. The writer refuses frame 3 and writes frames at 1000, 1040, 1080 and 1160, so
// the file lasts 160 ms and spans the first record time to the first plus 2.
TEST(ReportBoxBuild, MergesReaderAndWriterPerChannel) {
    ReaderTally reader;
    WriterTally writer;
    FileInProgress file;
    for (int i = 0; i < 5; ++i) {
        const VideoSourceData& frame = Frame(2, 1000 + 40 * i, 1451703845 + i / 2);
        reader.Read(frame, 10 * i);
        if (i == 3) {
            // The refused record is filled with CopyVideo because the one Frame returns cannot be
            // copied; its source position 30 is where the reader read frame 3.
            VideoSourceData refused;
            refused.CopyVideo(frame);
            refused.sourcePosition = 30;
            writer.Dropped(refused, DROP_REFUSED, "the muxer refused the packet");
        } else {
            writer.Written(file, frame);
        }
    }
    reader.Dropped(2, REPORT_AUDIO, DROP_CUT_OFF, 55, "the file ends inside it", false);
    file.file.path = "out.mkv";
    writer.FileFinished(file.file);

    ReportBox box;
    InputConfig input{"/nonexistent/input.kel", INPUT_KEL};
    ConverterEventInfo end(EVENT_READ_FAILED);
    end.message = "cut short";
    // Nothing handed over yet: the sides are said not to have finished.
    auto empty = box.Build(input, end);
    EXPECT_FALSE(empty->readerFinished);
    EXPECT_FALSE(empty->writerFinished);
    EXPECT_TRUE(empty->channels.empty());

    box.PutReader(reader);
    box.PutWriter(writer);
    auto report = box.Build(input, end);
    EXPECT_TRUE(report->readerFinished);
    EXPECT_TRUE(report->writerFinished);
    EXPECT_EQ(report->endEventType, EVENT_READ_FAILED);
    EXPECT_EQ(report->endMessage, "cut short");
    EXPECT_EQ(report->inputSize, 0u);  // not there
    EXPECT_EQ(report->firstRecordTime, 1451703845);
    EXPECT_EQ(report->lastRecordTime, 1451703847);
    ASSERT_EQ(report->channels.size(), 1u);
    const ReportChannel& channel = report->channels[0];
    EXPECT_EQ(channel.channel, 2);
    EXPECT_EQ(channel.video.read, 5u);
    EXPECT_EQ(channel.video.written, 4u);
    EXPECT_EQ(channel.video.dropped, 1u);
    EXPECT_EQ(channel.audio.read, 1u);
    EXPECT_EQ(channel.audio.dropped, 1u);
    ASSERT_EQ(report->drops.size(), 2u);
    EXPECT_EQ(report->drops[0].reason, DROP_CUT_OFF);  // the reader's first
    EXPECT_EQ(report->drops[0].position, 55);
    EXPECT_EQ(report->drops[1].reason, DROP_REFUSED);
    EXPECT_EQ(report->drops[1].position, 30);
    ASSERT_EQ(report->files.size(), 1u);
    EXPECT_EQ(report->files[0].path, "out.mkv");
    EXPECT_EQ(report->files[0].channel, 2);
    EXPECT_EQ(report->files[0].videoFrames, 4u);
    EXPECT_EQ(report->files[0].firstRecordTime, 1451703845);
    EXPECT_EQ(report->files[0].lastRecordTime, 1451703847);
    EXPECT_EQ(report->files[0].durationMs, 160);
}

// Audio at 900 ms, before any video, leaves the duration 0. The span then runs from the video at
// 1000 to the video at 1400; audio at 1600 does not extend it, though both audio blocks are
// counted.
TEST(WriterTallyFiles, SpanRunsOnTheVideoOnceThereIsSome) {
    WriterTally writer;
    FileInProgress file;
    AudioSourceData early;
    early.timestampMs = 900;
    writer.Written(file, early);
    EXPECT_EQ(file.file.durationMs, 0);
    writer.Written(file, Frame(0, 1000));
    writer.Written(file, Frame(0, 1400));
    AudioSourceData late;
    late.timestampMs = 1600;
    writer.Written(file, late);
    EXPECT_EQ(file.file.durationMs, 400);
    EXPECT_EQ(file.file.videoFrames, 2u);
    EXPECT_EQ(file.file.audioBlocks, 2u);
}

// Without packet timing the sample time is timestampMs. With a 1/90000 time base the dts 180000
// gives 2000 ms; once the dts holds the int64 minimum, the pts 270000 gives 3000 ms instead.
TEST(SampleTimes, PacketTimesAreTakenInMilliseconds) {
    VideoSourceData frame;
    frame.timestampMs = 7;
    EXPECT_EQ(SampleTimeMs(frame), 7);
    frame.timing.hasPacketTiming = true;
    frame.timing.timeBaseNum = 1;
    frame.timing.timeBaseDen = 90000;
    frame.timing.packetDts = 180000;
    frame.timing.packetPts = 270000;
    EXPECT_EQ(SampleTimeMs(frame), 2000);  // decoding order
    frame.timing.packetDts = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(SampleTimeMs(frame), 3000);
}
