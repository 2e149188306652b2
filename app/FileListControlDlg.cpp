/*
 * Keeps the list of recordings to convert in a table whose cells also store each row's state.
 * Hidden column 0 carries each row's id, the file name's item carries its time range, and the
 * Status item carries the status code, progress, pause flag, failure message and files begun.
 * Callers name rows by RowId, which is found by a scan on every call, so an id still works after
 * other rows come and go. Files come in through AddPaths or a drop; both go through AddEach, which
 * calls AddFile for each path, and then AnnounceLeftOut, which sends one report. Setters change
 * the stored values and then call ShowStatus and UpdateToolTip, which rebuild the text, icon and
 * tooltips from them; started rows get a timer that timerEvent ends once the row is gone or no
 * longer waiting or converting.
 */
#include "FileListControlDlg.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QStyle>
#include <QTableWidget>
#include <QTimerEvent>

#include "DialogUnits.h"
#include "RangeText.h"
#include "RowConfig.h"
#include "StatusDelegate.h"

namespace telvan::app {

namespace {

// RowAt reads the id back from here; 0 is the no-row value that RowIndex refuses.
constexpr int kRowIdRole = Qt::UserRole;  // on the column-0 item
// The time range a row was added with, as typed (on the file name's item).
constexpr int kRangeFromRole = Qt::UserRole + 20;
constexpr int kRangeToRole = Qt::UserRole + 21;
// Interval of each row's timer, in milliseconds.
constexpr int kRowTimerMs = 1000;

struct ColumnLayout {
    const char* heading;
    int width;  // pixels with the reference dialog font
};
// One entry per column, in column order; column 0 is the hidden id column, so it has no heading
// and no width.
constexpr ColumnLayout kColumns[FileListControlDlg::kColumnCount] = {
    {"", 0},          {"File Name", 120}, {"In Ext", 50},    {"Out Ext", 50},
    {"Status", 60},   {"In Path", 250},   {"Out Path", 250},
};

// Splits a path at its last separator into folder (without it) and name.
void SplitPath(const QString& path, QString& folder, QString& name) {
    // Only '/' is looked for: a path without one is all name with an empty folder, and a path
    // ending in '/' has an empty name.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    folder = slash < 0 ? QString() : path.left(slash);
    name = slash < 0 ? path : path.mid(slash + 1);
}

// The mark beside a file's name, so a row's state shows at a glance; the
// Status cell says the same in words.
QIcon StatusIcon(int code, bool paused) {
    QStyle* style = QApplication::style();
    // The checks run in order, so a paused row shows the pause mark whatever its code, and any
    // other positive code, such as a progress percent, gets the play mark.
    if (paused) return style->standardIcon(QStyle::SP_MediaPause);
    if (code == STATUS_COMPLETE) return style->standardIcon(QStyle::SP_DialogApplyButton);
    if (code == STATUS_STOPPED) return style->standardIcon(QStyle::SP_MessageBoxWarning);
    if (IsFailureStatus(code)) return style->standardIcon(QStyle::SP_MessageBoxCritical);
    if (code > 0) return style->standardIcon(QStyle::SP_MediaPlay);
    return QIcon();
}

// A file still waiting or converting keeps its row timer.
bool IsWaitingOrConverting(int code) { return code >= 0 && code != STATUS_COMPLETE; }

}  // namespace

FileListControlDlg::FileListControlDlg(QWidget* parent) : QWidget(parent) {
    const DialogUnits units(font());
    resize(units.Size(542, 301));

    m_list = new QTableWidget(0, kColumnCount, this);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setGeometry(units.Rect(7, 7, 528, 287));
    QStringList headings;
    for (const ColumnLayout& column : kColumns) headings << QString::fromLatin1(column.heading);
    m_list->setHorizontalHeaderLabels(headings);
    // The widths suit the shell's 8-point dialog font; they grow with a wider font.
    for (int column = 0; column < kColumnCount; ++column) {
        // Each width is scaled to the current font; for example, File Name's 120 becomes 140
        // pixels at base width 7.
        m_list->setColumnWidth(column, units.ScaledX(kColumns[column].width));
    }
    // Every status, the longest failure text included, shows whole.
    // Measured bold, the way failures are drawn.
    const QFontMetrics statusMetrics(StatusDelegate::StatusFont(m_list->font(), STATUS_READ_FAILED));
    int statusWidth = 0;
    for (const QString& text : WidestStatusTexts()) {
        statusWidth = std::max(statusWidth, statusMetrics.horizontalAdvance(text));
    }
    // The Status column keeps its scaled width unless the widest status text plus a scaled
    // 16-pixel margin needs more.
    m_list->setColumnWidth(m_columnStatus,
                           std::max(m_list->columnWidth(m_columnStatus), statusWidth + units.ScaledX(16)));
    // Column 0 only carries the row id.
    m_list->setColumnHidden(0, true);
    QHeaderView* header = m_list->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setHighlightSections(false);
    // The paths take whatever width the window has beyond the other columns;
    // long names and paths lose their middle, which keeps the folder's start
    // and the name's end, and show whole in their tooltip.
    header->setSectionResizeMode(m_columnInPath, QHeaderView::Stretch);
    header->setSectionResizeMode(m_columnOutPath, QHeaderView::Stretch);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
    // The delegate draws the Status cells, and its StatusFont above is what the column was
    // measured with.
    m_list->setItemDelegateForColumn(m_columnStatus, new StatusDelegate(m_list));

    setAcceptDrops(true);
}

QString FileListControlDlg::StatusText(int code) {
    switch (code) {
    case STATUS_READY: return QStringLiteral("Ready");
    case STATUS_COMPLETE: return QStringLiteral("Complete");
    case STATUS_READ_FAILED: return QStringLiteral("READ_FAILED");
    case STATUS_WRITE_FAILED: return QStringLiteral("WRITE_FAILED");
    case STATUS_PRIVACY_MASK: return QStringLiteral("KEL_PRIVACY_MASK_NOT_SUPPORT");
    case STATUS_ENCRYPTION: return QStringLiteral("KEL_ENCRYTION_NOT_SUPPORT");
    case STATUS_STOPPED: return QStringLiteral("Stopped");
    // Any other code is shown as a percent, for example 42 becomes "42%".
    default: return QStringLiteral("%1%").arg(code);
    }
}

QString FileListControlDlg::StatusDisplayText(int code, bool paused, int progress) {
    // Paused takes precedence over the code; a stored progress of 0 shows plain "Paused", and 37
    // shows "Paused at 37%".
    if (paused) return progress > 0 ? QStringLiteral("Paused at %1%").arg(progress) : QStringLiteral("Paused");
    if (code == STATUS_STOPPED && progress > 0) return QStringLiteral("Stopped at %1%").arg(progress);
    return StatusText(code);
}

QStringList FileListControlDlg::WidestStatusTexts() {
    QStringList texts;
    for (int code : {STATUS_READY, STATUS_COMPLETE, STATUS_READ_FAILED, STATUS_WRITE_FAILED, STATUS_PRIVACY_MASK,
                     STATUS_ENCRYPTION}) {
        texts << StatusText(code);
    }
    // The percent forms are measured at 100, their widest value.
    texts << StatusDisplayText(100, true, 100) << StatusDisplayText(STATUS_STOPPED, false, 100);
    return texts;
}

// Returns the new row's id, or 0 when the file is refused; a refusal for the range is also
// counted, so AddEach can tell the two kinds apart.
RowId FileListControlDlg::AddFile(const QString& folder, const QString& name) {
    // Extensions in any case, as users name their files and as the command
    // line takes them.
    const std::string kind = telvan::frontend::KindColumnFor(
        name.toStdString(), m_currentInputKind.toStdString(), telvan::frontend::kDesktopRules);
    if (!telvan::frontend::IsListedOnDesktop(name.toStdString(), kind, telvan::frontend::kDesktopRules)) {
        return 0;  // not a recording the list takes
    }
    if (!m_rangeError.isEmpty()) {
        ++m_refusedForRange;
        return 0;  // the user asked for part of it, in words that make no range
    }
    // With no output folder chosen, the output goes beside the input.
    const QString outFolder = m_currentOutputFolder.isEmpty() ? folder : m_currentOutputFolder;
    const QString cells[kColumnCount] = {
        QString(), name, QString::fromStdString(kind), m_currentOutputExtension,
        StatusText(STATUS_READY), folder, outFolder,
    };

    // Each added row gets a fresh id one past the last, so ids of removed rows are not handed out
    // again.
    const RowId id = ++m_lastRowId;
    const int index = m_list->rowCount();
    m_list->insertRow(index);
    for (int column = 0; column < kColumnCount; ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        item->setTextAlignment(Qt::AlignCenter);
        m_list->setItem(index, column, item);
    }
    m_list->item(index, 0)->setData(kRowIdRole, id);
    m_list->item(index, m_columnStatus)->setData(kStatusCodeRole, static_cast<int>(STATUS_READY));
    // The range is stored trimmed, as it was typed when the row was added; later range changes do
    // not touch existing rows.
    m_list->item(index, m_columnFileName)->setData(kRangeFromRole, m_currentRangeFrom.trimmed());
    m_list->item(index, m_columnFileName)->setData(kRangeToRole, m_currentRangeTo.trimmed());
    m_list->item(index, m_columnFileName)->setToolTip(PathAndRange(id));
    m_list->item(index, m_columnInPath)->setToolTip(folder);
    m_list->item(index, m_columnOutPath)->setToolTip(outFolder);
    if (kind == telvan::frontend::kAutoKind) {
        RecogniseKind(id, InputPath(id));
    }
    return id;
}

int FileListControlDlg::AddPaths(const QStringList& paths) {
    QStringList leftOut;
    const int added = AddEach(paths, leftOut);
    AnnounceLeftOut(leftOut);
    return added;
}

int FileListControlDlg::AddDroppedUrls(const QList<QUrl>& urls) {
    QStringList paths, leftOut;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        } else {
            leftOut << url.toDisplayString();
        }
    }
    const int added = AddEach(paths, leftOut);
    AnnounceLeftOut(leftOut);  // one announcement for the whole drop
    return added;
}

