// How THttpCli names failures: the codes' texts and what Qt's reply errors map to.

#include "platform/http/HttpCli.h"

#include <QNetworkReply>

// Names failures in two lookups: MapError folds Qt's many reply errors into the client's few
// codes, and HttpErrorText gives such a code a fixed English phrase. Neither reads or changes any
// client state, so they depend on no order of calls. Socket errors of the plain transport fit in
// once they have been turned into Qt reply errors. A code without a case of its own, httpErrOther
// included, gets the general phrase.
QString HttpErrorText(int error) {
    switch (error) {
        case httpErrNone:
            return QStringLiteral("OK");
        case httpErrAborted:
            return QStringLiteral("Request aborted");
        case httpErrTimeout:
            return QStringLiteral("Connection timed out");
        case httpErrConnectionRefused:
            return QStringLiteral("Connection refused");
        case httpErrHostNotFound:
            return QStringLiteral("Host not found");
        case httpErrRemoteClosed:
            return QStringLiteral("Connection closed by the server");
        case httpErrProxy:
            return QStringLiteral("Proxy error");
        case httpErrProxyAuth:
            return QStringLiteral("Proxy authentication failed");
        case httpErrTooManyRedirects:
            return QStringLiteral("Too many redirections");
        case httpErrBadRedirect:
            return QStringLiteral("Redirection to an unsupported address");
        case httpErrTooLarge:
            return QStringLiteral("Response too large");
        case httpErrSsl:
            return QStringLiteral("Secure connection failed");
        case httpErrProtocol:
            return QStringLiteral("Protocol error");
        case httpErrBadUrl:
            return QStringLiteral("Invalid address");
        case httpErrUnreachable:
            return QStringLiteral("Network unreachable");
        default:
            return QStringLiteral("Network error");
    }
}

// Several Qt errors share one code, so the result cannot be mapped back. NoError has no case and
// would come out as httpErrOther: success must be told apart before the call.
int THttpCli::MapError(int qtError) const {
    switch (qtError) {
        case QNetworkReply::ConnectionRefusedError:
            return httpErrConnectionRefused;
        case QNetworkReply::HostNotFoundError:
            return httpErrHostNotFound;
        case QNetworkReply::RemoteHostClosedError:
            return httpErrRemoteClosed;
        case QNetworkReply::TimeoutError:
            return httpErrTimeout;
        case QNetworkReply::OperationCanceledError:
            return httpErrAborted;
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
            return httpErrUnreachable;
        case QNetworkReply::SslHandshakeFailedError:
        // One branch, two codes: a failed handshake gives httpErrSsl, UnknownNetworkError gives
        // httpErrOther.
        case QNetworkReply::UnknownNetworkError:
            return qtError == QNetworkReply::SslHandshakeFailedError ? httpErrSsl : httpErrOther;
        // Kept apart from the proxy errors below, so that refused credentials can be told from a
        // proxy that cannot be reached.
        case QNetworkReply::ProxyAuthenticationRequiredError:
            return httpErrProxyAuth;
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::UnknownProxyError:
            return httpErrProxy;
        case QNetworkReply::ProtocolUnknownError:
        case QNetworkReply::ProtocolFailure:
            return httpErrProtocol;
        default:
            return httpErrOther;
    }
}
