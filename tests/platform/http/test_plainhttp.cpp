// Plain http requests for the bytes as stored go over the thread's own connections: every kind of
// reply and failure ends as it does through Qt (the same request without "identity" goes there),
// held data is released byte-exact, and connections are reused across clients.

#include "platform/http/HttpCli.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using namespace TestSupport;

namespace {
// The error stays -1 when the request did not start or did not end in time. Body and locations are
// filled while the request runs, so they can hold data even then.
struct TOutcome {
    int error = -1;
    int status = 0;
    QString text;
    bool unreachable = false;
    QByteArray body;
    QStringList locations;
    bool plain = false;
};

// One request on the test's thread, as a download (identity: the plain transport) or as a page.
TOutcome Run(const QString& url, bool identity, bool head = false, std::function<void(THttpCli&)> setup = {}) {
    THttpCli cli;
    cli.URL = url;
    cli.IdleTimeoutMs = 1000;
    // This header is what sends the request over the plain transport; without it the same request
    // goes through Qt.
    if (identity)
        cli.ExtraHeaders = {{"Accept-Encoding", "identity"}};
    // Runs after the defaults above, so a test can override any of them before the request starts.
    if (setup)
        setup(cli);
    TOutcome out;
    QObject::connect(&cli, &THttpCli::OnDocData, &cli, [&out](const char* d, qint64 n) { out.body.append(d, n); });
    QObject::connect(&cli, &THttpCli::OnLocationChange, &cli, [&out](const QString& u) { out.locations << u; });
    QSignalSpy done(&cli, &THttpCli::OnRequestDone);
    // wait() counts signals that arrive while it runs, so the end of the request has to come from
    // the event loop and not from within the call that starts it.
    if (!(head ? cli.HeadASync() : cli.GetASync()) || !done.wait(30000))
        return out;
    out.error = done.first().first().toInt();
    out.status = cli.StatusCode();
    out.text = cli.ErrorText();
    out.unreachable = cli.Unreachable();
    out.plain = cli.PlainTransport();
    return out;
}

// Sends chunks of 7000 bytes, so 300000 bytes become 42 full chunks (size line "1b58;x=y") and one
// of 6000 ("1770;x=y"). The extension after the size and the trailer after the last chunk are
// there to be skipped; if either leaked into the body, the comparison would fail.
QByteArray Chunked(const QByteArray& body) {
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += 7000) {
        const QByteArray part = body.mid(at, 7000);
        out += QByteArray::number(part.size(), 16) + ";x=y\r\n" + part + "\r\n";
    }
    return out + "0\r\nX-Trailer: t\r\n\r\n";
}
}  // namespace

class TestPlainHttp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void asQt_data();
    void asQt();
    void socks_data();
    void socks();
    void holdReleasesByteExact();
    void abortInsideData();
    void connectionReused();

private:
    TTestHome m_home;
    TNginxServer m_nginx;
    // Content of big.bin as AddFile returned it; the tests against nginx compare what they receive
    // with it.
    QByteArray m_big;
};

void TestPlainHttp::initTestCase() {
    // Set before the server starts; connectionReused relies on the access log.
    m_nginx.LogRequests = true;
    TVD_START_NGINX(m_nginx);
    m_big = m_nginx.AddFile(QStringLiteral("big.bin"), 8 * 1024 * 1024);
}

