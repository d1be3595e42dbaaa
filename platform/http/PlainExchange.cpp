/*
 * Runs one HTTP exchange as a state machine driven by socket signals. Start takes an idle socket
 * or opens a new one, Send writes the request, and Pump then moves m_stage forward: ReadHead up to
 * the empty line, ReadBody (with ReadChunkLines for chunked bodies) to the end, and last OnClosed
 * if the connection went down. Complete, Fail and Stop end the exchange and raise m_gen. Code that
 * has called a callback compares m_gen with the value it saved, through Alive, and leaves at once
 * if they differ.
 */
#include "platform/http/PlainExchange.h"

#include "platform/http/IdleConnections.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
constexpr qint64 kBlockSize = 256 * 1024;  // the most one OnData carries
constexpr qint64 kMaxHead = 1 << 20;       // a longer reply head is not HTTP
constexpr qint64 kMaxLine = 64 * 1024;     // nor a longer chunk line
// Qt drops a head of more lines whole and reads the body to the end of the connection; so does this.
constexpr int kMaxHeadLines = 100;
// Lower than QAbstractSocket's lowest error, -1, so no socket error can be mistaken for it.
constexpr int kNone = -2;

// Counts the Send and Pump calls on the stack. While there is one, the socket may be in the middle
// of emitting a signal, so Discard must defer its deletion.
class TDispatch {
public:
    explicit TDispatch(int& depth) : m_depth(depth) { ++m_depth; }
    ~TDispatch() { --m_depth; }
    TDispatch(const TDispatch&) = delete;
    TDispatch& operator=(const TDispatch&) = delete;

private:
    int& m_depth;
};

void Discard(QTcpSocket* socket, bool now) {
    socket->abort();
    if (now)
        delete socket;
    else
        socket->deleteLater();
}
}  // namespace

// Keeps a reference, not the value: the owner's variable must outlive the exchange.
TPlainExchange::TPlainExchange(const qint64& maxRead, QObject* parent) : QObject(parent), m_maxRead(maxRead) {}

TPlainExchange::~TPlainExchange() {
    // The socket has no parent (Take clears it, and Connect sets none), so it has to be released
    // here.
    DropSocket();
}

// Example.com and port 80 give "example.com:80". A SOCKS proxy adds its address, user and
// password, so a connection made through one proxy login is not reused for another. The single arg
// call fills all places in one pass, so a "%1" within a password stays as it is.
QString TPlainExchange::Key(const QString& host, quint16 port, const QNetworkProxy& proxy) {
    QString key = host.toLower() + QLatin1Char(':') + QString::number(port);
    if (proxy.type() == QNetworkProxy::Socks5Proxy)
        key += QStringLiteral("\nsocks5\n%1:%2\n%3\n%4")
                   .arg(proxy.hostName().toLower(), QString::number(proxy.port()), proxy.user(), proxy.password());
    return key;
}

void TPlainExchange::Start(const QString& host, quint16 port, const QNetworkProxy& proxy, const QByteArray& request,
                           bool head, qint64 readBufferSize) {
    // An exchange still running is dropped without OnDone. A hold set earlier stays in force for
    // the new one.
    Stop();
    m_host = host;
    m_port = port;
    m_proxy = proxy;
    m_key = Key(host, port, proxy);
    m_request = request;
    m_head = head;
    m_readBuffer = readBufferSize;
    m_retried = false;
    m_socket = TIdleConnections::OfThisThread().Take(m_key);
    m_reused = m_socket != nullptr;
    Connect();
}

