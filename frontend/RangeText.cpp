/*
 * Turns the text a user types for either end of a time range into a RangeBound measured in ticks.
 * ParseRangeBound trims the text and picks a form by its characters: a leading '+' means an
 * offset, a separator at index 10 means a date and time, and anything else is tried as a time of
 * day. Each form parser returns false when the text is not of its form, and true with `why` set
 * when it is of the form but a field is out of range, so the message can name the actual fault.
 * ParseRange reads both ends, then rejects an empty range where the two kinds can be compared.
 */
#include "RangeText.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace telvan::frontend {

namespace {

using telvan::application::medra::RANGE_OFFSET;
using telvan::application::medra::RANGE_RECORDING_TIME;
using telvan::application::medra::RANGE_TIME_OF_DAY;
using telvan::application::medra::RANGE_UNSET;

// Ten million ticks per second, so one tick is 100 nanoseconds.
constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// A run of 1 to `maxDigits` digits; nothing else.
std::optional<std::int64_t> Number(std::string_view text, std::size_t maxDigits) {
    // The digit limit also bounds the value: nine digits of seconds times 10,000,000 stays far
    // inside int64_t.
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (true) {
        // Empty fields are kept, so "1::2" gives "1", "" and "2". Empty text gives one empty part,
        // which Number then rejects.
        const std::size_t next = text.find(separator, at);
        parts.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos) return parts;
        at = next + 1;
    }
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Counts March as the first month, so a leap day falls at the end of the year. For example,
    // 1970-01-01 gives 0 and 2016-01-02 gives 16802.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t DaysInMonth(std::int64_t y, std::int64_t m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Called only with a month from 1 to 12, because the caller's short-circuit test checks the
    // month first.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// HH:MM:SS or HH:MM, hours 0 to 23; seconds of the day.
std::optional<std::int64_t> ClockTime(std::string_view text, std::string& why) {
    const auto parts = Split(text, ':');
    // Each field may have one or two digits, so "3:4" reads as 03:04:00; "03:04:05" gives 11045
    // seconds.
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    const auto h = Number(parts[0], 2);
    const auto m = Number(parts[1], 2);
    const auto s = parts.size() == 3 ? Number(parts[2], 2) : std::optional<std::int64_t>(0);
    if (!h || !m || !s) return std::nullopt;
    // A field out of range sets `why`, which tells the caller the form matched; a wrong shape
    // returns with `why` left empty.
    if (*h > 23 || *m > 59 || *s > 59) {
        why = "'" + std::string(text) + "' is not a time of day (00:00:00 to 23:59:59)";
        return std::nullopt;
    }
    return *h * 3600 + *m * 60 + *s;
}

bool DateAndTime(std::string_view text, RangeBound& bound, std::string& why) {
    // The caller has seen a separator at index 10, so the text is longer than ten characters and
    // substr(11) below stays in range.
    const std::string_view date = text.substr(0, 10);
    const auto parts = Split(date, '-');
    if (parts.size() != 3 || parts[0].size() != 4 || parts[1].size() != 2 || parts[2].size() != 2) {
        return false;
    }
    const auto y = Number(parts[0], 4);
    const auto m = Number(parts[1], 2);
    const auto d = Number(parts[2], 2);
    if (!y || !m || !d) return false;
    if (*y < 1970 || *m < 1 || *m > 12 || *d < 1 || *d > DaysInMonth(*y, *m)) {
        why = "'" + std::string(text) + "' has no such date (from 1970-01-01 on)";
        return true;  // the form was right; `why` tells the fault
    }
    const auto seconds = ClockTime(text.substr(11), why);
    if (!seconds) {
        // ClockTime leaves `why` empty when the text after the separator is not a time at all, so
        // a message of its own is given here.
        if (why.empty()) why = "'" + std::string(text) + "' has no time of day after the date (2016-01-02T03:04:05)";
        return true;
    }
    bound.kind = RANGE_RECORDING_TIME;
    // For "2016-01-02T03:04:05" this is (16802 × 86400 + 11045) × 10,000,000 ticks.
    bound.value = (DaysFromCivil(*y, *m, *d) * 86400 + *seconds) * kTicksPerSecond;
    return true;
}

// +S, +M:SS or +H:MM:SS; the first field as large as need be.
bool Offset(std::string_view text, RangeBound& bound, std::string& why) {
    // Fields are read from the left, each step multiplying the total so far by 60: "+1:30:00"
    // gives 5400 seconds and "+90" gives 90. A bare "+" yields one empty field and is not an
    // offset.
    const auto parts = Split(text.substr(1), ':');
    if (parts.size() > 3) return false;
    std::int64_t seconds = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto value = Number(parts[i], i == 0 ? 9 : 2);
        if (!value) return false;
        // After the first field, each field must be exactly two digits, so "+1:5" is reported as a
        // fault instead of being read as 65 seconds.
        if (i > 0 && (*value > 59 || parts[i].size() != 2)) {
            why = "'" + std::string(text) + "' is not an offset: minutes and seconds take two digits, 00 to 59";
            return true;
        }
        seconds = seconds * 60 + *value;
    }
    bound.kind = RANGE_OFFSET;
    bound.value = seconds * kTicksPerSecond;
    return true;
}

}  // namespace

