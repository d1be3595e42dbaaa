#pragma once

#include "app/ui/TrayIcon.h"
#include "app/ui/WindowState.h"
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
class QVBoxLayout;
class TAboutBox;
class TConvertTab;
class TDownloadTab;
class TDropWindow;
class TFileListTab;
class TCloseQuestion;
class QMessageBox;
class TPlayerPanel;
class TSearchTab;
class TSettingsTab;

// The main window: builds the frame, owns the long-lived components and wires the tabs together.
// Each tab's handlers live with its subsystem.
class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainWindow(const QStringList& args, QWidget* parent = nullptr);
    // Saves the search keywords and the settings.
    ~TMainWindow() override;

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
    // The drop window, made at the first show.
    TDropWindow* DropWindow() const;
    QSystemTrayIcon* TrayIcon() const { return m_tray->Icon(); }
    QLabel* DownloadTotals() const { return m_downloadTotals; }
    bool InTray() const;
    // Whether the desktop has a system tray; without one the window minimises instead of hiding and
    // the tray menu opens from the top bar. Replaceable for tests.
    void SetTrayAvailableQuery(std::function<bool()> query) { m_tray->SetAvailableQuery(std::move(query)); }
    QMenu* TrayMenu() const { return m_tray->Menu(); }
    QWidget* TopBar() const { return m_pnltop; }
    // Widgets and names the language files translate on this window.
    static QSet<QString> UntranslatedNames();

public slots:
    // The update check's answer: shows the blinking new-version button unless noNewer.
    void OnUpdateChecked(int build, int noNewer);
    // Half a second after the first show: the saved downloads, then the first-run question.
    void FinishStartUp();
    void BlinkNewVersionButton();
    void OpenProductSite();
    void OpenHelp();
    void ShowAbout();
    void OpenNewVersionPage();
    // Another tab was chosen: edited settings are saved.
    void SaveChangedSettings();

protected:
    void showEvent(QShowEvent* e) override;
    // Closes only when no question is needed or the user has answered them; see ConfirmClose.
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildFrame();
    QVBoxLayout* BuildBody(QWidget* central, QVBoxLayout* outer);
    void BuildTabs(QVBoxLayout* left);
    void BuildStatusBar();
    // The status bar and the tray icon's tooltip say how many downloads run and how fast.
    void ShowDownloadTotals(int running, double bytesPerSecond);
    void BuildTimers();
    void ConnectTabs();
    void BuildTopBar(QWidget* parent);
    void BuildTray();
    void ConnectDownloads();
    void LoadState();
    void StartAfterFirstShow();
    void CreateDropWindow();
    // Routes a tab's completion notice to the drop window's notices.
    void ShowCompletionNotice(int kind, const QString& file, const QString& text);
    void AskFirstRunQuestion();
    // Whether the window may close now. When a question must be asked first it opens, the answer
    // continues the close, and false is returned; false too when the window goes to the tray.
    bool ConfirmClose();
    void AskCloseAction();
    void CloseActionChosen();
    // Asks before ending running downloads; true when none run or no question is asked.
    bool ConfirmRunningDownloads();
    void StopPlayerAndSearch();
    // Closes the window without asking again (the questions were answered).
    void CloseConfirmed();
    void SaveLists();
    void ApplyLanguage();
    void StartUpdateCheck();
    // A command-line or handed-over argument.
    void OpenArgument(const QString& arg);

    QStringList m_args;
    bool m_shownOnce = false;
    bool m_quiet = false;
    bool m_passwordNoticeShown = false;
    bool m_closeConfirmed = false;
    TWindowState m_placement;  // size, place, maximised state and column widths

    QWidget* m_pnltop = nullptr;
    QToolButton* m_btnnewver = nullptr;
    QWidget* m_pnlSearch = nullptr;
    QTabWidget* m_pcmain = nullptr;
    QLabel* m_sbarPanel[2] = {nullptr, nullptr};
    QLabel* m_downloadTotals = nullptr;  // running downloads and their speed, at the status bar's end
    TTrayIcon* m_tray = nullptr;
    QTimer* m_tmr1 = nullptr;
    QTimer* m_tmrnew = nullptr;

    TSearchTab* m_searchTab = nullptr;
    TSettingsTab* m_settingsTab = nullptr;
    TDownloadTab* m_downloadTab = nullptr;
    TConvertTab* m_convertTab = nullptr;
    TFileListTab* m_fileListTab = nullptr;
    TPlayerPanel* m_playerPanel = nullptr;
    QPointer<TDropWindow> m_dropWindow;
    QPointer<TCloseQuestion> m_closeQuestion;
    QPointer<QMessageBox> m_runningQuestion;
    QPointer<TAboutBox> m_aboutBox;
};
