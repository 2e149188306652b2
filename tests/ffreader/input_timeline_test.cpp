// The time line of ordinary inputs on its own, as tables: where the output's
// 0 lies (start offsets, streams keeping their offsets), packets without
// times, time that jumps back or forward, decoding times that must go up,
// sample times and recording dates, and the presentation times of pictures
// without times from the order a decoder shows them in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "InputTimeline.h"

using namespace telvan::application::medra;

namespace {

// NONE is FFmpeg's marker for a missing time. V, A and S are indexes into a case's streams array,
// and the same value is passed to Retime as the packet's slot.
constexpr std::int64_t NONE = AV_NOPTS_VALUE;
constexpr std::size_t V = InputTimeline::kVideo;
constexpr std::size_t A = InputTimeline::kAudio;
constexpr std::size_t S = InputTimeline::kSubtitle;

// One input packet. Its times are in the time base of the stream at `slot`, and that time base is
// also what the test hands to Retime.
struct In {
    std::size_t slot;
    std::int64_t pts;
    std::int64_t dts;
    std::int64_t duration;
};
// The times Retime is expected to leave in the packet. `wentBack` is Retime's expected return
// value; it defaults to false, so a table row sets it only at a jump back.
struct Out {
    std::int64_t pts;
    std::int64_t dts;
    std::int64_t duration;
    bool wentBack = false;
};

// `streams` is indexed by V, A and S. `packets` and `expected` are matched row by row, so they
// must be the same length, which the test asserts.
struct RetimeCase {
    const char* name;
    InputTimeline::Stream streams[InputTimeline::kStreams];
    std::vector<In> packets;
    std::vector<Out> expected;
};

void PrintTo(const RetimeCase& c, std::ostream* os) { *os << c.name; }

// Builds a kept stream. A start of NONE means the input gave no start time, and a rate of {0, 1}
// means no frame rate. The subtitle case reuses this builder for slot S, since it needs only a
// time base and a start.
InputTimeline::Stream Video(AVRational tb, std::int64_t start = NONE, AVRational rate = {0, 1}) {
    InputTimeline::Stream s;
    s.kept = true;
    s.timeBase = tb;
    s.startTime = start;
    s.frameRate = rate;
    return s;
}

// A frame size and sample rate of 0 mean unknown. With 1024 and 16000, a packet without a duration
// is expected to last 1024 ticks of 1/16000, one fixed frame.
InputTimeline::Stream Audio(AVRational tb, std::int64_t start = NONE, int frameSize = 0, int sampleRate = 0) {
    InputTimeline::Stream s;
    s.kept = true;
    s.timeBase = tb;
    s.startTime = start;
    s.frameSize = frameSize;
    s.sampleRate = sampleRate;
    return s;
}

// A default-built stream fills the slots a case does not use.
const InputTimeline::Stream kNone{};
constexpr AVRational kMs{1, 1000};
constexpr AVRational k90k{1, 90000};

class Retiming : public ::testing::TestWithParam<RetimeCase> {};

// Each case gets a fresh timeline started with creation time 0. Its packets go through in order,
// and the timeline's state carries from one packet to the next. The jump-back and no-overlap rows
// rely on that: a jump from 3000 ms back to 0 ms continues at 3040 ms, one duration after the last
// packet.
TEST_P(Retiming, GivesEveryPacketItsPlaceOnTheOutputsTimeLine) {
    const RetimeCase& c = GetParam();
    InputTimeline timeline;
    timeline.Start(c.streams, 0);
    ASSERT_EQ(c.packets.size(), c.expected.size());
    // One packet is reused for every row. Only pts, dts and duration are set each time, and Retime
    // rewrites them in place.
    AVPacket* packet = av_packet_alloc();
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
        const In& in = c.packets[i];
        packet->pts = in.pts;
        packet->dts = in.dts;
        packet->duration = in.duration;
        // Worked example from the offsets row: the video starts at 126000/90000 = 1.4 s and the
        // audio at 24000/16000 = 1.5 s. The earliest start, 1.4 s, becomes 0, so the audio lands
        // at 0.1 s, which is 1600 ticks. For the raw row at 1/1200000 with no rate, 25 fps gives
        // 48000 ticks per frame.
        const bool wentBack = timeline.Retime(packet, in.slot, c.streams[in.slot].timeBase);
        const Out& want = c.expected[i];
        EXPECT_EQ(packet->pts, want.pts) << "packet " << i;
        EXPECT_EQ(packet->dts, want.dts) << "packet " << i;
        EXPECT_EQ(packet->duration, want.duration) << "packet " << i;
        EXPECT_EQ(wentBack, want.wentBack) << "packet " << i;
    }
    av_packet_free(&packet);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Retiming,
    ::testing::Values(
        RetimeCase{"an MPEG-TS start of 1.4 s is taken off",
                   {Video(k90k, 126000), kNone, kNone},
                   {{V, 126000, 126000, 3600}, {V, 129600, 129600, 3600}},
                   {{0, 0, 3600}, {3600, 3600, 3600}}},
        RetimeCase{"a start of 100 s is taken off",
                   {Video({1, 12800}, 1280000), kNone, kNone},
                   {{V, 1280000, 1280000, 512}},
                   {{0, 0, 512}}},
        RetimeCase{"streams keep their offsets to each other: the earliest start is 0",
                   {Video(k90k, 126000), Audio({1, 16000}, 24000), kNone},
                   {{V, 126000, 126000, 3600}, {A, 24000, 24000, 1024}},
                   {{0, 0, 3600}, {1600, 1600, 1024}}},
        RetimeCase{"without a start time, the first picture shown is 0 and its decoding may come before",
                   {Video(kMs), kNone, kNone},
                   {{V, 580, 500, 40}, {V, 660, 540, 40}},
                   {{0, -80, 40}, {80, -40, 40}}},
        RetimeCase{"a raw stream without times at 25 fps when nobody says",
                   {Video({1, 1200000}), kNone, kNone},
                   {{V, NONE, NONE, 0}, {V, NONE, NONE, 0}, {V, NONE, NONE, 0}},
                   {{0, 0, 48000}, {48000, 48000, 48000}, {96000, 96000, 48000}}},
        RetimeCase{"a raw stream without times at its own rate",
                   {Video(k90k, NONE, {30, 1}), kNone, kNone},
                   {{V, NONE, NONE, 0}, {V, NONE, NONE, 0}},
                   {{0, 0, 3000}, {3000, 3000, 3000}}},
        RetimeCase{"sound without durations lasts its fixed frame",
                   {kNone, Audio({1, 16000}, 0, 1024, 16000), kNone},
                   {{A, 0, 0, 0}, {A, 1024, 1024, 0}},
                   {{0, 0, 1024}, {1024, 1024, 1024}}},
        RetimeCase{"time that goes back by more than a second carries on where it was",
                   {Video(kMs, 0), kNone, kNone},
                   {{V, 0, 0, 40}, {V, 1500, 1500, 40}, {V, 3000, 3000, 40}, {V, 0, 0, 40}, {V, 40, 40, 40}},
                   {{0, 0, 40}, {1500, 1500, 40}, {3000, 3000, 40}, {3040, 3040, 40, true}, {3080, 3080, 40}}},
        RetimeCase{"the other streams follow a jump back",
                   {Video(kMs, 0), Audio(kMs, 0), kNone},
                   {{V, 0, 0, 40}, {A, 0, 0, 40}, {V, 2000, 2000, 40}, {V, 0, 0, 40}, {A, 40, 40, 40}},
                   {{0, 0, 40}, {0, 0, 40}, {2000, 2000, 40}, {2040, 2040, 40, true}, {2080, 2080, 40}}},
        RetimeCase{"a jump forward stays a gap",
                   {Video(kMs, 0), kNone, kNone},
                   {{V, 0, 0, 40}, {V, 40, 40, 40}, {V, 5000, 5000, 40}},
                   {{0, 0, 40}, {40, 40, 40}, {5000, 5000, 40}}},
        RetimeCase{"a decoding time a little back (muxing jitter) is raised past the last one",
                   {Video(kMs, 0), kNone, kNone},
                   {{V, 0, 0, 40}, {V, 40, 40, 40}, {V, 30, 30, 40}},
                   {{0, 0, 40}, {40, 40, 40}, {41, 41, 40}}},
        RetimeCase{"sound packets never overlap",
                   {kNone, Audio({1, 16000}, 0), kNone},
                   {{A, 0, 0, 1024}, {A, 1000, 1000, 1024}, {A, 2048, 2048, 1024}},
                   {{0, 0, 1024}, {1024, 1024, 1024}, {2048, 2048, 1024}}},
        RetimeCase{"presentation times alone go up and down with B frames, untouched",
                   {Video(kMs, 0), kNone, kNone},
                   {{V, 0, NONE, 40}, {V, 120, NONE, 40}, {V, 40, NONE, 40}, {V, 80, NONE, 40}},
                   {{0, NONE, 40}, {120, NONE, 40}, {40, NONE, 40}, {80, NONE, 40}}},
        RetimeCase{"subtitles keep their own times on the shared line",
                   {Video(kMs, 1000), kNone, Video(kMs, 1200)},
                   {{V, 1000, 1000, 40}, {S, 1200, 1200, 700}},
                   {{0, 0, 40}, {200, 200, 700}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });
// clang-format on

struct TimesCase {
    // `time` is in `timeBase`, and `creationUs` is the microsecond creation time given to Start.
    // `recordTime` is expected in whole seconds, or 0 when the creation time is 0.
    std::int64_t time;
    AVRational timeBase;
    std::int64_t creationUs;
    std::int64_t timestampMs;
    std::int64_t recordTime;
};

class SampleTimes : public ::testing::TestWithParam<TimesCase> {};

TEST_P(SampleTimes, MillisecondsAndTheRecordingDate) {
    const TimesCase& c = GetParam();
    InputTimeline timeline;
    // Only the video slot is kept, using the case's own time base.
    const InputTimeline::Stream streams[InputTimeline::kStreams] = {Video(c.timeBase), kNone, kNone};
    timeline.Start(streams, c.creationUs);
    // The table expects a missing time to count as one tick: 40 ms at 1/25, and 0 ms at 1/90000
    // because that tick is under a millisecond.
    const InputTimeline::SampleTime times = timeline.TimesOf(c.time, c.timeBase);
    EXPECT_EQ(times.timestampMs, c.timestampMs);
    EXPECT_EQ(times.recordTime, c.recordTime);
}

// Microseconds, as Start takes it. The 2500 ms row expects 1614834367 s + 2.5 s to come back as
// 1614834369, cut to whole seconds.
constexpr std::int64_t kCreated = 1614834367000000;  // 2021-03-04 05:06:07 UTC

INSTANTIATE_TEST_SUITE_P(
    Table, SampleTimes,
    ::testing::Values(TimesCase{90000, k90k, 0, 1000, 0},       // no creation time: no recording time
                      TimesCase{NONE, {1, 25}, 0, 40, 0},       // no time at all: one tick
                      TimesCase{NONE, k90k, 0, 0, 0},
                      TimesCase{2500, kMs, kCreated, 2500, 1614834369},
                      TimesCase{-80, kMs, kCreated, -80, 1614834367},  // before 0: the creation time itself
                      TimesCase{1, {1, 0}, 0, 0, 0},            // a broken time base counts as 0
                      TimesCase{INT64_MAX / 2, {1000000, 1}, 0, 9000000000000000, 0}));  // kept inside int64

// A GOP in decoding order I0 P1 B2 B3, shown as I0 B2 B3 P1; the stream's
// delay is 2 frames of 40.
TEST(PictureOrder, TimesPicturesByTheOrderTheDecoderShowsThem) {
    // With a delay of 2 and frames of 40, the first decoding time is -2 × 40 = -80. Add returns
    // each picture's decoding index, and Shown reports an index as displayed.
    PictureOrder order;
    order.SetDelay(2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(order.Add(av_packet_alloc()), i);
    }
    order.Shown(0);
    // I0 is shown first, so it takes presentation time 0 and can leave at once.
    AVPacket* first = order.NextReady(false, 40);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dts, -80);
    EXPECT_EQ(first->pts, 0);
    EXPECT_EQ(first->duration, 40);
    av_packet_free(&first);
    order.Shown(2);
    order.Shown(3);
    // Pictures leave in decoding order, so P1 must be shown before B2 and B3 can follow it.
    EXPECT_EQ(order.NextReady(false, 40), nullptr) << "P1 is not shown yet: it holds the B frames back";
    order.Shown(1);
    // The shown order I0 B2 B3 P1 gives presentation times 0, 40, 80 and 120. The decoding times
    // keep rising by 40 from -80, so P1 gets -40 and 120, B2 gets 0 and 40, and B3 gets 40 and 80.
    const std::int64_t want[][2] = {{-40, 120}, {0, 40}, {40, 80}};  // dts, pts in decoding order
    for (const auto& w : want) {
        AVPacket* packet = order.NextReady(false, 40);
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->dts, w[0]);
        EXPECT_EQ(packet->pts, w[1]);
        av_packet_free(&packet);
    }
    // Once every picture has left, even the end call returns nothing.
    EXPECT_EQ(order.NextReady(true, 40), nullptr);
}

