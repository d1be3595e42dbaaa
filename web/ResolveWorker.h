#pragma once

// TResolveWorker resolves one play address into the address of the video file: fetch the play
// page, match the site's download-address expression (case-insensitive, every quantifier lazy),
// apply the site's processing. It may also read the page's title with the site's title
// expression (case-sensitive, greedy). It owns its client and its proxy copy, frees itself when it
// ends, and always reports once with Resolved, carrying the address (empty when none) and,
// when the play page could not be fetched, why (the HTTP layer's text, for the user).

#include "platform/http/ProxyInfo.h"
#include "web/WebSite.h"

#include <QRegularExpression>
#include <QThread>

class TResolveWorker : public QThread {
    Q_OBJECT
public:
    TResolveWorker(const TProxyInfo& proxy, int index, const QString& playURL, TWebSite site, const QString& downExp,
                   QObject* parent = nullptr);

    // When not empty, the title is read first with this expression and sent with the report.
    QString TitleExp;

signals:
    // Connect with Qt::BlockingQueuedConnection to have the worker wait for the handler.
    // reason: empty unless the fetch of the play page failed.
    void Resolved(int index, const QString& url, const QString& title, const QString& reason);

protected:
    void run() override;

private:
    TProxyInfo m_proxy;
    int m_index;
    QString m_playURL;
    TWebSite m_site;
    QRegularExpression m_downRe;
};
