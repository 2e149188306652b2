// The main window's conversion driver: the listed files one after the other
// on the program's one converter, events turned into row statuses, pause and
// resume, and the rules that keep running work from being cut short by
// accident (Convert, Remove and closing while a file converts).
#include <cmath>

#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "MainDialog.h"
#include "OutputFolderCheck.h"

namespace telvan::app {

using namespace telvan::application::medra;

namespace {

// The result of a question that went away because its subject ended.
constexpr int kMootAnswer = -1;

// Why a file failed, for the row's tooltip: the event's own message, or a
// sentence for the events that carry none.
QString FailureMessage(const ConverterEventInfo& info) {
    QString message = QString::fromStdString(info.message);
    if (message.isEmpty()) {
        switch (info.eventType) {
        case EVENT_READ_FAILED: message = QStringLiteral("The recording could not be read."); break;
        case EVENT_WRITE_FAILED: message = QStringLiteral("The output file could not be written."); break;
        case EVENT_PRIVACY_MASK_NOT_SUPPORT:
            message = QStringLiteral("The recording is privacy-masked, which cannot be converted.");
            break;
        case EVENT_ENCRYPTION_NOT_SUPPORT:
            message = QStringLiteral("The recording is encrypted, which cannot be converted.");
            break;
        default: break;
        }
    }
    if (!info.filePath.empty()) message += QStringLiteral("\n") + QString::fromStdString(info.filePath);
    return message;
}

}  // namespace

EventCallback CtelvanmedraconverterapplicationDlg::MakeEventCallback(RowId row) {
    // The window outlives every callback: it destroys the converter first.
    // Wake-ups queued to it when it is gone are dropped with it.
    const quint64 conversion = m_conversion;
    return [this, row, conversion](const std::string&, const ConverterEventInfo& info) {
        {
            const std::lock_guard<std::mutex> lock(m_eventsLock);
            m_events.push_back({row, conversion, info});
        }
        // The wake-up carries nothing: the event itself goes through the lock
        // above, a hand-over the thread checkers see (Qt's own queue is not
        // built for them).
        QMetaObject::invokeMethod(this, "DeliverEvents", Qt::QueuedConnection);
    };
}

void CtelvanmedraconverterapplicationDlg::DeliverEvents() {
    for (;;) {
        QueuedEvent next;
        {
            const std::lock_guard<std::mutex> lock(m_eventsLock);
            if (m_events.empty()) return;
            next = std::move(m_events.front());
            m_events.pop_front();
        }
        OnConverterEvent(next.row, next.conversion, next.info);
    }
}

int CtelvanmedraconverterapplicationDlg::ProgressPercent(const ConverterEventInfo& info) {
    if (info.totalSize == 0) return 0;
    const double percent =
        std::trunc(static_cast<double>(info.position) / static_cast<double>(info.totalSize) * 100.0);
    return static_cast<int>(std::min(percent, 1e9));  // a runaway position stays a number
}

void CtelvanmedraconverterapplicationDlg::OnConverterEvent(RowId row, quint64 conversion,
                                                          const ConverterEventInfo& info) {
    if (conversion != m_conversion) {
        // A conversion stopped or replaced since: its status no longer holds,
        // but a file it began is still a file on disk the row should name.
        if (info.eventType == EVENT_FILE_OPENED) {
            m_fileListPanel->AddOutputFile(row, QString::fromStdString(info.filePath));
        }
        return;
    }
    switch (info.eventType) {
    case EVENT_PROGRESS:
        m_fileListPanel->SetStatus(row, ProgressPercent(info));
        if (info.totalSize > 0 && row == ConvertingRow()) {
            m_progress.FileProgress(row, static_cast<double>(info.position) / static_cast<double>(info.totalSize));
            RefreshOverall();
        }
        return;
    case EVENT_FILE_OPENED: m_fileListPanel->AddOutputFile(row, QString::fromStdString(info.filePath)); return;
    case EVENT_COMPLETE: m_fileListPanel->SetStatus(row, STATUS_COMPLETE); break;
    case EVENT_READ_FAILED: m_fileListPanel->SetStatus(row, STATUS_READ_FAILED); break;
    case EVENT_WRITE_FAILED: m_fileListPanel->SetStatus(row, STATUS_WRITE_FAILED); break;
    case EVENT_PRIVACY_MASK_NOT_SUPPORT: m_fileListPanel->SetStatus(row, STATUS_PRIVACY_MASK); break;
    case EVENT_ENCRYPTION_NOT_SUPPORT: m_fileListPanel->SetStatus(row, STATUS_ENCRYPTION); break;
    default: return;  // stopped, end of input and unknown codes change nothing
    }
    if (info.eventType != EVENT_COMPLETE) m_fileListPanel->SetFailureMessage(row, FailureMessage(info));
    WriteRowReport(row, info);
    if (!m_converting || row != m_convertingRow) return;
    // The file has ended: nothing more of this conversion is taken, and the
    // next file starts (the status above is already set, so this row is no
    // longer Ready when the next one is looked for).
    ++m_conversion;
    m_converting = false;
    m_progress.FileEnded(row, info.eventType == EVENT_COMPLETE ? BatchProgress::Outcome::Converted
                                                               : BatchProgress::Outcome::Failed);
    DismissQuestion(MootWhen::FileEnds);
    ContinueRun();
}

void CtelvanmedraconverterapplicationDlg::OnConvert() {
    if (!m_converter) m_converter = std::make_unique<MedraConverter>();
    // Setting the converter up again would cut the running file short: while
    // a run goes on, rows added to the list wait their turn in it instead.
    if (m_converting || CurrentRunState() != RunState::Idle) return;
    const QList<RowId> ready = m_fileListPanel->ReadyRows();
    if (ready.isEmpty()) {
        ShowNotice(QStringLiteral("No file is Ready to convert: add recordings, or use Convert Again on a finished row."));
        return;
    }
    if (!OutputFoldersUsable(ready)) return;
    m_progress.Begin();
    StartNextFile();
}

void CtelvanmedraconverterapplicationDlg::OnNextFile() { ContinueRun(); }

void CtelvanmedraconverterapplicationDlg::ContinueRun() {
    if (m_closing || !m_converter || m_converting) return;
    if (m_fileListPanel->FirstReadyRow() == 0) {
        EndRun();
        return;
    }
    // Paused between two files: the next waits for Resume.
    if (CurrentRunState() == RunState::Paused) {
        RefreshOverall();
        return;
    }
    StartNextFile();
}

void CtelvanmedraconverterapplicationDlg::StartNextFile() {
    // Never set up over a file that is still converting.
    if (m_closing || !m_converter || m_converting) return;
    for (;;) {
        const RowId row = m_fileListPanel->FirstReadyRow();
        if (row == 0) {
            EndRun();
            return;
        }
        // Rows added during the run were not part of Convert's check.
        if (!OutputFoldersUsable({row})) {
            EndRun();
            return;
        }
        InputConfig input;
        OutputConfig output;
        if (!m_fileListPanel->RowConfiguration(row, input, output)) {
            m_fileListPanel->SetStatus(row, STATUS_READ_FAILED);
            m_fileListPanel->SetFailureMessage(row, QStringLiteral("The file's name has no extension."));
            continue;
        }
        if (!m_progress.Running()) m_progress.Begin();
        m_fileListPanel->StartRowTimer(row);
        ++m_conversion;
        m_convertingRow = row;
        m_converting = true;
        m_report = PendingReport{m_writeReport, input, output.outputPath};
        m_converter->Setup(input, output, nullptr, MakeEventCallback(row));
        m_converter->Start();
        m_progress.FileStarted(row, QFileInfo(m_fileListPanel->InputPath(row)).size());
        SetRunState(RunState::Running);
        RefreshOverall();
        return;
    }
}

bool CtelvanmedraconverterapplicationDlg::OutputFoldersUsable(const QList<RowId>& rows) {
    QMap<QString, QList<RowId>> rowsOfFolder;
    for (RowId row : rows) rowsOfFolder[m_fileListPanel->CellText(row, FileListControlDlg::m_columnOutPath)] << row;
    QStringList problems;
    QList<RowId> affected;
    for (auto it = rowsOfFolder.cbegin(); it != rowsOfFolder.cend(); ++it) {
        const QString problem = OutputFolderProblem(it.key());
        if (problem.isEmpty()) continue;
        problems << QStringLiteral("\"%1\": %2 (%3 %4)")
                        .arg(it.key(), problem)
                        .arg(it.value().size())
                        .arg(it.value().size() == 1 ? QStringLiteral("file") : QStringLiteral("files"));
        affected << it.value();
    }
    if (problems.isEmpty()) return true;

    // One message for every file concerned, before any is started.
    QMessageBox box(QMessageBox::Warning, ProgramTitle(),
                    (problems.size() == 1 ? QStringLiteral("The output folder cannot be used, so nothing was started:")
                                          : QStringLiteral("The output folders cannot be used, so nothing was started:")) +
                        QStringLiteral("\n\n") + problems.join(QLatin1Char('\n')) +
                        QStringLiteral("\n\nCreate the folder or make it writable, or choose another Output path. "
                                       "Rows keep the folder they were added with."),
                    QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("outputFolderProblem"));
    box.setTextFormat(Qt::PlainText);
    // The usual way out: the folder now in Output path, when it works.
    const QString current = m_fileListPanel->CurrentOutputFolder();
    QPushButton* useCurrent = nullptr;
    if (!current.isEmpty() && !rowsOfFolder.contains(current) && OutputFolderProblem(current).isEmpty()) {
        useCurrent = box.addButton(QStringLiteral("Use \"%1\"").arg(current), QMessageBox::AcceptRole);
        useCurrent->setObjectName(QStringLiteral("useCurrentFolder"));
        box.setDefaultButton(useCurrent);
    }
    box.exec();
    if (!useCurrent || box.clickedButton() != useCurrent) return false;
    for (RowId row : affected) m_fileListPanel->SetOutputFolder(row, current);
    return true;
}

void CtelvanmedraconverterapplicationDlg::OnPause() {
    if (CurrentRunState() != RunState::Running) return;
    if (m_converting) {
        m_converter->Pause();
        m_fileListPanel->SetPaused(m_convertingRow, true);
    }
    m_progress.SetPaused(true);
    SetRunState(RunState::Paused);
    RefreshOverall();
}

void CtelvanmedraconverterapplicationDlg::OnResume() {
    if (CurrentRunState() != RunState::Paused || !m_converter) return;
    m_progress.SetPaused(false);
    SetRunState(RunState::Running);
    if (m_converting) {
        m_converter->Start();  // resumes the paused file
        m_fileListPanel->SetPaused(m_convertingRow, false);
        RefreshOverall();
    } else {
        StartNextFile();  // paused between two files
    }
}

void CtelvanmedraconverterapplicationDlg::StopConvertingRow() {
    if (!m_converting) return;
    // Close finishes the files begun with their trailers, so they play, and
    // sends no more events; those already on their way are dropped.
    m_converter->Close();
    ++m_conversion;
    m_converting = false;
    m_fileListPanel->SetStopped(m_convertingRow);
    m_progress.FileEnded(m_convertingRow, BatchProgress::Outcome::Stopped);
}

CtelvanmedraconverterapplicationDlg::Answer CtelvanmedraconverterapplicationDlg::AskToStop(
    const QString& question, const QString& yesText, MootWhen moot) {
    QMessageBox box(QMessageBox::Question, ProgramTitle(), question, QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("stopQuestion"));
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(yesText);
    box.setDefaultButton(QMessageBox::No);
    m_question = &box;
    m_questionMoot = moot;
    const int answer = box.exec();
    m_question = nullptr;
    if (answer == kMootAnswer) return Answer::Moot;
    return answer == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

void CtelvanmedraconverterapplicationDlg::DismissQuestion(MootWhen reason) {
    // The end of the run also ends the file the question was about.
    if (m_question && (reason == MootWhen::RunEnds || m_questionMoot == reason)) m_question->done(kMootAnswer);
}

bool CtelvanmedraconverterapplicationDlg::SettleRunningRow(QList<RowId>& rows, const QString& question,
                                                           bool& stopped) {
    stopped = false;
    const RowId running = ConvertingRow();
    if (running != 0 && rows.contains(running)) {
        const quint64 asked = m_conversion;
        const Answer answer = AskToStop(
            question.arg(m_fileListPanel->CellText(running, FileListControlDlg::m_columnFileName)),
            QStringLiteral("Stop"), MootWhen::FileEnds);
        if (answer == Answer::No) return false;
        // A file that ended while the question was up is removed like any other.
        if (answer == Answer::Yes && m_converting && m_conversion == asked) {
            StopConvertingRow();
            rows.removeAll(running);
            stopped = true;
        }
    }
    // A file that started while the question was up was not asked about.
    if (const RowId now = ConvertingRow()) rows.removeAll(now);
    return true;
}

void CtelvanmedraconverterapplicationDlg::OnRemoveSelected() {
    QList<RowId> rows = m_fileListPanel->SelectedRows();
    if (rows.isEmpty()) return;
    const RowId running = ConvertingRow();
    bool stopped = false;
    if (!SettleRunningRow(rows,
                          QStringLiteral("\"%1\" is being converted.\nStop its conversion? The files written so far "
                                         "are finished so that they play; they hold the recording up to where it "
                                         "stopped. The row stays in the list, marked Stopped."),
                          stopped)) {
        return;
    }
    m_fileListPanel->RemoveRows(rows);
    if (stopped) {
        ShowNotice(QStringLiteral("%1 stopped; its files hold the recording up to there. Remove it again to take it "
                                  "off the list.")
                       .arg(m_fileListPanel->CellText(running, FileListControlDlg::m_columnFileName)));
        ContinueRun();
    }
    RefreshOverall();
}

void CtelvanmedraconverterapplicationDlg::OnRemoveAll() {
    QList<RowId> rows;
    for (int index = 0; index < m_fileListPanel->RowCount(); ++index) rows << m_fileListPanel->RowAt(index);
    if (rows.isEmpty()) return;
    bool stopped = false;
    if (!SettleRunningRow(rows,
                          QStringLiteral("\"%1\" is being converted.\nStop its conversion and remove the other "
                                         "rows? The files written so far are finished so that they play; they hold "
                                         "the recording up to where it stopped. Its row stays in the list, marked "
                                         "Stopped."),
                          stopped)) {
        return;
    }
    m_fileListPanel->RemoveRows(rows);
    if (stopped) ContinueRun();
    RefreshOverall();
}

void CtelvanmedraconverterapplicationDlg::SetRunState(RunState state) {
    m_controlPanel->SetRunState(state);
    if (state == RunState::Idle) {
        m_refreshTimer->stop();
    } else if (!m_refreshTimer->isActive()) {
        m_refreshTimer->start();
    }
}

void CtelvanmedraconverterapplicationDlg::EndRun() {
    m_progress.End();
    SetRunState(RunState::Idle);
    DismissQuestion(MootWhen::RunEnds);
    RefreshOverall();
}

void CtelvanmedraconverterapplicationDlg::RefreshOverall() {
    if (!m_progress.Running()) {
        m_overallBar->hide();
        m_overallStatus->setText(m_progress.Converted() + m_progress.Failed() + m_progress.Stopped() > 0
                                     ? m_progress.SummaryText()
                                     : QString());
        setWindowTitle(ProgramTitle());
        return;
    }
    // The files still waiting their turn in this run, by their size on disk.
    int waiting = 0;
    qint64 bytes = 0;
    for (RowId row : m_fileListPanel->ReadyRows()) {
        if (row == ConvertingRow()) continue;
        ++waiting;
        bytes += std::max<qint64>(0, QFileInfo(m_fileListPanel->InputPath(row)).size());
    }
    m_progress.SetWaiting(waiting, bytes);
    const bool paused = CurrentRunState() == RunState::Paused;
    const int percent = m_progress.Percent();
    m_overallStatus->setText(paused ? QStringLiteral("Paused: ") + m_progress.ProgressText()
                                    : m_progress.ProgressText());
    m_overallBar->setValue(percent);
    m_overallBar->show();
    setWindowTitle((paused ? QStringLiteral("Paused at %1 % - %2") : QStringLiteral("%1 % - %2"))
                       .arg(percent)
                       .arg(ProgramTitle()));
}

}  // namespace telvan::app
