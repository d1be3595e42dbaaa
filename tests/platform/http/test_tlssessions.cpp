// TLS sessions carried from one connection manager to another: a new manager's connection to a
// server resumes the session an earlier one began (nginx logs "r" as $ssl_session_reused), and a
// server is never offered another server's session, so its certificate is checked as strictly as
// ever.

#include "platform/http/HttpCli.h"
#include "platform/http/TlsSessions.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsFixture.h"

#include <QSet>
#include <QSignalSpy>
#include <QtTest>

using namespace TestSupport;

namespace {
// Fields of an access log line (see TNginxServer::LogRequests).
enum { fConnection, fReused };

// One GET on a client with a manager of its own; the error code.
int Fetch(const QString& url, QString* errorText = nullptr) {
    THttpCli cli;
    cli.URL = url;
    QSignalSpy done(&cli, &THttpCli::OnRequestDone);
    if (!cli.GetASync() || !done.wait(20000))
        return -1;
    if (errorText)
        *errorText = cli.ErrorText();
    return done.first().first().toInt();
}
}  // namespace

class TestTlsSessions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void resumedOnOtherManagers();
    void otherServers_data();
    void otherServers();

private:
    QString Url(int server) const { return m_nginx.TlsUrl(QStringLiteral("/files/a.bin"), server); }
    // Waits until nginx has logged count requests from line from on, and returns them.
    QList<QStringList> Logged(int from, int count) const;

    TTestCertificates m_certs;
    TNginxServer m_nginx;
};

void TestTlsSessions::initTestCase() {
    QString error;
    QVERIFY2(m_certs.Make(&error), qPrintable(error));
    for (const auto& c : m_certs.All()) m_nginx.AddTls(c.cert, c.key);
    m_nginx.LogRequests = true;
    TVD_START_NGINX(m_nginx);
    m_nginx.AddFile(QStringLiteral("a.bin"), 64 * 1024);
    qputenv("SSL_CERT_FILE", m_certs.Ca().CaFile().toLocal8Bit());
}

QList<QStringList> TestTlsSessions::Logged(int from, int count) const {
    // nginx logs a request once its reply is out, which may be a moment after the client has it.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(m_nginx.AccessLines(from).size() >= count, 30000); }();
    return m_nginx.AccessLines(from);
}

void TestTlsSessions::resumedOnOtherManagers() {
    // Three clients in a row, each with a manager, and so a connection, of its own: the first makes
    // a full handshake, the others resume its session.
    QVERIFY(KeptTlsSession(QUrl(Url(tcGood))).isEmpty());
    for (int i = 0; i < 3; ++i) QCOMPARE(Fetch(Url(tcGood)), int(httpErrNone));
    QVERIFY(!KeptTlsSession(QUrl(Url(tcGood))).isEmpty());
    const QList<QStringList> lines = Logged(0, 3);
    QCOMPARE(lines.size(), 3);
    QSet<QString> connections;
    for (const QStringList& l : lines) connections << l.value(fConnection);
    QCOMPARE(connections.size(), 3);
    QCOMPARE(lines[0].value(fReused), QStringLiteral("."));
    QCOMPARE(lines[1].value(fReused), QStringLiteral("r"));
    QCOMPARE(lines[2].value(fReused), QStringLiteral("r"));
}

void TestTlsSessions::otherServers_data() {
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("message");
    const QString prefix = QStringLiteral("the certificate of 127.0.0.1 is not trusted: ");
    // clang-format off
    QTest::newRow("self-signed")       << int(tcSelfSigned)     << prefix + "self-signed";
    QTest::newRow("unknown authority") << int(tcOtherAuthority)
                                       << prefix + "issued by an unknown authority (tvd test authority)";
    QTest::newRow("expired")           << int(tcExpired)        << prefix + "expired on 2020-02-01";
    QTest::newRow("other host")        << int(tcOtherHost)      << prefix + "it is for another host (video.example)";
    // clang-format on
}

void TestTlsSessions::otherServers() {
    // A session of the good server (same host, another port) is at hand: the server with a wrong
    // certificate still fails the same way, twice, and keeps no session; the good one resumes after.
    QFETCH(int, server);
    QFETCH(QString, message);
    QCOMPARE(Fetch(Url(tcGood)), int(httpErrNone));
    const QByteArray good = KeptTlsSession(QUrl(Url(tcGood)));
    QVERIFY(!good.isEmpty());
    const int from = int(m_nginx.AccessLines().size());
    for (int i = 0; i < 2; ++i) {
        QString text;
        QCOMPARE(Fetch(Url(server), &text), int(httpErrSsl));
        QCOMPARE(text, message);
        QVERIFY(KeptTlsSession(QUrl(Url(server))).isEmpty());
    }
    QCOMPARE(Fetch(Url(tcGood)), int(httpErrNone));
    const QList<QStringList> lines = Logged(from, 1);
    QCOMPARE(lines.size(), 1);  // nothing got through the failed handshakes
    QCOMPARE(lines[0].value(fReused), QStringLiteral("r"));
}

QTEST_GUILESS_MAIN(TestTlsSessions)
#include "test_tlssessions.moc"
