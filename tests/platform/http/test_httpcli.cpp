#include "platform/http/HttpCli.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

using namespace TestSupport;

namespace {
// Runs one request on the test's thread and waits for its end.
int RunAsync(THttpCli& cli, bool head = false, int timeoutMs = 20000) {
    QSignalSpy done(&cli, &THttpCli::OnRequestDone);
    if (!(head ? cli.HeadASync() : cli.GetASync()))
        return -1;
    if (!done.wait(timeoutMs))
        return -2;
    return done.first().first().toInt();
}

QByteArray Collect(THttpCli& cli, QByteArray* into) {
    QObject::connect(&cli, &THttpCli::OnDocData, &cli, [into](const char* d, qint64 n) { into->append(d, n); });
    return {};
}
}  // namespace

class TestHttpCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rangeGet_data();
    void rangeGet();
    void headProbe();
    void redirects_data();
    void redirects();
    void statusIsNotTransportError();
    void connectionRefused();
    void abortMidBody();
    void idleTimeout();
    void bodyCap();
    void syncGetOnWorker();
    void contentRangeParse_data();
    void contentRangeParse();
    void squidProxy_data();
    void squidProxy();
    void ntlmProxy();
    void socksProxy_data();
    void socksProxy();
    void applyProxyInfo();
    void proxyPortText_data();
    void proxyPortText();

private:
    TTestHome m_home;
    TNginxServer m_nginx;
    QByteArray m_data;
};

void TestHttpCli::initTestCase() {
    TVD_START_NGINX(m_nginx);
    m_data = m_nginx.AddFile(QStringLiteral("a.bin"), 1 << 20);
}

void TestHttpCli::rangeGet_data() {
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("count");
    QTest::newRow("middle") << "100"
                            << "199" << 206 << qint64(100) << qint64(100);
    QTest::newRow("open end") << "1048000"
                              << "" << 206 << qint64(1048000) << qint64(576);
    QTest::newRow("no range") << ""
                              << "" << 200 << qint64(0) << qint64(1 << 20);
    QTest::newRow("last byte") << "1048575"
                               << "1048575" << 206 << qint64(1048575) << qint64(1);
}

void TestHttpCli::rangeGet() {
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QFETCH(int, status);
    QFETCH(qint64, from);
    QFETCH(qint64, count);
    THttpCli cli;
    cli.URL = m_nginx.Url(QStringLiteral("/files/a.bin"));
    if (!begin.isEmpty())
        cli.Range = TByteRange{begin.toLongLong(), end.isEmpty() ? -1 : end.toLongLong()};
    QByteArray body;
    Collect(cli, &body);
    QStringList lines;
    connect(&cli, &THttpCli::OnHeaderData, &cli, [&](const QString& l) { lines << l; });
    QCOMPARE(RunAsync(cli), int(httpErrNone));
    QCOMPARE(cli.StatusCode(), status);
    QCOMPARE(cli.ContentLength(), count);
    QCOMPARE(body, m_data.mid(from, count));
    QCOMPARE(cli.RcvdCount(), count);
    QVERIFY(lines.contains(QStringLiteral("Content-Length: %1").arg(count)));
    if (status == 206) {
        qint64 a, b, t;
        QVERIFY(THttpCli::ParseContentRange(cli.ContentRange(), a, b, t));
        QCOMPARE(a, from);
        QCOMPARE(b, from + count - 1);
        QCOMPARE(t, qint64(m_data.size()));
    }
}

void TestHttpCli::headProbe() {
    THttpCli cli;
    cli.URL = m_nginx.Url(QStringLiteral("/files/a.bin"));
    cli.Range = TByteRange{0, 1};
    QCOMPARE(RunAsync(cli, true), int(httpErrNone));
    QCOMPARE(cli.StatusCode(), 206);
    QCOMPARE(cli.ContentLength(), qint64(2));
    QCOMPARE(cli.RcvdCount(), qint64(0));

    cli.URL = m_nginx.Url(QStringLiteral("/norange/a.bin"));
    QCOMPARE(RunAsync(cli, true), int(httpErrNone));
    QCOMPARE(cli.StatusCode(), 200);
    QCOMPARE(cli.ContentLength(), qint64(m_data.size()));
}