bool ParseRangeBound(std::string_view text, RangeBound& bound, std::string& why) {
    text = Trimmed(text);
    // Clearing `why` keeps a message left by an earlier call from passing for a fault of this
    // text.
    why.clear();
    RangeBound result;
    if (text.empty()) {
        bound = result;
        return true;
    }
    bool formMatched = false;
    if (text.front() == '+') {
        formMatched = Offset(text, result, why);
    } else if (text.size() > 10 && (text[10] == 'T' || text[10] == 't' || text[10] == ' ')) {
        formMatched = DateAndTime(text, result, why);
    } else if (const auto seconds = ClockTime(text, why)) {
        result.kind = RANGE_TIME_OF_DAY;
        result.value = *seconds * kTicksPerSecond;
        formMatched = true;
    } else {
        // When ClockTime recognised the form but found a field out of range, `why` is already set;
        // counting that as a matched form keeps its specific message instead of the general one.
        formMatched = !why.empty();
    }
    // A form found faulty leaves `result` as constructed, and its unset kind turns the call into a
    // failure; `bound` is written only on success.
    if (!formMatched || result.kind == RANGE_UNSET) {
        if (why.empty()) why = "'" + std::string(text) + "' is not a time: give " + kRangeForms;
        return false;
    }
    bound = result;
    return true;
}

bool ParseRange(std::string_view from, std::string_view to, RangeBound& fromBound, RangeBound& toBound,
                std::string& error, std::string_view fromName, std::string_view toName) {
    RangeBound start;
    RangeBound end;
    std::string why;
    if (!ParseRangeBound(from, start, why)) {
        error = std::string(fromName) + ": " + why;
        return false;
    }
    if (!ParseRangeBound(to, end, why)) {
        error = std::string(toName) + ": " + why;
        return false;
    }
    // Only two dates or two offsets are compared here. Times of day may wrap past midnight, and
    // mixed or unset ends are not checked.
    const bool comparable = start.kind == end.kind &&
                            (start.kind == RANGE_RECORDING_TIME || start.kind == RANGE_OFFSET);
    // Equal ends are rejected too, since such a range holds nothing.
    if (comparable && end.value <= start.value) {
        error = std::string(toName) + " (" + std::string(Trimmed(to)) + ") is not after " + std::string(fromName) +
                " (" + std::string(Trimmed(from)) + "): the range would hold nothing";
        return false;
    }
    // Both outputs are assigned only when both ends are good, so a failure leaves them as they
    // were.
    fromBound = start;
    toBound = end;
    return true;
}

}  // namespace telvan::frontend