int FileListControlDlg::AddEach(const QStringList& paths, QStringList& leftOut) {
    int added = 0;
    // The count covers this batch only, so AnnounceLeftOut reports the refusals from this call
    // alone.
    m_refusedForRange = 0;
    for (const QString& path : paths) {
        QString folder, name;
        SplitPath(path, folder, name);
        const int refusedBefore = m_refusedForRange;
        if (AddFile(folder, name) != 0) {
            ++added;
        } else if (m_refusedForRange == refusedBefore) {
            // A path ending in a separator has no name, so the whole path is reported.
            leftOut << (name.isEmpty() ? path : name);
        }
    }
    return added;
}

void FileListControlDlg::AnnounceLeftOut(const QStringList& leftOut) {
    if (!leftOut.isEmpty()) emit filesLeftOut(leftOut);
    // Last, so that it is what the user reads: the files can be added once
    // the range is put right.
    if (m_refusedForRange > 0) emit rangeRefused(m_refusedForRange, m_rangeError);
}

void FileListControlDlg::SetCurrentRange(const QString& from, const QString& to, const QString& error) {
    m_currentRangeFrom = from;
    m_currentRangeTo = to;
    m_rangeError = error;
}

QString FileListControlDlg::RangeFromOf(RowId row) const {
    const int index = RowIndex(row);
    return index < 0 ? QString() : m_list->item(index, m_columnFileName)->data(kRangeFromRole).toString();
}