TEST(PictureOrder, AtTheEndPicturesNeverShownKeepTheirDecodingPlace) {
    // Without SetDelay, the decoding times here start at 0. Picture 0 is never shown, and picture
    // 1 is.
    PictureOrder order;
    order.Add(av_packet_alloc());
    order.Add(av_packet_alloc());
    order.Shown(1);
    for (std::int64_t i = 0; i < 2; ++i) {
        // With the end flag set, both pictures leave in decoding order, and each gets presentation
        // time equal to its decoding time, 0 and then 40.
        AVPacket* packet = order.NextReady(true, 40);
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->dts, i * 40);
        EXPECT_EQ(packet->pts, i * 40);
        av_packet_free(&packet);
    }
}

TEST(PictureOrder, APictureNeverShownHoldsBackNoMoreThanTheLimit) {
    PictureOrder order;
    // One short of the limit, unshown pictures just wait.
    for (std::size_t i = 0; i + 1 < PictureOrder::kMostWaiting; ++i) order.Add(av_packet_alloc());
    EXPECT_EQ(order.NextReady(false, 40), nullptr);
    // This Add reaches kMostWaiting, so the oldest picture is let go with presentation time 0,
    // leaving the rest waiting.
    order.Add(av_packet_alloc());
    AVPacket* packet = order.NextReady(false, 40);
    ASSERT_NE(packet, nullptr) << "a damaged picture the decoder never shows";
    EXPECT_EQ(packet->pts, 0);
    av_packet_free(&packet);
    EXPECT_EQ(order.Waiting(), PictureOrder::kMostWaiting - 1);
}

}  // namespace
