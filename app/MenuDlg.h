// The menu panel: adds recordings to the list and removes them. It keeps
// nothing itself; each button becomes a request to the main window.
#pragma once

#include <functional>

#include <QStringList>
#include <QWidget>

class QPushButton;

namespace telvan::app {

class MenuDlg : public QWidget {
    Q_OBJECT
public:
    explicit MenuDlg(QWidget* parent = nullptr);

    // Asks the user for the files to add; empty when cancelled. Replaceable so
    // tests can stand in for the user.
    using FileChooser = std::function<QStringList(QWidget* parent)>;
    void SetFileChooser(FileChooser chooser) { m_chooseFiles = std::move(chooser); }
    static QStringList ChooseFilesWithDialog(QWidget* parent);

    QPushButton* AddButton() const { return m_add; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* RemoveAllButton() const { return m_removeAll; }

signals:
    void addFileRequested(const QString& folder, const QString& name);
    void removeSelectedRequested();
    void removeAllRequested();

private:
    void OnAddFiles();

    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_removeAll;
    FileChooser m_chooseFiles = &MenuDlg::ChooseFilesWithDialog;
};

}  // namespace telvan::app
