// Which records a time range takes, decided from record headers alone, as a
// reader walks a file: passed over before the range, one step back to the key
// frame the range's first picture needs, and the end at the range's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RangeGate.h"

using namespace telvan::application::medra;

namespace {

constexpr std::int64_t kT0 = 1451703845;  // 2016-01-02T03:04:05
constexpr std::int64_t kTick = 10'000'000;

RangeBound At(std::int64_t seconds) { return {RANGE_RECORDING_TIME, seconds * kTick}; }
RangeBound Offset(std::int64_t seconds) { return {RANGE_OFFSET, seconds * kTick}; }
RangeBound Clock(int h, int m, int s) { return {RANGE_TIME_OF_DAY, (h * 3600 + m * 60 + s) * kTick}; }
const RangeBound kOpen{};

// One record of a file: 'K' key frame, 'P' other picture, 'A' sound; the
// channel; the recording time in seconds after kT0 (pictures).
struct R {
    char kind;
    int channel;
    std::int64_t second;
};

struct Walk {
    std::vector<int> taken;  // indexes of the records read, in reading order
    int rewinds = 0;
    bool ended = false;      // the gate ended the input
};

// Reads the records the way a reader does: positions 100 bytes apart.
Walk WalkFile(RangeGate& gate, const std::vector<R>& records) {
    Walk walk;
    std::size_t i = 0;
    int guard = 0;
    while (i < records.size() && ++guard < 1000) {
        RangeGate::Record record;
        record.position = 100 * i;
        record.video = records[i].kind != 'A';
        record.channel = records[i].channel;
        record.recordTime = record.video ? kT0 + records[i].second : 0;
        record.keyFrame = records[i].kind == 'K';
        switch (gate.Decide(record)) {
            case RangeGate::Verdict::Read:
                walk.taken.push_back(static_cast<int>(i));
                ++i;
                break;
            case RangeGate::Verdict::Skip:
                ++i;
                break;
            case RangeGate::Verdict::Rewind:
                ++walk.rewinds;
                i = gate.RewindPosition() / 100;
                break;
            case RangeGate::Verdict::End:
                walk.ended = true;
                return walk;
        }
    }
    return walk;
}

// Two-second groups of pictures, two pictures a second, sound after each
// picture: K0 P0 K? ... as listed.
const std::vector<R> kOneChannel = {
    {'K', 0, 0}, {'A', 0, 0}, {'P', 0, 0}, {'A', 0, 0}, {'P', 0, 1}, {'A', 0, 1}, {'P', 0, 1},  // 0..6
    {'K', 0, 2}, {'A', 0, 2}, {'P', 0, 2}, {'A', 0, 2}, {'P', 0, 3}, {'A', 0, 3}, {'P', 0, 3},  // 7..13
    {'K', 0, 4}, {'A', 0, 4}, {'P', 0, 4}, {'P', 0, 5}, {'P', 0, 5},                           // 14..18
};

// The recorder's clock jumps an hour forward after second 1.
const std::vector<R> kClockJump = {
    {'K', 0, 0}, {'P', 0, 0}, {'P', 0, 1}, {'P', 0, 1},                // 0..3
    {'K', 0, 3600}, {'P', 0, 3600}, {'P', 0, 3601}, {'P', 0, 3601},    // 4..7
    {'K', 0, 3602}, {'P', 0, 3602},                                    // 8..9
};

// Two cameras, their key frames at different places; channel 1 has none
// before second 2.
const std::vector<R> kTwoChannels = {
    {'K', 0, 0}, {'P', 1, 0}, {'P', 0, 1}, {'A', 1, 1}, {'P', 1, 1},  // 0..4
    {'P', 0, 2}, {'A', 0, 2}, {'K', 1, 2}, {'P', 0, 2}, {'P', 1, 2},  // 5..9
    {'P', 0, 3}, {'P', 1, 3},                                         // 10..11
};

struct GateCase {
    const char* name;
    const std::vector<R>* file;
    RangeBound from;
    RangeBound to;
    std::vector<int> taken;
    int rewinds;
    bool ended;
    const char* nothing;  // the message when nothing is taken, else null
};

class RangeGateWalk : public ::testing::TestWithParam<GateCase> {};

TEST_P(RangeGateWalk, TakesTheRecordsOfTheRange) {
    const GateCase& c = GetParam();
    RangeGate gate(c.from, c.to);
    const Walk walk = WalkFile(gate, *c.file);
    EXPECT_EQ(walk.taken, c.taken);
    EXPECT_EQ(walk.rewinds, c.rewinds);
    EXPECT_EQ(walk.ended, c.ended);
    EXPECT_EQ(gate.Active(), c.from.kind != RANGE_UNSET || c.to.kind != RANGE_UNSET);
    if (gate.Active()) EXPECT_EQ(gate.TookPicture(), c.nothing == nullptr);
    if (c.nothing != nullptr) {
        EXPECT_EQ(gate.NothingRecordedMessage(), c.nothing);
    }
    // Every picture taken first on a channel is a key frame, and no picture is
    // taken twice.
    std::vector<bool> started(16, false);
    for (std::size_t k = 0; k < walk.taken.size(); ++k) {
        const R& r = (*c.file)[walk.taken[k]];
        if (r.kind != 'A' && !started[r.channel]) {
            EXPECT_EQ(r.kind, 'K') << "record " << walk.taken[k];
            started[r.channel] = true;
        }
        if (k > 0) EXPECT_LT(walk.taken[k - 1], walk.taken[k]);
    }
}

std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeGateWalk,
    ::testing::Values(
        GateCase{"NoRange", &kOneChannel, kOpen, kOpen, Range(0, 18), 0, false, nullptr},
        GateCase{"StartsBeforeTheFirstRecord", &kOneChannel, At(kT0 - 60), At(kT0 + 2), Range(0, 6), 0, true,
                 nullptr},
        // Second 3 lies inside the group that begins at second 2: back to its key frame.
        GateCase{"InsideOneGroup", &kOneChannel, At(kT0 + 3), At(kT0 + 4), Range(7, 13), 1, true, nullptr},
        GateCase{"OnAKeyFrame", &kOneChannel, At(kT0 + 2), kOpen, Range(7, 18), 0, false, nullptr},
        GateCase{"OffsetFromTheStart", &kOneChannel, Offset(3), Offset(4), Range(7, 13), 1, true, nullptr},
        GateCase{"TimeOfDay", &kOneChannel, Clock(3, 4, 8), Clock(3, 4, 9), Range(7, 13), 1, true, nullptr},
        GateCase{"AfterTheEnd", &kOneChannel, At(kT0 + 30), At(kT0 + 40), {}, 0, false,
                 "nothing recorded between 2016-01-02T03:04:35 and 2016-01-02T03:04:45"},
        GateCase{"EndsBeforeTheStart", &kOneChannel, kOpen, At(kT0 - 10), {}, 0, true,
                 "nothing recorded between the start and 2016-01-02T03:03:55"},
        // The range falls into the hour the clock jumped over.
        GateCase{"InsideAClockJump", &kClockJump, At(kT0 + 60), At(kT0 + 120), {}, 0, true,
                 "nothing recorded between 2016-01-02T03:05:05 and 2016-01-02T03:06:05"},
        GateCase{"AcrossAClockJump", &kClockJump, At(kT0 + 1), At(kT0 + 3601), Range(0, 5), 1, true, nullptr},
        GateCase{"AfterAClockJump", &kClockJump, At(kT0 + 3601), kOpen, Range(4, 9), 1, false, nullptr},
        // Each camera from its own key frame; channel 1 had none before the
        // range, so it begins at its first one inside it.
        GateCase{"TwoChannels", &kTwoChannels, At(kT0 + 1), kOpen, {0, 2, 5, 6, 7, 8, 9, 10, 11}, 1, false,
                 nullptr}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// Bounds given relative to the recording are placed by its first picture.
struct PlaceCase {
    const char* name;
    std::int64_t start;  // the first picture's recording time
    RangeBound from;
    RangeBound to;
    const char* message;  // of a range placed on it, when nothing follows
};

class RangeGatePlacing : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(RangeGatePlacing, PlacesTheBoundsOnTheRecording) {
    const PlaceCase& c = GetParam();
    RangeGate gate(c.from, c.to);
    RangeGate::Record first;
    first.video = true;
    first.recordTime = c.start;
    first.keyFrame = true;
    // A far-off range takes nothing of the first picture; the message shows
    // where its ends fell.
    gate.Decide(first);
    EXPECT_EQ(gate.NothingRecordedMessage(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeGatePlacing,
    ::testing::Values(
        // Earlier in the day than the start: the next day's.
        PlaceCase{"TimeOfDayBeforeTheStartIsTheNextDay", kT0, Clock(3, 0, 0), Clock(3, 1, 0),
                  "nothing recorded between 2016-01-03T03:00:00 and 2016-01-03T03:01:00"},
        PlaceCase{"EndCrossesMidnight", kT0, Clock(23, 50, 0), Clock(0, 10, 0),
                  "nothing recorded between 2016-01-02T23:50:00 and 2016-01-03T00:10:00"},
        PlaceCase{"OffsetsFromTheFirstPicture", kT0, Offset(3600), Offset(7200),
                  "nothing recorded between 2016-01-02T04:04:05 and 2016-01-02T05:04:05"},
        PlaceCase{"OffsetEndOnly", kT0, kOpen, Offset(0), "nothing recorded between the start and 2016-01-02T03:04:05"}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST(RangeGate, UnplacedBoundsAreNamedAsGiven) {
    // A file without a picture places nothing.
    RangeGate gate(Offset(600), Clock(3, 4, 5));
    RangeGate::Record sound;
    EXPECT_EQ(gate.Decide(sound), RangeGate::Verdict::Skip);
    EXPECT_EQ(gate.NothingRecordedMessage(), "nothing recorded between +00:10:00 and 03:04:05");
}

TEST(RangeGate, PassesOverOnlyUntilTheRangeBegins) {
    RangeGate gate(At(kT0 + 3), kOpen);
    RangeGate::Record first;
    first.video = true;
    first.recordTime = kT0;
    first.keyFrame = true;
    EXPECT_EQ(gate.Decide(first), RangeGate::Verdict::Skip);
    EXPECT_TRUE(gate.PassingOver());
    RangeGate::Record inside = first;
    inside.position = 100;
    inside.recordTime = kT0 + 3;
    inside.keyFrame = false;
    EXPECT_EQ(gate.Decide(inside), RangeGate::Verdict::Rewind);
    EXPECT_FALSE(gate.PassingOver());  // the stretch read again belongs to the output
    EXPECT_FALSE(RangeGate().PassingOver());
}

TEST(RecordingTimeText, IsIsoExtended) {
    EXPECT_EQ(RecordingTimeText(kT0), "2016-01-02T03:04:05");
    EXPECT_EQ(RecordingTimeText(0), "1970-01-01T00:00:00");
}

}  // namespace
