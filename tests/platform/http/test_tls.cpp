/*
 * Downloads a file over https with THttpCli from a local nginx that runs one TLS server per test
 * certificate, and checks the bytes, status, errors and redirects the client reports. initTestCase
 * makes the certificates, starts nginx and keeps the file's bytes in m_data, which the successful
 * downloads are compared with. Each test then sets up a fresh client and passes it to RunGet,
 * which waits for the end and returns the error code. The proxy test also reads nginx's access
 * log, to see which address the request came from or that none arrived.
 */
#include "platform/http/HttpCli.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsFixture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace TestSupport;

namespace {
// Returns the code carried by OnRequestDone, or -1 if the request does not start and -2 if it is
// not done within 20 seconds. The connections stay on the client after the return, so a second
// call with the same client would report each piece of data twice.
int RunGet(THttpCli& cli, QByteArray* body, QStringList* moves = nullptr) {
    QObject::connect(&cli, &THttpCli::OnDocData, &cli, [body](const char* d, qint64 n) { body->append(d, n); });
    if (moves)
        QObject::connect(&cli, &THttpCli::OnLocationChange, &cli, [moves](const QString& u) { *moves << u; });
    // The spy must be connected before the request starts, or an early OnRequestDone would go
    // unrecorded.
    QSignalSpy done(&cli, &THttpCli::OnRequestDone);
    if (!cli.GetASync())
        return -1;
    if (!done.wait(20000))
        return -2;
    return done.first().first().toInt();
}

enum TProxyKind { pkSquidBasic, pkSquidNtlm, pkSocks };
}  // namespace

class TestTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void trustedRanges_data();
    void trustedRanges();
    void certificateFailures_data();
    void certificateFailures();
    void schemeRedirects_data();
    void schemeRedirects();
    void throughProxies_data();
    void throughProxies();

private:
    TTestHome m_home;
    TTestCertificates m_certs;
    TNginxServer m_nginx;
    QByteArray m_data;
};

void TestTls::initTestCase() {
    QString error;
    QVERIFY2(m_certs.Make(&error), qPrintable(error));
    // The servers have to be added before nginx starts. Tests pick one later by passing a tc
    // constant to TlsUrl.
    for (const auto& c : m_certs.All()) m_nginx.AddTls(c.cert, c.key);
    // throughProxies reads these log lines, so logging is switched on before the start.
    m_nginx.LogRequests = true;
    TVD_START_NGINX(m_nginx);
    // 3 << 20 is 3145728 bytes; the ranges in the tables below are worked out from this size.
    m_data = m_nginx.AddFile(QStringLiteral("a.bin"), 3 << 20);
    // Read once, before the first secure request.
    qputenv("SSL_CERT_FILE", m_certs.Ca().CaFile().toLocal8Bit());
}

// begin and end are the range to ask for, from and count the slice of m_data expected back. An
// empty begin means no range at all.
void TestTls::trustedRanges_data() {
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("count");
    QTest::newRow("whole") << ""
                           << "" << qint64(0) << qint64(3 << 20);
    // Both ends are inclusive: 1999999 - 1000000 + 1 = 1000000 bytes.
    QTest::newRow("middle") << "1000000"
                            << "1999999" << qint64(1000000) << qint64(1000000);
    // From 3145000 to the end of the file is 3145728 - 3145000 = 728 bytes.
    QTest::newRow("open end") << "3145000"
                              << "" << qint64(3145000) << qint64(728);
}

void TestTls::trustedRanges() {
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QFETCH(qint64, from);
    QFETCH(qint64, count);
    THttpCli cli;
    cli.URL = m_nginx.TlsUrl(QStringLiteral("/files/a.bin"), tcGood);
    // An empty end becomes -1, which asks for everything from begin on.
    if (!begin.isEmpty())
        cli.Range = TByteRange{begin.toLongLong(), end.isEmpty() ? -1 : end.toLongLong()};
    QByteArray body;
    QCOMPARE(RunGet(cli, &body), int(httpErrNone));
    QCOMPARE(cli.StatusCode(), begin.isEmpty() ? 200 : 206);
    QCOMPARE(body, m_data.mid(from, count));
}

// The messages are compared whole, so a change of wording in the client has to be made here too.
void TestTls::certificateFailures_data() {
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("message");
    QTest::newRow("self-signed") << int(tcSelfSigned) << "the certificate of 127.0.0.1 is not trusted: self-signed";
    QTest::newRow("unknown authority")
        << int(tcOtherAuthority)
        << "the certificate of 127.0.0.1 is not trusted: issued by an unknown authority (tvd test authority)";
    QTest::newRow("expired") << int(tcExpired) << "the certificate of 127.0.0.1 is not trusted: expired on 2020-02-01";
    QTest::newRow("other host")
        << int(tcOtherHost) << "the certificate of 127.0.0.1 is not trusted: it is for another host (video.example)";
}

void TestTls::certificateFailures() {
    QFETCH(int, server);
    QFETCH(QString, message);
    THttpCli cli;
    cli.URL = m_nginx.TlsUrl(QStringLiteral("/files/a.bin"), server);
    // Counts header ends, to show that a refused certificate stops the request before any reply is
    // read.
    int headers = 0;
    connect(&cli, &THttpCli::OnHeaderEnd, &cli, [&] { ++headers; });
    QByteArray body;
    QCOMPARE(RunGet(cli, &body), int(httpErrSsl));
    QCOMPARE(cli.ErrorText(), message);
    QCOMPARE(headers, 0);
    QVERIFY(body.isEmpty());
    QCOMPARE(cli.StatusCode(), 0);
}

