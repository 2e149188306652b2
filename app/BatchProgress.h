// The progress of one run through the list, for the status bar and the
// window title: which file of how many, the share of the work done (by the
// bytes of the inputs), an estimate of the time left, and at the end how many
// files were converted, failed or stopped.
#pragma once

#include <functional>

#include <QHash>
#include <QString>
#include <QtGlobal>

namespace telvan::app {

class BatchProgress {
public:
    // Milliseconds on a steady clock; replaceable so tests can move time.
    using Clock = std::function<qint64()>;
    explicit BatchProgress(Clock clock = SteadyClock());
    static Clock SteadyClock();
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    enum class Outcome { Converted, Failed, Stopped };

    // A run starts: the counts start from nothing.
    void Begin();
    // The run is over; the summary stays until the next Begin.
    void End();
    bool Running() const { return m_running; }

    void FileStarted(quint64 row, qint64 bytes);
    // How much of the current file has been read, 0 to 1.
    void FileProgress(quint64 row, double fraction);
    void FileEnded(quint64 row, Outcome outcome);
    // Time spent paused does not count towards the estimate.
    void SetPaused(bool paused);
    bool Paused() const { return m_pausedSince >= 0; }
    // The files still waiting their turn in this run, and their bytes.
    void SetWaiting(int files, qint64 bytes);

    // Share of the run done, 0 to 100.
    int Percent() const;
    // "2 of 5 files, 43 %, about 3 min left"; the estimate shows once there
    // is enough to go on.
    QString ProgressText() const;
    // "5 converted, 1 failed" (and ", 1 stopped" when the user stopped one).
    QString SummaryText() const;
    // "about 3 min left", "less than a minute left"; empty without an estimate.
    QString TimeLeftText() const;

    int Converted() const { return m_converted; }
    int Failed() const { return m_failed; }
    int Stopped() const { return m_stopped; }

private:
    qint64 ActiveMs() const;
    double DoneBytes() const;
    double TotalBytes() const;

    Clock m_clock;
    bool m_running = false;
    int m_started = 0;
    int m_ended = 0;
    int m_converted = 0;
    int m_failed = 0;
    int m_stopped = 0;
    qint64 m_endedBytes = 0;    // the inputs of the files that ended
    double m_workedBytes = 0;   // bytes actually read by the files that ended
    quint64 m_currentRow = 0;   // 0: no file converting
    qint64 m_currentBytes = 0;
    double m_currentFraction = 0;
    int m_waitingFiles = 0;
    qint64 m_waitingBytes = 0;
    qint64 m_startedAt = 0;
    qint64 m_pausedMs = 0;
    qint64 m_pausedSince = -1;
};

}  // namespace telvan::app