void TestHttpCli::redirects_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("hops");
    QTest::newRow("one") << "/moved/a.bin" << int(httpErrNone) << 1;
    QTest::newRow("five") << "/c2" << int(httpErrNone) << 5;
    QTest::newRow("six") << "/c1" << int(httpErrTooManyRedirects) << 5;
    QTest::newRow("to ftp") << "/toftp" << int(httpErrBadRedirect) << 0;
}

void TestHttpCli::redirects() {
    QFETCH(QString, path);
    QFETCH(int, error);
    QFETCH(int, hops);
    THttpCli cli;
    cli.URL = m_nginx.Url(path);
    QByteArray body;
    Collect(cli, &body);
    QStringList moves;
    connect(&cli, &THttpCli::OnLocationChange, &cli, [&](const QString& u) { moves << u; });
    QCOMPARE(RunAsync(cli), error);
    QCOMPARE(moves.size(), hops);
    if (error == httpErrNone) {
        QCOMPARE(cli.StatusCode(), 200);
        QCOMPARE(moves.last(), m_nginx.Url(QStringLiteral("/files/a.bin")));
        QCOMPARE(cli.Location(), moves.last());
        QCOMPARE(body, m_data);  // no byte of a redirect body leaks into the data
    } else {
        QVERIFY(body.isEmpty());
    }
}

void TestHttpCli::statusIsNotTransportError() {
    THttpCli cli;
    cli.URL = m_nginx.Url(QStringLiteral("/files/missing.bin"));
    QCOMPARE(RunAsync(cli), int(httpErrNone));
    QCOMPARE(cli.StatusCode(), 404);
    QCOMPARE(cli.ReasonPhrase(), QStringLiteral("Not Found"));

    TFixtureServer server([](QTcpSocket* s, const QByteArray&) {
        s->write("HTTP/1.1 500 Broken Here\r\nContent-Length: 3\r\nConnection: close\r\n\r\nbad");
        s->disconnectFromHost();
    });
    cli.URL = server.Url(QStringLiteral("/x"));
    QCOMPARE(RunAsync(cli), int(httpErrNone));
    QCOMPARE(cli.StatusCode(), 500);
    QCOMPARE(cli.ReasonPhrase(), QStringLiteral("Broken Here"));
}

void TestHttpCli::connectionRefused() {
    THttpCli cli;
    const TClosedPort closed;
    cli.URL = QStringLiteral("http://127.0.0.1:%1/").arg(closed.Port());
    QCOMPARE(RunAsync(cli), int(httpErrConnectionRefused));
    cli.URL = QStringLiteral("file:///etc/passwd");
    QCOMPARE(RunAsync(cli), int(httpErrBadUrl));
}

void TestHttpCli::abortMidBody() {
    THttpCli cli;
    cli.URL = m_nginx.Url(QStringLiteral("/slow/a.bin"));
    QSignalSpy done(&cli, &THttpCli::OnRequestDone);
    qint64 got = 0;
    connect(&cli, &THttpCli::OnDocData, &cli, [&](const char*, qint64 n) {
        got += n;
        cli.Abort();
    });
    QVERIFY(cli.GetASync());
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
    QCOMPARE(done.first().first().toInt(), int(httpErrAborted));
    QVERIFY(got > 0 && got < m_data.size());
    QVERIFY(!cli.Busy());
    QTest::qWait(300);
    QCOMPARE(done.size(), 1);
    // The client is reusable after an abort.
    cli.disconnect(&cli);
    cli.URL = m_nginx.Url(QStringLiteral("/files/a.bin"));
    QCOMPARE(RunAsync(cli), int(httpErrNone));
}

