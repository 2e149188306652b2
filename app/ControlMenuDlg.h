// The control panel: the recorder kind and output extension given to files
// added from now on, the output folder, and Convert, Stop and Resume. It keeps
// the chosen values only to show them; each change becomes a request to the
// main window, which hands it to the file list.
#pragma once

#include <functional>

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace telvan::app {

// What the driver is doing, as the buttons show it.
enum class RunState {
    Idle,     // nothing converts: Convert starts, Stop is off
    Running,  // a file converts: Stop pauses, Convert is off
    Paused,   // held: Resume continues, Convert is off
};

class ControlMenuDlg : public QWidget {
    Q_OBJECT
public:
    explicit ControlMenuDlg(QWidget* parent = nullptr);

    // Asks the user for an output folder, starting at `start`; empty when
    // cancelled. Replaceable so tests can stand in for the user.
    using FolderChooser = std::function<QString(const QString& start)>;
    void SetFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    static QString ChooseFolderWithDialog(const QString& start);

    // The help box's caption and text for an output extension selection.
    struct HelpText {
        QString caption;
        QString text;
    };
    static HelpText OutputExtensionHelp(const QString& selection);
    // The help box of the output extension now chosen.
    void ShowOutputExtensionHelp();

    // Puts back choices kept from an earlier run, without the help box; a
    // value the boxes do not offer is passed over. Each value applied is sent
    // on like the user's own choice.
    void RestoreChoices(const QString& inputKind, const QString& outputExtension, const QString& outputFolder);

    // Enables and names Convert and Stop/Resume for what the driver does.
    void SetRunState(RunState state);
    RunState CurrentRunState() const { return m_runState; }

    // The narrowest width at which every control shows whole (the hint texts
    // wrap to fit).
    int MinimumWidth() const;

    QComboBox* InputKindCombo() const { return m_inputKindCombo; }
    QComboBox* OutputExtensionCombo() const { return m_outputExtensionCombo; }
    QLineEdit* OutputPathEdit() const { return m_outputPathEdit; }
    QPushButton* ConvertButton() const { return m_convert; }
    QPushButton* StopButton() const { return m_stop; }
    QPushButton* BrowseButton() const { return m_browse; }
    QLineEdit* RangeFromEdit() const { return m_rangeFromEdit; }
    QLineEdit* RangeToEdit() const { return m_rangeToEdit; }
    // The forms a range end takes, or what is wrong with the range typed.
    QLabel* RangeHintLabel() const { return m_rangeHint; }
    QLabel* HintLabel(int index) const { return m_hints[index]; }

signals:
    void convertRequested();
    void pauseRequested();
    void resumeRequested();
    void outputPathChanged(const QString& folder);
    void outputExtensionChanged(const QString& extension);
    void inputKindChanged(const QString& kind);
    // The "Only from ... to ..." texts as typed; `error` is empty when they
    // make a range (or are both empty: the whole recording).
    void rangeChanged(const QString& from, const QString& to, const QString& error);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnBrowse();
    void OnOutputExtensionChosen(int index);
    void OnInputKindChosen(int index);
    void OnStopResume();
    void OnRangeEdited();
    void LayOut(int width);
    // Height of the two hint texts stacked in this width, with their gap.
    int HintsHeight(int width) const;
    // Where the kind boxes and the hint texts begin.
    int CombosLeft() const;
    int HintsLeft() const;

    QString m_outputFolder;
    QString m_inputKind;
    QString m_outputExtension;
    QComboBox* m_inputKindCombo;
    QComboBox* m_outputExtensionCombo;
    QLineEdit* m_outputPathEdit;
    QPushButton* m_convert;
    QPushButton* m_stop;
    QPushButton* m_browse;
    QLabel* m_kindLabel;
    QLabel* m_extensionLabel;
    QLabel* m_pathLabel;
    QLabel* m_rangeFromLabel;
    QLabel* m_rangeToLabel;
    QLineEdit* m_rangeFromEdit;
    QLineEdit* m_rangeToEdit;
    QLabel* m_rangeHint;
    QLabel* m_hints[2];
    int m_hintOneLineWidth[2];
    RunState m_runState = RunState::Idle;
    FolderChooser m_chooseFolder = &ControlMenuDlg::ChooseFolderWithDialog;
};

}  // namespace telvan::app
