// The file list panel: one row per recording to convert, with the values that
// were current when it was added, its status and progress. Rows carry a
// stable identity, so a conversion's status, progress and timer always land on
// the row of the file being converted, whatever rows were removed meanwhile.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include "MedraConverter.h"

class QTableWidget;
class QTableWidgetItem;

namespace telvan::app {

using RowId = quint64;  // 0 is no row

// Status codes the driver hands to the list; any other value is a percentage.
enum StatusCode : int {
    STATUS_READY = 0,
    STATUS_COMPLETE = 101,
    STATUS_READ_FAILED = -1,
    STATUS_WRITE_FAILED = -2,
    STATUS_PRIVACY_MASK = -3,
    STATUS_ENCRYPTION = -4,
    // The user ended the file's conversion before its end; the files begun
    // were finished so that they play, but hold only part of the recording.
    STATUS_STOPPED = -10,
};

// The library refused or failed the file.
inline bool IsFailureStatus(int code) { return code >= STATUS_ENCRYPTION && code <= STATUS_READ_FAILED; }
// The file's conversion has ended, whichever way.
inline bool IsFinishedStatus(int code) {
    return code == STATUS_COMPLETE || code == STATUS_STOPPED || IsFailureStatus(code);
}

class FileListControlDlg : public QWidget {
    Q_OBJECT
public:
    // Columns; 0 holds no text and is hidden.
    static constexpr int m_columnFileName = 1;
    static constexpr int m_columnInExt = 2;
    static constexpr int m_columnOutExt = 3;
    static constexpr int m_columnStatus = 4;
    static constexpr int m_columnInPath = 5;
    static constexpr int m_columnOutPath = 6;
    static constexpr int kColumnCount = 7;

    // Item data of the status cell: the status code, the files written, the
    // message of a failure, whether the file is paused and the last
    // percentage it reached.
    static constexpr int kStatusCodeRole = Qt::UserRole;
    static constexpr int kOutputFilesRole = Qt::UserRole + 1;
    static constexpr int kFailureMessageRole = Qt::UserRole + 2;
    static constexpr int kPausedRole = Qt::UserRole + 3;
    static constexpr int kProgressRole = Qt::UserRole + 4;

    explicit FileListControlDlg(QWidget* parent = nullptr);

    QTableWidget* ListControl() const { return m_list; }
    // The text of a status code.
    static QString StatusText(int code);
    // What the Status cell shows: the code's text, or for a paused or stopped
    // file that word with the percentage it reached.
    static QString StatusDisplayText(int code, bool paused, int progress);
    // Every text the Status cell can show at its widest, for its width.
    static QStringList WidestStatusTexts();

    // Appends a row when the file is a Kel, Rvf or vk recording by the list's
    // rules; returns its identity, or 0 when the file was left out.
    RowId AddFile(const QString& folder, const QString& name);
    // Adds files chosen or dropped by the user; what the list leaves out is
    // announced with filesLeftOut. Returns the number of rows added.
    int AddPaths(const QStringList& paths);
    int AddDroppedUrls(const QList<QUrl>& urls);
    void RemoveSelected();
    void RemoveAll();
    void RemoveRows(const QList<RowId>& rows);
    QList<RowId> SelectedRows() const;

    void SetCurrentInputKind(const QString& kind) { m_currentInputKind = kind; }
    void SetCurrentOutputExtension(const QString& extension) { m_currentOutputExtension = extension; }
    void SetCurrentOutputFolder(const QString& folder) { m_currentOutputFolder = folder; }
    QString CurrentInputKind() const { return m_currentInputKind; }
    QString CurrentOutputExtension() const { return m_currentOutputExtension; }
    QString CurrentOutputFolder() const { return m_currentOutputFolder; }
    // The "Only from ... to ..." of rows added from now on, as typed; while
    // `error` is not empty the range is not valid and files are not added
    // (rangeRefused says why), rather than converted whole unasked.
    void SetCurrentRange(const QString& from, const QString& to, const QString& error);
    // The range a row was added with, as typed; both empty for the whole recording.
    QString RangeFromOf(RowId row) const;
    QString RangeToOf(RowId row) const;

    // The first row whose status reads "Ready"; 0 when there is none.
    RowId FirstReadyRow() const;
    QList<RowId> ReadyRows() const;
    // Both records for the row's conversion; false when the row is gone or its
    // name has no '.'.
    bool RowConfiguration(RowId row, telvan::application::medra::InputConfig& input,
                          telvan::application::medra::OutputConfig& output) const;

    void SetStatus(RowId row, int code);
    void SetPaused(RowId row, bool paused);
    // Marks a file whose conversion the user ended: "Stopped", with the
    // percentage it had reached.
    void SetStopped(RowId row);
    void SetFailureMessage(RowId row, const QString& message);
    void AddOutputFile(RowId row, const QString& path);
    // Makes a finished row Ready again, forgetting its files and failure.
    void ResetToReady(RowId row);
    // Points a row that has not started at another output folder.
    void SetOutputFolder(RowId row, const QString& folder);

    int StatusCodeOf(RowId row) const;
    bool IsPaused(RowId row) const;
    QStringList OutputFiles(RowId row) const;
    QString FailureMessage(RowId row) const;
    QString InputPath(RowId row) const;

    // The per-row 1000 ms timer of a converting row; it ends itself once the
    // row is neither waiting nor converting.
    void StartRowTimer(RowId row);
    bool HasRowTimer(RowId row) const { return m_timerOfRow.contains(row); }

    int RowIndex(RowId row) const;  // -1 when the row is gone
    RowId RowAt(int index) const;
    int RowCount() const;
    QString CellText(RowId row, int column) const;

signals:
    // Files the user gave that are not recordings the list takes.
    void filesLeftOut(const QStringList& names);
    // Files not added because the time range typed is not valid.
    void rangeRefused(int count, const QString& error);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // A row added under "auto": its file's kind is recognised on a worker
    // thread and shown in its In Ext cell, which reads "auto" until then (and
    // stays so when the kind cannot be told: the conversion then says why).
    void RecogniseKind(RowId row, const QString& path);
    void ShowRecognisedKind(RowId row, std::int32_t inputType);

    int AddEach(const QStringList& paths, QStringList& leftOut);
    void AnnounceLeftOut(const QStringList& leftOut);
    QTableWidgetItem* StatusItem(RowId row) const;
    void ShowStatus(RowId row);
    void UpdateToolTip(RowId row);
    // The input's path, and the range the row was added with when it has one.
    QString PathAndRange(RowId row) const;
    void StopRowTimer(RowId row);

    QTableWidget* m_list;
    QString m_currentInputKind = QStringLiteral("auto");
    QString m_currentOutputExtension = QStringLiteral("mp4");
    QString m_currentOutputFolder;
    QString m_currentRangeFrom;
    QString m_currentRangeTo;
    QString m_rangeError;
    int m_refusedForRange = 0;  // files of the current addition not added for it
    RowId m_lastRowId = 0;
    QHash<int, RowId> m_rowOfTimer;
    QHash<RowId, int> m_timerOfRow;
};

}  // namespace telvan::app
