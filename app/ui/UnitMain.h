#pragma once

#include "core/Settings.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>

class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class TAboutBox;
class TConvertTab;
class TDownloadTab;
class TFileListTab;
class TFrmAsk;
class TPlayerPanel;
class TSearchTab;
class TSettingsTab;

// The main window: builds the frame, owns the long-lived components and wires the tabs together.
// Each tab's handlers live with its subsystem.
class TFrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFrmMain(const QStringList& args, QWidget* parent = nullptr);
    ~TFrmMain() override;  // FormDestroy

    // Program-wide state of the shell.
    bool ExitRequested = false;
    bool SettingsChanged = false;
    TSettings Settings;
    TProxyInfo ProxyInfo;

    void MinimizeToTray();
    void RestoreFromTray();
    void RequestExit();
    // Ends the program the orderly way without questions (SIGTERM, SIGINT): lists and settings saved.
    void QuietExit();
    // A later start handed over its arguments.
    void HandOver(const QStringList& args);
    QToolButton* btnnewver() const { return m_btnnewver; }
    QTimer* tmrnew() const { return m_tmrnew; }

    void LoadSettings();
    void SaveSettings();
    void SelectLanguage(const QString& name);

    QTabWidget* pcmain() const { return m_pcmain; }
    TSettingsTab* SettingsTab() const { return m_settingsTab; }
    TDownloadTab* DownloadTab() const { return m_downloadTab; }
    TSearchTab* SearchTab() const { return m_searchTab; }
    TFileListTab* FileListTab() const { return m_fileListTab; }
    TPlayerPanel* PlayerPanel() const { return m_playerPanel; }
    QSystemTrayIcon* TrayIcon() const { return m_trycn1; }
    bool InTray() const;
    // Whether the desktop has a system tray; without one the window minimises instead of hiding and
    // the tray menu opens from the top bar. Replaceable for tests.
    void SetTrayAvailableQuery(std::function<bool()> query) { m_trayAvailable = std::move(query); }
    QMenu* TrayMenu() const { return m_pmtico; }
    QWidget* TopBar() const { return m_pnltop; }
    // Widgets and names the language files translate on this window.
    static QSet<QString> UntranslatedNames();

public slots:
    // The program's own messages.
    void WM_URLRESOLVED(int index);
    void WM_CONVERTDONE(int index);
    void WM_POPUPCLICK();
    void WM_NEWVERSION(int build, int noNewer);
    void WM_ADDURL();

    void ShowFreeQuillonUtility1Click();
    void Exit1Click();
    void tmr1Timer();
    void tmrnewTimer();
    void btnHomeClick();
    void btnhelpClick();
    void btnAboutClick();
    void btnnewverClick();
    void pcmainChange(int index);

protected:
    void showEvent(QShowEvent* e) override;    // FormShow
    void closeEvent(QCloseEvent* e) override;  // FormCloseQuery, then FormClose

private:
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    void BuildTopBar(QWidget* parent);
    void BuildTray();
    void ConnectDownloads();
    void ApplyLanguage();
    void StartUpdateCheck();
    // A command-line or handed-over argument.
    void OpenArgument(const QString& arg);

    QStringList m_args;
    bool m_shownOnce = false;
    bool m_quiet = false;
    bool m_passwordNoticeShown = false;
    std::function<bool()> m_trayAvailable;

    QWidget* m_pnltop = nullptr;
    QToolButton* m_btnnewver = nullptr;
    QWidget* m_pnlSearch = nullptr;
    QTabWidget* m_pcmain = nullptr;
    QLabel* m_sbarPanel[2] = {nullptr, nullptr};
    QSystemTrayIcon* m_trycn1 = nullptr;
    QMenu* m_pmtico = nullptr;
    QTimer* m_tmr1 = nullptr;
    QTimer* m_tmrnew = nullptr;

    TSearchTab* m_searchTab = nullptr;
    TSettingsTab* m_settingsTab = nullptr;
    TDownloadTab* m_downloadTab = nullptr;
    TConvertTab* m_convertTab = nullptr;
    TFileListTab* m_fileListTab = nullptr;
    TPlayerPanel* m_playerPanel = nullptr;
    QPointer<TFrmAsk> m_frmAsk;
    QPointer<TAboutBox> m_aboutBox;
};