void TestHttpCli::idleTimeout() {
    TFixtureServer server([](QTcpSocket* s, const QByteArray&) {
        // Header and a little body, then silence.
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        s->flush();
    });
    THttpCli cli;
    cli.URL = server.Url(QStringLiteral("/stall"));
    cli.IdleTimeoutMs = 500;
    QCOMPARE(RunAsync(cli), int(httpErrTimeout));
    QCOMPARE(cli.RcvdCount(), qint64(3));
}

void TestHttpCli::bodyCap() {
    THttpCli cli;
    cli.URL = m_nginx.Url(QStringLiteral("/files/a.bin"));
    cli.MaxBodySize = 1000;
    cli.KeepBody = true;
    QCOMPARE(RunAsync(cli), int(httpErrTooLarge));
    QVERIFY(cli.Body().size() <= 1000);
}

void TestHttpCli::syncGetOnWorker() {
    int error = -1;
    int status = 0;
    QByteArray body;
    QThread* worker = QThread::create([&] {
        THttpCli cli;
        cli.URL = m_nginx.Url(QStringLiteral("/moved/a.bin"));
        cli.KeepBody = true;
        error = cli.Get();
        status = cli.StatusCode();
        body = cli.Body();
    });
    worker->start();
    QVERIFY(worker->wait(20000));
    delete worker;
    QCOMPARE(error, int(httpErrNone));
    QCOMPARE(status, 200);
    QCOMPARE(body, m_data);
}

void TestHttpCli::contentRangeParse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("total");
    QTest::newRow("plain") << "bytes 0-1/1000" << true << qint64(0) << qint64(1) << qint64(1000);
    QTest::newRow("beyond 4 GiB") << "bytes 5000000000-5000000099/6000000000" << true << qint64(5000000000)
                                  << qint64(5000000099) << qint64(6000000000);
    QTest::newRow("star") << "bytes 3-4/*" << true << qint64(3) << qint64(4) << qint64(-1);
    QTest::newRow("reversed") << "bytes 9-4/10" << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("garbage") << "items 0-1/2" << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0) << qint64(0) << qint64(0);
}

void TestHttpCli::contentRangeParse() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    qint64 a = 0, b = 0, t = 0;
    QCOMPARE(THttpCli::ParseContentRange(text, a, b, t), ok);
    if (ok) {
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(qint64, total);
        QCOMPARE(a, first);
        QCOMPARE(b, last);
        QCOMPARE(t, total);
    }
}

void TestHttpCli::squidProxy_data() {
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::newRow("basic") << int(httpAuthBasic) << "alice" << int(httpErrNone) << 200;
    QTest::newRow("no credentials") << int(httpAuthNone) << "" << int(httpErrProxyAuth) << 0;
}

void TestHttpCli::squidProxy() {
    QFETCH(int, auth);
    QFETCH(QString, user);
    QFETCH(int, error);
    QFETCH(int, status);
    TVD_REQUIRE_TOOL(TSquid::Tool(), QStringLiteral("squid"));
    // The fake helpers take any user and password.
    TSquid squid;
    QString startError;
    QVERIFY2(squid.Start(auth == httpAuthNtlm ? sqNtlm : sqBasicFake, &startError), qPrintable(startError));

    TProxyInfo info;
    info.ProxyMode = httpProxyHttp;
    info.Host = QStringLiteral("127.0.0.1");
    info.Port = squid.Port();
    info.AuthMode = THttpAuthMode(auth);
    info.UserName = user;
    info.Password = QStringLiteral("secret");
    THttpCli cli;
    ApplyProxyInfo(cli, info);
    cli.URL = m_nginx.Url(QStringLiteral("/files/a.bin"));
    cli.Range = TByteRange{10, 5009};
    QByteArray body;
    Collect(cli, &body);
    const int got = RunAsync(cli);
    if (error == httpErrNone) {
        QCOMPARE(got, error);
        QCOMPARE(cli.StatusCode(), 206);
        QCOMPARE(body, m_data.mid(10, 5000));
    } else {
        // Without credentials squid answers 407, which Qt turns into an authentication error.
        QCOMPARE(got, error);
        QCOMPARE(cli.StatusCode(), 407);
    }
    Q_UNUSED(status);
}