QString FileListControlDlg::RangeToOf(RowId row) const {
    const int index = RowIndex(row);
    return index < 0 ? QString() : m_list->item(index, m_columnFileName)->data(kRangeToRole).toString();
}

QList<RowId> FileListControlDlg::SelectedRows() const {
    QList<int> indexes;
    // selectedIndexes gives one entry per selected cell, so sorting and removing duplicates yields
    // each row once, in table order.
    for (const QModelIndex& index : m_list->selectionModel()->selectedIndexes()) indexes << index.row();
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    QList<RowId> rows;
    for (int index : indexes) rows << RowAt(index);
    return rows;
}

void FileListControlDlg::RemoveRows(const QList<RowId>& rows) {
    for (RowId row : rows) {
        // The index is looked up again for each id because every removal shifts the rows below it;
        // ids no longer in the table are skipped.
        const int index = RowIndex(row);
        if (index < 0) continue;
        StopRowTimer(row);
        m_list->removeRow(index);
    }
}

void FileListControlDlg::RemoveSelected() { RemoveRows(SelectedRows()); }

void FileListControlDlg::RemoveAll() {
    // Every timer is killed before the rows go, so no timer is left mapped to a removed row.
    for (int timer : m_rowOfTimer.keys()) killTimer(timer);
    m_rowOfTimer.clear();
    m_timerOfRow.clear();
    m_list->setRowCount(0);
}

