// Percentage and time left of one conversion, from the reader's byte
// position in its input.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace telvan::cli {

class ProgressEstimate {
public:
    using Clock = std::chrono::steady_clock;

    void Update(std::uint64_t position, std::uint64_t total, Clock::time_point now);
    // -1 until a report with a known size came.
    int Percent() const { return m_percent; }
    // Time left at the rate seen since the first report; none before a rate is known.
    std::optional<std::chrono::seconds> Remaining(Clock::time_point now) const;

private:
    int m_percent = -1;
    std::uint64_t m_total = 0;
    std::uint64_t m_firstPosition = 0;
    std::uint64_t m_lastPosition = 0;
    Clock::time_point m_firstTime{};
    Clock::time_point m_lastTime{};
    bool m_started = false;
};

// "45s", "3m05s", "2h07m".
std::string FormatDuration(std::chrono::seconds duration);

}  // namespace telvan::cli
