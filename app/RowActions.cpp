// What the user can do with a row beyond converting it: open what was
// written, copy its path, convert it again, remove it.
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QTableWidget>

#include "MainDialog.h"

namespace telvan::app {

namespace {

// The folder of what a row wrote: that of its first file, else the row's
// output folder.
QString OutputFolderOf(const FileListControlDlg* list, RowId row) {
    const QStringList files = list->OutputFiles(row);
    if (!files.isEmpty()) return QFileInfo(files.first()).absolutePath();
    return list->CellText(row, FileListControlDlg::m_columnOutPath);
}

}  // namespace

void CtelvanmedraconverterapplicationDlg::OnRowActivated(RowId row) {
    // Only a finished row has something to show; a waiting or converting one
    // is left alone.
    if (row != 0 && IsFinishedStatus(m_fileListPanel->StatusCodeOf(row))) OpenOutputFolder(row);
}

void CtelvanmedraconverterapplicationDlg::OpenOutputFolder(RowId row) {
    const QString folder = OutputFolderOf(m_fileListPanel, row);
    if (!QFileInfo(folder).isDir()) {
        ShowNotice(QStringLiteral("The output folder \"%1\" does not exist.").arg(folder));
        return;
    }
    if (!m_openUrl(QUrl::fromLocalFile(folder))) {
        ShowNotice(QStringLiteral("No program opened the folder \"%1\".").arg(folder));
    }
}

void CtelvanmedraconverterapplicationDlg::OpenOutputFile(const QString& file) {
    if (!QFileInfo(file).isFile()) {
        ShowNotice(QStringLiteral("\"%1\" is no longer there.").arg(file));
        return;
    }
    if (!m_openUrl(QUrl::fromLocalFile(file))) ShowNotice(QStringLiteral("No program opened \"%1\".").arg(file));
}

void CtelvanmedraconverterapplicationDlg::CopyPaths(RowId row) {
    // The files written, one a line; before any, where they will go.
    QStringList paths = m_fileListPanel->OutputFiles(row);
    if (paths.isEmpty()) paths << OutputFolderOf(m_fileListPanel, row);
    for (QString& path : paths) path = QDir::toNativeSeparators(path);
    QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
    ShowNotice(paths.size() == 1 ? QStringLiteral("Copied %1").arg(paths.first())
                                 : QStringLiteral("Copied the paths of %1 files").arg(paths.size()));
}

void CtelvanmedraconverterapplicationDlg::ConvertAgain(const QList<RowId>& rows) {
    bool any = false;
    for (RowId row : rows) {
        if (!IsFinishedStatus(m_fileListPanel->StatusCodeOf(row))) continue;
        m_fileListPanel->ResetToReady(row);
        any = true;
    }
    if (!any) return;
    // A run under way takes them in turn; otherwise they start now.
    if (CurrentRunState() == RunState::Idle) {
        OnConvert();
    } else {
        RefreshOverall();
    }
}

QMenu* CtelvanmedraconverterapplicationDlg::MakeRowMenu(RowId row) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QStringList files = m_fileListPanel->OutputFiles(row);
    if (files.size() > 1) {
        // A recording split into several files, or one with several channels.
        QMenu* open = menu->addMenu(QStringLiteral("Open &File"));
        open->menuAction()->setObjectName(QStringLiteral("openFile"));
        for (const QString& file : files) {
            connect(open->addAction(QFileInfo(file).fileName()), &QAction::triggered, this,
                    [this, file] { OpenOutputFile(file); });
        }
    } else {
        QAction* open = menu->addAction(QStringLiteral("Open &File"));
        open->setObjectName(QStringLiteral("openFile"));
        open->setEnabled(!files.isEmpty());
        const QString file = files.value(0);
        connect(open, &QAction::triggered, this, [this, file] { OpenOutputFile(file); });
    }
    QAction* folder = menu->addAction(QStringLiteral("Open F&older"));
    folder->setObjectName(QStringLiteral("openFolder"));
    folder->setEnabled(QFileInfo(OutputFolderOf(m_fileListPanel, row)).isDir());
    connect(folder, &QAction::triggered, this, [this, row] { OpenOutputFolder(row); });
    QAction* copy = menu->addAction(QStringLiteral("&Copy Path"));
    copy->setObjectName(QStringLiteral("copyPath"));
    connect(copy, &QAction::triggered, this, [this, row] { CopyPaths(row); });
    menu->addSeparator();
    // Every finished row picked goes back into the list's turn.
    QList<RowId> picked = m_fileListPanel->SelectedRows();
    if (!picked.contains(row)) picked = {row};
    bool anyFinished = false;
    for (RowId each : picked) anyFinished = anyFinished || IsFinishedStatus(m_fileListPanel->StatusCodeOf(each));
    QAction* again = menu->addAction(QStringLiteral("Convert &Again"));
    again->setObjectName(QStringLiteral("convertAgain"));
    again->setEnabled(anyFinished);
    connect(again, &QAction::triggered, this, [this, picked] { ConvertAgain(picked); });
    menu->addAction(m_removeAction);
    return menu;
}

void CtelvanmedraconverterapplicationDlg::OnRowMenuRequested(const QPoint& at) {
    QTableWidget* list = m_fileListPanel->ListControl();
    const QModelIndex index = list->indexAt(at);
    if (!index.isValid()) return;
    const RowId row = m_fileListPanel->RowAt(index.row());
    // The menu acts on the row under the pointer, picked if it was not.
    if (!m_fileListPanel->SelectedRows().contains(row)) list->selectRow(index.row());
    MakeRowMenu(row)->popup(list->viewport()->mapToGlobal(at));
}

}  // namespace telvan::app