RowId FileListControlDlg::FirstReadyRow() const {
    for (int index = 0; index < m_list->rowCount(); ++index) {
        const QTableWidgetItem* status = m_list->item(index, m_columnStatus);
        // This matches the text shown in the Status cell, so a paused row, which shows "Paused",
        // is not counted as Ready; the top row is taken first.
        if (status && status->text().contains(QStringLiteral("Ready"))) return RowAt(index);
    }
    return 0;
}

QList<RowId> FileListControlDlg::ReadyRows() const {
    QList<RowId> rows;
    for (int index = 0; index < m_list->rowCount(); ++index) {
        const QTableWidgetItem* status = m_list->item(index, m_columnStatus);
        if (status && status->text().contains(QStringLiteral("Ready"))) rows << RowAt(index);
    }
    return rows;
}

bool FileListControlDlg::RowConfiguration(RowId row, telvan::application::medra::InputConfig& input,
                                          telvan::application::medra::OutputConfig& output) const {
    // Fails for an unknown row, for values MakeRowConfig rejects, and for a range that does not
    // parse.
    if (RowIndex(row) < 0) return false;
    // Paths and names go to the library as UTF-8, the encoding of its file names.
    telvan::frontend::Row values;
    values.fileName = CellText(row, m_columnFileName).toStdString();
    values.inKind = CellText(row, m_columnInExt).toStdString();
    values.outExtension = CellText(row, m_columnOutExt).toStdString();
    values.inFolder = CellText(row, m_columnInPath).toStdString();
    values.outFolder = CellText(row, m_columnOutPath).toStdString();
    if (!telvan::frontend::MakeRowConfig(values, input, output, telvan::frontend::kDesktopRules)) return false;
    // Checked when the row was added.
    std::string error;
    return telvan::frontend::ParseRange(RangeFromOf(row).toStdString(), RangeToOf(row).toStdString(),
                                        output.rangeFrom, output.rangeTo, error);
}

void FileListControlDlg::SetStatus(RowId row, int code) {
    QTableWidgetItem* status = StatusItem(row);
    if (!status) return;
    status->setData(kStatusCodeRole, code);
    // Any code of 0 or more clears the failure message; SetFailureMessage must come after
    // SetStatus, as the conversion driver calls them.
    if (code >= 0) status->setData(kFailureMessageRole, QVariant());
    // Positive codes other than Complete are kept as the last progress, which "Paused at" and
    // "Stopped at" show; for example, 42 followed by a pause shows "Paused at 42%".
    if (code > 0 && code != STATUS_COMPLETE) status->setData(kProgressRole, code);
    // A row set back to Ready forgets its progress, and a finished row below forgets its pause.
    if (code == STATUS_READY) status->setData(kProgressRole, QVariant());
    if (IsFinishedStatus(code)) status->setData(kPausedRole, QVariant());
    ShowStatus(row);
}

void FileListControlDlg::SetPaused(RowId row, bool paused) {
    QTableWidgetItem* status = StatusItem(row);
    if (!status) return;
    status->setData(kPausedRole, paused ? QVariant(true) : QVariant());
    ShowStatus(row);
}

