/*
 * Assembles the main window and connects the tabs, the player, the tray icon and the drop window,
 * which otherwise do not call each other. Construction builds the widgets and loads the saved
 * state; the first show then creates the drop window, starts the update check and opens a
 * command-line argument, and a short timer loads the task list last. Closing runs through a chain
 * of questions that do not block: a close attempt is refused while a question is open, and the
 * answer starts a new one. Lists are saved when the close is accepted, settings in the destructor.
 */
#include "app/ui/MainWindow.h"

#include "app/ui/AboutBox.h"
#include "app/ui/CloseQuestion.h"
#include "app/ui/ColumnSort.h"
#include "app/ui/DropWindow.h"
#include "app/ui/SettingsTab.h"
#include "app/ui/ShellQuestions.h"
#include "app/ui/TopBar.h"
#include "app/ui/TransferStatus.h"
#include "app/ui/WindowState.h"
#include "convert/ui/ConvertTab.h"
#include "core/AppConst.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "core/TVDFun.h"
#include "core/ui/DesktopOpen.h"
#include "core/ui/LanguageUi.h"
#include "download/ui/DownloadTab.h"
#include "platform/media/OutputReservation.h"
#include "platform/ui/DropTarget.h"
#include "platform/ui/RadioGroup.h"
#include "platform/ui/UiFun.h"
#include "player/ui/FileListTab.h"
#include "player/ui/PlayerPanel.h"
#include "web/CheckUpdate.h"
#include "web/ui/SearchTab.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const QString kMessage = QStringLiteral("Message");
const QString kAppTitle = QString::fromLatin1(kProgramTitle);

// Pages are appended, so the order of calls fixes their index. Other methods select the Search
// page as 0 and the Download page as 1.
QWidget* tabPage(QTabWidget* tabs, QWidget* content, const char* name, const QString& caption, const QString& icon) {
    content->setObjectName(QLatin1String(name));
    tabs->addTab(content, QIcon(icon), caption);
    return content;
}

}  // namespace

// The order matters: BuildFrame creates the tabs that the later steps connect to, and LoadState
// fills their controls. The placement is restored after LoadState, because that selects tab 0 and
// the restore is handed the tab widget too.
TMainWindow::TMainWindow(const QStringList& args, QWidget* parent) : QMainWindow(parent), m_args(args) {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(kAppTitle);
    setWindowIcon(QIcon(QStringLiteral(":/icons/logo.svg")));
    BuildFrame();
    BuildStatusBar();
    ConnectDownloads();
    BuildTray();
    BuildTimers();
    ConnectTabs();
    // The designed size is the smallest and the first one; later starts restore the saved place.
    setMinimumSize(694, 414);
    resize(694, 414);
    move(247, 259);
    LoadState();
    m_placement.RestoreOnto(this, m_pcmain);
    m_settingsTab->chkDesktopColors()->setChecked(m_placement.DesktopColors);
}

// The tabs still exist here, as child objects are destroyed only after this body, so the settings
// can still be read from their controls. The drop window has no Qt parent and must be deleted by
// hand.
TMainWindow::~TMainWindow() {
    m_searchTab->SaveKeywords();
    SaveSettings();
    delete m_dropWindow;
}

void TMainWindow::BuildFrame() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    BuildTopBar(central);
    outer->addWidget(m_pnltop);
    QVBoxLayout* left = BuildBody(central, outer);
    setCentralWidget(central);
    BuildTabs(left);
}

// Creates the side column and the tab widget next to it. The column's layout is returned because
// BuildTabs fills it with the search panel and the player.
QVBoxLayout* TMainWindow::BuildBody(QWidget* central, QVBoxLayout* outer) {
    auto* body = new QHBoxLayout;
    body->setContentsMargins(2, 2, 2, 0);
    body->setSpacing(3);
    m_pnlSearch = new QWidget(central);
    m_pnlSearch->setObjectName(QStringLiteral("pnlSearch"));
    m_pnlSearch->setFixedWidth(177);
    auto* left = new QVBoxLayout(m_pnlSearch);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(4);
    body->addWidget(m_pnlSearch);

    m_pcmain = new QTabWidget(central);
    m_pcmain->setObjectName(QStringLiteral("pcmain"));
    m_pcmain->setIconSize(QSize(16, 16));
    // Five captions with icons must fit the fixed window width.
    m_pcmain->tabBar()->setUsesScrollButtons(false);
    m_pcmain->tabBar()->setExpanding(false);
    body->addWidget(m_pcmain, 1);
    outer->addLayout(body, 1);
    return left;
}