void TPlainExchange::Connect() {
    m_gotByte = false;
    m_closed = kNone;
    m_stage = TStage::Head;
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    m_headLines = 0;
    m_headBytes = 0;
    m_left = -1;
    m_keepAlive = false;
    const bool fresh = m_socket == nullptr;
    if (fresh) {
        m_socket = new QTcpSocket;
        m_socket->setProxy(m_proxy);
    }
    // Set for a reused socket too, which still has the limit of its previous request; 0 means no
    // limit in Qt.
    m_socket->setReadBufferSize(m_readBuffer > 0 ? m_readBuffer : 0);
    connect(m_socket, &QAbstractSocket::connected, this, &TPlainExchange::Send);
    connect(m_socket, &QIODevice::readyRead, this, &TPlainExchange::Pump);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // Only the first cause is kept: an error is usually followed by disconnected, which would
        // replace it with a plain close.
        if (m_closed == kNone) {
            m_closed = int(e);
            m_closedText = m_socket->errorString();
        }
        Pump();
    });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
        if (m_closed == kNone) {
            m_closed = int(QAbstractSocket::RemoteHostClosedError);
            m_closedText = m_socket->errorString();
        }
        Pump();
    });
    if (fresh) {
        m_socket->connectToHost(m_host, m_port);
        return;
    }
    // An open connection: the request still goes out from the event loop, as every event comes.
    QTimer::singleShot(0, this, [this, gen = m_gen] {
        if (Alive(gen) && m_socket)
            Send();
    });
}

void TPlainExchange::Send() {
    const TDispatch guard(m_dispatching);
    const quint64 gen = m_gen;
    m_socket->write(m_request);
    if (OnSent)
        OnSent();
    if (Alive(gen) && m_socket && m_socket->bytesAvailable() > 0)
        Pump();
}

// Runs on every read, on a close and when a hold is released. Each step returns false if the
// exchange ended or must wait.
void TPlainExchange::Pump() {
    // A held reply still reads its head, as Qt's does; only the body waits.
    if (!m_socket || (m_hold && m_stage != TStage::Head))
        return;
    const TDispatch guard(m_dispatching);
    const quint64 gen = m_gen;
    if (m_socket->bytesAvailable() > 0) {
        m_gotByte = true;
        if (OnActivity)
            OnActivity();
        if (!Alive(gen))
            return;
    }
    if (m_stage == TStage::Head && !ReadHead())
        return;
    if (m_stage != TStage::Head && (m_hold || !ReadBody()))
        return;
    // The close is acted on only after the buffered bytes were read, so a reply sent just before
    // it is not lost. Under a hold m_closed waits for the release.
    if (Alive(gen) && m_socket && !m_hold && m_closed != kNone)
        OnClosed(m_closed);
}

// Returns true for a finished head and also for one that needs more bytes; m_stage tells them
// apart. In the second case Pump goes on to the close check, so a connection lost within the head
// is noticed.
bool TPlainExchange::ReadHead() {
    const quint64 gen = m_gen;
    while (m_socket->canReadLine()) {
        QByteArray line = m_socket->readLine();
        m_headBytes += line.size();
        if (m_headBytes > kMaxHead) {
            Fail(ProtocolError, QStringLiteral("the reply head is over %1 bytes").arg(kMaxHead));
            return false;
        }
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        if (!TakeHeadLine(line) || !Alive(gen))
            return false;
        if (m_stage != TStage::Head)
            return true;
    }
    if (m_socket->bytesAvailable() >= kMaxLine) {
        Fail(ProtocolError, QStringLiteral("a line of the reply head is over %1 bytes").arg(kMaxLine));
        return false;
    }
    return true;
}

