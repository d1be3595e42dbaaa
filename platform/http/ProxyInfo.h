#pragma once

#include <QString>

enum THttpProxyMode { httpProxyNone, httpProxyHttp, httpProxySocks };
enum THttpAuthMode { httpAuthNone, httpAuthBasic, httpAuthNtlm };

// The user's proxy settings, copied with Assign into every component that fetches pages.
struct TProxyInfo {
    QString UserName;
    QString Password;
    int Port = 0;  // 0: none or not a number (a proxy without a valid port fails every request)
    QString Host;
    THttpProxyMode ProxyMode = httpProxyNone;
    THttpAuthMode AuthMode = httpAuthNone;

    // The port of a text of digits from 1 to 65535; 0 for any other text.
    static int PortOf(const QString& text) {
        bool ok = false;
        const int port = text.toInt(&ok);
        for (QChar c : text) ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        return ok && port >= 1 && port <= 65535 ? port : 0;
    }
    // The port as the settings store it: empty for none.
    static QString PortText(int port) { return port > 0 ? QString::number(port) : QString(); }

    void Assign(const TProxyInfo& other) { *this = other; }
    void Clear() { *this = TProxyInfo{}; }
    bool operator==(const TProxyInfo&) const = default;
};