void TMainWindow::BuildTabs(QVBoxLayout* left) {
    // Tabs in their fixed order; each area builds its own content.
    m_searchTab = new TSearchTab(Settings, ProxyInfo, this);
    left->addWidget(m_searchTab->SidePanel());
    tabPage(m_pcmain, m_searchTab->Page(), "tsSearch", QStringLiteral("Search"),
            QStringLiteral(":/icons/tab-search.svg"));
    m_downloadTab = new TDownloadTab(Settings, ProxyInfo, this);
    tabPage(m_pcmain, m_downloadTab->Page(), "tsDownload", QStringLiteral("Download"),
            QStringLiteral(":/icons/tab-download.svg"));
    m_convertTab = new TConvertTab(this);
    tabPage(m_pcmain, m_convertTab->Page(), "tsConvert", QStringLiteral("Convert"),
            QStringLiteral(":/icons/tab-convert.svg"));
    m_fileListTab = new TFileListTab(Settings, this);
    tabPage(m_pcmain, m_fileListTab->Page(), "tsList", QStringLiteral("Files Manager | Play List"),
            QStringLiteral(":/icons/tab-list.svg"));
    m_settingsTab = new TSettingsTab(Settings, ProxyInfo, SettingsChanged, this);
    tabPage(m_pcmain, m_settingsTab->Page(), "tsSettings", QStringLiteral("Settings"),
            QStringLiteral(":/icons/tab-settings.svg"));
    m_playerPanel = new TPlayerPanel(Settings, *m_fileListTab, this);
    // Media keys (nothing without a session bus): the bus is joined once the window is up, not before
    // its first paint.
    QTimer::singleShot(0, this, [this] { m_playerPanel->RegisterMpris(); });
    // The player goes below the search panel added earlier, and the stretch after it keeps both at
    // the top of the column.
    left->addWidget(m_playerPanel->Widget());
    left->addStretch(1);
}

