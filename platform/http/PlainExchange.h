#pragma once

// TPlainExchange: one HTTP/1.1 request and its reply over a plain TCP connection (direct or through a
// SOCKS 5 proxy), on the calling thread: no network thread, no queued call per read. THttpCli uses it
// for plain http requests that ask for the bytes as stored (downloads); the connection comes from,
// and after a reply read to its end goes back to, the thread's TIdleConnections.
//
// The reply: 1xx heads are skipped; the body ends after Content-Length bytes, after the last chunk
// of a chunked one, or when the server closes the connection; HEAD, 204 and 304 have none. The body
// is read in blocks of what the socket holds, up to 256 KiB (or maxRead) each; while held nothing
// is read, and the socket's bounded read buffer holds the server back.
//
// The events are callbacks; any of them may Stop the exchange or delete its owner.

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTcpSocket;

class TPlainExchange : public QObject {
    Q_OBJECT
public:
    using THeaders = QList<QPair<QByteArray, QByteArray>>;
    // maxRead: the owner's current cap on one block (0: none), read at every block.
    TPlainExchange(const qint64& maxRead, QObject* parent);
    ~TPlainExchange() override;

    // Sends request (the whole head) to host:port through proxy (NoProxy or Socks5Proxy). Every
    // event comes later, from the event loop.
    void Start(const QString& host, quint16 port, const QNetworkProxy& proxy, const QByteArray& request, bool head,
               qint64 readBufferSize);
    // Ends the exchange without an event; its connection is closed.
    void Stop();
    void SetHold(bool hold);
    bool Reused() const { return m_reused; }

    std::function<void()> OnSent;      // the request went out on a connection
    std::function<void()> OnActivity;  // bytes of the reply were read
    std::function<void(int status, const QByteArray& reason, const THeaders& headers)> OnHead;  // the final head
    std::function<void(const char* data, qint64 len)> OnData;
    // socketError: a QAbstractSocket::SocketError, or -1 when the reply ended complete.
    std::function<void(int socketError, const QString& socketText)> OnDone;

    // The key of the idle connections a request to host:port through proxy may take.
    static QString Key(const QString& host, quint16 port, const QNetworkProxy& proxy);
    // OnDone's socketError for a reply that breaks the protocol.
    static constexpr int ProtocolError = -3;

private:
    enum class TStage { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };
    void Connect();
    void Send();
    void Pump();
    bool ReadHead();
    bool TakeHeadLine(const QByteArray& line);
    bool EndHead();
    bool ReadChunkLines();
    bool ReadBody();
    void OnClosed(int socketError);
    void Complete();
    void Fail(int socketError, const QString& text);
    void DropSocket();
    bool Alive(quint64 gen) const { return gen == m_gen; }

    const qint64& m_maxRead;
    QTcpSocket* m_socket = nullptr;
    QString m_host, m_key;
    quint16 m_port = 0;
    QNetworkProxy m_proxy;
    QByteArray m_request;
    bool m_head = false;
    qint64 m_readBuffer = 0;
    quint64 m_gen = 0;
    int m_dispatching = 0;
    bool m_reused = false;
    bool m_retried = false;
    bool m_gotByte = false;
    bool m_hold = false;
    int m_closed = -2;  // the socket error that ended the connection, not yet acted on; -2: none
    QString m_closedText;
    TStage m_stage = TStage::Head;
    int m_status = 0;
    QByteArray m_reason;
    bool m_http10 = false;
    THeaders m_headers;
    qint64 m_headBytes = 0;
    int m_headLines = 0;
    qint64 m_left = -1;  // body bytes (of the chunk) still to come; -1: to the end of the connection
    bool m_keepAlive = false;
    QByteArray m_buf;
};
