#include "ControlMenuDlg.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "DialogUnits.h"

namespace telvan::app {

namespace {

QLabel* MakeLabel(const QString& text, const QRect& geometry, QWidget* parent,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setAlignment(alignment);
    GrowToText(label);
    return label;
}

// A drop-down list kept in sorted order, like a sorted combo box.
QComboBox* MakeSortedCombo(QStringList entries, const QString& selected, const QRect& geometry,
                           QWidget* parent) {
    auto* combo = new QComboBox(parent);
    entries.sort();
    combo->addItems(entries);
    combo->setCurrentIndex(combo->findText(selected));
    combo->setGeometry(geometry);
    return combo;
}

}  // namespace

ControlMenuDlg::ControlMenuDlg(QWidget* parent) : QWidget(parent) {
    const DialogUnits units(font());
    resize(units.Size(540, 70));

    MakeLabel(QStringLiteral("Input Extension(Only RVF,VK) :"), units.Rect(7, 9, 102, 8), this);
    m_inputKindCombo = MakeSortedCombo({QStringLiteral("rvf-dvr"), QStringLiteral("rvf-nvr"),
                                        QStringLiteral("vk-dvr"), QStringLiteral("vk-nvr")},
                                       QStringLiteral("rvf-dvr"), units.Rect(118, 7, 48, 12), this);
    m_inputKindCombo->setObjectName(QStringLiteral("inputKind"));
    MakeLabel(QStringLiteral("Output Extension :"), units.Rect(47, 27, 62, 8), this);
    m_outputExtensionCombo = MakeSortedCombo({QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("avi")},
                                             QStringLiteral("mp4"), units.Rect(118, 26, 48, 12), this);
    m_outputExtensionCombo->setObjectName(QStringLiteral("outputExtension"));
    m_inputKind = m_inputKindCombo->currentText();
    m_outputExtension = m_outputExtensionCombo->currentText();

    MakeLabel(QStringLiteral("1. You must set Input/Output Extension option first to add input files"),
              units.Rect(178, 15, 221, 8), this);
    MakeLabel(QStringLiteral("2. You can drag and drop input files on this windows."),
              units.Rect(178, 26, 170, 8), this);

    m_convert = new QPushButton(QStringLiteral("Convert"), this);
    m_convert->setObjectName(QStringLiteral("convert"));
    m_convert->setGeometry(units.Rect(428, 7, 50, 37));
    m_convert->setDefault(true);
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_stop->setObjectName(QStringLiteral("stop"));
    m_stop->setGeometry(units.Rect(483, 7, 50, 37));

    MakeLabel(QStringLiteral("Output path :"), units.Rect(7, 50, 45, 8), this);
    m_outputPathEdit = new QLineEdit(this);
    m_outputPathEdit->setObjectName(QStringLiteral("outputPath"));
    m_outputPathEdit->setGeometry(units.Rect(55, 49, 421, 14));
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_browse->setObjectName(QStringLiteral("browse"));
    m_browse->setGeometry(units.Rect(483, 49, 50, 14));

    connect(m_inputKindCombo, &QComboBox::activated, this, &ControlMenuDlg::OnInputKindChosen);
    connect(m_outputExtensionCombo, &QComboBox::activated, this, &ControlMenuDlg::OnOutputExtensionChosen);
    connect(m_convert, &QPushButton::clicked, this, &ControlMenuDlg::convertRequested);
    connect(m_stop, &QPushButton::clicked, this, &ControlMenuDlg::OnStopResume);
    connect(m_browse, &QPushButton::clicked, this, &ControlMenuDlg::OnBrowse);
    // Every change of the text, typed or set by the browser, is one update.
    connect(m_outputPathEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_outputFolder = text;
        emit outputPathChanged(text);
    });
}

QString ControlMenuDlg::ChooseFolderWithDialog() {
    return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Select a folder to save a file"));
}

void ControlMenuDlg::OnBrowse() {
    const QString folder = m_chooseFolder();
    if (folder.isEmpty()) return;  // cancelled: nothing changes
    m_outputFolder = folder;
    emit outputPathChanged(m_outputFolder);
    // Writing it into the edit sends the change once more, as the edit's own.
    m_outputPathEdit->setText(m_outputFolder);
}

ControlMenuDlg::HelpText ControlMenuDlg::OutputExtensionHelp(const QString& selection) {
    if (selection.contains(QStringLiteral("mp4"))) {
        return {QStringLiteral("mp4"),
                QStringLiteral("- Supported Video Codec : h264, mjpeg, mpeg4\n- Supported Audio Codec : AAC \n"
                               "- Subtitle : text subtitle")};
    }
    if (selection.contains(QStringLiteral("mkv"))) {
        return {QStringLiteral("mkv"),
                QStringLiteral("- Supported Video Codec : h264, mjpeg, mpeg4\n- Supported Audio Codec : AAC, "
                               "G711, G726 --> G711\n- Subtitle : text subtitle\n")};
    }
    if (selection.contains(QStringLiteral("avi"))) {
        return {QStringLiteral("avi"),
                QStringLiteral("- Supported Video Codec : h264, mjpeg, mpeg4\n- Supported Audio Codec : AAC, "
                               "G711, G726--> G711\n- Subtitle : bitmapped subtitle")};
    }
    return {QStringLiteral("Ouput Format specific"), QStringLiteral("Not support format!")};
}

void ControlMenuDlg::OnOutputExtensionChosen(int index) {
    m_outputExtension = m_outputExtensionCombo->itemText(index);
    const HelpText help = OutputExtensionHelp(m_outputExtension);
    QMessageBox box(QMessageBox::NoIcon, help.caption, help.text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("outputExtensionHelp"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
    emit outputExtensionChanged(m_outputExtension);
}

void ControlMenuDlg::OnInputKindChosen(int index) {
    m_inputKind = m_inputKindCombo->itemText(index);
    emit inputKindChanged(m_inputKind);
}

void ControlMenuDlg::OnStopResume() {
    // The caption toggles whatever the main window did with the request.
    if (m_stop->text().contains(QStringLiteral("Stop"))) {
        emit pauseRequested();
        m_stop->setText(QStringLiteral("Resume"));
    } else {
        emit resumeRequested();
        m_stop->setText(QStringLiteral("Stop"));
    }
}

}  // namespace telvan::app
