#include "FileListControlDlg.h"

#include <algorithm>
#include <functional>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QTableWidget>
#include <QTimerEvent>

#include "DialogUnits.h"
#include "RowConfig.h"
#include "StatusDelegate.h"

namespace telvan::app {

namespace {

constexpr int kRowIdRole = Qt::UserRole;  // on the column-0 item
constexpr int kRowTimerMs = 1000;

struct ColumnLayout {
    const char* heading;
    int width;  // pixels with the reference dialog font
};
constexpr ColumnLayout kColumns[FileListControlDlg::kColumnCount] = {
    {"", 0},          {"File Name", 120}, {"In Ext", 50},    {"Out Ext", 50},
    {"Status", 60},   {"In Path", 250},   {"Out Path", 250},
};

// Splits a path at its last separator into folder (without it) and name.
void SplitPath(const QString& path, QString& folder, QString& name) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    folder = slash < 0 ? QString() : path.left(slash);
    name = slash < 0 ? path : path.mid(slash + 1);
}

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
        m_list->setColumnWidth(column, units.ScaledX(kColumns[column].width));
    }
    m_list->setColumnHidden(0, true);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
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
    default: return QStringLiteral("%1%").arg(code);
    }
}

RowId FileListControlDlg::AddFile(const QString& folder, const QString& name) {
    const std::string kind = telvan::frontend::KindColumnFor(name.toStdString(),
                                                             m_currentInputKind.toStdString());
    if (!telvan::frontend::IsRecorderKindColumn(kind)) {
        return 0;  // not a recording the list takes; left out without a message
    }
    const QString outFolder = m_currentOutputFolder.isEmpty() ? folder : m_currentOutputFolder;
    const QString cells[kColumnCount] = {
        QString(), name, QString::fromStdString(kind), m_currentOutputExtension,
        StatusText(STATUS_READY), folder, outFolder,
    };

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
    return id;
}

void FileListControlDlg::AddDroppedUrls(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        QString folder, name;
        SplitPath(url.toLocalFile(), folder, name);
        AddFile(folder, name);
    }
}

void FileListControlDlg::RemoveSelected() {
    // Highest index first, so the indexes still to remove stay valid.
    QList<int> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedIndexes()) rows << index.row();
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) {
        StopRowTimer(RowAt(row));
        m_list->removeRow(row);
    }
}

void FileListControlDlg::RemoveAll() {
    for (int timer : m_rowOfTimer.keys()) killTimer(timer);
    m_rowOfTimer.clear();
    m_timerOfRow.clear();
    m_list->setRowCount(0);
}

RowId FileListControlDlg::FirstReadyRow() const {
    for (int index = 0; index < m_list->rowCount(); ++index) {
        const QTableWidgetItem* status = m_list->item(index, m_columnStatus);
        if (status && status->text().contains(QStringLiteral("Ready"))) return RowAt(index);
    }
    return 0;
}

bool FileListControlDlg::RowConfiguration(RowId row, telvan::application::medra::InputConfig& input,
                                          telvan::application::medra::OutputConfig& output) const {
    if (RowIndex(row) < 0) return false;
    // Paths and names go to the library as UTF-8, the encoding of its file names.
    telvan::frontend::Row values;
    values.fileName = CellText(row, m_columnFileName).toStdString();
    values.inKind = CellText(row, m_columnInExt).toStdString();
    values.outExtension = CellText(row, m_columnOutExt).toStdString();
    values.inFolder = CellText(row, m_columnInPath).toStdString();
    values.outFolder = CellText(row, m_columnOutPath).toStdString();
    return telvan::frontend::MakeRowConfig(values, input, output);
}

void FileListControlDlg::SetStatus(RowId row, int code) {
    QTableWidgetItem* status = StatusItem(row);
    if (!status) return;
    status->setText(StatusText(code));
    status->setData(kStatusCodeRole, code);
    if (code >= 0) status->setData(kFailureMessageRole, QVariant());
    UpdateToolTip(row);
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
    if (!files.contains(path)) files << path;
    status->setData(kOutputFilesRole, files);
    UpdateToolTip(row);
}

void FileListControlDlg::UpdateToolTip(RowId row) {
    const int index = RowIndex(row);
    QTableWidgetItem* status = StatusItem(row);
    if (index < 0 || !status) return;
    const int code = status->data(kStatusCodeRole).toInt();
    const QStringList files = status->data(kOutputFilesRole).toStringList();
    QString tip;
    if (code < 0) {
        const QString message = status->data(kFailureMessageRole).toString();
        tip = message.isEmpty() ? StatusText(code) : StatusText(code) + QStringLiteral(": ") + message;
    }
    if (!files.isEmpty()) {
        if (!tip.isEmpty()) tip += QLatin1Char('\n');
        tip += (code == STATUS_COMPLETE ? QStringLiteral("Files written:\n") : QStringLiteral("Files begun:\n")) +
               files.join(QLatin1Char('\n'));
    }
    for (int column = 0; column < kColumnCount; ++column) {
        if (QTableWidgetItem* item = m_list->item(index, column)) item->setToolTip(tip);
    }
}

void FileListControlDlg::StartRowTimer(RowId row) {
    StopRowTimer(row);  // a row started again keeps one timer
    const int timer = startTimer(kRowTimerMs);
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
        QWidget::timerEvent(event);
        return;
    }
    const RowId row = found.value();
    const QString status = CellText(row, m_columnStatus);
    // A removed row, a finished file or a failure ends the row's timer.
    if (RowIndex(row) < 0 || (status != QStringLiteral("Ready") && !status.contains(QLatin1Char('%')))) {
        StopRowTimer(row);
    }
}

void FileListControlDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FileListControlDlg::dropEvent(QDropEvent* event) {
    AddDroppedUrls(event->mimeData()->urls());
    event->acceptProposedAction();
}

int FileListControlDlg::RowIndex(RowId row) const {
    if (row == 0) return -1;
    for (int index = 0; index < m_list->rowCount(); ++index) {
        if (RowAt(index) == row) return index;
    }
    return -1;
}

RowId FileListControlDlg::RowAt(int index) const {
    const QTableWidgetItem* item = m_list->item(index, 0);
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
    return index < 0 ? nullptr : m_list->item(index, m_columnStatus);
}

}  // namespace telvan::app