void TMainWindow::BuildStatusBar() {
    auto* sbar1 = new QStatusBar(this);
    sbar1->setObjectName(QStringLiteral("sbar1"));
    sbar1->setSizeGripEnabled(false);
    sbar1->setFixedHeight(19);
    // The second panel takes the rest of the width; a long text never widens the window.
    for (int i = 0; i < 2; ++i) {
        m_sbarPanel[i] = new QLabel(sbar1);
        m_sbarPanel[i]->setObjectName(QStringLiteral("sbar1Panel%1").arg(i));
        if (i == 0)
            m_sbarPanel[i]->setFixedWidth(150);
        else
            m_sbarPanel[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        sbar1->addWidget(m_sbarPanel[i], i == 1 ? 1 : 0);
    }
    m_downloadTotals = new QLabel(sbar1);
    m_downloadTotals->setObjectName(QStringLiteral("lblDownloadTotals"));
    sbar1->addPermanentWidget(m_downloadTotals);
    setStatusBar(sbar1);
    new TTransferStatus(m_settingsTab, m_downloadTab, sbar1, [this] { RestoreFromTray(); });
    connect(m_searchTab, &TSearchTab::StatusText, this, [this](int panel, const QString& text) {
        // There are two panels, so any other index is dropped rather than used on the array.
        if (panel >= 0 && panel < 2) {
            m_sbarPanel[panel]->setText(text);
            m_sbarPanel[panel]->setToolTip(text);  // a long reason does not fit the panel
        }
    });
}

// Neither timer starts here. StartAfterFirstShow starts the first, which stops itself at its first
// tick; OnUpdateChecked starts and stops the second.
void TMainWindow::BuildTimers() {
    m_tmr1 = new QTimer(this);
    m_tmr1->setObjectName(QStringLiteral("tmr1"));
    m_tmr1->setInterval(500);
    connect(m_tmr1, &QTimer::timeout, this, &TMainWindow::FinishStartUp);
    m_tmrnew = new QTimer(this);
    m_tmrnew->setObjectName(QStringLiteral("tmrnew"));
    m_tmrnew->setInterval(500);
    connect(m_tmrnew, &QTimer::timeout, this, &TMainWindow::BlinkNewVersionButton);
}

void TMainWindow::ConnectTabs() {
    // Changed settings are written whenever the user switches tabs, not only at exit.
    connect(m_pcmain, &QTabWidget::currentChanged, this, &TMainWindow::SaveChangedSettings);
    connect(m_searchTab, &TSearchTab::SearchStarted, this, [this] { m_pcmain->setCurrentIndex(0); });
    connect(m_settingsTab, &TSettingsTab::LanguageSelected, this, &TMainWindow::SelectLanguage);
    connect(m_settingsTab, &TSettingsTab::DesktopColorsChosen, this, [this](bool on) {
        m_placement.DesktopColors = on;
        // Before the first show the choice is only recorded; StartAfterFirstShow applies it.
        if (m_shownOnce)
            ApplySkin(on);
    });
    // findChild returns null when the page has no list of that name, which ConnectColumnSort
    // accepts.
    ConnectColumnSort(m_searchTab->Page()->findChild<QTreeWidget*>(QStringLiteral("lvsearch")));
    ConnectColumnSort(m_downloadTab->lvdown());
    ConnectColumnSort(m_fileListTab->List());
    // Conversions: the file list's "Convert To..", the Settings tab's format, outputs into the file list.
    m_convertTab->SetFormatIndexQuery([this] { return m_settingsTab->rgtype()->ItemIndex(); });
    connect(m_fileListTab, &TFileListTab::ConvertRequested, m_convertTab, &TConvertTab::ConvertWithDialog);
    connect(m_convertTab, &TConvertTab::OutputReady, m_fileListTab,
            [this](const QString& f) { m_fileListTab->AddFile(f); });
}

void TMainWindow::ConnectDownloads() {
    TDownloadTab* d = m_downloadTab;
    connect(m_searchTab, &TSearchTab::AddFromSearch, d,
            [this](const QList<TParseData>& rows) { m_downloadTab->AddFromSearch(rows, m_searchTab->SearchSite()); });
    connect(d, &TDownloadTab::FileCompleted, m_fileListTab, [this](const QString& f) { m_fileListTab->AddFile(f); });
    connect(d, &TDownloadTab::AutoPlay, this, [this](const QString& f) {
        // A finished download must not interrupt what is playing, so automatic play is skipped
        // while the player is open. A click on "Play" in a notice halts the player instead.
        if (!m_playerPanel->IsOpen())
            m_playerPanel->PlayFile(f);
    });
    connect(d, &TDownloadTab::PlayCompletionSound, m_playerPanel, &TPlayerPanel::PlayCompletionSound);
    connect(d, &TDownloadTab::RestoreMainWindow, this, &TMainWindow::RestoreFromTray);
    connect(d, &TDownloadTab::ShowDownloadPage, this, [this] { m_pcmain->setCurrentIndex(1); });
    connect(d, &TDownloadTab::ConvertAutomatically, m_convertTab, &TConvertTab::ConvertAutomatically);
    // The tabs' notices about finished files, shown by the drop window.
    connect(d, &TDownloadTab::CompletionNotice, this, &TMainWindow::ShowCompletionNotice);
    connect(m_convertTab, &TConvertTab::ShowPlayNotice, this,
            [this](const QString& f, const QString& text) { ShowCompletionNotice(2, f, text); });
    connect(d, &TDownloadTab::TotalsChanged, this, &TMainWindow::ShowDownloadTotals);
}

void TMainWindow::ShowDownloadTotals(int running, double bytesPerSecond) {
    const QString text = TDownloadRows::TotalsText(running, bytesPerSecond);
    m_downloadTotals->setText(text);
    // ConnectDownloads runs before BuildTray, so totals are not assumed to have a tray icon to go
    // to.
    if (m_tray)
        m_tray->SetStatus(text);
}

// Runs at the first show, not in the constructor, and does nothing if the window exists. Until
// then ShowCompletionNotice drops its notices, as there is nothing to show them.
void TMainWindow::CreateDropWindow() {
    if (m_dropWindow)
        return;
    m_dropWindow = new TDropWindow(Settings, this);
    // Posted, so a drop never opens a dialog inside the drop window's own handler.
    connect(m_dropWindow, &TDropWindow::AddressGiven, m_downloadTab, &TDownloadTab::QueueAddress, Qt::QueuedConnection);
    connect(m_dropWindow, &TDropWindow::ConvertRequested, m_convertTab, &TConvertTab::ConvertFromNotice);
    connect(m_dropWindow, &TDropWindow::PlayRequested, this, [this](const QString& f) {
        if (m_playerPanel->IsOpen())
            m_playerPanel->Halt();
        m_playerPanel->PlayFile(f);
    });
    // For the files a, b and c, the handler adds b and c to the file list unless they are there
    // already, then plays a. A single file leaves mid(1) empty. The list is never empty, since
    // TakeDroppedFiles sends none without media.
    connect(m_dropWindow, &TDropWindow::MediaFilesGiven, this, [this](const QStringList& files) {
        for (const QString& f : files.mid(1))
            if (!m_fileListTab->FindFile(f))
                m_fileListTab->AddFile(f);
        m_playerPanel->PlayLocalFile(files.first());
    });
    // The main window takes the same drops as the drop window.
    auto* drops = new TDropTarget(this);
    drops->SetHandledTarget(this);
    // The drop window is the context object of both connections, so they end when the destructor
    // deletes it, although the drop target itself lives a little longer.
    connect(drops, &TDropTarget::TextDropped, m_dropWindow,
            [this](const QPoint&, int, const QString& text) { m_dropWindow->TakeDroppedText(text); });
    connect(drops, &TDropTarget::FilesDropped, m_dropWindow,
            [this](const QPoint&, int, const QStringList& files) { m_dropWindow->TakeDroppedFiles(files); });
    connect(m_dropWindow, &TDropWindow::ToggleMainWindow, this,
            [this] { InTray() || !isVisible() ? RestoreFromTray() : MinimizeToTray(); });
    connect(m_dropWindow, &TDropWindow::ExitRequested, this, &TMainWindow::RequestExit);
    m_dropWindow->show();
    m_dropWindow->update();
}

TDropWindow* TMainWindow::DropWindow() const {
    return m_dropWindow;
}

void TMainWindow::ShowCompletionNotice(int kind, const QString& file, const QString& text) {
    if (m_dropWindow)
        m_dropWindow->ShowCompletionNotice(kind, file, text);
}
void TMainWindow::BuildTopBar(QWidget* parent) {
    auto* bar = new TTopBar(parent);
    m_pnltop = bar;
    // Kept in a member because the update check and the blink timer change this button later.
    m_btnnewver = bar->NewVersionButton();
    connect(bar->HomeButton(), &QToolButton::clicked, this, &TMainWindow::OpenProductSite);
    connect(bar->AboutButton(), &QToolButton::clicked, this, &TMainWindow::ShowAbout);
    connect(bar->HelpButton(), &QToolButton::clicked, this, &TMainWindow::OpenHelp);
    connect(m_btnnewver, &QToolButton::clicked, this, &TMainWindow::OpenNewVersionPage);
}

void TMainWindow::BuildTray() {
    m_tray = new TTrayIcon(this);
    connect(m_tray, &TTrayIcon::ShowRequested, this, &TMainWindow::RestoreFromTray);
    connect(m_tray, &TTrayIcon::ExitRequested, this, &TMainWindow::RequestExit);
    // Without a tray its menu opens from the top bar, so Exit stays at hand.
    m_pnltop->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pnltop, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (!m_tray->Available())
            m_tray->Menu()->popup(m_pnltop->mapToGlobal(pos));
    });
}