void FileListControlDlg::SetStopped(RowId row) { SetStatus(row, STATUS_STOPPED); }

void FileListControlDlg::ShowStatus(RowId row) {
    QTableWidgetItem* status = StatusItem(row);
    if (!status) return;
    const int code = status->data(kStatusCodeRole).toInt();
    const bool paused = status->data(kPausedRole).toBool();
    status->setText(StatusDisplayText(code, paused, status->data(kProgressRole).toInt()));
    // The icon goes on the File Name cell because column 0 is hidden.
    m_list->item(RowIndex(row), m_columnFileName)->setIcon(StatusIcon(code, paused));
    UpdateToolTip(row);
}

void FileListControlDlg::ResetToReady(RowId row) {
    QTableWidgetItem* status = StatusItem(row);
    if (!status) return;
    // The stored files, message and pause are cleared first, because SetStatus keeps the files
    // and, for Ready, leaves the pause flag alone.
    status->setData(kOutputFilesRole, QVariant());
    status->setData(kFailureMessageRole, QVariant());
    status->setData(kPausedRole, QVariant());
    SetStatus(row, STATUS_READY);
}

void FileListControlDlg::SetOutputFolder(RowId row, const QString& folder) {
    const int index = RowIndex(row);
    if (index < 0) return;
    m_list->item(index, m_columnOutPath)->setText(folder);
    m_list->item(index, m_columnOutPath)->setToolTip(folder);
}

int FileListControlDlg::StatusCodeOf(RowId row) const {
    const QTableWidgetItem* status = StatusItem(row);
    // An unknown row reads as Ready.
    return status ? status->data(kStatusCodeRole).toInt() : STATUS_READY;
}

bool FileListControlDlg::IsPaused(RowId row) const {
    const QTableWidgetItem* status = StatusItem(row);
    return status && status->data(kPausedRole).toBool();
}

QStringList FileListControlDlg::OutputFiles(RowId row) const {
    const QTableWidgetItem* status = StatusItem(row);
    return status ? status->data(kOutputFilesRole).toStringList() : QStringList();
}

QString FileListControlDlg::FailureMessage(RowId row) const {
    const QTableWidgetItem* status = StatusItem(row);
    return status ? status->data(kFailureMessageRole).toString() : QString();
}

