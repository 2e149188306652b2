// The time range as users type it on the command line and in the desktop
// program: the three forms, and what is said about text that is none of them.
#include <gtest/gtest.h>

#include <string>

#include "RangeText.h"

using namespace telvan::application::medra;
using telvan::frontend::ParseRange;
using telvan::frontend::ParseRangeBound;

namespace {

// Bound values count 10,000,000 ticks a second, so the cases give whole seconds and the check
// scales them: "+90" must yield 900,000,000.
constexpr std::int64_t kTick = 10'000'000;

// A recording time's seconds are counted from 1970-01-01T00:00:00, which the cases pair with 0.
struct BoundCase {
    const char* text;
    std::int32_t kind;
    std::int64_t seconds;
};

class RangeBoundText : public ::testing::TestWithParam<BoundCase> {};

TEST_P(RangeBoundText, ReadsTheForm) {
    const BoundCase& c = GetParam();
    // Starts from a kind and value no case expects, so the parse must write both fields, even for
    // blank text, which must become RANGE_UNSET with value 0.
    RangeBound bound{99, 99};
    std::string why;
    ASSERT_TRUE(ParseRangeBound(c.text, bound, why)) << why;
    EXPECT_EQ(bound.kind, c.kind);
    EXPECT_EQ(bound.value, c.seconds * kTick);
    // A successful parse leaves the reason empty.
    EXPECT_TRUE(why.empty());
}

// Blank text sets no bound, surrounding spaces and a lowercase "t" are accepted, and missing
// seconds count as zero: " 2016-01-02t03:04 " gives 1451703840, five less than 03:04:05. Offsets
// may run past a day ("+48:00:00") or be bare seconds ("+90").
INSTANTIATE_TEST_SUITE_P(
    Forms, RangeBoundText,
    ::testing::Values(BoundCase{"", RANGE_UNSET, 0}, BoundCase{"   ", RANGE_UNSET, 0},
                      BoundCase{"2016-01-02T03:04:05", RANGE_RECORDING_TIME, 1451703845},
                      BoundCase{"2016-01-02 03:04:05", RANGE_RECORDING_TIME, 1451703845},
                      BoundCase{" 2016-01-02t03:04 ", RANGE_RECORDING_TIME, 1451703840},
                      BoundCase{"2016-02-29T00:00:00", RANGE_RECORDING_TIME, 1456704000},
                      BoundCase{"1970-01-01T00:00:00", RANGE_RECORDING_TIME, 0},
                      BoundCase{"03:04:05", RANGE_TIME_OF_DAY, 3 * 3600 + 4 * 60 + 5},
                      BoundCase{"23:59", RANGE_TIME_OF_DAY, 23 * 3600 + 59 * 60},
                      BoundCase{"0:00", RANGE_TIME_OF_DAY, 0},
                      BoundCase{"+10:00", RANGE_OFFSET, 600}, BoundCase{"+90", RANGE_OFFSET, 90},
                      BoundCase{"+1:30:00", RANGE_OFFSET, 5400}, BoundCase{"+0", RANGE_OFFSET, 0},
                      BoundCase{"+48:00:00", RANGE_OFFSET, 48 * 3600}));

struct BadCase {
    const char* text;
    const char* why;
};

class RangeBoundBadText : public ::testing::TestWithParam<BadCase> {};

TEST_P(RangeBoundBadText, SaysWhatIsWrong) {
    const BadCase& c = GetParam();
    // A failed parse must leave the bound as it was; starting from {RANGE_OFFSET, 7} makes any
    // write to it show.
    RangeBound bound{RANGE_OFFSET, 7};
    std::string why;
    EXPECT_FALSE(ParseRangeBound(c.text, bound, why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(bound.kind, RANGE_OFFSET);  // untouched
    EXPECT_EQ(bound.value, 7);
}

// The list of accepted forms that the general "is not a time" messages end with, joined to each
// expected message by string-literal concatenation.
#define FORMS "a date and time (2016-01-02T03:04:05), a time of day (03:04:05) or an offset from the recording's start (+10:00)"

// A bare number or a minus sign is no form at all. A date with a bad time names only the time
// part: "2016-01-02T25:00:00" is reported as '25:00:00'.
INSTANTIATE_TEST_SUITE_P(
    Forms, RangeBoundBadText,
    ::testing::Values(
        BadCase{"yesterday", "'yesterday' is not a time: give " FORMS},
        BadCase{"10", "'10' is not a time: give " FORMS},
        BadCase{"-10:00", "'-10:00' is not a time: give " FORMS},
        BadCase{"+", "'+' is not a time: give " FORMS},
        BadCase{"+1:2", "'+1:2' is not an offset: minutes and seconds take two digits, 00 to 59"},
        BadCase{"+10:60", "'+10:60' is not an offset: minutes and seconds take two digits, 00 to 59"},
        BadCase{"+1:00:00:00", "'+1:00:00:00' is not a time: give " FORMS},
        BadCase{"24:00", "'24:00' is not a time of day (00:00:00 to 23:59:59)"},
        BadCase{"03:61:00", "'03:61:00' is not a time of day (00:00:00 to 23:59:59)"},
        BadCase{"2016-02-30T00:00:00", "'2016-02-30T00:00:00' has no such date (from 1970-01-01 on)"},
        BadCase{"1969-12-31T23:59:59", "'1969-12-31T23:59:59' has no such date (from 1970-01-01 on)"},
        BadCase{"2016-01-02T25:00:00", "'25:00:00' is not a time of day (00:00:00 to 23:59:59)"},
        BadCase{"2016-01-02Tnoon", "'2016-01-02Tnoon' has no time of day after the date (2016-01-02T03:04:05)"},
        BadCase{"2016/01/02 03:04:05", "'2016/01/02 03:04:05' is not a time: give " FORMS}));

struct PairCase {
    const char* from;
    const char* to;
    // An empty string means ParseRange must succeed; otherwise it must fail with exactly this
    // text.
    const char* error;  // empty: a range
};

class RangeText : public ::testing::TestWithParam<PairCase> {};

TEST_P(RangeText, ChecksTheEndComesAfterTheStart) {
    const PairCase& c = GetParam();
    RangeBound from;
    RangeBound to;
    std::string error;
    // The option names passed in head every message, so the expected texts read "--from" and
    // "--to".
    EXPECT_EQ(ParseRange(c.from, c.to, from, to, error, "--from", "--to"), *c.error == '\0');
    EXPECT_EQ(error, c.error);
}

// Equal times of day pass, since they may cross midnight, while equal dates and times, or a later
// offset before an earlier one, are refused.
INSTANTIATE_TEST_SUITE_P(
    Pairs, RangeText,
    ::testing::Values(
        PairCase{"", "", ""}, PairCase{"2016-01-02T03:04:05", "2016-01-02T03:09:05", ""},
        PairCase{"+10:00", "+15:00", ""},
        // Times of day may cross midnight; mixed forms are placed on the recording.
        PairCase{"23:50", "00:10", ""}, PairCase{"03:04:05", "03:04:05", ""},
        PairCase{"2016-01-02T03:04:05", "+5:00", ""},
        PairCase{"2016-01-02T03:04:05", "2016-01-02T03:04:05",
                 "--to (2016-01-02T03:04:05) is not after --from (2016-01-02T03:04:05): the range would hold nothing"},
        PairCase{"+15:00", "+10:00", "--to (+10:00) is not after --from (+15:00): the range would hold nothing"},
        PairCase{"soon", "", "--from: 'soon' is not a time: give " FORMS},
        PairCase{"", "25:00", "--to: '25:00' is not a time of day (00:00:00 to 23:59:59)"}));

}  // namespace
