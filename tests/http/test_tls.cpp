#include "platform/http/HttpCli.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsFixture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace TestSupport;

namespace {
// Connects before starting, so no early block or redirect is missed, then runs the event loop
// until OnRequestDone and returns its first argument. Returns -1 when the request can't be started
// and -2 when nothing ends it within 20 seconds. Use it once per client: the connections stay, so
// a second call would append each block twice.
int RunGet(THttpCli& cli, QByteArray* body, QStringList* moves = nullptr) {
    QObject::connect(&cli, &THttpCli::OnDocData, &cli, [body](const char* d, qint64 n) { body->append(d, n); });
    if (moves)
        QObject::connect(&cli, &THttpCli::OnLocationChange, &cli, [moves](const QString& u) { *moves << u; });
    QSignalSpy done(&cli, &THttpCli::OnRequestDone);
    if (!cli.GetASync())
        return -1;
    if (!done.wait(20000))
        return -2;
    return done.first().first().toInt();
}

// The test servers, by index into TNginxServer's TLS list.
enum { kGood, kSelfSigned, kOtherAuthority, kExpired, kOtherHost };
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

private:
    TTestHome m_home;
    TTestCa m_ca, m_otherCa;
    TNginxServer m_nginx;
    // The content of a.bin as served; expected bodies are slices of it.
    QByteArray m_data;
};

void TestTls::initTestCase() {
    QString error;
    TTestCa::Cert good, self, other, expired, otherHost;
    const QStringList here{QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")};
    QVERIFY2(m_ca.Create(&error) && m_otherCa.Create(&error), qPrintable(error));
    QVERIFY2(m_ca.Issue(QStringLiteral("good"), here, false, &good, &error), qPrintable(error));
    QVERIFY2(m_ca.SelfSigned(QStringLiteral("self"), here, &self, &error), qPrintable(error));
    QVERIFY2(m_otherCa.Issue(QStringLiteral("other"), here, false, &other, &error), qPrintable(error));
    QVERIFY2(m_ca.Issue(QStringLiteral("expired"), here, true, &expired, &error), qPrintable(error));
    QVERIFY2(m_ca.Issue(QStringLiteral("elsewhere"), {QStringLiteral("DNS:video.example")}, false, &otherHost, &error),
             qPrintable(error));
    for (const auto& c : {good, self, other, expired, otherHost}) m_nginx.AddTls(c.cert, c.key);
    TVD_START_NGINX(m_nginx);
    m_data = m_nginx.AddFile(QStringLiteral("a.bin"), 3 << 20);
    // Read once, before the first secure request.
    qputenv("SSL_CERT_FILE", m_ca.CaFile().toLocal8Bit());
}

// begin and end go to the client as text; from and count name the slice expected back. The end is
// inclusive, so 1000000 to 1999999 is 1000000 bytes. The file has 3 << 20 = 3145728 bytes, so an
// open range from 3145000 leaves 728.
void TestTls::trustedRanges_data() {
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("count");
    QTest::newRow("whole") << ""
                           << "" << qint64(0) << qint64(3 << 20);
    QTest::newRow("middle") << "1000000"
                            << "1999999" << qint64(1000000) << qint64(1000000);
    QTest::newRow("open end") << "3145000"
                              << "" << qint64(3145000) << qint64(728);
}

void TestTls::trustedRanges() {
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QFETCH(qint64, from);
    QFETCH(qint64, count);
    THttpCli cli;
    cli.URL = m_nginx.TlsUrl(QStringLiteral("/files/a.bin"), kGood);
    cli.ContentRangeBegin = begin;
    cli.ContentRangeEnd = end;
    QByteArray body;
    QCOMPARE(RunGet(cli, &body), int(httpErrNone));
    QCOMPARE(cli.StatusCode(), begin.isEmpty() ? 200 : 206);
    QCOMPARE(body, m_data.mid(from, count));
}

void TestTls::certificateFailures_data() {
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("message");
    QTest::newRow("self-signed") << int(kSelfSigned) << "the certificate of 127.0.0.1 is not trusted: self-signed";
    QTest::newRow("unknown authority")
        << int(kOtherAuthority)
        << "the certificate of 127.0.0.1 is not trusted: issued by an unknown authority (tvd test authority)";
    QTest::newRow("expired") << int(kExpired) << "the certificate of 127.0.0.1 is not trusted: expired on 2020-02-01";
    QTest::newRow("other host")
        << int(kOtherHost) << "the certificate of 127.0.0.1 is not trusted: it is for another host (video.example)";
}

// The handshake must fail before any HTTP is exchanged: no header signal, no body, and a status
// still at 0. The message is compared in full, so a change of wording in the client has to be made
// in the table too.
void TestTls::certificateFailures() {
    QFETCH(int, server);
    QFETCH(QString, message);
    THttpCli cli;
    cli.URL = m_nginx.TlsUrl(QStringLiteral("/files/a.bin"), server);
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
    cli.URL = startSecure ? m_nginx.TlsUrl(path, kGood) : m_nginx.Url(path);
    cli.ContentRangeBegin = range;
    QByteArray body;
    QStringList moves;
    QCOMPARE(RunGet(cli, &body, &moves), int(httpErrNone));
    const QString target = startSecure ? m_nginx.Url(QStringLiteral("/files/a.bin"))
                                       : m_nginx.TlsUrl(QStringLiteral("/files/a.bin"), kGood);
    QCOMPARE(moves, QStringList{target});
    QCOMPARE(cli.Location(), target);
    QCOMPARE(body, m_data.mid(range.toLongLong()));
}

QTEST_GUILESS_MAIN(TestTls)
#include "test_tls.moc"
