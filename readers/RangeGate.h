// Which records of a recording fall in the time range asked for, decided from
// each record's header before its payload is read: a reader passes over what
// lies before the range without reading it, goes back once to the key frame
// the range's first picture needs, and stops at the range's end.
//
// The range begins at the first picture (in file order) whose recording time
// is at or after its start, and ends at the first picture after that whose
// time is at or after its end. Each channel's output starts at that channel's
// last key frame before the beginning (or its first key frame after it, when
// it had none), so its first picture decodes; sound is taken from there on.
// Bounds given as an offset or a time of day are placed on the recording once
// its first picture's time is known.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "MedraConverter.h"

namespace telvan::application::medra {

// Seconds of the recorder's clock as 2016-01-02T03:04:05.
std::string RecordingTimeText(std::int64_t seconds);

class RangeGate {
public:
    RangeGate() = default;
    RangeGate(const RangeBound& from, const RangeBound& to);

    // False when both ends are unset: every record is read.
    bool Active() const { return m_active; }

    struct Record {
        std::uint64_t position = 0;  // where the record starts in the file
        bool video = false;
        std::int32_t channel = 0;
        std::int64_t recordTime = 0;  // seconds; pictures only
        bool keyFrame = false;
    };
    enum class Verdict {
        Read,    // read and deliver the record
        Skip,    // pass over its payload
        Rewind,  // go back to RewindPosition() and read on from there
        End,     // the range is over: end the input here
    };
    Verdict Decide(const Record& record);
    std::uint64_t RewindPosition() const { return m_rewindTo; }
    // True while the reader is still before the range: what it meets there
    // (damage, say) is no part of the conversion. Once it has gone back to
    // the range's first key frame, it meets that stretch again, inside.
    bool PassingOver() const { return m_active && m_phase == Phase::Before; }
    bool TookPicture() const { return m_tookPicture; }
    // "nothing recorded between A and B", with the bounds as they fell on
    // this recording (as given, when it had no picture to place them by).
    std::string NothingRecordedMessage() const;

private:
    static constexpr std::int64_t kTicksPerSecond = 10'000'000;  // 100 ns units
    static constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

    struct Channel {
        bool hasKey = false;           // a key frame before the beginning
        std::uint64_t keyAt = 0;       // the last one's position, then where the output starts
        bool taking = false;           // its output has begun
    };

    void Place(std::int64_t startSeconds);
    Verdict DecideInside(const Record& record);
    static std::string BoundText(const RangeBound& bound);

    RangeBound m_from;
    RangeBound m_to;
    bool m_active = false;
    enum class Phase { Before, Inside, Over } m_phase = Phase::Before;
    bool m_placed = false;
    std::int64_t m_fromTicks = 0;  // placed bounds, 100 ns units of the recorder's clock
    std::int64_t m_toTicks = 0;
    std::int64_t m_fromSecond = 0;  // the first second a picture may start the range in
    std::int64_t m_toSecond = 0;    // the first second that ends it
    std::uint64_t m_beginAt = 0;   // position of the picture that began the range
    std::uint64_t m_rewindTo = 0;
    bool m_tookPicture = false;
    std::map<std::int32_t, Channel> m_channels;
};

}  // namespace telvan::application::medra