bool TPlainExchange::TakeHeadLine(const QByteArray& line) {
    if (m_status == 0) {
        // "HTTP/1.1 200 OK"
        const bool ok = line.startsWith("HTTP/1.") && line.size() >= 12 && line[8] == ' ';
        bool digits = false;
        const int status = ok ? line.mid(9, 3).toInt(&digits) : 0;
        // In "HTTP/1.1 200 OK" the status is at 9 to 11, the space at 12 and the reason from 13. A
        // line that ends after the status is accepted, with an empty reason.
        if (!digits || status < 100 || (line.size() > 12 && line[12] != ' ')) {
            Fail(ProtocolError, QStringLiteral("not an HTTP reply"));
            return false;
        }
        m_http10 = line[7] == '0';
        m_status = status;
        m_reason = line.mid(13);
        return true;
    }
    if (line.isEmpty())
        return EndHead();
    if (++m_headLines > kMaxHeadLines)
        m_headers.clear();
    if (m_headLines > kMaxHeadLines)
        return true;
    if ((line[0] == ' ' || line[0] == '\t') && !m_headers.isEmpty()) {
        m_headers.last().second += ' ' + line.trimmed();  // a folded line
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return true;
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    // Repeated fields become one, as Qt joins them.
    for (auto& h : m_headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            // "A: 1" and "a: 2" become "1, 2". Cookies are joined by a line break because their
            // dates contain commas.
            h.second += (name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + value;
            return true;
        }
    }
    m_headers.append({name, value});
    return true;
}

bool TPlainExchange::EndHead() {
    if (m_status < 200) {
        // Status 0 makes TakeHeadLine expect a status line again. m_headBytes is not reset, so the
        // size limit covers the interim heads as well.
        m_status = 0;  // 100 Continue and the like: the real head follows
        m_headers.clear();
        m_headLines = 0;
        return true;
    }
    QByteArray te, cl, conn;
    for (const auto& h : std::as_const(m_headers)) {
        if (h.first.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            te = h.second.toLower();
        else if (h.first.compare("content-length", Qt::CaseInsensitive) == 0)
            cl = h.second;
        else if (h.first.compare("connection", Qt::CaseInsensitive) == 0)
            conn = h.second.toLower();
    }
    const bool empty = m_head || m_status == 204 || m_status == 304;
    bool ok = false;
    const qint64 length = cl.toLongLong(&ok);
    // Chunked wins over Content-Length. Its 0 is a placeholder until the first size line, but
    // marks a body with a known end, which m_keepAlive requires. A missing or unreadable length
    // gives -1.
    m_left = empty ? 0 : te.contains("chunked") ? 0 : ok && length >= 0 ? length : -1;
    m_stage = !empty && te.contains("chunked") ? TStage::ChunkSize : TStage::Body;
    // HTTP/1.1 keeps the connection unless told to close it, HTTP/1.0 only if keep-alive is named.
    m_keepAlive = m_left >= 0 && !conn.contains("close") && (!m_http10 || conn.contains("keep-alive"));
    const quint64 gen = m_gen;
    if (OnHead)
        OnHead(m_status, m_reason, m_headers);
    if (!Alive(gen))
        return false;
    // No body will arrive to trigger ReadBody, so a reply without one is completed here.
    if (m_stage == TStage::Body && m_left == 0) {
        Complete();
        return false;
    }
    return true;
}

// Reads the lines around the chunks and returns true only when chunk data comes next. For "5",
// "hello", "0" and an empty line, the stages are ChunkSize, ChunkData (m_left 5), ChunkEnd,
// ChunkSize, Trailer, then Complete. Trailer fields are skipped.
bool TPlainExchange::ReadChunkLines() {
    while (m_socket->canReadLine()) {
        const QByteArray line = m_socket->readLine().trimmed();
        bool ok = true;
        if (m_stage == TStage::ChunkEnd) {
            ok = line.isEmpty();
            m_stage = TStage::ChunkSize;
        } else if (m_stage == TStage::Trailer) {
            if (line.isEmpty()) {
                Complete();
                return false;
            }
        } else {
            const qsizetype ext = line.indexOf(';');
            // Sizes are hexadecimal and an extension is cut off: "1a;x=1" gives 26.
            const qint64 size = (ext < 0 ? line : line.left(ext)).trimmed().toLongLong(&ok, 16);
            ok = ok && size >= 0;
            if (ok && size == 0)
                m_stage = TStage::Trailer;
            if (ok && size > 0) {
                m_left = size;
                m_stage = TStage::ChunkData;
                return true;
            }
        }
        if (!ok) {
            Fail(ProtocolError, QStringLiteral("a malformed chunk"));
            return false;
        }
    }
    if (m_socket->bytesAvailable() >= kMaxLine)
        Fail(ProtocolError, QStringLiteral("a malformed chunk"));
    return false;
}

bool TPlainExchange::ReadBody() {
    const quint64 gen = m_gen;
    while (!m_hold) {
        if (m_stage == TStage::ChunkSize || m_stage == TStage::ChunkEnd || m_stage == TStage::Trailer) {
            if (!ReadChunkLines())
                return Alive(gen);
            continue;
        }
        qint64 n = qMin(m_socket->bytesAvailable(), kBlockSize);
        if (m_maxRead > 0)
            n = qMin(n, m_maxRead);
        if (m_left >= 0)
            n = qMin(n, m_left);
        if (n <= 0)
            return true;
        if (m_buf.size() < kBlockSize)
            m_buf.resize(kBlockSize);
        n = m_socket->read(m_buf.data(), n);
        if (n <= 0)
            return true;
        if (m_left >= 0)
            m_left -= n;
        if (OnData)
            OnData(m_buf.constData(), n);
        if (!Alive(gen))
            return false;
        // Checked before the loop looks at m_hold again: a hold set during the last block does not
        // delay the end.
        if (m_left == 0 && m_stage == TStage::Body) {
            Complete();
            return false;
        }
        if (m_left == 0)
            m_stage = TStage::ChunkEnd;
    }
    return false;
}

void TPlainExchange::OnClosed(int socketError) {
    // Only a body of unknown length may end this way; one cut short of its Content-Length goes to
    // Fail.
    if (m_stage == TStage::Body && m_left < 0 && socketError == int(QAbstractSocket::RemoteHostClosedError)) {
        Complete();  // a body that ends with the connection
        return;
    }
    if (!m_gotByte && m_reused && !m_retried) {
        // The server closed the open connection as the request went out: once more on a new one.
        m_retried = true;
        m_reused = false;
        m_socket->disconnect(this);
        Discard(m_socket, m_dispatching == 0);
        m_socket = nullptr;
        // With m_socket null, Connect opens a new connection instead of trying another idle one
        // that may be just as stale. OnSent is then called a second time.
        Connect();
        return;
    }
    Fail(socketError, m_closedText);
}

void TPlainExchange::Complete() {
    QTcpSocket* socket = m_socket;
    // The exchange is detached from its socket before OnDone, so the callback can Start the next
    // request, which may take this very connection from the pool.
    m_socket = nullptr;
    ++m_gen;
    socket->disconnect(this);
    // Bytes beyond the reply would be read as the start of the next one, so such a connection is
    // not kept.
    if (m_keepAlive && m_closed == kNone && socket->bytesAvailable() == 0)
        TIdleConnections::OfThisThread().Put(m_key, socket);
    else
        Discard(socket, m_dispatching == 0);
    if (OnDone)
        OnDone(-1, {});
}

void TPlainExchange::Fail(int socketError, const QString& text) {
    DropSocket();
    ++m_gen;
    if (OnDone)
        OnDone(socketError, text);
}

void TPlainExchange::Stop() {
    ++m_gen;
    DropSocket();
}

void TPlainExchange::DropSocket() {
    if (!m_socket)
        return;
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    Discard(socket, m_dispatching == 0);
}

void TPlainExchange::SetHold(bool hold) {
    if (m_hold == hold)
        return;
    m_hold = hold;
    if (hold || !m_socket)
        return;
    // readyRead does not come again for bytes already buffered, so Pump is called. Going through
    // the event loop keeps a release made inside OnData from nesting a second read loop.
    QTimer::singleShot(0, this, [this, gen = m_gen] {
        if (Alive(gen) && !m_hold)
            Pump();
    });
}