QSet<QString> TMainWindow::UntranslatedNames() {
    // The title label, the player's push buttons, the edit boxes, the site list, the actions and the
    // tray icon are not translated, nor the colours choice (a later addition with no key).
    return {QStringLiteral("lblCaption"), QStringLiteral("btnPlay"),         QStringLiteral("btnstop"),
            QStringLiteral("btnprv"),     QStringLiteral("btnnext"),         QStringLiteral("actBr"),
            QStringLiteral("actPause"),   QStringLiteral("actResume"),       QStringLiteral("actstop"),
            QStringLiteral("trycn1"),     QStringLiteral("chkDesktopColors")};
}

void TMainWindow::LoadState() {
    // ExeDir and the proxy object exist already (home folder chosen at start-up; ProxyInfo empty).
    TFileVersionInfo v;
    ReadFileVersion(QApplication::applicationFilePath(), v);
    // The version is appended to the present title, so this must run only once.
    setWindowTitle(windowTitle() + QLatin1Char(' ') + VersionCaption(v));
    m_searchTab->LoadKeywords();
    m_pcmain->setCurrentIndex(0);
    // The steps below read Settings, so loading comes first: the clean-up needs SaveDir, and the
    // language list and selection need Language.
    LoadSettings();
    // Conversions write beside their source, in the save folder: partial files of runs that were
    // killed are removed (those still being written are locked and stay).
    RemoveStaleParts(Settings.SaveDir);
    LoadLanguageList(m_settingsTab->cbblang(), Settings.Language);
    SelectLanguage(Settings.Language);
    // Fetched after SelectLanguage, so the chosen language file is already set.
    const QString saveDirNotice = Settings.SaveDirNotice();
    if (!saveDirNotice.isEmpty())
        statusBar()->showMessage(saveDirNotice, 30000);
    m_fileListTab->LoadFileList();
    // Filling the controls may have raised the flag. It is cleared so that the first tab switch
    // does not write settings nobody changed.
    SettingsChanged = false;
    m_settingsTab->RestrictPortToDigits();
}

