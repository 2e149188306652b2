// --from and --to as the command line reads them: the three forms kept as
// typed for the conversion, and every form that makes no range refused with
// a message that says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

using telvan::cli::ParseCommandLine;
using telvan::cli::ParseResult;

namespace {

// Tests how ParseCommandLine reads --from and --to, in two parameterized suites. The first feeds
// argument lists that must parse to Run, and checks that rangeFrom and rangeTo hold the text
// exactly as typed, with an empty string when the option is absent. It also checks that the single
// input "a.kel" is kept wherever the options sit. The second feeds lists that must give UsageError
// and compares the whole error message. Each case's name serves as its gtest suffix and as its
// printed value.
struct RangeOptionCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* from;
    const char* to;
};

// gtest finds PrintTo by argument-dependent lookup, so a failing case prints its name instead of a
// byte dump of the struct.
void PrintTo(const RangeOptionCase& c, std::ostream* os) { *os << c.name; }

class RangeOptions : public ::testing::TestWithParam<RangeOptionCase> {};

TEST_P(RangeOptions, KeepTheTextAsTyped) {
    const RangeOptionCase& c = GetParam();
    const ParseResult r = ParseCommandLine(c.arguments);
    // ASSERT stops a case the parser refused and shows the parser's error, so the checks below
    // never read options from a failed parse.
    ASSERT_EQ(r.outcome, ParseResult::Run) << r.error;
    EXPECT_EQ(r.options.rangeFrom, c.from);
    EXPECT_EQ(r.options.rangeTo, c.to);
    EXPECT_EQ(r.options.files, std::vector<std::string>{"a.kel"});
}

// The cases mix the spaced and "=" forms and put options before or after the file; in long_prefix,
// "--fr=+1" lands in rangeFrom, so a shortened long name is taken. The lambda turns each name into
// the test suffix, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeOptions,
    ::testing::Values(
        RangeOptionCase{"none", {"a.kel"}, "", ""},
        RangeOptionCase{"date_and_time", {"--from", "2016-01-02T03:04:05", "--to=2016-01-02T03:09:05", "a.kel"},
                        "2016-01-02T03:04:05", "2016-01-02T03:09:05"},
        RangeOptionCase{"time_of_day", {"a.kel", "--from=23:50", "--to", "00:10"}, "23:50", "00:10"},
        RangeOptionCase{"offsets", {"--from=+10:00", "--to=+15:00", "a.kel"}, "+10:00", "+15:00"},
        RangeOptionCase{"start_only", {"--from", "+1:00:00", "a.kel"}, "+1:00:00", ""},
        RangeOptionCase{"end_only", {"--to", "03:04:05", "a.kel"}, "", "03:04:05"},
        RangeOptionCase{"mixed_forms", {"--from", "2016-01-02T03:04:05", "--to", "+5:00", "a.kel"},
                        "2016-01-02T03:04:05", "+5:00"},
        RangeOptionCase{"long_prefix", {"--fr=+1", "a.kel"}, "+1", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct RangeRefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;
};

void PrintTo(const RangeRefusalCase& c, std::ostream* os) { *os << c.name; }

class RangeOptionRefusals : public ::testing::TestWithParam<RangeRefusalCase> {};

TEST_P(RangeOptionRefusals, SayWhatIsWrong) {
    const ParseResult r = ParseCommandLine(GetParam().arguments);
    ASSERT_EQ(r.outcome, ParseResult::UsageError);
    // The whole message must match, so any change to the parser's wording fails here.
    EXPECT_EQ(r.error, GetParam().error);
}

// String-literal concatenation pastes FORMS into two messages, so both carry the same list of
// accepted forms.
#define FORMS "a date and time (2016-01-02T03:04:05), a time of day (03:04:05) or an offset from the recording's start (+10:00)"

// end_before_start and equal_offsets show that --to must come strictly after --from: an earlier or
// an equal end is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeOptionRefusals,
    ::testing::Values(
        RangeRefusalCase{"value_missing", {"a.kel", "--from"}, "option '--from' needs a time: " FORMS},
        RangeRefusalCase{"not_a_time", {"--from", "noon", "a.kel"}, "--from: 'noon' is not a time: give " FORMS},
        RangeRefusalCase{"bad_time_of_day", {"--to", "24:30", "a.kel"},
                         "--to: '24:30' is not a time of day (00:00:00 to 23:59:59)"},
        RangeRefusalCase{"bad_date", {"--from", "2016-13-01T00:00:00", "a.kel"},
                         "--from: '2016-13-01T00:00:00' has no such date (from 1970-01-01 on)"},
        RangeRefusalCase{"bad_offset", {"--to=+5:7", "a.kel"},
                         "--to: '+5:7' is not an offset: minutes and seconds take two digits, 00 to 59"},
        RangeRefusalCase{"end_before_start",
                         {"--from", "2016-01-02T03:09:05", "--to", "2016-01-02T03:04:05", "a.kel"},
                         "--to (2016-01-02T03:04:05) is not after --from (2016-01-02T03:09:05): the range would "
                         "hold nothing"},
        RangeRefusalCase{"equal_offsets", {"--from=+5:00", "--to=+5:00", "a.kel"},
                         "--to (+5:00) is not after --from (+5:00): the range would hold nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
