#include "MainDialog.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

#include "AboutDlg.h"
#include "AppIcon.h"
#include "AppSettings.h"
#include "DialogUnits.h"
#include "MenuDlg.h"

namespace telvan::app {

namespace {

// The control panel's line for the time range ("Only from ... to ..."), in
// dialog units, below what the rest of the window was laid out with.
constexpr int kRangeLine = 16;

}  // namespace

CtelvanmedraconverterapplicationDlg::CtelvanmedraconverterapplicationDlg(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_openUrl(&QDesktopServices::openUrl) {
    setWindowTitle(ProgramTitle());
    setWindowIcon(ApplicationIcon());
    setAcceptDrops(true);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    setCentralWidget(m_client);
    const QSize clientSize = LaidOutClientSize();
    m_client->resize(clientSize);
    LayOutPanels();
    BuildMenus();
    BuildStatusBar();
    ConnectPanels();
    RestoreSettings();

    // Every control stays visible down to the minimum; the window opens inside
    // the screen's free area whatever the font, shrinking its list if it must.
    const int bars = menuBar()->sizeHint().height() + statusBar()->sizeHint().height();
    m_client->setMinimumSize(MinimumClientSize());
    setMinimumSize(MinimumClientSize() + QSize(0, bars));
    const QSize laidOut(clientSize.width(), clientSize.height() + bars);
    const QSize saved = AppSettings::Load().windowSize;
    const QRect available = screen()->availableGeometry();
    const QSize size = FitInside(saved.isValid() ? saved : laidOut, minimumSize(), available);
    resize(size);
    if (size == laidOut) m_client->resize(clientSize);
    move(available.x() + (available.width() - size.width()) / 2,
         available.y() + (available.height() - size.height()) / 2);
    m_client->installEventFilter(this);
}

CtelvanmedraconverterapplicationDlg::~CtelvanmedraconverterapplicationDlg() {
    // The converter goes first: once it is destroyed no callback can post to
    // this window any more, and its files are finished.
    m_converter.reset();
}

QSize CtelvanmedraconverterapplicationDlg::LaidOutClientSize() const {
    return DialogUnits(m_client->font()).Size(545, 407 + kRangeLine);
}

QSize CtelvanmedraconverterapplicationDlg::MinimumClientSize() const {
    const DialogUnits units(m_client->font());
    // Wide enough for the control panel's buttons and output folder, with the
    // hint texts wrapped; high enough for the panels and three rows of the list.
    QTableWidget* list = m_fileListPanel->ListControl();
    const int rows = list->horizontalHeader()->sizeHint().height() +
                     3 * list->verticalHeader()->defaultSectionSize() + 2 * list->frameWidth();
    const int width = std::max({m_controlPanel->MinimumWidth(), units.X(166 + 7), units.ScaledX(30) + units.X(100)});
    return QSize(width, units.ScaledY(195) + units.Y(kRangeLine) + rows);
}

QSize CtelvanmedraconverterapplicationDlg::FitInside(const QSize& wanted, const QSize& minimum,
                                                     const QRect& available) {
    // Room is left for the window's frame and title bar, which the window
    // manager adds around it.
    const QSize room(available.width() * 95 / 100, available.height() * 90 / 100);
    return wanted.boundedTo(room).expandedTo(minimum);
}

void CtelvanmedraconverterapplicationDlg::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    m_addFilesAction = file->addAction(QStringLiteral("&Add File(s)..."));
    m_addFilesAction->setShortcut(QKeySequence::Open);
    connect(m_addFilesAction, &QAction::triggered, m_menuPanel, &MenuDlg::AddFiles);
    // Delete belongs to the list: in the output folder's edit it deletes text.
    m_removeAction = file->addAction(QStringLiteral("Re&move"));
    m_removeAction->setObjectName(QStringLiteral("remove"));
    m_removeAction->setShortcut(QKeySequence::Delete);
    m_removeAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_fileListPanel->ListControl()->addAction(m_removeAction);
    connect(m_removeAction, &QAction::triggered, this, &CtelvanmedraconverterapplicationDlg::OnRemoveSelected);
    m_removeAllAction = file->addAction(QStringLiteral("Remove A&ll"));
    connect(m_removeAllAction, &QAction::triggered, this, &CtelvanmedraconverterapplicationDlg::OnRemoveAll);
    file->addSeparator();
    m_quitAction = file->addAction(QStringLiteral("&Quit"));
    m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quitAction->setMenuRole(QAction::QuitRole);
    connect(m_quitAction, &QAction::triggered, this, &QWidget::close);

    // The about box sits where this desktop keeps it, in a menu of the window.
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    m_formatHelpAction = help->addAction(QStringLiteral("Output &Extension Help"));
    m_formatHelpAction->setShortcut(QKeySequence(Qt::Key_F1));
    connect(m_formatHelpAction, &QAction::triggered, m_controlPanel, &ControlMenuDlg::ShowOutputExtensionHelp);
    help->addSeparator();
    m_aboutAction = help->addAction(QStringLiteral("&About telvan-medra-converter-application..."));
    connect(m_aboutAction, &QAction::triggered, this, &CtelvanmedraconverterapplicationDlg::ShowAbout);
}

void CtelvanmedraconverterapplicationDlg::BuildStatusBar() {
    // The notices of the moment go left; the progress of the whole list stays
    // on the right.
    m_overallStatus = new QLabel(this);
    m_overallStatus->setObjectName(QStringLiteral("overallStatus"));
    m_overallBar = new QProgressBar(this);
    m_overallBar->setObjectName(QStringLiteral("overallProgress"));
    m_overallBar->setRange(0, 100);
    m_overallBar->setTextVisible(false);
    m_overallBar->setMaximumWidth(DialogUnits(font()).X(60));
    m_overallBar->hide();
    statusBar()->addPermanentWidget(m_overallStatus);
    statusBar()->addPermanentWidget(m_overallBar);
    // Rows added or removed during a run, and the time left, between two
    // progress events.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(1000);
    connect(m_refreshTimer, &QTimer::timeout, this, &CtelvanmedraconverterapplicationDlg::RefreshOverall);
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

void CtelvanmedraconverterapplicationDlg::ConnectPanels() {
    connect(m_menuPanel, &MenuDlg::addFilesRequested, this, [this](const QStringList& paths) {
        m_fileListPanel->AddPaths(paths);
        RefreshOverall();
    });
    connect(m_menuPanel, &MenuDlg::removeSelectedRequested, this,
            &CtelvanmedraconverterapplicationDlg::OnRemoveSelected);
    connect(m_menuPanel, &MenuDlg::removeAllRequested, this, &CtelvanmedraconverterapplicationDlg::OnRemoveAll);
    connect(m_menuPanel, &MenuDlg::reportChoiceChanged, this, [this](bool write) { m_writeReport = write; });
    connect(m_controlPanel, &ControlMenuDlg::convertRequested, this, &CtelvanmedraconverterapplicationDlg::OnConvert);
    connect(m_controlPanel, &ControlMenuDlg::pauseRequested, this, &CtelvanmedraconverterapplicationDlg::OnPause);
    connect(m_controlPanel, &ControlMenuDlg::resumeRequested, this, &CtelvanmedraconverterapplicationDlg::OnResume);
    connect(m_controlPanel, &ControlMenuDlg::outputPathChanged, m_fileListPanel,
            &FileListControlDlg::SetCurrentOutputFolder);
    connect(m_controlPanel, &ControlMenuDlg::outputExtensionChanged, m_fileListPanel,
            &FileListControlDlg::SetCurrentOutputExtension);
    connect(m_controlPanel, &ControlMenuDlg::inputKindChanged, m_fileListPanel,
            &FileListControlDlg::SetCurrentInputKind);
    connect(m_fileListPanel, &FileListControlDlg::filesLeftOut, this,
            &CtelvanmedraconverterapplicationDlg::OnFilesLeftOut);
    connect(m_controlPanel, &ControlMenuDlg::rangeChanged, m_fileListPanel, &FileListControlDlg::SetCurrentRange);
    connect(m_fileListPanel, &FileListControlDlg::rangeRefused, this, [this](int count, const QString& error) {
        ShowNotice(QStringLiteral("%1 %2 not added: the time range is not valid (%3)")
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("file") : QStringLiteral("files"), error));
    });

    QTableWidget* list = m_fileListPanel->ListControl();
    connect(list, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { OnRowActivated(m_fileListPanel->RowAt(index.row())); });
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this,
            &CtelvanmedraconverterapplicationDlg::OnRowMenuRequested);
    connect(list, &QTableWidget::itemSelectionChanged, this, &CtelvanmedraconverterapplicationDlg::ShowRowDetails);
}

