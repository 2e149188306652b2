/*
 * Counts one run through the list and turns the counts into text. Begin resets everything.
 * FileStarted, FileProgress and FileEnded follow one current row, with 0 meaning no file.
 * SetWaiting adds what is still queued, and SetPaused keeps paused time out of the clock. Percent
 * measures the share done by bytes, or by files when no size is known. TimeLeftText divides the
 * bytes left by the pace of bytes read per active millisecond.
 */
#include "BatchProgress.h"

#include <algorithm>
#include <cmath>

#include <QElapsedTimer>

namespace telvan::app {

namespace {

// Less than this much work gives no estimate: the first seconds of a file
// (opening, the first key frame) say little about its pace.
constexpr qint64 kEstimateAfterMs = 3000;

}  // namespace

BatchProgress::BatchProgress(Clock clock) : m_clock(std::move(clock)) {}

BatchProgress::Clock BatchProgress::SteadyClock() {
    return [] {
        // The timer is static, so every clock SteadyClock returns shares one origin: the first
        // call of any of them.
        static QElapsedTimer timer = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        return timer.elapsed();
    };
}

void BatchProgress::Begin() {
    *this = BatchProgress(m_clock);
    m_running = true;
    m_startedAt = m_clock();
}

void BatchProgress::End() {
    if (!m_running) return;
    // Folding an open pause into m_pausedMs first keeps ActiveMs right after the run.
    SetPaused(false);
    m_running = false;
    m_currentRow = 0;
    m_waitingFiles = 0;
    m_waitingBytes = 0;
}

void BatchProgress::FileStarted(quint64 row, qint64 bytes) {
    ++m_started;
    m_currentRow = row;
    m_currentBytes = std::max<qint64>(0, bytes);
    m_currentFraction = 0;
}

void BatchProgress::FileProgress(quint64 row, double fraction) {
    // Progress for a row that is not current, or a NaN or infinite value, is dropped.
    if (row != m_currentRow || !std::isfinite(fraction)) return;
    m_currentFraction = std::clamp(fraction, 0.0, 1.0);
}

void BatchProgress::FileEnded(quint64 row, Outcome outcome) {
    // Row 0 or a row already ended does nothing, so a repeated end counts once.
    if (row != m_currentRow || row == 0) return;
    ++m_ended;
    switch (outcome) {
    case Outcome::Converted: ++m_converted; break;
    case Outcome::Failed: ++m_failed; break;
    case Outcome::Stopped: ++m_stopped; break;
    }
    m_endedBytes += m_currentBytes;
    // A failed or stopped file counts as ended in full but adds only the part read to the pace. A
    // 100 MB file stopped at 0.4 adds 100 MB ended but 40 MB worked.
    m_workedBytes += (outcome == Outcome::Converted ? 1.0 : m_currentFraction) * static_cast<double>(m_currentBytes);
    m_currentRow = 0;
    m_currentBytes = 0;
    m_currentFraction = 0;
}

void BatchProgress::SetPaused(bool paused) {
    // A second pause keeps the first start, and a resume without a pause does nothing.
    if (paused && m_pausedSince < 0) {
        m_pausedSince = m_clock();
    } else if (!paused && m_pausedSince >= 0) {
        m_pausedMs += m_clock() - m_pausedSince;
        m_pausedSince = -1;
    }
}

void BatchProgress::SetWaiting(int files, qint64 bytes) {
    m_waitingFiles = std::max(0, files);
    m_waitingBytes = std::max<qint64>(0, bytes);
}

qint64 BatchProgress::ActiveMs() const {
    // While paused, time stands still at the pause's start.
    const qint64 now = m_pausedSince >= 0 ? m_pausedSince : m_clock();
    return std::max<qint64>(0, now - m_startedAt - m_pausedMs);
}

double BatchProgress::DoneBytes() const {
    return static_cast<double>(m_endedBytes) + m_currentFraction * static_cast<double>(m_currentBytes);
}

double BatchProgress::TotalBytes() const {
    return static_cast<double>(m_endedBytes + m_currentBytes + m_waitingBytes);
}

int BatchProgress::Percent() const {
    const double total = TotalBytes();
    double share = 0;
    if (total > 0) {
        share = DoneBytes() / total;
    } else {
        // Inputs of no known size: count files instead.
        const int files = m_started + m_waitingFiles;
        // With 1 file ended, the current one at 0.5 and 2 waiting, that is 1.5 of 4 files, so 37
        // %.
        if (files > 0) share = (m_ended + (m_currentRow != 0 ? m_currentFraction : 0.0)) / files;
    }
    return static_cast<int>(std::floor(std::clamp(share, 0.0, 1.0) * 100.0));
}

QString BatchProgress::TimeLeftText() const {
    const qint64 active = ActiveMs();
    const double worked = m_workedBytes + m_currentFraction * static_cast<double>(m_currentBytes);
    const double left = TotalBytes() - DoneBytes();
    if (Paused() || active < kEstimateAfterMs || worked <= 0 || left <= 0) return QString();
    // Reading 10,000,000 bytes in 4000 ms is 2500 bytes per ms, so 600,000,000 bytes left take 240
    // s, shown as "about 4 min left".
    const double seconds = left / (worked / static_cast<double>(active)) / 1000.0;
    if (seconds < 60) return QStringLiteral("less than a minute left");
    // Rounding can reach whole hours: 3570 s is 59.5 min, which rounds to 60, shown as "about 1
    // h".
    const qint64 minutes = std::llround(seconds / 60.0);
    if (minutes < 60) return QStringLiteral("about %1 min left").arg(minutes);
    if (minutes % 60 == 0) return QStringLiteral("about %1 h left").arg(minutes / 60);
    return QStringLiteral("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

QString BatchProgress::ProgressText() const {
    const int files = m_started + m_waitingFiles;
    // Between files this shows the next ordinal, capped at the total, so a finished run reads "5
    // of 5".
    const int ordinal = m_currentRow != 0 ? m_started : std::min(m_started + 1, files);
    QString text = QStringLiteral("%1 of %2 %3, %4 %")
                       .arg(ordinal)
                       .arg(files)
                       .arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                       .arg(Percent());
    const QString timeLeft = TimeLeftText();
    if (!timeLeft.isEmpty()) text += QStringLiteral(", ") + timeLeft;
    return text;
}

QString BatchProgress::SummaryText() const {
    if (m_ended == 0) return QStringLiteral("Nothing converted");
    QString text = QStringLiteral("%1 converted").arg(m_converted);
    if (m_failed > 0) text += QStringLiteral(", %1 failed").arg(m_failed);
    if (m_stopped > 0) text += QStringLiteral(", %1 stopped").arg(m_stopped);
    return text;
}

}  // namespace telvan::app
