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

class ControlMenuDlg : public QWidget {
    Q_OBJECT
public:
    explicit ControlMenuDlg(QWidget* parent = nullptr);

    // Asks the user for an output folder; empty when cancelled. Replaceable so
    // tests can stand in for the user.
    using FolderChooser = std::function<QString()>;
    void SetFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    static QString ChooseFolderWithDialog();

    // The help box's caption and text for an output extension selection.
    struct HelpText {
        QString caption;
        QString text;
    };
    static HelpText OutputExtensionHelp(const QString& selection);

    QComboBox* InputKindCombo() const { return m_inputKindCombo; }
    QComboBox* OutputExtensionCombo() const { return m_outputExtensionCombo; }
    QLineEdit* OutputPathEdit() const { return m_outputPathEdit; }
    QPushButton* ConvertButton() const { return m_convert; }
    QPushButton* StopButton() const { return m_stop; }
    QPushButton* BrowseButton() const { return m_browse; }

signals:
    void convertRequested();
    void pauseRequested();
    void resumeRequested();
    void outputPathChanged(const QString& folder);
    void outputExtensionChanged(const QString& extension);
    void inputKindChanged(const QString& kind);

private:
    void OnBrowse();
    void OnOutputExtensionChosen(int index);
    void OnInputKindChosen(int index);
    void OnStopResume();

    QString m_outputFolder;
    QString m_inputKind;
    QString m_outputExtension;
    QComboBox* m_inputKindCombo;
    QComboBox* m_outputExtensionCombo;
    QLineEdit* m_outputPathEdit;
    QPushButton* m_convert;
    QPushButton* m_stop;
    QPushButton* m_browse;
    FolderChooser m_chooseFolder = &ControlMenuDlg::ChooseFolderWithDialog;
};

}  // namespace telvan::app
