/*
 * Fetches a play page on a thread of its own and takes an optional title and the download address
 * from that one text. The constructor prepares the address expression and run does the rest, so
 * TitleExp must be set before start. Whatever happens on the way, run ends by emitting Resolved.
 */
#include "web/ResolveWorker.h"

#include "platform/http/HttpCli.h"
#include "web/RegExpr.h"
#include "web/SiteRules.h"
#include "web/WebFun.h"

TResolveWorker::TResolveWorker(const TProxyInfo& proxy, int index, const QString& playURL, TWebSite site,
                               const QString& downExp, QObject* parent)
    : QThread(parent), m_index(index), m_playURL(playURL), m_site(site) {
    m_proxy.Assign(proxy);
    const TSiteRule* rule = SiteRule(site);
    // The rule's ready expression is reused when the caller passes the rule's own text; another
    // text is compiled here.
    m_downRe = rule && rule->DownExp == downExp ? rule->DownRe : MakeRegExpr(downExp, true, true);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TResolveWorker::run() {
    QString url, title, reason;
    try {
        THttpCli client;
        ApplyProxyInfo(client, m_proxy);
        // One fetch serves the title and the address: both come from the play page.
        const QString page = BytesToText(FetchPage(client, m_playURL, &reason), CP_UTF8);
        if (!TitleExp.isEmpty() && !page.isEmpty()) {
            const TSiteRule* rule = SiteRule(m_site);
            const QRegularExpression titleRe =
                rule && rule->TitleExp == TitleExp ? rule->TitleRe : MakeRegExpr(TitleExp, false, false);
            const auto m = titleRe.match(QStringView(page).left(kMaxMatchChars));
            if (m.hasMatch())
                title = m.captured(1);
        }
        if (!page.isEmpty()) {
            const auto m = m_downRe.match(QStringView(page).left(kMaxMatchChars));
            if (m.hasMatch()) {
                if (auto processed = ProcessDownloadURL(m_site, m.captured(1)))
                    url = *processed;
            }
        }
    } catch (...) {
        // An exception drops the address but keeps a title or reason already found, and the report
        // below still goes out.
        url.clear();
    }
    emit Resolved(m_index, url, title, reason);
}
