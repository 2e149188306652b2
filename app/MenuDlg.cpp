#include "MenuDlg.h"

#include <QFileDialog>
#include <QPushButton>

#include "DialogUnits.h"

namespace telvan::app {

MenuDlg::MenuDlg(QWidget* parent) : QWidget(parent) {
    const DialogUnits units(font());
    resize(units.Size(533, 32));

    m_add = new QPushButton(QStringLiteral("Add File(s)"), this);
    m_add->setObjectName(QStringLiteral("addFiles"));
    m_add->setGeometry(units.Rect(7, 6, 50, 24));
    m_add->setDefault(true);
    m_remove = new QPushButton(QStringLiteral("Remove"), this);
    m_remove->setObjectName(QStringLiteral("remove"));
    m_remove->setGeometry(units.Rect(61, 6, 50, 24));
    m_removeAll = new QPushButton(QStringLiteral("Remove All"), this);
    m_removeAll->setObjectName(QStringLiteral("removeAll"));
    m_removeAll->setGeometry(units.Rect(116, 6, 50, 24));

    connect(m_add, &QPushButton::clicked, this, &MenuDlg::OnAddFiles);
    connect(m_remove, &QPushButton::clicked, this, &MenuDlg::removeSelectedRequested);
    connect(m_removeAll, &QPushButton::clicked, this, &MenuDlg::removeAllRequested);
}

QStringList MenuDlg::ChooseFilesWithDialog(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The label the user reads is "Media Files (*.kel;*.rvf;*.vk)"; the dialog
    // takes its patterns from the last parenthesis and shows only the label.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilter(QStringLiteral("Media Files (*.kel;*.rvf;*.vk) (*.kel *.rvf *.vk)"));
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

void MenuDlg::OnAddFiles() {
    // Each chosen path, in the dialog's order, is split at its last separator.
    for (const QString& path : m_chooseFiles(this)) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        emit addFileRequested(slash < 0 ? QString() : path.left(slash),
                              slash < 0 ? path : path.mid(slash + 1));
    }
}

}  // namespace telvan::app
