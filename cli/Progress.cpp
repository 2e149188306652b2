#include "Progress.h"

#include <algorithm>
#include <cstdio>

namespace telvan::cli {

namespace {
// A rate from less than this is mostly the start-up of the reader.
constexpr auto kShortestSpan = std::chrono::milliseconds(900);
}  // namespace

void ProgressEstimate::Update(std::uint64_t position, std::uint64_t total, Clock::time_point now) {
    if (total == 0) return;
    position = std::min(position, total);
    m_percent = static_cast<int>(static_cast<double>(position) / static_cast<double>(total) * 100.0);
    if (!m_started || total != m_total || position < m_lastPosition) {
        // A first report, or one that does not continue the last: start over.
        m_started = true;
        m_total = total;
        m_firstPosition = position;
        m_firstTime = now;
    }
    m_lastPosition = position;
    m_lastTime = now;
}

std::optional<std::chrono::seconds> ProgressEstimate::Remaining(Clock::time_point now) const {
    if (!m_started || m_lastPosition <= m_firstPosition || m_lastTime - m_firstTime < kShortestSpan) {
        return std::nullopt;
    }
    const double seconds = std::chrono::duration<double>(m_lastTime - m_firstTime).count();
    const double rate = static_cast<double>(m_lastPosition - m_firstPosition) / seconds;
    const double left = static_cast<double>(m_total - m_lastPosition) / rate;
    // Time since the last report has already been spent on what remains.
    const double since = std::chrono::duration<double>(now - m_lastTime).count();
    return std::chrono::seconds(static_cast<std::int64_t>(std::max(0.0, left - std::max(0.0, since)) + 0.5));
}

std::string FormatDuration(std::chrono::seconds duration) {
    const long long total = std::max<long long>(0, duration.count());
    char text[32];
    if (total < 60) {
        std::snprintf(text, sizeof text, "%llds", total);
    } else if (total < 3600) {
        std::snprintf(text, sizeof text, "%lldm%02llds", total / 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lldh%02lldm", total / 3600, total / 60 % 60);
    }
    return text;
}

}  // namespace telvan::cli