void TestPlainHttp::asQt_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("head");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");    // -1: any
    QTest::addColumn<int>("bodySize");  // -1: any
    // clang-format off
    QTest::newRow("Content-Length") << "length" << false << int(httpErrNone) << 200 << 300000;
    QTest::newRow("chunked") << "chunked" << false << int(httpErrNone) << 200 << 300000;
    QTest::newRow("to the end of the connection") << "close" << false << int(httpErrNone) << 200 << 300000;
    // The head announces 300000 bytes but none follow, and the request has to end without waiting
    // for them.
    QTest::newRow("HEAD") << "length" << true << int(httpErrNone) << 200 << 0;
    QTest::newRow("100 Continue first") << "continue" << false << int(httpErrNone) << 200 << 300000;
    // An HTTP error status is not a failed request: the error is none, the status tells 404 and
    // the 9 bytes of body are delivered.
    QTest::newRow("404 with a body") << "404" << false << int(httpErrNone) << 404 << 9;
    // The path grows by one x per hop: /a, /ax and /axx are redirected, and /axxx, five characters
    // long, gets the body. That makes three redirects.
    QTest::newRow("redirect chain") << "chain3" << false << int(httpErrNone) << 200 << 300000;
    QTest::newRow("redirect loop") << "loop" << false << int(httpErrTooManyRedirects) << 0 << 0;
    QTest::newRow("redirect to ftp") << "ftp" << false << int(httpErrBadRedirect) << 0 << 0;
    // How much arrives before the reset depends on timing, so neither status nor size is fixed.
    QTest::newRow("reset mid-body") << "reset" << false << int(httpErrRemoteClosed) << -1 << -1;
    QTest::newRow("closed before a byte") << "shut" << false << int(httpErrRemoteClosed) << 0 << 0;
    QTest::newRow("silent after the request") << "silent" << false << int(httpErrTimeout) << 0 << 0;
    // The status and the 3 bytes that came before the stall are kept although the request fails.
    QTest::newRow("stalls mid-body") << "stall" << false << int(httpErrTimeout) << 200 << 3;
    QTest::newRow("110 header lines") << "headers" << false << int(httpErrNone) << 200 << 10;
    QTest::newRow("refused") << "refused" << false << int(httpErrConnectionRefused) << 0 << 0;
    // A refusal by the SOCKS proxy is reported as httpErrOther, unlike a refusal by the server
    // itself in the row before.
    QTest::newRow("SOCKS proxy refused") << "socksrefused" << false << int(httpErrOther) << 0 << 0;
    QTest::newRow("over MaxBodySize") << "large" << false << int(httpErrTooLarge) << 200 << -1;
    // clang-format on
}

void TestPlainHttp::asQt() {
    QFETCH(QString, kind);
    QFETCH(bool, head);
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(int, bodySize);
    QByteArray body(300000, Qt::Uninitialized);
    // The pattern repeats every 251 bytes. As 251 is prime and divides neither 7000 nor a power of
    // two, a lost, doubled or swapped block shifts the bytes and shows in the comparison.
    for (qsizetype i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 251);
    TFixtureServer server([kind, body](QTcpSocket* s, const QByteArray& req) {
        const QByteArray path = TFixtureServer::RequestPath(req);
        const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        const bool isHead = req.startsWith("HEAD");
        // The redirect has a body of its own, "moved". It must be dropped, or it would stand in
        // front of the final 300000 bytes. Once the path has five characters, the request falls
        // through to the plain 200 reply at the end.
        if (kind == QLatin1String("chain3") && path.size() < 5) {
            s->write("HTTP/1.1 302 Found\r\nLocation: " + path + "x\r\nContent-Length: 5\r\n\r\nmoved");
        } else if (kind == QLatin1String("loop")) {
            s->write("HTTP/1.1 301 Moved\r\nLocation: " + QByteArray(path == "/a" ? "/b" : "/a") +
                     "\r\nContent-Length: 0\r\n\r\n");
        } else if (kind == QLatin1String("ftp")) {
            s->write("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/a\r\nContent-Length: 0\r\n\r\n");
        } else if (kind == QLatin1String("chunked")) {
            s->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(body));
        } else if (kind == QLatin1String("close")) {
            // No length is given, so the close marks the end of the body. disconnectFromHost()
            // first sends what is still buffered, where abort() would cut it off.
            s->write("HTTP/1.0 200 OK\r\n\r\n" + body);
            s->disconnectFromHost();
        } else if (kind == QLatin1String("continue")) {
            // The interim reply has to be passed over; the status and body reported are those of
            // the 200 behind it.
            s->write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + length + "\r\n" + body);
        } else if (kind == QLatin1String("404")) {
            s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here.");
        } else if (kind == QLatin1String("reset")) {
            // Sends 100000 of the promised 300000 bytes and pushes them out before abort(), which
            // discards unsent data.
            s->write("HTTP/1.1 200 OK\r\n" + length + "\r\n" + body.left(100000));
            s->flush();
            s->waitForBytesWritten(1000);
            s->abort();
        } else if (kind == QLatin1String("shut")) {
            s->abort();
        } else if (kind == QLatin1String("stall")) {
            s->write("HTTP/1.1 200 OK\r\n" + length + "\r\nabc");
        } else if (kind == QLatin1String("headers")) {
            QByteArray h = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
            for (int i = 0; i < 110; ++i) h += "X-Filler-" + QByteArray::number(i) + ": x\r\n";
            s->write(h + "\r\n0123456789");
            s->disconnectFromHost();
        } else if (kind != QLatin1String("silent")) {
            // Serves the kinds without a branch of their own: "length", "large" and the last hop
            // of "chain3". "silent" gets nothing and its connection stays open.
            s->write("HTTP/1.1 200 OK\r\n" + length + "\r\n" + (isHead ? QByteArray() : body));
        }
    });
    const TClosedPort closed;
    const QString url = kind == QLatin1String("refused") ? QStringLiteral("http://127.0.0.1:%1/a").arg(closed.Port())
                                                         : server.Url(QStringLiteral("/a"));
    const auto setup = [kind, &closed](THttpCli& c) {
        if (kind == QLatin1String("large"))
            c.MaxBodySize = 1000;
        if (kind == QLatin1String("socksrefused")) {
            c.SocksServer = QStringLiteral("127.0.0.1");
            c.SocksPort = closed.Port();
        }
    };
    // Both runs use the same address and setup, so even error texts that name a port can be
    // compared word for word.
    const TOutcome plain = Run(url, true, head, setup);
    // Without this check, a request that went through Qt after all would be compared with another
    // of its kind and prove nothing.
    QVERIFY(plain.plain);
    QCOMPARE(plain.error, error);
    if (status >= 0)
        QCOMPARE(plain.status, status);
    if (bodySize >= 0)
        QCOMPARE(plain.body.size(), bodySize);
    // Covers the rows that deliver the full 300000 bytes. The short bodies of the 404 and the 110
    // header lines are compared with Qt's further down.
    if (error == httpErrNone && status == 200 && bodySize == body.size())
        QVERIFY(plain.body == body);
    // Through Qt the same request ends the same way, with the same words. (A reset may take the head
    // with it, or leave Qt a reply it calls complete.)
    if (kind == QLatin1String("reset"))
        return;
    const TOutcome qt = Run(url, false, head, setup);
    QVERIFY(!qt.plain);
    QCOMPARE(plain.text, qt.text);
    QCOMPARE(plain.error, qt.error);
    QCOMPARE(plain.unreachable, qt.unreachable);
    QCOMPARE(plain.status, qt.status);
    QCOMPARE(plain.locations, qt.locations);
    // After a failure the two transports may have handed over different amounts before stopping,
    // so bodies are compared for successful requests alone.
    if (error == httpErrNone)
        QVERIFY(plain.body == qt.body);
}

