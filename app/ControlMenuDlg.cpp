#include "ControlMenuDlg.h"

#include <algorithm>

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "DialogUnits.h"
#include "RangeText.h"

namespace telvan::app {

namespace {

// The width of the main window's client area the panel was laid out in; at
// other widths the buttons keep their distance from the right edge.
constexpr int kLayoutWidth = 545;
// The hint texts may run up to a little before Convert, and wrapped they
// stack in the height of the Convert and Stop buttons, with a little more
// above and below (dialog units).
constexpr int kHintsRight = 428 - 6;
constexpr int kHintsTop = 5;
constexpr int kHintsHeight = 41;
// The time range's line under the output path (dialog units).
constexpr int kRangeTop = 68;
constexpr int kRangeEditWidth = 80;
const char* const kRangeHint = "e.g. 2016-01-02T03:04:05, 03:04:05 or +10:00";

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
    resize(units.Size(540, 86));

    m_kindLabel = MakeLabel(QStringLiteral("&Input Extension(Only RVF,VK) :"), units.Rect(7, 9, 102, 8), this);
    QLabel* kindLabel = m_kindLabel;
    // "auto" (the library recognises each file's kind) sorts first and is the
    // first choice; the four kinds stay for users who know their recorder.
    m_inputKindCombo = MakeSortedCombo({QStringLiteral("auto"), QStringLiteral("rvf-dvr"), QStringLiteral("rvf-nvr"),
                                        QStringLiteral("vk-dvr"), QStringLiteral("vk-nvr")},
                                       QStringLiteral("auto"), units.Rect(118, 7, 48, 12), this);
    m_inputKindCombo->setObjectName(QStringLiteral("inputKind"));
    kindLabel->setBuddy(m_inputKindCombo);
    m_extensionLabel = MakeLabel(QStringLiteral("&Output Extension :"), units.Rect(47, 27, 62, 8), this);
    QLabel* extensionLabel = m_extensionLabel;
    m_outputExtensionCombo = MakeSortedCombo({QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("avi")},
                                             QStringLiteral("mp4"), units.Rect(118, 26, 48, 12), this);
    m_outputExtensionCombo->setObjectName(QStringLiteral("outputExtension"));
    extensionLabel->setBuddy(m_outputExtensionCombo);
    m_inputKind = m_inputKindCombo->currentText();
    m_outputExtension = m_outputExtensionCombo->currentText();

    m_hints[0] = MakeLabel(QStringLiteral("1. You must set Input/Output Extension option first to add input files"),
                           units.Rect(178, 15, 221, 8), this);
    m_hints[1] = MakeLabel(QStringLiteral("2. You can drag and drop input files on this windows."),
                           units.Rect(178, 26, 170, 8), this);
    for (int i = 0; i < 2; ++i) {
        // Measured on one line before they may wrap in a narrow window.
        m_hintOneLineWidth[i] = m_hints[i]->sizeHint().width();
        m_hints[i]->setWordWrap(true);
    }

    m_convert = new QPushButton(QStringLiteral("&Convert"), this);
    m_convert->setObjectName(QStringLiteral("convert"));
    m_convert->setDefault(true);
    m_stop = new QPushButton(QStringLiteral("&Stop"), this);
    m_stop->setObjectName(QStringLiteral("stop"));