void TMainWindow::LoadSettings() {
    Settings.Load(ProxyInfo);
    m_settingsTab->LoadToControls();
}

// The controls are copied into Settings before writing, so edits not yet taken over are included.
// A failed write is only logged and the program goes on.
void TMainWindow::SaveSettings() {
    m_settingsTab->SaveFromControls();
    QString error, passwordKept;
    if (!Settings.Save(ProxyInfo, &error, &passwordKept))
        qWarning("config.ini was not saved: %s", qPrintable(error));
    if (!passwordKept.isEmpty()) {
        qWarning("proxy password not protected: %s", qPrintable(passwordKept));
        // The log gets a line at each save, but the user sees the message once per run, since
        // saving also happens on tab switches.
        if (!m_passwordNoticeShown) {
            m_passwordNoticeShown = true;
            statusBar()->showMessage(GetLangText(kMessage, QStringLiteral("PasswordKept"),
                                                 QStringLiteral("The proxy password could not be protected; the "
                                                                "saved one was kept.")),
                                     20000);
        }
    }
}

// If the named language has no file, English is used and also stored in Settings.Language, so the
// next save keeps it. Otherwise this method leaves the stored name alone.
void TMainWindow::SelectLanguage(const QString& name) {
    QString path = LanguagePath(name);
    if (!QFileInfo(path).isFile()) {
        Settings.Language = QStringLiteral("English");
        path = LanguagePath(Settings.Language);
    }
    SetLanguageFile(path);
    ApplyLanguage();
}

void TMainWindow::ApplyLanguage() {
    ::ApplyLanguage(this, QStringLiteral("FrmMain"), UntranslatedNames());
    m_searchTab->TranslatePrompt();
}

void TMainWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Show events come again after each return from the tray, so the flag keeps the start-up work
    // to the first one.
    if (!m_shownOnce) {
        m_shownOnce = true;
        StartAfterFirstShow();
    }
}

void TMainWindow::StartAfterFirstShow() {
    ApplySkin(m_placement.DesktopColors);
    CreateDropWindow();
    StartUpdateCheck();
    if (!m_args.isEmpty())
        OpenArgument(m_args.first());
    m_tmr1->start();
}

void TMainWindow::StartUpdateCheck() {
    // The worker frees itself; a report that arrives after the window is gone goes nowhere.
    auto* check = new TCheckUpdate;
    // Queued, so the slot touches the widgets in the window's own thread, whichever thread emits
    // the signal.
    connect(check, &TCheckUpdate::VersionChecked, this, &TMainWindow::OnUpdateChecked, Qt::QueuedConnection);
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    check->start();
}

void TMainWindow::OpenArgument(const QString& arg) {
    // A local media file plays at once and joins the file list; anything else is a play address.
    const QString media = TPlayerPanel::LocalMediaFile(arg);
    if (!media.isEmpty())
        m_playerPanel->PlayLocalFile(media);
    else if (!arg.trimmed().isEmpty())
        m_downloadTab->QueueAddress(arg);
}

