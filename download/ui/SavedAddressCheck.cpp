/*
 * Sends a HEAD request for bytes 0 to 1 of the address and turns the client's completion signal
 * into a usable or refused verdict.
 */
#include "download/ui/SavedAddressCheck.h"

#include "platform/http/HttpCli.h"

TSavedAddressCheck::TSavedAddressCheck(const QString& url, int timeoutMs, const TProxyInfo& proxy, QObject* parent)
    : QObject(parent), m_probe(new THttpCli(this)) {
    m_probe->URL = url;
    m_probe->Range = TByteRange{0, 1};
    m_probe->IdleTimeoutMs = timeoutMs;
    ApplyProxyInfo(*m_probe, proxy);
    connect(m_probe, &THttpCli::OnRequestDone, this, &TSavedAddressCheck::OnReply);
}

bool TSavedAddressCheck::Start() {
    return !m_probe->URL.isEmpty() && m_probe->HeadASync();
}

void TSavedAddressCheck::OnReply(int error) {
    // Deletion waits for the event loop, so the probe can still be read below.
    deleteLater();
    const int status = m_probe->StatusCode();
    // A time-out or a fault such as 503 is no refusal.
    const bool refused = status == 403 || status == 404 || status == 410 ||
                         (error == httpErrNone && status < 400 && m_probe->ContentLength() <= 0);
    emit Finished(!refused, refused ? (status > 0 ? QStringLiteral("HTTP %1").arg(status) : QStringLiteral("no length"))
                                    : QString());
}
