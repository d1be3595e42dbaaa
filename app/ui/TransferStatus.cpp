/*
 * Relays two settings as they change: the overall speed limit goes to the downloads and a status
 * bar label, the clipboard check box to the watch. The constructor applies no starting value; that
 * comes with the first signal or a direct call of ShowLimit.
 */
#include "app/ui/TransferStatus.h"

#include "app/ui/ClipboardWatch.h"
#include "app/ui/SettingsTab.h"
#include "core/Languages.h"
#include "download/ui/DownloadTab.h"

#include <QLabel>
#include <QStatusBar>

// The bar owns this object and must already sit in its window, because bar->window() would
// otherwise return the bar itself.
TTransferStatus::TTransferStatus(TSettingsTab* settings, TDownloadTab* downloads, QStatusBar* bar,
                                 std::function<void()> restore)
    : QObject(bar),
      m_downloads(downloads),
      m_label(new QLabel(bar)),
      m_clipboard(new TClipboardWatch(downloads, bar->window(), std::move(restore))) {
    setObjectName(QStringLiteral("TransferStatus"));
    m_label->setObjectName(QStringLiteral("lblspeedlimit"));
    bar->addPermanentWidget(m_label);
    m_label->hide();
    connect(settings, &TSettingsTab::SpeedLimitChanged, this, &TTransferStatus::ShowLimit);
    connect(settings, &TSettingsTab::WatchClipboardChanged, m_clipboard, &TClipboardWatch::SetEnabled);
}

void TTransferStatus::ShowLimit(int kbPerSecond) {
    m_downloads->SetOverallLimit(kbPerSecond);
    m_label->setText(GetLangText(QStringLiteral("Message"), QStringLiteral("SpeedLimitAll"),
                                 QStringLiteral("All downloads: at most %d KB/s"))
                         .replace(QLatin1String("%d"), QString::number(kbPerSecond)));
    // A limit of 0 still reaches the downloads above, but its text is never seen.
    m_label->setVisible(kbPerSecond > 0);
}
