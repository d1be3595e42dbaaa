#pragma once

// TTransferStatus: the overall speed limit between the Settings tab, the downloads and the status
// bar. An edit of the Settings field applies to the running downloads at once; the status bar shows
// the limit while one is set. It also keeps the clipboard watch (TClipboardWatch) on as the
// Settings tab's check box says.

#include <QObject>

#include <functional>

class QLabel;
class TClipboardWatch;
class QStatusBar;
class TDownloadTab;
class TSettingsTab;

class TTransferStatus : public QObject {
    Q_OBJECT
public:
    // restore brings the window back from the tray (for the clipboard's offers).
    TTransferStatus(TSettingsTab* settings, TDownloadTab* downloads, QStatusBar* bar, std::function<void()> restore);

    QLabel* LimitLabel() const { return m_label; }
    TClipboardWatch* ClipboardWatch() const { return m_clipboard; }
    void ShowLimit(int kbPerSecond);

private:
    TDownloadTab* m_downloads;
    QLabel* m_label;
    TClipboardWatch* m_clipboard;
};