void TMainWindow::FinishStartUp() {
    // The timer repeats by default; stopping it at its first tick makes this a single delayed
    // step.
    m_tmr1->stop();
    m_downloadTab->LoadTaskList();
    // CloseAsk is set once the close question has been put, and from then on the first-run
    // question is skipped too.
    if (!Settings.CloseAsk && !FirstRunAsked())
        AskFirstRunQuestion();
}

void TMainWindow::AskFirstRunQuestion() {
    QMessageBox* box = MakeFirstRunBox(this);
    // Any answer counts: the question is not asked again.
    connect(box, &QMessageBox::finished, this, [] { RecordFirstRunAsked(); });
    // open() returns at once, so start-up goes on and the answer arrives through the finished
    // signal.
    box->open();
}

// A close may take two passes. When ConfirmClose puts a question or sends the window to the tray,
// it returns false and this event is ignored; a confirming answer calls CloseConfirmed, which sets
// m_closeConfirmed and closes again, and that second event skips the questions.
void TMainWindow::closeEvent(QCloseEvent* e) {
    if (!m_closeConfirmed && !ConfirmClose()) {
        e->ignore();
        return;
    }
    m_closeConfirmed = false;
    SaveLists();
    e->accept();
    // Ends the event loop directly instead of depending on which other windows are still open.
    QApplication::quit();
}

// Cases are tried in order. An ordinary close that was never asked about puts the question; one
// with CloseApp off goes to the tray; an explicit exit, or a close with CloseApp on, proceeds to
// the check for running downloads. True means the window may close now.
bool TMainWindow::ConfirmClose() {
    if (!Settings.CloseAsk && !ExitRequested) {
        // Set before the question is shown, so another close request goes by CloseApp instead of
        // asking again.
        Settings.CloseAsk = true;
        AskCloseAction();
        return false;
    }
    if (!ExitRequested && !Settings.CloseApp) {
        MinimizeToTray();
        return false;
    }
    return ConfirmRunningDownloads();
}

void TMainWindow::AskCloseAction() {
    // The dialog is created once and reused. Connecting only at creation keeps one answer from
    // running CloseActionChosen several times.
    if (!m_closeQuestion) {
        m_closeQuestion = new TCloseQuestion(this);
        connect(m_closeQuestion, &QDialog::finished, this, &TMainWindow::CloseActionChosen);
    }
    // Shown rather than open(), which would make it modal to this window only: the question holds
    // the drop window too.
    m_closeQuestion->show();
}

void TMainWindow::CloseActionChosen() {
    if (m_quiet)
        return;  // a stop signal ends the program; QuietExit closes the window itself
    if (m_closeQuestion->rgclose()->ItemIndex() == 0) {
        MinimizeToTray();
        m_settingsTab->SetCloseItem(0);
        return;
    }
    Settings.CloseApp = true;
    m_settingsTab->SetCloseItem(1);
    // A false result means that the running-downloads box is now open; its Yes button calls
    // CloseConfirmed by itself.
    if (ConfirmRunningDownloads())
        CloseConfirmed();
}

// Returns true when nothing needs asking, and has then already stopped the player and the search.
// With two active downloads it opens the box and returns false; Yes leads through CloseConfirmed
// to a new close, and any other answer leaves the program running.
bool TMainWindow::ConfirmRunningDownloads() {
    // Only downloads that an exit would cut short count; paused, failed and saved rows wait for the
    // next start anyway.
    const int n = ActiveDownloadCount(*m_downloadTab);
    if (n > 0 && !m_quiet) {
        if (m_runningQuestion)
            return false;  // already asked; its answer decides
        QMessageBox* box = MakeRunningBox(this, n);
        connect(box, &QMessageBox::finished, this, [this, box] {
            // Cleared whatever the answer, so a later close can ask again.
            m_runningQuestion = nullptr;
            if (box->clickedButton() == box->button(QMessageBox::Yes) && !m_quiet)
                CloseConfirmed();
        });
        m_runningQuestion = box;
        box->open();
        return false;
    }
    StopPlayerAndSearch();
    return true;
}

