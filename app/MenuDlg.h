// The menu panel: adds recordings to the list and removes them. It keeps
// nothing itself; each button becomes a request to the main window.
#pragma once

#include <functional>

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace telvan::app {

class MenuDlg : public QWidget {
    Q_OBJECT
public:
    explicit MenuDlg(QWidget* parent = nullptr);

    // Asks the user for the files to add, starting in `startFolder`; empty
    // when cancelled. Replaceable so tests can stand in for the user.
    using FileChooser = std::function<QStringList(QWidget* parent, const QString& startFolder)>;
    void SetFileChooser(FileChooser chooser) { m_chooseFiles = std::move(chooser); }
    static QStringList ChooseFilesWithDialog(QWidget* parent, const QString& startFolder);

    // The folder the file dialog opens in: where files were last chosen.
    QString StartFolder() const { return m_startFolder; }
    void SetStartFolder(const QString& folder) { m_startFolder = folder; }

    QPushButton* AddButton() const { return m_add; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* RemoveAllButton() const { return m_removeAll; }
    // "Write a report": an integrity report beside the outputs of each file
    // converted from now on.
    QCheckBox* ReportCheckBox() const { return m_report; }

    // Add File(s): asks for files and requests them, in the dialog's order.
    void AddFiles();

signals:
    void addFilesRequested(const QStringList& paths);
    void startFolderChanged(const QString& folder);
    void removeSelectedRequested();
    void removeAllRequested();
    void reportChoiceChanged(bool write);

private:
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_removeAll;
    QCheckBox* m_report;
    QString m_startFolder;
    FileChooser m_chooseFiles = &MenuDlg::ChooseFilesWithDialog;
};

}  // namespace telvan::app
