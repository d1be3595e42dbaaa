#pragma once

#include <QString>

enum THttpProxyMode { httpProxyNone, httpProxyHttp, httpProxySocks };
enum THttpAuthMode { httpAuthNone, httpAuthBasic, httpAuthNtlm };

// The user's proxy settings, copied with Assign into every component that fetches pages.
struct TProxyInfo {
    QString UserName;
    QString Password;
    QString Prot;  // port, digits
    QString Host;
    THttpProxyMode ProxyMode = httpProxyNone;
    THttpAuthMode AuthMode = httpAuthNone;

    void Assign(const TProxyInfo& other) { *this = other; }
    void Clear() { *this = TProxyInfo{}; }
    bool operator==(const TProxyInfo&) const = default;
};
