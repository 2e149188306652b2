#include "MainDialog.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QResizeEvent>
#include <QTableWidget>

#include "AboutDlg.h"
#include "AppIcon.h"
#include "ControlMenuDlg.h"
#include "DialogUnits.h"
#include "MenuDlg.h"

namespace telvan::app {

using namespace telvan::application::medra;

namespace {

const QString kTitle = QStringLiteral("telvan-medra-converter-application");

bool IsFinalEvent(std::int32_t type) {
    return type == EVENT_COMPLETE || type == EVENT_READ_FAILED || type == EVENT_WRITE_FAILED ||
           type == EVENT_PRIVACY_MASK_NOT_SUPPORT || type == EVENT_ENCRYPTION_NOT_SUPPORT;
}

// Why a file failed, for the row's tooltip: the event's own message, or a
// sentence for the events that carry none.
QString FailureMessage(const ConverterEventInfo& info) {
    QString message = QString::fromStdString(info.message);
    if (message.isEmpty()) {
        switch (info.eventType) {
        case EVENT_READ_FAILED: message = QStringLiteral("The recording could not be read."); break;
        case EVENT_WRITE_FAILED: message = QStringLiteral("The output file could not be written."); break;
        case EVENT_PRIVACY_MASK_NOT_SUPPORT:
            message = QStringLiteral("The recording is privacy-masked, which cannot be converted.");
            break;
        case EVENT_ENCRYPTION_NOT_SUPPORT:
            message = QStringLiteral("The recording is encrypted, which cannot be converted.");
            break;
        default: break;
        }
    }
    if (!info.filePath.empty()) message += QStringLiteral("\n") + QString::fromStdString(info.filePath);
    return message;
}

}  // namespace

CtelvanmedraconverterapplicationDlg::CtelvanmedraconverterapplicationDlg(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(kTitle);
    setWindowIcon(ApplicationIcon());
    setAcceptDrops(true);

    // The about box sits where this desktop keeps it, in a menu of the window.
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    m_aboutAction = help->addAction(QStringLiteral("&About telvan-medra-converter-application..."));
    connect(m_aboutAction, &QAction::triggered, this, &CtelvanmedraconverterapplicationDlg::ShowAbout);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    setCentralWidget(m_client);
    const DialogUnits units(m_client->font());
    const QSize clientSize = units.Size(545, 407);
    resize(clientSize.width(), clientSize.height() + menuBar()->sizeHint().height());
    m_client->resize(clientSize);
    LayOutPanels();
    m_client->installEventFilter(this);

    connect(m_menuPanel, &MenuDlg::addFileRequested, m_fileListPanel, &FileListControlDlg::AddFile);
    connect(m_menuPanel, &MenuDlg::removeSelectedRequested, m_fileListPanel, &FileListControlDlg::RemoveSelected);
    connect(m_menuPanel, &MenuDlg::removeAllRequested, m_fileListPanel, &FileListControlDlg::RemoveAll);
    connect(m_controlPanel, &ControlMenuDlg::convertRequested, this, &CtelvanmedraconverterapplicationDlg::OnConvert);
    connect(m_controlPanel, &ControlMenuDlg::pauseRequested, this, &CtelvanmedraconverterapplicationDlg::OnPause);
    connect(m_controlPanel, &ControlMenuDlg::resumeRequested, this, &CtelvanmedraconverterapplicationDlg::OnResume);
    connect(m_controlPanel, &ControlMenuDlg::outputPathChanged, m_fileListPanel,
            &FileListControlDlg::SetCurrentOutputFolder);
    connect(m_controlPanel, &ControlMenuDlg::outputExtensionChanged, m_fileListPanel,
            &FileListControlDlg::SetCurrentOutputExtension);
    connect(m_controlPanel, &ControlMenuDlg::inputKindChanged, m_fileListPanel,
            &FileListControlDlg::SetCurrentInputKind);
}

CtelvanmedraconverterapplicationDlg::~CtelvanmedraconverterapplicationDlg() {
    // The converter goes first: once it is destroyed no callback can post to
    // this window any more, and its files are finished.
    m_converter.reset();
}

void CtelvanmedraconverterapplicationDlg::LayOutPanels() {
    // Stacked from the top, each as wide as the client area and as high as
    // its own layout.
    const int width = m_client->width();
    m_menuPanel = new MenuDlg(m_client);
    const int menuHeight = m_menuPanel->height();
    m_menuPanel->setGeometry(0, 0, width, menuHeight);
    m_controlPanel = new ControlMenuDlg(m_client);
    const int controlHeight = m_controlPanel->height();
    m_controlPanel->setGeometry(0, menuHeight, width, controlHeight);
    m_fileListPanel = new FileListControlDlg(m_client);
    m_fileListPanel->setGeometry(0, menuHeight + controlHeight, width, m_fileListPanel->height());
    m_fileListTop = menuHeight + controlHeight;
}

bool CtelvanmedraconverterapplicationDlg::eventFilter(QObject* watched, QEvent* event) {
    // Resizes before the window is first shown keep the panels' own layout.
    if (watched == m_client && event->type() == QEvent::Resize && m_client->isVisible()) {
        OnClientResized(static_cast<QResizeEvent*>(event)->size());
    }
    return QMainWindow::eventFilter(watched, event);
}

void CtelvanmedraconverterapplicationDlg::OnClientResized(const QSize& size) {
    if (!m_fileListPanel) return;
    // The margins are those of the shell's 8-point dialog font, scaled to the
    // font in use like the rest of the layout; a client too low for the list
    // leaves it with no height rather than a negative one.
    const DialogUnits units(m_client->font());
    const int cx = size.width();
    const int cy = size.height();
    m_fileListPanel->setGeometry(0, m_fileListTop, std::max(0, cx - units.ScaledX(20)),
                                 std::max(0, cy - units.ScaledY(20)));
    m_fileListPanel->ListControl()->setGeometry(units.ScaledX(10), units.ScaledY(10),
                                                std::max(0, cx - units.ScaledX(30)),
                                                std::max(0, cy - units.ScaledY(195)));
}

void CtelvanmedraconverterapplicationDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

EventCallback CtelvanmedraconverterapplicationDlg::MakeEventCallback(RowId row) {
    // The window outlives every callback: it destroys the converter first.
    return [this, row](const std::string&, const ConverterEventInfo& info) {
        QMetaObject::invokeMethod(
            this, [this, row, event = info] { OnConverterEvent(row, event); }, Qt::QueuedConnection);
        // Queued after the status, so the finished row is no longer Ready
        // when the next one is looked for.
        if (IsFinalEvent(info.eventType)) {
            QMetaObject::invokeMethod(this, [this] { OnNextFile(); }, Qt::QueuedConnection);
        }
    };
}

int CtelvanmedraconverterapplicationDlg::ProgressPercent(const ConverterEventInfo& info) {
    if (info.totalSize == 0) return 0;
    const double percent =
        std::trunc(static_cast<double>(info.position) / static_cast<double>(info.totalSize) * 100.0);
    return static_cast<int>(std::min(percent, 1e9));  // a runaway position stays a number
}

void CtelvanmedraconverterapplicationDlg::OnConverterEvent(RowId row, const ConverterEventInfo& info) {
    switch (info.eventType) {
    case EVENT_PROGRESS: m_fileListPanel->SetStatus(row, ProgressPercent(info)); break;
    case EVENT_FILE_OPENED: m_fileListPanel->AddOutputFile(row, QString::fromStdString(info.filePath)); break;
    case EVENT_COMPLETE: m_fileListPanel->SetStatus(row, STATUS_COMPLETE); break;
    case EVENT_READ_FAILED: m_fileListPanel->SetStatus(row, STATUS_READ_FAILED); break;
    case EVENT_WRITE_FAILED: m_fileListPanel->SetStatus(row, STATUS_WRITE_FAILED); break;
    case EVENT_PRIVACY_MASK_NOT_SUPPORT: m_fileListPanel->SetStatus(row, STATUS_PRIVACY_MASK); break;
    case EVENT_ENCRYPTION_NOT_SUPPORT: m_fileListPanel->SetStatus(row, STATUS_ENCRYPTION); break;
    default: return;  // stopped, end of input and unknown codes change nothing
    }
    if (IsFinalEvent(info.eventType)) {
        if (info.eventType != EVENT_COMPLETE) m_fileListPanel->SetFailureMessage(row, FailureMessage(info));
        if (row == m_convertingRow) m_converting = false;
    }
}

void CtelvanmedraconverterapplicationDlg::OnConvert() {
    if (!m_converter) m_converter = std::make_unique<MedraConverter>();
    StartNextFile();
}

void CtelvanmedraconverterapplicationDlg::OnNextFile() {
    if (m_converter) StartNextFile();
}

void CtelvanmedraconverterapplicationDlg::StartNextFile() {
    if (m_closing) return;
    const RowId row = m_fileListPanel->FirstReadyRow();
    if (row == 0) return;
    InputConfig input;
    OutputConfig output;
    m_fileListPanel->RowConfiguration(row, input, output);
    m_fileListPanel->StartRowTimer(row);
    m_converter->Setup(input, output, nullptr, MakeEventCallback(row));
    m_converter->Start();
    m_convertingRow = row;
    m_converting = true;
}

void CtelvanmedraconverterapplicationDlg::OnPause() {
    if (m_converter) m_converter->Pause();
}

void CtelvanmedraconverterapplicationDlg::OnResume() {
    if (!m_converter) return;
    m_converter->Start();
    // Start also converts the last file again when it had ended.
    if (m_convertingRow != 0) m_converting = true;
}

void CtelvanmedraconverterapplicationDlg::closeEvent(QCloseEvent* event) {
    if (m_converting && m_converter) {
        // Ending the process mid-file would leave a file without its trailer,
        // which players cannot open.
        const auto answer = QMessageBox::question(
            this, kTitle,
            QStringLiteral("A file is being converted. Stop the conversion and close?\n"
                           "The files written so far are finished so that they play."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        m_converter->Close();  // finishes the output files with their trailers
        m_converting = false;
    }
    // A final event already queued must not start the next file on the way out.
    m_closing = true;
    event->accept();
}

void CtelvanmedraconverterapplicationDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CtelvanmedraconverterapplicationDlg::dropEvent(QDropEvent* event) {
    // Files dropped anywhere on the window join the list, as the hint line says.
    m_fileListPanel->AddDroppedUrls(event->mimeData()->urls());
    event->acceptProposedAction();
}

}  // namespace telvan::app
