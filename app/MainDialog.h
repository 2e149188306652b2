// The main window: the menu, control and file list panels stacked from the
// top, and the driver that converts the listed files one after the other on
// the program's one converter.
#pragma once

#include <memory>

#include <QMainWindow>

#include "FileListControlDlg.h"
#include "MedraConverter.h"

class QAction;

namespace telvan::app {

class ControlMenuDlg;
class MenuDlg;

class CtelvanmedraconverterapplicationDlg : public QMainWindow {
    Q_OBJECT
public:
    explicit CtelvanmedraconverterapplicationDlg(QWidget* parent = nullptr);
    ~CtelvanmedraconverterapplicationDlg() override;

    MenuDlg* MenuPanel() const { return m_menuPanel; }
    ControlMenuDlg* ControlPanel() const { return m_controlPanel; }
    FileListControlDlg* FileListPanel() const { return m_fileListPanel; }
    QWidget* ClientArea() const { return m_client; }
    QAction* AboutAction() const { return m_aboutAction; }
    int FileListTop() const { return m_fileListTop; }

    // Null until the first Convert; then the program's only converter.
    telvan::application::medra::MedraConverter* Converter() const { return m_converter.get(); }
    // A file was started and has not ended yet (paused counts as converting).
    bool IsConverting() const { return m_converting; }

    // The callback given to the converter for a row. It runs on a library
    // thread with the job's lock held, so it only copies the event and queues
    // it, and the next-file request after a final event, to this window's
    // thread; it never waits for it.
    telvan::application::medra::EventCallback MakeEventCallback(RowId row);
    // What an event does to its row, on this window's thread.
    void OnConverterEvent(RowId row, const telvan::application::medra::ConverterEventInfo& info);
    // Percentage shown for a progress event.
    static int ProgressPercent(const telvan::application::medra::ConverterEventInfo& info);

    void OnConvert();
    void OnPause();
    void OnResume();
    void OnNextFile();
    void ShowAbout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void LayOutPanels();
    void OnClientResized(const QSize& size);
    void StartNextFile();

    QWidget* m_client;
    MenuDlg* m_menuPanel = nullptr;
    ControlMenuDlg* m_controlPanel = nullptr;
    FileListControlDlg* m_fileListPanel = nullptr;
    QAction* m_aboutAction = nullptr;
    int m_fileListTop = 0;  // client y of the file list panel
    bool m_converting = false;
    bool m_closing = false;  // the user closed the window: no further file starts
    RowId m_convertingRow = 0;
    std::unique_ptr<telvan::application::medra::MedraConverter> m_converter;
};

}  // namespace telvan::app