// The flag must be set before close(), which delivers the close event before it returns. Stopping
// a second time does no harm, because StopPlayerAndSearch acts only on what is still active.
void TMainWindow::CloseConfirmed() {
    StopPlayerAndSearch();
    m_closeConfirmed = true;
    close();
}

void TMainWindow::StopPlayerAndSearch() {
    if (m_playerPanel->IsOpen())
        m_playerPanel->Halt();
    if (m_searchTab->Busy())
        m_searchTab->Abort();
}

void TMainWindow::SaveLists() {
    m_downloadTab->SaveTaskList();
    m_fileListTab->SaveFileList();
    m_placement.SaveFrom(this, m_pcmain);
}

void TMainWindow::MinimizeToTray() {
    if (!m_tray->Available()) {
        // A hidden window could not be brought back without a tray icon: minimise it instead.
        showMinimized();
        return;
    }
    hide();
    m_tray->Show(GetLangText(kMessage, QStringLiteral("StillRun"), QStringLiteral("The program still running.")));
}

bool TMainWindow::InTray() const {
    return m_tray->Visible();
}

void TMainWindow::RestoreFromTray() {
    // Only the minimised bit is removed, so a window that was maximised before comes back
    // maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    m_tray->Hide();
}

// ExitRequested makes ConfirmClose skip the close question and the tray, but running downloads are
// still asked about.
void TMainWindow::RequestExit() {
    ExitRequested = true;
    close();
}

// Ends the program without asking. m_quiet keeps ConfirmRunningDownloads from opening its box, and
// makes the answer handlers ignore the dialogs dismissed below, so that the close at the end is
// the one that counts.
void TMainWindow::QuietExit() {
    m_quiet = true;
    ExitRequested = true;
    // A question that is open when the signal arrives is dismissed first.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dlg = qobject_cast<QDialog*>(modal))
            dlg->reject();
        else
            modal->close();
        // A dialog that stays modal after being dismissed would keep this loop running for ever,
        // so the loop gives up on it.
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    // close() returns false when the event was ignored; the event loop is then ended directly.
    if (!close())
        QApplication::quit();
}

// Treats the arguments as the first show treats the window's own: the first one is opened and the
// rest are ignored.
void TMainWindow::HandOver(const QStringList& args) {
    RestoreFromTray();
    if (!args.isEmpty())
        OpenArgument(args.first());
}

void TMainWindow::OpenProductSite() {
    DesktopOpen::Open(this, QUrl(ProductSite()));
}

void TMainWindow::OpenHelp() {
    // The user guide is an HTML page, shown by the desktop's web browser.
    DesktopOpen::Open(this, QUrl::fromLocalFile(ShippedPath(QStringLiteral("Help.html"))));
}

void TMainWindow::ShowAbout() {
    // Created at the first request and kept, so later requests show the same dialog again.
    if (!m_aboutBox)
        m_aboutBox = new TAboutBox(this);
    // Modal to the whole program, as the box always was (open() would free the drop window).
    m_aboutBox->setWindowModality(Qt::ApplicationModal);
    m_aboutBox->show();
}

void TMainWindow::OpenNewVersionPage() {
    const QString url = NewVersionUrl();
    if (!url.isEmpty())
        DesktopOpen::Open(this, QUrl(url));
}

// The icon itself holds the blink state: each tick of 500 ms removes or restores it, which makes
// one full blink a second.
void TMainWindow::BlinkNewVersionButton() {
    m_btnnewver->setIcon(m_btnnewver->icon().isNull() ? QIcon(QStringLiteral(":/icons/newver.svg")) : QIcon());
}

void TMainWindow::SaveChangedSettings() {
    if (SettingsChanged)
        SaveSettings();
}

void TMainWindow::OnUpdateChecked(int, int noNewer) {
    // Zero means that a newer version exists: the button appears and starts to blink. Any other
    // value hides it and stops the timer, so a hidden button is not kept changing.
    if (noNewer != 0) {
        m_btnnewver->hide();
        m_tmrnew->stop();
        return;
    }
    m_btnnewver->setToolTip(GetLangText(kMessage, QStringLiteral("NewVer"), QStringLiteral("Find new version.")));
    m_btnnewver->show();
    m_tmrnew->start();
}
