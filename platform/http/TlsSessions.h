#pragma once

// The latest TLS session of each server, kept for the process, so that a connection made by one
// connection manager resumes the session another manager's connection to the same server began
// (a manager shares sessions only among its own connections). A session is kept only from a reply
// that ended well, so its certificate passed every check, and it is offered only to the scheme, host
// and port it came from. Thread-safe.

#include <QByteArray>

class QNetworkReply;
class QNetworkRequest;
class QUrl;

// Sets request's TLS configuration to the process's default one that, in addition, keeps the
// session and offers the latest one kept for url's server (none: a full handshake).
void OfferTlsSession(QNetworkRequest& request, const QUrl& url);
// Keeps the session of reply, a finished encrypted reply from url's server without error, for the
// next connection to that server. A reply without a session changes nothing.
void KeepTlsSession(const QNetworkReply& reply, const QUrl& url);
// The session kept for url's server (empty: none), for the tests.
QByteArray KeptTlsSession(const QUrl& url);