void TestTls::schemeRedirects_data() {
    QTest::addColumn<bool>("startSecure");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("range");
    QTest::newRow("http to https") << false << "/tohttps/a.bin"
                                   << "";
    // The range has to survive the redirect: from 2000000 on, 1145728 bytes are expected, not the
    // whole file.
    QTest::newRow("http to https, range") << false << "/tohttps/a.bin"
                                          << "2000000";
    QTest::newRow("https to http") << true << "/tohttp/a.bin"
                                   << "";
}

void TestTls::schemeRedirects() {
    QFETCH(bool, startSecure);
    QFETCH(QString, path);
    QFETCH(QString, range);
    THttpCli cli;
    cli.URL = startSecure ? m_nginx.TlsUrl(path, tcGood) : m_nginx.Url(path);
    if (!range.isEmpty())
        cli.Range = TByteRange{range.toLongLong(), -1};
    QByteArray body;
    QStringList moves;
    QCOMPARE(RunGet(cli, &body, &moves), int(httpErrNone));
    // The redirect leads to the same file under the other scheme, so the expected address is built
    // on the opposite server.
    const QString target = startSecure ? m_nginx.Url(QStringLiteral("/files/a.bin"))
                                       : m_nginx.TlsUrl(QStringLiteral("/files/a.bin"), tcGood);
    // Comparing the whole list also proves that the move is reported exactly once.
    QCOMPARE(moves, QStringList{target});
    QCOMPARE(cli.Location(), target);
    // An empty range converts to 0, and mid(0) is the whole file.
    QCOMPARE(body, m_data.mid(range.toLongLong()));
}

void TestTls::throughProxies_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("error");
    // squid checks alice's password "wonder"; its NTLM helper takes any; microsocks wants bob/pw1.
    // clang-format off
    QTest::newRow("squid, Basic")                << int(pkSquidBasic) << "wonder" << int(httpErrNone);
    QTest::newRow("squid, Basic, wrong password") << int(pkSquidBasic) << "nope"  << int(httpErrProxyAuth);
    QTest::newRow("squid, NTLM")                 << int(pkSquidNtlm)  << "secret" << int(httpErrNone);
    QTest::newRow("socks 5")                     << int(pkSocks)      << "pw1"    << int(httpErrNone);
    QTest::newRow("socks 5, wrong password")     << int(pkSocks)      << "nope"   << int(httpErrProxyAuth);
    // clang-format on
}

void TestTls::throughProxies() {
    // https through a proxy: a tunnel (CONNECT or SOCKS 5) carries the TLS connection, so the server
    // sees the proxy's address; a refused password reaches the server neither way.
    QFETCH(int, kind);
    QFETCH(QString, password);
    QFETCH(int, error);
    QString startError;
    // The proxies are declared before the client, so they are destroyed after it and outlive its
    // connections.
    TSquid squid;
    TMicroSocks socks;
    std::unique_ptr<TNtlmChallengeFix> fix;
    TProxyInfo info;
    info.Host = QStringLiteral("127.0.0.1");
    info.AuthMode = httpAuthNtlm;  // what the settings store for any proxy
    info.Password = password;
    if (kind == pkSocks) {
        TVD_REQUIRE_TOOL(TMicroSocks::Tool(), QStringLiteral("microsocks"));
        QVERIFY2(socks.Start(QStringLiteral("bob"), QStringLiteral("pw1"), &startError), qPrintable(startError));
        info.ProxyMode = httpProxySocks;
        info.Port = socks.Port();
        info.UserName = QStringLiteral("bob");
    } else {
        TVD_REQUIRE_TOOL(TSquid::Tool(), QStringLiteral("squid"));
        QVERIFY2(squid.Start(kind == pkSquidNtlm ? sqNtlm : sqBasic, &startError), qPrintable(startError));
        info.ProxyMode = httpProxyHttp;
        quint16 port = squid.Port();
        // For NTLM the client talks to the port of fix, which is given squid's own port.
        if (kind == pkSquidNtlm) {
            fix = std::make_unique<TNtlmChallengeFix>(squid.Port());
            port = fix->Port();
        }
        info.Port = port;
        info.UserName = QStringLiteral("alice");
    }
    // The log is shared by all tests, so the lines already there are counted first and skipped
    // later.
    const int before = int(m_nginx.AccessLines().size());
    THttpCli cli;
    ApplyProxyInfo(cli, info);
    cli.URL = m_nginx.TlsUrl(QStringLiteral("/files/a.bin"), tcGood);
    // Bytes 100 to 1000099 inclusive are 1000000 bytes.
    cli.Range = TByteRange{100, 1000099};
    QByteArray body;
    const int got = RunGet(cli, &body);
    QCOMPARE(got, error);
    // nginx logs a request once its reply is out, which may be a moment after the client has read it.
    if (error == httpErrNone)
        QTRY_VERIFY_WITH_TIMEOUT(!m_nginx.AccessLines(before).isEmpty(), 30000);
    else
        QTest::qWait(100);  // a request that got through would be logged by now
    const QList<QStringList> lines = m_nginx.AccessLines(before);
    if (error != httpErrNone) {
        QVERIFY(body.isEmpty());
        // value(0) gives an empty list when there is no line, so building the message is valid in
        // either case.
        QVERIFY2(lines.isEmpty(), qPrintable(lines.value(0).join(QLatin1Char(' '))));
        return;
    }
    QCOMPARE(cli.StatusCode(), 206);
    QCOMPARE(body, m_data.mid(100, 1000000));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].value(4), QStringLiteral("206"));
    // The address nginx saw is the proxy's, which proves that the client did not connect directly.
    QCOMPARE(lines[0].value(7), QString::fromLatin1(kProxyOutAddress));
    QCOMPARE(lines[0].value(8), QStringLiteral("https"));
}

QTEST_GUILESS_MAIN(TestTls)
#include "test_tls.moc"