void TestPlainHttp::socks_data() {
    QTest::addColumn<QString>("user");  // of the proxy; empty: none
    QTest::addColumn<QString>("given");
    QTest::addColumn<int>("error");
    QTest::newRow("without credentials") << ""
                                         << "" << int(httpErrNone);
    QTest::newRow("with credentials") << "u1"
                                      << "p1" << int(httpErrNone);
    // -1 means that the request must fail, with whatever error Qt gives for the same wrong
    // password.
    QTest::newRow("wrong password") << "u1"
                                    << "wrong" << -1;
}

void TestPlainHttp::socks() {
    QFETCH(QString, user);
    QFETCH(QString, given);
    QFETCH(int, error);
    TVD_REQUIRE_TOOL(TMicroSocks::Tool(), QStringLiteral("microsocks"));
    TMicroSocks socks;
    QString startError;
    // The proxy's password is "p1" whenever it has a user; the "given" column is what the client
    // sends, so the two differ in the last row.
    QVERIFY2(user.isEmpty() ? socks.Start({}, {}, &startError) : socks.Start(user, QStringLiteral("p1"), &startError),
             qPrintable(startError));
    const auto setup = [&](THttpCli& c) {
        c.SocksServer = QStringLiteral("127.0.0.1");
        c.SocksPort = socks.Port();
        c.SocksLevel = QStringLiteral("5");
        c.SocksUsername = user.isEmpty() ? QString() : QStringLiteral("u1");
        c.SocksPassword = given;
    };
    const TOutcome plain = Run(m_nginx.Url(QStringLiteral("/files/big.bin")), true, false, setup);
    QVERIFY(plain.plain);
    // For the rows that succeed, the exact 8 MiB body is proof enough, and the run through Qt is
    // skipped.
    if (error >= 0) {
        QCOMPARE(plain.error, error);
        QVERIFY(plain.body == m_big);
        return;
    }
    const TOutcome qt = Run(m_nginx.Url(QStringLiteral("/files/big.bin")), false, false, setup);
    // Matching Qt is not sufficient here: two runs that both got past the wrong password would
    // agree as well.
    QVERIFY(plain.error != httpErrNone);
    QCOMPARE(plain.error, qt.error);
    QCOMPARE(plain.text, qt.text);
    QCOMPARE(plain.unreachable, qt.unreachable);
}