QString FileListControlDlg::InputPath(RowId row) const {
    const QString folder = CellText(row, m_columnInPath);
    const QString name = CellText(row, m_columnFileName);
    // With no folder, the name is used as it stands; otherwise QDir joins the two parts with a
    // separator.
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

void FileListControlDlg::SetFailureMessage(RowId row, const QString& message) {
    QTableWidgetItem* status = StatusItem(row);
    if (!status) return;
    status->setData(kFailureMessageRole, message);
    UpdateToolTip(row);
}

void FileListControlDlg::AddOutputFile(RowId row, const QString& path) {
    QTableWidgetItem* status = StatusItem(row);
    if (!status) return;
    QStringList files = status->data(kOutputFilesRole).toStringList();
    // An output path that was already reported is listed only once.
    if (!files.contains(path)) files << path;
    status->setData(kOutputFilesRole, files);
    UpdateToolTip(row);
}

QString FileListControlDlg::PathAndRange(RowId row) const {
    const QString from = RangeFromOf(row);
    const QString to = RangeToOf(row);
    if (from.isEmpty() && to.isEmpty()) return InputPath(row);
    // An empty end is named in words; for example, an empty "from" with a "to" value of T reads
    // "Only from the start to T".
    return InputPath(row) + QStringLiteral("\nOnly from %1 to %2")
                                .arg(from.isEmpty() ? QStringLiteral("the start") : from,
                                     to.isEmpty() ? QStringLiteral("the end") : to);
}

void FileListControlDlg::UpdateToolTip(RowId row) {
    const int index = RowIndex(row);
    QTableWidgetItem* status = StatusItem(row);
    if (index < 0 || !status) return;
    const int code = status->data(kStatusCodeRole).toInt();
    const QStringList files = status->data(kOutputFilesRole).toStringList();
    QString tip;
    if (IsFailureStatus(code)) {
        const QString message = status->data(kFailureMessageRole).toString();
        // A failure tooltip is the status word, followed by the message when there is one.
        tip = message.isEmpty() ? StatusText(code) : StatusText(code) + QStringLiteral(": ") + message;
    } else if (code == STATUS_STOPPED) {
        tip = status->text() + QStringLiteral(": the conversion was ended before the end of the recording.");
    }
    if (!files.isEmpty()) {
        if (!tip.isEmpty()) tip += QLatin1Char('\n');
        // The files are "written" only for a Complete row; for any other row they were only begun.
        tip += (code == STATUS_COMPLETE ? QStringLiteral("Files written:\n") : QStringLiteral("Files begun:\n")) +
               files.join(QLatin1Char('\n'));
    }
    // The name's tooltip says where the file is and what became of it; the
    // Status cell's says what became of it.
    const QString path = PathAndRange(row);
    m_list->item(index, m_columnFileName)->setToolTip(tip.isEmpty() ? path : path + QLatin1Char('\n') + tip);
    status->setToolTip(tip.isEmpty() ? status->text() : tip);
}

void FileListControlDlg::StartRowTimer(RowId row) {
    // Stopping first replaces any earlier timer, so the two maps keep one entry per row.
    StopRowTimer(row);  // a row started again keeps one timer
    const int timer = startTimer(kRowTimerMs);
    // startTimer returns 0 when no timer could be made; the row then goes untimed and nothing is
    // mapped.
    if (timer == 0) return;
    m_rowOfTimer.insert(timer, row);
    m_timerOfRow.insert(row, timer);
}

void FileListControlDlg::StopRowTimer(RowId row) {
    const auto found = m_timerOfRow.find(row);
    if (found == m_timerOfRow.end()) return;
    killTimer(found.value());
    m_rowOfTimer.remove(found.value());
    m_timerOfRow.erase(found);
}

void FileListControlDlg::timerEvent(QTimerEvent* event) {
    const auto found = m_rowOfTimer.find(event->timerId());
    if (found == m_rowOfTimer.end()) {
        // Timers that are not row timers go to the base class.
        QWidget::timerEvent(event);
        return;
    }
    const RowId row = found.value();
    // A removed row, a finished, stopped or failed file ends the row's timer.
    if (RowIndex(row) < 0 || !IsWaitingOrConverting(StatusCodeOf(row))) StopRowTimer(row);
}

void FileListControlDlg::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags that carry URLs are accepted; AddDroppedUrls sorts out which of them are local
    // files.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FileListControlDlg::dropEvent(QDropEvent* event) {
    AddDroppedUrls(event->mimeData()->urls());
    event->acceptProposedAction();
}

int FileListControlDlg::RowIndex(RowId row) const {
    // The scan is linear in the number of rows and runs for every lookup by id.
    if (row == 0) return -1;
    for (int index = 0; index < m_list->rowCount(); ++index) {
        if (RowAt(index) == row) return index;
    }
    return -1;
}

RowId FileListControlDlg::RowAt(int index) const {
    const QTableWidgetItem* item = m_list->item(index, 0);
    // A row without a column-0 item reads as id 0, the no-row value.
    return item ? item->data(kRowIdRole).toULongLong() : 0;
}

int FileListControlDlg::RowCount() const { return m_list->rowCount(); }

QString FileListControlDlg::CellText(RowId row, int column) const {
    const int index = RowIndex(row);
    const QTableWidgetItem* item = index < 0 ? nullptr : m_list->item(index, column);
    return item ? item->text() : QString();
}

QTableWidgetItem* FileListControlDlg::StatusItem(RowId row) const {
    const int index = RowIndex(row);
    // Returns null for an unknown row; every caller checks for it.
    return index < 0 ? nullptr : m_list->item(index, m_columnStatus);
}

}  // namespace telvan::app
