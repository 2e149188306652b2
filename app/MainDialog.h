// The main window: the menu, control and file list panels stacked from the
// top, a status bar with the progress of the whole list, and the driver that
// converts the listed files one after the other on the program's one
// converter.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <QMainWindow>
#include <QUrl>

#include "BatchProgress.h"
#include "ControlMenuDlg.h"
#include "FileListControlDlg.h"
#include "MedraConverter.h"

class QAction;
class QLabel;
class QMenu;
class QMessageBox;
class QProgressBar;
class QTimer;

namespace telvan::app {

class MenuDlg;

// The window's own title; while files convert, their progress goes before it.
inline QString ProgramTitle() { return QStringLiteral("telvan-medra-converter-application"); }

class CtelvanmedraconverterapplicationDlg : public QMainWindow {
    Q_OBJECT
public:
    explicit CtelvanmedraconverterapplicationDlg(QWidget* parent = nullptr);
    ~CtelvanmedraconverterapplicationDlg() override;

    MenuDlg* MenuPanel() const { return m_menuPanel; }
    ControlMenuDlg* ControlPanel() const { return m_controlPanel; }
    FileListControlDlg* FileListPanel() const { return m_fileListPanel; }
    QWidget* ClientArea() const { return m_client; }
    QAction* AboutAction() const { return m_aboutAction; }
    QAction* AddFilesAction() const { return m_addFilesAction; }
    QAction* RemoveAction() const { return m_removeAction; }
    QAction* QuitAction() const { return m_quitAction; }
    QAction* FormatHelpAction() const { return m_formatHelpAction; }
    QLabel* OverallStatus() const { return m_overallStatus; }
    QProgressBar* OverallProgressBar() const { return m_overallBar; }
    BatchProgress& Progress() { return m_progress; }
    int FileListTop() const { return m_fileListTop; }
    // The client size the layout was made for, in this font.
    QSize LaidOutClientSize() const;
    // The smallest client size at which every control shows whole.
    QSize MinimumClientSize() const;
    // A window size that fits inside `available` (a screen's free area),
    // never below `minimum`.
    static QSize FitInside(const QSize& wanted, const QSize& minimum, const QRect& available);

    // Null until the first Convert; then the program's only converter.
    telvan::application::medra::MedraConverter* Converter() const { return m_converter.get(); }
    // A file was started and has not ended yet (paused counts as converting).
    bool IsConverting() const { return m_converting; }
    RowId ConvertingRow() const { return m_converting ? m_convertingRow : 0; }
    RunState CurrentRunState() const { return m_controlPanel->CurrentRunState(); }

    // The callback given to the converter for a row. It runs on a library
    // thread with the job's lock held, so it only copies the event into the
    // window's queue and wakes this window's thread; it never waits for it.
    // Events of a conversion that was stopped or replaced meanwhile are
    // dropped there.
    telvan::application::medra::EventCallback MakeEventCallback(RowId row);
    // What an event does to its row, on this window's thread; after the event
    // that ends a file, the next file starts.
    void OnConverterEvent(RowId row, quint64 conversion, const telvan::application::medra::ConverterEventInfo& info);
    // Percentage shown for a progress event.
    static int ProgressPercent(const telvan::application::medra::ConverterEventInfo& info);

    void OnConvert();
    void OnPause();
    void OnResume();
    void OnNextFile();
    void OnRemoveSelected();
    void OnRemoveAll();
    void ShowAbout();

    // Opens a file or folder in the desktop's own program. Replaceable so
    // tests can see what would be opened.
    using UrlOpener = std::function<bool(const QUrl&)>;
    void SetUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    // Double-click or Enter on a finished row: its output folder.
    void OpenOutputFolder(RowId row);
    void OpenOutputFile(const QString& file);
    void CopyPaths(RowId row);
    void ConvertAgain(const QList<RowId>& rows);
    // The menu offered for the rows picked (a right click on a row).
    QMenu* MakeRowMenu(RowId row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Hands the queued events, in order, to OnConverterEvent.
    Q_INVOKABLE void DeliverEvents();
    void BuildMenus();
    void BuildStatusBar();
    void LayOutPanels();
    void OnClientResized(const QSize& size);
    void RestoreSettings();
    void ConnectPanels();
    void StartNextFile();
    // Checks the output folders of the rows about to convert; false (after
    // telling the user) when one cannot be used.
    bool OutputFoldersUsable(const QList<RowId>& rows);
    // Ends the running file's conversion the way closing does: its files are
    // finished, its row says "Stopped".
    void StopConvertingRow();
    // Asks before running work is stopped; true for yes. The question goes
    // away by itself, answered no, if the work ends while it is shown.
    enum class Answer { Yes, No, Moot };
    enum class MootWhen { FileEnds, RunEnds };
    Answer AskToStop(const QString& question, const QString& yesText, MootWhen moot);
    void DismissQuestion(MootWhen reason);
    // Before rows are removed: asks when the running file is among them (the
    // question names it at %1). False when the user keeps it converting, and
    // nothing is to be removed; else `rows` holds no row that converts or was
    // just stopped, and `stopped` says whether one was.
    bool SettleRunningRow(QList<RowId>& rows, const QString& question, bool& stopped);
    // After a file ended or was stopped: the next one, unless the run is
    // paused, the window closing or nothing is left.
    void ContinueRun();
    void SetRunState(RunState state);
    void EndRun();
    void RefreshOverall();
    void ShowNotice(const QString& text);
    void ShowRowDetails();
    void OnFilesLeftOut(const QStringList& names);
    void OnRowActivated(RowId row);
    void OnRowMenuRequested(const QPoint& at);

    QWidget* m_client;
    MenuDlg* m_menuPanel = nullptr;
    ControlMenuDlg* m_controlPanel = nullptr;
    FileListControlDlg* m_fileListPanel = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_addFilesAction = nullptr;
    QAction* m_removeAction = nullptr;
    QAction* m_removeAllAction = nullptr;
    QAction* m_quitAction = nullptr;
    QAction* m_formatHelpAction = nullptr;
    QLabel* m_overallStatus = nullptr;
    QProgressBar* m_overallBar = nullptr;
    QTimer* m_refreshTimer = nullptr;  // the estimate moves on while a run goes
    int m_fileListTop = 0;  // client y of the file list panel
    bool m_converting = false;
    bool m_closing = false;  // the user closed the window: no further file starts
    RowId m_convertingRow = 0;
    // Numbers each conversion the driver sets up or ends, so an event still on
    // its way from an earlier one is recognised and dropped.
    quint64 m_conversion = 0;
    // Events from the library's threads on their way to this window's thread.
    struct QueuedEvent {
        RowId row = 0;
        quint64 conversion = 0;
        telvan::application::medra::ConverterEventInfo info;
    };
    std::mutex m_eventsLock;
    std::deque<QueuedEvent> m_events;
    QMessageBox* m_question = nullptr;  // a question about running work, while shown
    MootWhen m_questionMoot = MootWhen::RunEnds;
    BatchProgress m_progress;
    UrlOpener m_openUrl;
    std::unique_ptr<telvan::application::medra::MedraConverter> m_converter;

    // "Write a report" (RowReport.cpp): the choice, and for the file
    // converting, whether it gets a report and where it goes.
    struct PendingReport {
        bool wanted = false;
        telvan::application::medra::InputConfig input;
        std::string folder;
    };
    bool m_writeReport = false;
    PendingReport m_report;
    // Writes the ended row's report when it was asked for.
    void WriteRowReport(RowId row, const telvan::application::medra::ConverterEventInfo& end);
};

}  // namespace telvan::app