void TestPlainHttp::holdReleasesByteExact() {
    // Held before the first byte: the head comes, the body waits in the socket (the server cannot
    // send it all), and comes whole once released.
    THttpCli cli;
    cli.URL = m_nginx.Url(QStringLiteral("/files/big.bin"));
    // From the first byte with an open end, so the whole file is expected. No Accept-Encoding is
    // set here, yet the check below shows that such a range request takes the plain transport too.
    cli.Range = TByteRange{0, -1};
    // The file is 128 times this size, so the hold is tried with far more data than the buffer
    // takes.
    cli.ReadBufferSize = 64 * 1024;
    QByteArray got;
    connect(&cli, &THttpCli::OnDocData, &cli, [&got](const char* d, qint64 n) { got.append(d, n); });
    QSignalSpy head(&cli, &THttpCli::OnHeaderEnd);
    QSignalSpy done(&cli, &THttpCli::OnRequestDone);
    // Has to come before the request starts, or the first bytes could be delivered ahead of the
    // hold.
    cli.HoldData(true);
    QVERIFY(cli.GetASync());
    QVERIFY(head.wait(20000));
    QVERIFY(cli.PlainTransport());
    // Gives data that slips past the hold time to show up. The request must not end either while
    // its body is still waiting.
    QTest::qWait(300);
    QCOMPARE(got.size(), 0);
    QCOMPARE(done.size(), 0);
    cli.HoldData(false);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);
    QCOMPARE(done.first().first().toInt(), int(httpErrNone));
    QVERIFY(got == m_big);
}

void TestPlainHttp::abortInsideData() {
    // Abort from the data handler ends the request at once; the client asks again on a new connection.
    THttpCli cli;
    cli.URL = m_nginx.Url(QStringLiteral("/files/big.bin"));
    cli.Range = TByteRange{0, -1};
    QList<int> ends;
    bool aborted = false;
    qint64 blocks = 0;
    connect(&cli, &THttpCli::OnRequestDone, &cli, [&ends](int e) { ends << e; });
    // Acts on the first block alone. It stays connected for the second request, where it merely
    // counts.
    connect(&cli, &THttpCli::OnDocData, &cli, [&](const char*, qint64) {
        ++blocks;
        if (!aborted) {
            aborted = true;
            cli.Abort();
            // Checked right after Abort() returns: the end has already been raised from within the
            // call and the client is free again, with no pass through the event loop between.
            QCOMPARE(ends, QList<int>{int(httpErrAborted)});
            QVERIFY(!cli.Busy());
        }
    });
    QVERIFY(cli.GetASync());
    QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 1, 20000);
    // A second block would mean that data already read was still handed out after the abort.
    QCOMPARE(blocks, 1);
    QByteArray got;
    // Connected after the aborted request, so "got" holds the second reply alone; leftovers of the
    // first would spoil the match with the file.
    connect(&cli, &THttpCli::OnDocData, &cli, [&got](const char* d, qint64 n) { got.append(d, n); });
    QVERIFY(cli.GetASync());
    QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 2, 30000);
    QCOMPARE(ends.last(), int(httpErrNone));
    QVERIFY(got == m_big);
}

void TestPlainHttp::connectionReused() {
    // Two clients one after the other, and a redirect to the same server, go on one connection.
    THttpCli::CloseIdleConnections();
    // Number of lines logged so far; passing it to AccessLines later leaves out the requests of
    // earlier tests.
    const int from = int(m_nginx.AccessLines().size());
    for (const QString& path : {QStringLiteral("/files/big.bin"), QStringLiteral("/moved/big.bin")}) {
        // Run creates and destroys its own client, so the connection has to outlive the client
        // that opened it.
        const TOutcome out = Run(m_nginx.Url(path), true);
        QCOMPARE(out.error, int(httpErrNone));
        QVERIFY(out.body == m_big);
    }
    // One line for /files/big.bin and two for /moved/big.bin, the redirect and its target. nginx
    // writes its log after serving a request, so the last line can come later than the reply.
    QTRY_COMPARE_WITH_TIMEOUT(m_nginx.AccessLines(from).size(), 3, 20000);
    QSet<QString> connections;
    // The first field of a log line identifies the connection; three requests on one connection
    // leave a single entry in the set.
    for (const QStringList& l : m_nginx.AccessLines(from)) connections << l.value(0);
    QCOMPARE(connections.size(), 1);
}

QTEST_GUILESS_MAIN(TestPlainHttp)
#include "test_plainhttp.moc"
