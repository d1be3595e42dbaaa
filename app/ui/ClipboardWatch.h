#pragma once

// TClipboardWatch: while "Watch the clipboard for video addresses" is on, an http(s) address copied
// by another program that is a known site's play page or names a media file is offered for download:
// the New Download dialog while the window is shown, a notice with a "Download" link while it is
// hidden in the tray. Each address is offered once per run; the program's own copies and addresses
// already in the Download list are not offered; other text is ignored.

#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <functional>

class TDownloadTab;
class TNoticeHelper;
class TNoticeWindow;
class QWidget;

class TClipboardWatch : public QObject {
    Q_OBJECT
public:
    // restore brings window back from the tray.
    TClipboardWatch(TDownloadTab* downloads, QWidget* window, std::function<void()> restore);

    void SetEnabled(bool on) { m_enabled = on; }
    bool Enabled() const { return m_enabled; }
    // The address text offers, or empty.
    QString OfferedAddress(const QString& text) const;
    TNoticeHelper* Notices() const { return m_notices; }

signals:
    void Offered(const QString& address);

private:
    void OnClipboardChanged();
    bool Listed(const QString& address) const;
    void DownloadFromNotice(TNoticeWindow* notice);

    TDownloadTab* m_downloads;
    QWidget* m_window;
    std::function<void()> m_restore;
    TNoticeHelper* m_notices;
    bool m_enabled = false;
    QSet<QString> m_offered;
    QRegularExpression m_media;
};