void CtelvanmedraconverterapplicationDlg::RestoreSettings() {
    const AppSettings saved = AppSettings::Load();
    m_controlPanel->RestoreChoices(saved.inputKind, saved.outputExtension, saved.outputFolder);
    m_menuPanel->SetStartFolder(saved.addFilesFolder);
    // From now on each choice is kept as it is made.
    connect(m_controlPanel, &ControlMenuDlg::outputPathChanged, this, &AppSettings::SaveOutputFolder);
    connect(m_controlPanel, &ControlMenuDlg::outputExtensionChanged, this, &AppSettings::SaveOutputExtension);
    connect(m_controlPanel, &ControlMenuDlg::inputKindChanged, this, &AppSettings::SaveInputKind);
    connect(m_menuPanel, &MenuDlg::startFolderChanged, this, &AppSettings::SaveAddFilesFolder);
}

bool CtelvanmedraconverterapplicationDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_client) {
        // Resizes before the window is first shown keep the panels' own
        // layout, unless the screen left less room than it needs.
        if (event->type() == QEvent::Resize && m_client->isVisible()) {
            OnClientResized(static_cast<QResizeEvent*>(event)->size());
        } else if (event->type() == QEvent::Show && m_client->size() != LaidOutClientSize()) {
            OnClientResized(m_client->size());
        }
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
    // The panels above follow the width, so their right-hand buttons stay in view.
    m_menuPanel->resize(cx, m_menuPanel->height());
    m_controlPanel->resize(cx, m_controlPanel->height());
    m_fileListPanel->setGeometry(0, m_fileListTop, std::max(0, cx - units.ScaledX(20)),
                                 std::max(0, cy - units.ScaledY(20)));
    m_fileListPanel->ListControl()->setGeometry(units.ScaledX(10), units.ScaledY(10),
                                                std::max(0, cx - units.ScaledX(30)),
                                                std::max(0, cy - units.ScaledY(195) - units.Y(kRangeLine)));
}

void CtelvanmedraconverterapplicationDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CtelvanmedraconverterapplicationDlg::ShowNotice(const QString& text) {
    statusBar()->showMessage(text, 20000);
}

void CtelvanmedraconverterapplicationDlg::OnFilesLeftOut(const QStringList& names) {
    // Named, so the user knows which; a long drop names the first few.
    QStringList shown = names.mid(0, 3);
    if (names.size() > 3) shown << QStringLiteral("...");
    ShowNotice(QStringLiteral("%1 %2 left out: not a recording (%3)")
                   .arg(names.size())
                   .arg(names.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                   .arg(shown.join(QStringLiteral(", "))));
}

void CtelvanmedraconverterapplicationDlg::ShowRowDetails() {
    // Why the row picked failed or stopped, in words, without a tooltip.
    const QList<RowId> rows = m_fileListPanel->SelectedRows();
    if (rows.size() != 1) return;
    const RowId row = rows.first();
    const int code = m_fileListPanel->StatusCodeOf(row);
    if (!IsFailureStatus(code) && code != STATUS_STOPPED) return;
    QString text = m_fileListPanel->CellText(row, FileListControlDlg::m_columnFileName) + QStringLiteral(": ") +
                   m_fileListPanel->CellText(row, FileListControlDlg::m_columnStatus);
    const QString message = m_fileListPanel->FailureMessage(row).section(QLatin1Char('\n'), 0, 0);
    if (!message.isEmpty()) text += QStringLiteral(", ") + message;
    statusBar()->showMessage(text);
}

void CtelvanmedraconverterapplicationDlg::closeEvent(QCloseEvent* event) {
    // The question is about the list: should it finish while the question is
    // up, the window closes at once.
    while (m_converting && m_converter) {
        QList<RowId> waitingRows = m_fileListPanel->ReadyRows();
        waitingRows.removeAll(m_convertingRow);  // it shows Ready until its first progress
        const int waiting = static_cast<int>(waitingRows.size());
        const QString name = m_fileListPanel->CellText(m_convertingRow, FileListControlDlg::m_columnFileName);
        QString question = QStringLiteral("A file is being converted: \"%1\"").arg(name);
        if (waiting > 0) question += QStringLiteral(", and %1 more %2 to convert").arg(waiting).arg(
                                         waiting == 1 ? QStringLiteral("waits") : QStringLiteral("wait"));
        question += QStringLiteral(".\nStop the conversion and close?\n"
                                   "The files written so far are finished so that they play.");
        // Ending the process mid-file would leave a file without its trailer,
        // which players cannot open.
        const Answer answer = AskToStop(question, QStringLiteral("Stop and Close"), MootWhen::RunEnds);
        if (answer == Answer::No) {
            event->ignore();
            return;
        }
        if (answer == Answer::Yes && m_converting) StopConvertingRow();
    }
    // A final event already queued must not start the next file on the way out.
    m_closing = true;
    EndRun();
    AppSettings::SaveWindowSize(size());
    event->accept();
}

void CtelvanmedraconverterapplicationDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CtelvanmedraconverterapplicationDlg::dropEvent(QDropEvent* event) {
    // Files dropped anywhere on the window join the list, as the hint line says.
    m_fileListPanel->AddDroppedUrls(event->mimeData()->urls());
    RefreshOverall();
    event->acceptProposedAction();
}

}  // namespace telvan::app
