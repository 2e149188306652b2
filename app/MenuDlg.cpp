/*
 * Builds the menu panel's buttons and report check box at fixed positions given through
 * DialogUnits, and turns each click into a signal for the main window. Add File(s) asks for files
 * through the replaceable chooser. It then remembers the folder of the first file chosen,
 * announces that folder if it changed, and requests the paths. The two remove buttons and the
 * check box pass straight through to their signals, so the panel itself keeps only the start
 * folder and the chooser.
 */
#include "MenuDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

#include "DialogUnits.h"

namespace telvan::app {

MenuDlg::MenuDlg(QWidget* parent) : QWidget(parent) {
    const DialogUnits units(font());
    resize(units.Size(533, 32));

    m_add = new QPushButton(QStringLiteral("&Add File(s)"), this);
    m_add->setObjectName(QStringLiteral("addFiles"));
    m_add->setGeometry(units.Rect(7, 6, 50, 24));
    m_add->setDefault(true);
    m_remove = new QPushButton(QStringLiteral("Re&move"), this);
    m_remove->setObjectName(QStringLiteral("remove"));
    m_remove->setGeometry(units.Rect(61, 6, 50, 24));
    m_removeAll = new QPushButton(QStringLiteral("Remove A&ll"), this);
    m_removeAll->setObjectName(QStringLiteral("removeAll"));
    m_removeAll->setGeometry(units.Rect(116, 6, 50, 24));
    m_report = new QCheckBox(QStringLiteral("Write a &report"), this);
    m_report->setObjectName(QStringLiteral("writeReport"));
    m_report->setToolTip(QStringLiteral("Writes <input name>.report.json beside the outputs of each file: what was "
                                        "read, what went into which file, what was dropped and why, and where the "
                                        "recorder's clock jumps"));
    m_report->setGeometry(units.Rect(178, 13, 80, 10));
    GrowToText(m_report);

    connect(m_add, &QPushButton::clicked, this, &MenuDlg::AddFiles);
    connect(m_remove, &QPushButton::clicked, this, &MenuDlg::removeSelectedRequested);
    connect(m_removeAll, &QPushButton::clicked, this, &MenuDlg::removeAllRequested);
    connect(m_report, &QCheckBox::toggled, this, &MenuDlg::reportChoiceChanged);
}

QStringList MenuDlg::ChooseFilesWithDialog(QWidget* parent, const QString& startFolder) {
    QFileDialog dialog(parent, QString(), startFolder);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The label the user reads is "Media Files (*.kel;*.rvf;*.vk)"; the dialog
    // takes its patterns from the last parenthesis and shows only the label.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilter(QStringLiteral("Media Files (*.kel;*.rvf;*.vk) (*.kel *.rvf *.vk)"));
    // A cancelled dialog returns an empty list, which AddFiles treats as nothing to add.
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

void MenuDlg::AddFiles() {
    // m_chooseFiles is ChooseFilesWithDialog unless a test has replaced it through SetFileChooser.
    const QStringList paths = m_chooseFiles(this, m_startFolder);
    if (paths.isEmpty()) return;  // cancelled: nothing is added
    // The next dialog opens where these files were found.
    const QString folder = QFileInfo(paths.first()).absolutePath();
    // The signal fires only on a real change: picking more files from the folder already
    // remembered emits nothing.
    if (folder != m_startFolder) {
        m_startFolder = folder;
        emit startFolderChanged(folder);
    }
    emit addFilesRequested(paths);
}

}  // namespace telvan::app