namespace {
QByteArray Le16(quint16 v) {
    return QByteArray(1, char(v & 0xff)) + char(v >> 8);
}
QByteArray Le32(quint32 v) {
    return Le16(quint16(v & 0xffff)) + Le16(quint16(v >> 16));
}

// An NTLM challenge (type 2) with a UTF-16 target name and no target information.
QByteArray NtlmChallenge() {
    QByteArray target;
    for (char c : QByteArray("WORKGROUP")) target += c, target += '\0';
    QByteArray m("NTLMSSP\0", 8);
    m += Le32(2);
    m += Le16(quint16(target.size())) + Le16(quint16(target.size())) + Le32(48);
    m += Le32(0x00088205);  // unicode, request target, NTLM, always sign, NTLM2 key
    m += QByteArray("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    m += QByteArray(8, '\0');
    m += Le16(0) + Le16(0) + Le32(quint32(48 + target.size()));
    return m + target;
}

// The user name of an NTLM authenticate message (type 3), or empty.
QString NtlmUser(const QByteArray& m) {
    if (m.size() < 44 || !m.startsWith(QByteArray("NTLMSSP\0", 8)) || m[8] != 3)
        return {};
    auto u16 = [&m](int at) { return quint16(uchar(m[at])) | quint16(uchar(m[at + 1])) << 8; };
    const int len = u16(36);
    const int off = int(u16(40) | u16(42) << 16);
    if (off + len > m.size())
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(m.constData() + off), len / 2);
}
}  // namespace

