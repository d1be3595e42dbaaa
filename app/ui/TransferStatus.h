#pragma once

// TTransferStatus: the overall speed limit between the Settings tab, the downloads and the status
// bar. An edit of the Settings field applies to the running downloads at once; the status bar shows
// the limit while one is set.

#include <QObject>

class QLabel;
class QStatusBar;
class TDownloadTab;
class TSettingsTab;

class TTransferStatus : public QObject {
    Q_OBJECT
public:
    TTransferStatus(TSettingsTab* settings, TDownloadTab* downloads, QStatusBar* bar);

    QLabel* LimitLabel() const { return m_label; }
    void ShowLimit(int kbPerSecond);

private:
    TDownloadTab* m_downloads;
    QLabel* m_label;
};
