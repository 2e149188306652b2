#include "RangeGate.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "Clock.h"

namespace telvan::application::medra {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

// A bound far out must not wrap around to a moment before the recording.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > kMax - b) return kMax;
    if (b < 0 && a < kMin - b) return kMin;
    return a + b;
}

std::string ClockText(std::int64_t ticks, std::int64_t ticksPerSecond) {
    const std::int64_t seconds = ticks / ticksPerSecond;
    char text[32];
    std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

std::string RecordingTimeText(std::int64_t seconds) {
    const auto value = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[40];
    if (static_cast<std::int64_t>(value) != seconds || !platform::UtcParts(value, parts) ||
        std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &parts) == 0) {
        return std::to_string(seconds) + " s";
    }
    return text;
}

RangeGate::RangeGate(const RangeBound& from, const RangeBound& to)
    : m_from(from), m_to(to), m_active(from.kind != RANGE_UNSET || to.kind != RANGE_UNSET) {}

namespace {

// A bound as a moment of the recorder's clock, in 100 ns units: offsets from
// the recording's start; a time of day the first at or after `after` (or,
// `strictly`, after it); `unset` for no bound.
std::int64_t PlaceBound(const RangeBound& bound, std::int64_t start, std::int64_t after, bool strictly,
                        std::int64_t unset, std::int64_t ticksPerDay) {
    switch (bound.kind) {
        case RANGE_RECORDING_TIME:
            return bound.value;
        case RANGE_OFFSET:
            return SaturatingAdd(start, std::max<std::int64_t>(bound.value, 0));
        case RANGE_TIME_OF_DAY: {
            const std::int64_t timeOfDay = ((bound.value % ticksPerDay) + ticksPerDay) % ticksPerDay;
            const std::int64_t moment = FloorDiv(after, ticksPerDay) * ticksPerDay + timeOfDay;
            return moment < after || (strictly && moment == after) ? moment + ticksPerDay : moment;
        }
        default:
            return unset;
    }
}

}  // namespace

void RangeGate::Place(std::int64_t startSeconds) {
    m_placed = true;
    const std::int64_t start = startSeconds * kTicksPerSecond;
    m_fromTicks = PlaceBound(m_from, start, start, false, kMin, kTicksPerDay);
    // A time of day ends the range the first time after its start: 23:50 to
    // 00:10 crosses midnight.
    m_toTicks = PlaceBound(m_to, start, m_from.kind == RANGE_UNSET ? start : m_fromTicks, true, kMax, kTicksPerDay);
    // Recording times are whole seconds: a picture of the second a bound
    // falls in starts the range, and one of a later second than the end
    // (or of the end's own second, for an end on a whole second) ends it.
    m_fromSecond = m_fromTicks == kMin ? kMin : FloorDiv(m_fromTicks, kTicksPerSecond);
    m_toSecond = m_toTicks == kMax ? kMax : CeilDiv(m_toTicks, kTicksPerSecond);
}

RangeGate::Verdict RangeGate::Decide(const Record& record) {
    if (!m_active) {
        return Verdict::Read;
    }
    if (m_phase == Phase::Over) {
        return Verdict::End;
    }
    if (!m_placed) {
        if (!record.video) {
            return Verdict::Skip;  // sound before the first picture: nothing to place it by
        }
        Place(record.recordTime);
    }
    if (m_phase == Phase::Inside) {
        return DecideInside(record);
    }
    if (!record.video) {
        return Verdict::Skip;
    }
    if (record.recordTime < m_fromSecond) {
        if (record.keyFrame) {
            Channel& channel = m_channels[record.channel];
            channel.hasKey = true;
            channel.keyAt = record.position;
        }
        return Verdict::Skip;
    }
    // The first picture of the range.
    m_beginAt = record.position;
    if (record.recordTime >= m_toSecond) {
        m_phase = Phase::Over;
        return Verdict::End;
    }
    m_phase = Phase::Inside;
    if (record.keyFrame) {
        // A key frame begins the range: its channel starts right here.
        Channel& channel = m_channels[record.channel];
        channel.hasKey = true;
        channel.keyAt = record.position;
    }
    std::uint64_t earliest = record.position;
    for (auto& [number, channel] : m_channels) {
        if (channel.hasKey) earliest = std::min(earliest, channel.keyAt);
    }
    if (earliest < record.position) {
        m_rewindTo = earliest;
        return Verdict::Rewind;
    }
    return DecideInside(record);
}

RangeGate::Verdict RangeGate::DecideInside(const Record& record) {
    Channel& channel = m_channels[record.channel];
    if (!record.video) {
        return channel.taking && record.position >= channel.keyAt ? Verdict::Read : Verdict::Skip;
    }
    if (record.recordTime >= m_toSecond) {
        m_phase = Phase::Over;
        return Verdict::End;
    }
    if (!channel.taking) {
        if (channel.hasKey ? record.position < channel.keyAt : !record.keyFrame) {
            return Verdict::Skip;  // before its key frame: it would not decode
        }
        channel.hasKey = true;
        channel.keyAt = record.position;
        channel.taking = true;
    }
    m_tookPicture = true;
    return Verdict::Read;
}

std::string RangeGate::BoundText(const RangeBound& bound) {
    switch (bound.kind) {
        case RANGE_RECORDING_TIME:
            return RecordingTimeText(FloorDiv(bound.value, kTicksPerSecond));
        case RANGE_TIME_OF_DAY:
            return ClockText(((bound.value % kTicksPerDay) + kTicksPerDay) % kTicksPerDay, kTicksPerSecond);
        case RANGE_OFFSET:
            return "+" + ClockText(std::max<std::int64_t>(bound.value, 0), kTicksPerSecond);
        default:
            return std::string();
    }
}

std::string RangeGate::NothingRecordedMessage() const {
    std::string from;
    std::string to;
    if (m_placed) {
        from = m_fromTicks == kMin ? "the start" : RecordingTimeText(FloorDiv(m_fromTicks, kTicksPerSecond));
        to = m_toTicks == kMax ? "the end" : RecordingTimeText(FloorDiv(m_toTicks, kTicksPerSecond));
    } else {
        from = m_from.kind == RANGE_UNSET ? "the start" : BoundText(m_from);
        to = m_to.kind == RANGE_UNSET ? "the end" : BoundText(m_to);
    }
    return "nothing recorded between " + from + " and " + to;
}

}  // namespace telvan::application::medra