void TestHttpCli::ntlmProxy() {
    // A proxy that asks for NTLM: the client must go through negotiate, challenge and authenticate
    // on one connection and then get the reply. (squid's fake NTLM helper sends a challenge with a
    // broken target-name offset, which Qt rightly refuses, so the proxy side is scripted here.)
    QByteArray seenUser;
    TFixtureServer proxy([&](QTcpSocket* s, const QByteArray& head) {
        const QByteArray auth = TFixtureServer::Header(head, "Proxy-Authorization");
        if (!auth.startsWith("NTLM ")) {
            s->write(
                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
                "Proxy-Connection: keep-alive\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const QByteArray msg = QByteArray::fromBase64(auth.mid(5));
        if (msg.size() > 8 && msg[8] == 1) {
            s->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " +
                     NtlmChallenge().toBase64() + "\r\nProxy-Connection: keep-alive\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const QString user = NtlmUser(msg);
        if (user.isEmpty() || !TFixtureServer::RequestPath(head).startsWith("http://")) {
            s->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        seenUser = user.toUtf8();
        const QByteArray body = "through the proxy as " + seenUser;
        s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    });
    TProxyInfo info;
    info.ProxyMode = httpProxyHttp;
    info.Host = QStringLiteral("127.0.0.1");
    info.Port = proxy.Port();
    info.AuthMode = httpAuthNtlm;
    info.UserName = QStringLiteral("alice");
    info.Password = QStringLiteral("secret");
    THttpCli cli;
    ApplyProxyInfo(cli, info);
    cli.URL = QStringLiteral("http://127.0.0.1:%1/page").arg(FreePort());
    cli.KeepBody = true;
    QCOMPARE(RunAsync(cli), int(httpErrNone));
    QCOMPARE(cli.StatusCode(), 200);
    QCOMPARE(cli.Body(), QByteArray("through the proxy as alice"));
}

void TestHttpCli::socksProxy_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::newRow("right password") << "bob"
                                    << "pw1" << true;
    QTest::newRow("wrong password") << "bob"
                                    << "nope" << false;
}

void TestHttpCli::socksProxy() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, ok);
    TVD_REQUIRE_TOOL(TMicroSocks::Tool(), QStringLiteral("microsocks"));
    TMicroSocks socks;
    QString startError;
    QVERIFY2(socks.Start(QStringLiteral("bob"), QStringLiteral("pw1"), &startError), qPrintable(startError));
    TProxyInfo info;
    info.ProxyMode = httpProxySocks;
    info.Host = QStringLiteral("127.0.0.1");
    info.Port = socks.Port();
    info.AuthMode = httpAuthNtlm;  // what the settings store for any proxy
    info.UserName = user;
    info.Password = password;
    THttpCli cli;
    ApplyProxyInfo(cli, info);
    cli.URL = m_nginx.Url(QStringLiteral("/files/a.bin"));
    QByteArray body;
    Collect(cli, &body);
    const int got = RunAsync(cli);
    if (ok) {
        QCOMPARE(got, int(httpErrNone));
        QCOMPARE(body, m_data);
    } else {
        QVERIFY(got != httpErrNone);
        QVERIFY(body.isEmpty());
    }
}

void TestHttpCli::applyProxyInfo() {
    THttpCli cli;
    TProxyInfo info;
    info.ProxyMode = httpProxyHttp;
    info.Host = QStringLiteral("proxy");
    info.Port = 8080;
    info.AuthMode = httpAuthBasic;
    info.UserName = QStringLiteral("u");
    info.Password = QStringLiteral("p");
    ApplyProxyInfo(cli, info);
    QCOMPARE(cli.Proxy, QStringLiteral("proxy"));
    QCOMPARE(cli.ProxyPort, 8080);
    QCOMPARE(cli.ProxyUsername, QStringLiteral("u"));
    QVERIFY(cli.SocksServer.isEmpty());
    info.AuthMode = httpAuthNone;  // no scheme: no credentials
    ApplyProxyInfo(cli, info);
    QVERIFY(cli.ProxyUsername.isEmpty());
    info.ProxyMode = httpProxySocks;
    info.AuthMode = httpAuthNtlm;
    ApplyProxyInfo(cli, info);
    QVERIFY(cli.Proxy.isEmpty());
    QCOMPARE(cli.SocksServer, QStringLiteral("proxy"));
    QCOMPARE(cli.SocksLevel, QStringLiteral("5"));
    QCOMPARE(cli.SocksUsername, QStringLiteral("u"));
    info.ProxyMode = httpProxyNone;
    ApplyProxyInfo(cli, info);
    QVERIFY(cli.SocksServer.isEmpty() && cli.Proxy.isEmpty() && cli.SocksUsername.isEmpty());
    // A proxy port that is not a number fails the request instead of connecting directly.
    info.ProxyMode = httpProxyHttp;
    info.Host = QStringLiteral("127.0.0.1");
    info.Port = TProxyInfo::PortOf(QStringLiteral("80x"));
    ApplyProxyInfo(cli, info);
    cli.URL = m_nginx.Url(QStringLiteral("/files/a.bin"));
    QCOMPARE(RunAsync(cli), int(httpErrProxy));
}

void TestHttpCli::proxyPortText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("stored");
    QTest::newRow("port") << "8080" << 8080 << "8080";
    QTest::newRow("leading zeros") << "0080" << 80 << "80";
    QTest::newRow("empty") << "" << 0 << "";
    QTest::newRow("not a number") << "80x" << 0 << "";
    QTest::newRow("sign") << "+80" << 0 << "";
    QTest::newRow("zero") << "0" << 0 << "";
    QTest::newRow("too large") << "65536" << 0 << "";
    QTest::newRow("largest") << "65535" << 65535 << "65535";
}

void TestHttpCli::proxyPortText() {
    QFETCH(QString, text);
    QFETCH(int, port);
    QFETCH(QString, stored);
    QCOMPARE(TProxyInfo::PortOf(text), port);
    QCOMPARE(TProxyInfo::PortText(port), stored);
}

QTEST_GUILESS_MAIN(TestHttpCli)
#include "test_httpcli.moc"
