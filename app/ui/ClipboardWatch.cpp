/*
 * Turns clipboard changes into download offers. A copied text must first pass as a single web
 * address, and must then be neither offered before in this run nor present in the download list.
 * What remains is announced by a signal and queued at once while the window is shown; otherwise a
 * notice appears, whose link restores the window and then queues the address.
 */
#include "app/ui/ClipboardWatch.h"

#include "core/Languages.h"
#include "download/ui/DownloadTab.h"
#include "platform/ui/NoticeHelper.h"
#include "platform/ui/NoticeWindow.h"
#include "web/ResolveTarget.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>
#include <QWidget>

#include <algorithm>

TClipboardWatch::TClipboardWatch(TDownloadTab* downloads, QWidget* window, std::function<void()> restore)
    : QObject(window),
      m_downloads(downloads),
      m_window(window),
      m_restore(std::move(restore)),
      m_notices(new TNoticeHelper(this)),
      m_media(QStringLiteral("\\.(flv|mp4|m4v|webm|mkv|avi|mov|wmv|3gp|mp3|m4a|m3u8)$"),
              QRegularExpression::CaseInsensitiveOption) {
    m_notices->MainWindow = window;
    m_notices->Title = QStringLiteral("Download");
    connect(m_notices, &TNoticeHelper::FirstLinkClicked, this, &TClipboardWatch::DownloadFromNotice);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TClipboardWatch::OnClipboardChanged);
}

// The text must be one address and nothing else: white space inside it rejects it. The result is
// the trimmed text as copied, not a normalised form of the URL.
QString TClipboardWatch::OfferedAddress(const QString& text) const {
    const QString a = text.trimmed();
    if (a.isEmpty() || std::any_of(a.cbegin(), a.cend(), [](QChar c) { return c.isSpace(); }))
        return {};
    const QUrl url(a, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    // The pattern sees the path alone, so "/v/clip.mp4?t=5" matches, while a media name that
    // stands only in the query does not.
    if (ResolveTargetFor(a).Known || m_media.match(url.path()).hasMatch())
        return a;
    return {};
}

// Addresses are compared exactly, so a different query string makes a different address. Removed
// rows do not count, which lets their address be offered again if this run has not offered it yet.
bool TClipboardWatch::Listed(const QString& address) const {
    for (const TDownRecord& r : m_downloads->Items()) {
        if (r.Removed)
            continue;
        if (r.Info.URL == address || r.PlayURL == address)
            return true;
        if (const TDownloadTask* t = m_downloads->TaskOf(r.Row))
            if (t->ItemInfo.URL == address || t->ItemInfo.PlayURL == address)
                return true;
    }
    return false;
}

void TClipboardWatch::OnClipboardChanged() {
    QClipboard* clip = QGuiApplication::clipboard();
    if (!m_enabled || clip->ownsClipboard())
        return;
    const QString a = OfferedAddress(clip->text());
    if (a.isEmpty() || m_offered.contains(a) || Listed(a))
        return;
    // Recorded before the offer goes out, so a repeated change signal for the same copy stops at
    // the check above.
    m_offered.insert(a);
    emit Offered(a);
    if (m_window->isVisible() && !m_window->isMinimized()) {
        m_downloads->QueueAddress(a);
        return;
    }
    m_notices->FileName = a;
    m_notices->ShowNotice(
        a, GetLangText(QStringLiteral("Message"), QStringLiteral("Download"), QStringLiteral("Download")), QString());
}

void TClipboardWatch::DownloadFromNotice(TNoticeWindow* notice) {
    if (!notice)
        return;
    // Copied first, so the address no longer depends on the notice while the restore callback
    // runs.
    const QString a = notice->FileName;
    if (m_restore)
        m_restore();
    m_downloads->QueueAddress(a);
}
