#pragma once

// Download addresses expire: a saved one is asked for its first byte before its task is handed
// over, and a refused one is resolved again from its play page. The check deletes itself once it
// has reported.

#include "platform/http/ProxyInfo.h"

#include <QObject>
#include <QString>

class THttpCli;

class TSavedAddressCheck : public QObject {
    Q_OBJECT
public:
    TSavedAddressCheck(const QString& url, int timeoutMs, const TProxyInfo& proxy, QObject* parent);

    // Sends the request; false when none could be sent (no address, or a request refused at once):
    // nothing is reported then, and the caller deletes the check.
    bool Start();

signals:
    // usable: the address serves a file. Otherwise refusal says why: "HTTP <status>" or "no length".
    void Finished(bool usable, const QString& refusal);

private:
    void OnReply(int error);

    THttpCli* m_probe;
};