    m_pathLabel = MakeLabel(QStringLiteral("Output &path :"), units.Rect(7, 50, 45, 8), this);
    QLabel* pathLabel = m_pathLabel;
    m_outputPathEdit = new QLineEdit(this);
    m_outputPathEdit->setObjectName(QStringLiteral("outputPath"));
    pathLabel->setBuddy(m_outputPathEdit);
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_browse->setObjectName(QStringLiteral("browse"));
    m_browse->setToolTip(QStringLiteral("Choose the output folder"));
    // Only part of each recording added from now on: its ends as typed.
    m_rangeFromLabel = MakeLabel(QStringLiteral("Onl&y from :"), units.Rect(7, kRangeTop + 3, 45, 8), this);
    m_rangeFromEdit = new QLineEdit(this);
    m_rangeFromEdit->setObjectName(QStringLiteral("rangeFrom"));
    m_rangeFromLabel->setBuddy(m_rangeFromEdit);
    m_rangeToLabel = MakeLabel(QStringLiteral("&to"), units.Rect(0, kRangeTop + 3, 10, 8), this);
    m_rangeToEdit = new QLineEdit(this);
    m_rangeToEdit->setObjectName(QStringLiteral("rangeTo"));
    m_rangeToLabel->setBuddy(m_rangeToEdit);
    for (QLineEdit* edit : {m_rangeFromEdit, m_rangeToEdit}) {
        edit->setPlaceholderText(edit == m_rangeFromEdit ? QStringLiteral("the start") : QStringLiteral("the end"));
        edit->setToolTip(QString::fromUtf8(telvan::frontend::kRangeForms));
    }
    m_rangeHint = MakeLabel(QString::fromUtf8(kRangeHint), units.Rect(0, kRangeTop + 3, 300, 8), this);
    m_rangeHint->setObjectName(QStringLiteral("rangeHint"));
    // The forms, or what is wrong, wrap rather than run out of a narrow window.
    m_rangeHint->setWordWrap(true);
    LayOut(units.X(kLayoutWidth));
    SetRunState(RunState::Idle);
    connect(m_rangeFromEdit, &QLineEdit::textChanged, this, &ControlMenuDlg::OnRangeEdited);
    connect(m_rangeToEdit, &QLineEdit::textChanged, this, &ControlMenuDlg::OnRangeEdited);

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

void ControlMenuDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut(width());
}

void ControlMenuDlg::LayOut(int width) {
    const DialogUnits units(font());
    // Convert, Stop and "..." keep their distance from the right edge and the
    // output folder's edit takes the width between; at the width the panel
    // was laid out in, everything sits where the layout puts it.
    const int shift = width - units.X(kLayoutWidth);
    m_convert->setGeometry(units.Rect(428, 7, 50, 37).translated(shift, 0));
    m_stop->setGeometry(units.Rect(483, 7, 50, 37).translated(shift, 0));
    m_browse->setGeometry(units.Rect(483, 49, 50, 14).translated(shift, 0));
    // A box or edit keeps its place right of its label, unless the user's font
    // makes the label run longer than the layout allows.
    const int combosLeft = CombosLeft();
    m_inputKindCombo->setGeometry(units.Rect(118, 7, 48, 12).translated(combosLeft - units.X(118), 0));
    m_outputExtensionCombo->setGeometry(units.Rect(118, 26, 48, 12).translated(combosLeft - units.X(118), 0));
    QRect edit = units.Rect(55, 49, 421, 14);
    edit.setLeft(std::max(edit.left(), m_pathLabel->geometry().right() + 1 + units.X(3)));
    edit.setRight(std::max(edit.left() + units.X(40), edit.right() + shift));
    m_outputPathEdit->setGeometry(edit);

    // The range's edits start where the output path's does; the hint takes
    // the rest of the line.
    const int rangeTop = units.Y(kRangeTop);
    const int rangeHeight = units.Y(14);
    m_rangeFromEdit->setGeometry(edit.left(), rangeTop, units.X(kRangeEditWidth), rangeHeight);
    m_rangeToLabel->move(m_rangeFromEdit->geometry().right() + 1 + units.X(4), m_rangeToLabel->y());
    m_rangeToEdit->setGeometry(m_rangeToLabel->geometry().right() + 1 + units.X(4), rangeTop,
                               units.X(kRangeEditWidth), rangeHeight);
    const int hintLeft = m_rangeToEdit->geometry().right() + 1 + units.X(6);
    const int hintWidth = std::max(units.X(40), width - hintLeft - units.X(7));
    m_rangeHint->setGeometry(hintLeft, rangeTop, hintWidth,
                             std::max(rangeHeight, m_rangeHint->heightForWidth(hintWidth)));

    // The hint texts fill the room between the kind boxes and Convert: each on
    // its line where they fit, else wrapped and stacked in the buttons' height.
    const int left = HintsLeft();
    const int room = std::max(units.X(40), units.X(kHintsRight) + shift - left);
    if (room >= std::max(m_hintOneLineWidth[0], m_hintOneLineWidth[1])) {
        const QRect laidOut[2] = {units.Rect(178, 15, 221, 8), units.Rect(178, 26, 170, 8)};
        for (int i = 0; i < 2; ++i) {
            const int hintWidth = std::max(m_hintOneLineWidth[i], std::min(laidOut[i].width(), room));
            m_hints[i]->setGeometry(left, laidOut[i].y(), hintWidth,
                                    std::max(laidOut[i].height(), m_hints[i]->heightForWidth(hintWidth)));
        }
        return;
    }
    const int heights[2] = {m_hints[0]->heightForWidth(room), m_hints[1]->heightForWidth(room)};
    const int gap = units.Y(3);
    int top = units.Y(kHintsTop) + std::max(0, (units.Y(kHintsHeight) - (heights[0] + gap + heights[1])) / 2);
    for (int i = 0; i < 2; ++i) {
        m_hints[i]->setGeometry(left, top, room, heights[i]);
        top += heights[i] + gap;
    }
}

int ControlMenuDlg::CombosLeft() const {
    const DialogUnits units(font());
    const int labelsRight = std::max(m_kindLabel->geometry().right(), m_extensionLabel->geometry().right()) + 1;
    return std::max(units.X(118), labelsRight + units.X(4));
}

int ControlMenuDlg::HintsLeft() const {
    const DialogUnits units(font());
    return std::max(units.X(178), CombosLeft() + units.X(48 + 12));
}

int ControlMenuDlg::HintsHeight(int width) const {
    return m_hints[0]->heightForWidth(width) + DialogUnits(font()).Y(3) + m_hints[1]->heightForWidth(width);
}

int ControlMenuDlg::MinimumWidth() const {
    const DialogUnits units(font());
    // The narrowest room in which the wrapped hints still fit the buttons' height.
    int room = std::max(m_hintOneLineWidth[0], m_hintOneLineWidth[1]);
    const int step = std::max(1, units.X(2));
    while (room - step >= units.X(40) && HintsHeight(room - step) <= units.Y(kHintsHeight)) room -= step;
    // Room plus what lies left of the hints and right of their room.
    return HintsLeft() + room + units.X(kLayoutWidth - kHintsRight);
}

void ControlMenuDlg::SetRunState(RunState state) {
    m_runState = state;
    // The keyboard focus goes along to the button that now does something,
    // rather than on to the next control in the window.
    QPushButton* now = state == RunState::Idle ? m_convert : m_stop;
    QPushButton* off = state == RunState::Idle ? m_stop : m_convert;
    now->setEnabled(true);
    if (off->hasFocus()) now->setFocus();
    // While a file converts, Convert would set the converter up for another
    // file and cut the running one short: rows added meanwhile simply wait
    // their turn.
    m_convert->setEnabled(state == RunState::Idle);
    m_convert->setToolTip(state == RunState::Idle
                              ? QString()
                              : QStringLiteral("Files are being converted; rows added now follow in turn."));
    // Stop and Resume act on a running conversion only.
    m_stop->setEnabled(state != RunState::Idle);
    m_stop->setText(state == RunState::Paused ? QStringLiteral("&Resume") : QStringLiteral("&Stop"));
}

QString ControlMenuDlg::ChooseFolderWithDialog(const QString& start) {
    return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Select a folder to save a file"), start);
}

void ControlMenuDlg::OnBrowse() {
    // The browser opens at the folder now in the edit.
    const QString folder = m_chooseFolder(m_outputFolder);
    if (folder.isEmpty()) return;  // cancelled: nothing changes
    m_outputFolder = folder;
    emit outputPathChanged(m_outputFolder);
    // Writing it into the edit sends the change once more, as the edit's own.
    m_outputPathEdit->setText(m_outputFolder);
}

void ControlMenuDlg::RestoreChoices(const QString& inputKind, const QString& outputExtension,
                                    const QString& outputFolder) {
    const int kind = m_inputKindCombo->findText(inputKind);
    if (kind >= 0) {
        m_inputKindCombo->setCurrentIndex(kind);
        m_inputKind = inputKind;
        emit inputKindChanged(m_inputKind);
    }
    const int extension = m_outputExtensionCombo->findText(outputExtension);
    if (extension >= 0) {
        m_outputExtensionCombo->setCurrentIndex(extension);
        m_outputExtension = outputExtension;
        emit outputExtensionChanged(m_outputExtension);
    }
    if (!outputFolder.isEmpty()) m_outputPathEdit->setText(outputFolder);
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
    ShowOutputExtensionHelp();
    emit outputExtensionChanged(m_outputExtension);
}

void ControlMenuDlg::ShowOutputExtensionHelp() {
    const HelpText help = OutputExtensionHelp(m_outputExtension);
    QMessageBox box(QMessageBox::NoIcon, help.caption, help.text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("outputExtensionHelp"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ControlMenuDlg::OnInputKindChosen(int index) {
    m_inputKind = m_inputKindCombo->itemText(index);
    emit inputKindChanged(m_inputKind);
}

void ControlMenuDlg::OnRangeEdited() {
    const QString from = m_rangeFromEdit->text();
    const QString to = m_rangeToEdit->text();
    telvan::application::medra::RangeBound fromBound;
    telvan::application::medra::RangeBound toBound;
    std::string error;
    const bool valid = telvan::frontend::ParseRange(from.toStdString(), to.toStdString(), fromBound, toBound,
                                                    error, "Only from", "to");
    // What is wrong is said where the user looks, in place of the forms.
    m_rangeHint->setText(valid ? QString::fromUtf8(kRangeHint) : QString::fromStdString(error));
    m_rangeHint->setToolTip(m_rangeHint->text());
    m_rangeHint->setStyleSheet(valid ? QString() : QStringLiteral("color: #c00000;"));
    LayOut(width());  // its height follows its text
    emit rangeChanged(from, to, valid ? QString() : QString::fromStdString(error));
}

void ControlMenuDlg::OnStopResume() {
    // The main window answers with the new run state, which names the button.
    if (m_runState == RunState::Running) {
        emit pauseRequested();
    } else if (m_runState == RunState::Paused) {
        emit resumeRequested();
    }
}

}  // namespace telvan::app
