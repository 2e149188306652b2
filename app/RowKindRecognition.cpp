// The file list's recognition of the recorder kind of rows added under
// "auto": off the window's thread, since it reads the first megabytes of the
// file, and back to the row by its identity, which outlives a removal.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTableWidget>
#include <QThreadPool>

#include "FileListControlDlg.h"
#include "RowConfig.h"

namespace telvan::app {

namespace {

QString KindName(std::int32_t inputType) {
    using namespace telvan::application::medra;
    switch (inputType) {
        case INPUT_RVF_DVR:
            return QStringLiteral("rvf-dvr");
        case INPUT_RVF_NVR:
            return QStringLiteral("rvf-nvr");
        case INPUT_VK_DVR:
            return QStringLiteral("vk-dvr");
        case INPUT_VK_NVR:
            return QStringLiteral("vk-nvr");
        default:
            return QString();
    }
}

}  // namespace

void FileListControlDlg::RecogniseKind(RowId row, const QString& path) {
    QPointer<FileListControlDlg> list(this);
    const std::string file = path.toStdString();
    // The global pool is waited for when the application ends, so no
    // recognition outlives the library it calls.
    QThreadPool::globalInstance()->start([list, row, file] {
        const std::int32_t kind = telvan::application::medra::MedraConverter::RecogniseRecorderKind(file);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [list, row, kind] {
                if (list) list->ShowRecognisedKind(row, kind);
            },
            Qt::QueuedConnection);
    });
}

void FileListControlDlg::ShowRecognisedKind(RowId row, std::int32_t inputType) {
    const int index = RowIndex(row);
    const QString kind = KindName(inputType);
    // Only a row still reading "auto"; one the kind could not be told for
    // keeps it, and its conversion says why.
    if (index < 0 || kind.isEmpty() || CellText(row, m_columnInExt) != QLatin1String(telvan::frontend::kAutoKind)) {
        return;
    }
    m_list->item(index, m_columnInExt)->setText(kind);
}

}  // namespace telvan::app
