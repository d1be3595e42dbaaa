#include "download/RangeProbe.h"

#include "download/MultipartHttpDownloader.h"

#include <QTimer>

TRangeProbe::TRangeProbe(QNetworkAccessManager* nam, std::function<bool()> wanted, std::function<qint64()> limitMs,
                         QObject* parent)
    : QObject(parent),
      m_cli(new THttpCli(this, nam)),
      m_retry(new QTimer(this)),
      m_wanted(std::move(wanted)),
      m_limitMs(std::move(limitMs)) {
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] {
        if (m_wanted() && !m_cli->Busy())
            m_cli->HeadASync();
    });
    connect(m_cli, &THttpCli::OnRequestDone, this, &TRangeProbe::OnRequestDone);
}

void TRangeProbe::Start(const QString& url, int idleMs, const TProxyInfo& proxy) {
    m_retry->stop();
    m_outages = 0;
    m_clock.start();
    m_answered = false;
    m_failed = false;
    m_length = -1;
    m_cli->URL = url;
    m_cli->Range = TByteRange{0, 1};
    m_cli->IdleTimeoutMs = idleMs;
    ApplyProxyInfo(*m_cli, proxy);
    m_cli->HeadASync();
}

void TRangeProbe::StopRetry() {
    m_retry->stop();
}

void TRangeProbe::OnUnreachable() {
    // Asked again until nothing has come for the limit; then the probe fails with the reason.
    const QString why = m_cli->ErrorText();
    const qint64 silent = m_clock.elapsed();
    const qint64 limit = m_limitMs();
    if (silent < limit) {
        const int delay = TMultipartHttpDownloader::RetryDelayMs(m_outages++, limit - silent);
        m_retry->start(delay);
        emit Retrying(delay, why);
        return;
    }
    m_answered = true;
    m_failed = true;
    emit GaveUp(TMultipartHttpDownloader::UnreachableText(limit, why));
}

void TRangeProbe::OnRequestDone(int error) {
    if (!m_wanted())
        return;
    if (error != httpErrNone && m_cli->Unreachable())
        return OnUnreachable();
    const int status = m_cli->StatusCode();
    m_answered = true;
    // No usable answer (no connection, an error status): what the partial file holds stays.
    m_failed = error != httpErrNone || status < 200 || status >= 400;
    m_resumable = error == httpErrNone && m_cli->ContentLength() == 2;
    // A 206 with the total in its Content-Range already says what the first GET would: the ranges
    // can start at once.
    qint64 first = -1, last = -1, total = -1;
    m_length = m_resumable && status == 206 && THttpCli::ParseContentRange(m_cli->ContentRange(), first, last, total) &&
                       first == 0 && total > 0
                   ? total
                   : -1;
    m_etag = m_cli->ETag();
    m_lastModified = m_cli->LastModified();
    if (TMultipartHttpDownloader::IsWebPageType(m_cli->ContentType()))
        m_length = -1;  // the first GET reads the page's title, or the page when one was asked for
    emit Done(error);
}
