// Search pages, play pages and the version file over https, with the tests' own authority trusted
// through SSL_CERT_FILE; plain addresses redirected to https; certificate failures and other
// reasons reaching the user on tvd's stderr; https through the HTTP proxy.
#include "core/AppHome.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsFixture.h"
#include "tests/web/TlsFront.h"
#include "tests/web/WebFixture.h"
#include "web/CheckUpdate.h"
#include "web/ResolveTarget.h"
#include "web/ResolveWorker.h"
#include "web/ResultPager.h"
#include "web/SiteRules.h"
#include "web/WebFun.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace TestSupport;
using namespace WebPages;

namespace {
// The front's servers, by index.
enum { kGood, kOtherAuthority, kExpired, kOtherHost };

// Two rows of cliFailures_data() share this text: a certificate from the second authority, and one
// from the first authority when tvd is not told about it. Both authorities appear under the same
// name, so the message alone does not tell these cases apart.
const char* const kUntrustedText =
    "the certificate of 127.0.0.1 is not trusted: issued by an unknown authority (tvd test authority)";
}  // namespace

// The slots share one home directory, one site and one TLS front, all filled in initTestCase().
// Each test calls UseSites() before its first request, because config.ini still holds what the
// previous test wrote. Tests that count requests clear the log first.
class TestWebTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void searchAndResolve_data();
    void searchAndResolve();
    void failureReasons();
    void versionCheck();
    void cliOverHttps();
    void cliFailures_data();
    void cliFailures();
    void cliThroughProxy_data();
    void cliThroughProxy();

private:
    // config.ini: every site on host (a "Sites" value, with or without its scheme).
    void UseSites(const QString& host, const QByteArray& extra = {}) {
        const QByteArray h = host.toLatin1();
        QByteArray d = h;
        d.replace("https://", "");
        TWebSiteFixture::WriteSitesConfig(m_home, h, d, extra);
    }
    // Returns tvd's exit code, or -1 when it did not start or did not finish within a minute; out
    // and err then keep their former content. The wait runs no event loop in this thread, so the
    // servers tvd talks to must answer without it.
    int RunTvd(const QStringList& args, QByteArray* out, QByteArray* err, bool trustCa = true);

    TTestHome m_home;
    QTemporaryDir m_tmp;
    TTestCa m_ca, m_otherCa;
    TWebSiteFixture m_site;
    TWebSiteFixture m_plain;  // redirects every request to the front's trusted port
    TTlsFront m_front;
};

void TestWebTls::initTestCase() {
    // Set before any child process runs: RunTvd() copies this process's environment, so tvd
    // inherits the directory too.
    qputenv("TMPDIR", m_tmp.path().toUtf8());
    AppHome::Set(m_home.Path());
    QString error;
    TTestCa::Cert good, other, expired, otherHost;
    const QStringList here{QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")};
    // The && stops at the first authority that fails, so error still holds that one's text.
    QVERIFY2(m_ca.Create(&error) && m_otherCa.Create(&error), qPrintable(error));
    QVERIFY2(m_ca.Issue(QStringLiteral("good"), here, false, &good, &error), qPrintable(error));
    QVERIFY2(m_otherCa.Issue(QStringLiteral("other"), here, false, &other, &error), qPrintable(error));
    QVERIFY2(m_ca.Issue(QStringLiteral("expired"), here, true, &expired, &error), qPrintable(error));
    // Signed by the trusted authority and not expired, so the host name is the one thing wrong
    // with it. That keeps the failure reason unambiguous.
    QVERIFY2(m_ca.Issue(QStringLiteral("elsewhere"), {QStringLiteral("DNS:video.example")}, false, &otherHost, &error),
             qPrintable(error));
    // Add() returns the server's index, and the tests pass the enum values to Base(), Port() and
    // Url(). The four calls must therefore stay in the order of the enum; the comparisons catch a
    // swap.
    QCOMPARE(m_front.Add(good.cert, good.key), int(kGood));
    QCOMPARE(m_front.Add(other.cert, other.key), int(kOtherAuthority));
    QCOMPARE(m_front.Add(expired.cert, expired.key), int(kExpired));
    QCOMPARE(m_front.Add(otherHost.cert, otherHost.key), int(kOtherHost));
    // The play page and the redirect set up below contain the front's address, so they are built
    // after this start.
    TVD_START_TLS_FRONT(m_front, m_site.Port());
    // Read once, at the first https request of this process.
    qputenv("SSL_CERT_FILE", m_ca.CaFile().toLocal8Bit());

    // Two results and a link to page 2, which has one result and no further link: a search over
    // two pages yields three rows.
    m_site.Set("/results?search_query=",
               Html(YouTubeResult("abc", "First") + YouTubeResult("def", "Second") + YouTubeNext("/results?page=2")));
    m_site.Set("/results?page=2", Html(YouTubeResult("ghi", "Third")));
    // A page served over https lists https addresses.
    const QByteArray secureHost = "127.0.0.1%3A" + QByteArray::number(m_front.Port(kGood));
    m_site.Set("/watch?v=abc",
               "<html><head><title>YouTube - Secure cat</title></head><body><script>var c = "
               "{\"fmt_url_map\": \"5|https%3A%2F%2Fa%2Fx%2C34|https%3A%2F%2F" +
                   secureHost + "%2Fvideo%3Fid%3D1\"};</script></body></html>");
    // The build is higher than the 143 that versionCheck() gives as its own, so the file announces
    // a newer version.
    m_site.Set("/soft/tvdverinfo.txt", "[VerInfo]\r\nBuild=150\r\nGetUrl=https://127.0.0.1/new\r\n");
    TWebSiteFixture::Page moved;
    moved.status = 301;
    moved.redirectBase = m_front.Base(kGood).toLatin1();
    // The redirect has to carry path and query over to the front; otherwise the searches through
    // m_plain would not find their result pages.
    m_plain.Set("/", moved);
}

void TestWebTls::searchAndResolve_data() {
    QTest::addColumn<bool>("redirected");
    QTest::newRow("https host") << false;
    QTest::newRow("http host redirected to https") << true;
}

void TestWebTls::searchAndResolve() {
    QFETCH(bool, redirected);
    const QString host = redirected ? m_plain.Host() : m_front.Base(kGood);
    UseSites(host);
    // A host configured without a scheme is expected to be taken as http, while the front's
    // address already carries https.
    const QString base = redirected ? QStringLiteral("http://") + m_plain.Host() : m_front.Base(kGood);
    QCOMPARE(SiteBase(TWebSite::YouTube), base);
    m_site.ClearRequests();
    m_plain.ClearRequests();

    TResultPager parser;
    SetupSearch(parser, TWebSite::YouTube, QStringLiteral("a"), 2, TProxyInfo());
    QList<TParseData> rows;
    connect(&parser, &TResultPager::OnParseMatch, this,
            [&rows](const TParseData& d, const QStringList&) { rows << d; });
    // The spy is attached before Start(), so the end signal cannot slip past it.
    QSignalSpy end(&parser, &TResultPager::OnEndParse);
    parser.Start();
    QVERIFY(end.wait(20000));
    QCOMPARE(parser.Status(), TParseStatus::Ready);
    QCOMPARE(rows.size(), 3);
    // Result addresses are built on the configured base, not on the address the redirect led to.
    // In the redirected row the play page below therefore starts at http again.
    QCOMPARE(rows.at(0).PlayURL, base + QStringLiteral("/watch?v=abc"));
    QCOMPARE(rows.at(2).Title, QStringLiteral("Third"));
    // Both pages reached the site through the TLS front; plain addresses only met the redirect.
    QCOMPARE(m_site.Requests().size(), 2);
    // The link to page 2 is followed from the configured host as well, so each of the two pages
    // meets the redirect once. With the https host configured, m_plain is never contacted.
    QCOMPARE(m_plain.Requests().size(), redirected ? 2 : 0);

    // The play page of a result, over https as well.
    const TResolveTarget target = ResolveTargetFor(rows.at(0).PlayURL);
    QVERIFY(target.Known);
    auto* worker = new TResolveWorker(TProxyInfo(), 3, rows.at(0).PlayURL, target.Site, target.DownExp);
    // Set before start(), as the worker needs it once the page arrives.
    worker->TitleExp = target.TitleExp;
    QSignalSpy done(worker, &TResolveWorker::Resolved);
    worker->start();
    QVERIFY(done.wait(20000));
    // Argument 1 is the video's address, 2 the title and 3 the failure reason, which is empty on
    // success. failureReasons() checks the opposite case, an empty address with a reason.
    QCOMPARE(done.first().at(1).toString(), m_front.Url(QStringLiteral("/video?id=1"), kGood));
    QCOMPARE(done.first().at(2).toString(), QStringLiteral("Secure cat"));
    QCOMPARE(done.first().at(3).toString(), QString());
}

void TestWebTls::failureReasons() {
    // The search component and the resolution worker keep the HTTP layer's text of a failed page.
    UseSites(m_front.Base(kExpired));
    TResultPager parser;
    SetupSearch(parser, TWebSite::YouTube, QStringLiteral("a"), 1, TProxyInfo());
    QSignalSpy end(&parser, &TResultPager::OnEndParse);
    parser.Start();
    QVERIFY(end.wait(20000));
    // The general message and the detailed reason are kept apart here; cliFailures() expects tvd
    // to print them joined by a colon.
    QCOMPARE(parser.ErrorMessage(), QStringLiteral("Fail to get web content."));
    QCOMPARE(parser.FailReason(), QStringLiteral("the certificate of 127.0.0.1 is not trusted: expired on 2020-02-01"));

    // The configured site is still the expired server, so the site and its expression are passed
    // directly instead of being looked up from this address.
    const QString play = m_front.Url(QStringLiteral("/watch?v=abc"), kOtherHost);
    auto* worker = new TResolveWorker(TProxyInfo(), 0, play, TWebSite::YouTube, SiteRule(TWebSite::YouTube)->DownExp);
    QSignalSpy done(worker, &TResolveWorker::Resolved);
    worker->start();
    QVERIFY(done.wait(20000));
    QCOMPARE(done.first().at(1).toString(), QString());
    QCOMPARE(done.first().at(3).toString(),
             QStringLiteral("the certificate of 127.0.0.1 is not trusted: it is for another host (video.example)"));
}

void TestWebTls::versionCheck() {
    // The sites stay on plain http and ProductSite alone uses https, so the result depends on the
    // product site's certificate.
    UseSites(m_site.Host(), "[Update]\r\nProductSite=" + m_front.Base(kGood).toLatin1() + "\r\n");
    auto* check = new TCheckUpdate;
    // Replaces the check for a connection, so the test does not depend on the machine's network.
    check->Online = [] { return true; };
    check->OwnBuild = 143;
    QSignalSpy report(check, &TCheckUpdate::VersionChecked);
    check->start();
    QVERIFY(report.wait(20000));
    QCOMPARE(report.first().at(0).toInt(), 150);
    QCOMPARE(report.first().at(1).toInt(), 0);
    QCOMPARE(NewVersionUrl(), QStringLiteral("https://127.0.0.1/new"));

    // A product site whose certificate fails ends the check quietly.
    UseSites(m_site.Host(), "[Update]\r\nProductSite=" + m_front.Base(kOtherAuthority).toLatin1() + "\r\n");
    m_site.ClearRequests();
    check = new TCheckUpdate;
    check->Online = [] { return true; };
    QSignalSpy quiet(check, &TCheckUpdate::VersionChecked);
    // A failed check sends no report, so the test waits for the object's destruction instead.
    // Nothing here deletes it: it goes away by itself, and the pointer must not be used
    // afterwards.
    QSignalSpy gone(check, &QObject::destroyed);
    check->start();
    QVERIFY(gone.wait(20000));
    QCOMPARE(quiet.count(), 0);
    QVERIFY(m_site.Requests().isEmpty());  // the handshake failed before any request
}

int TestWebTls::RunTvd(const QStringList& args, QByteArray* out, QByteArray* err, bool trustCa) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // initTestCase() has put SSL_CERT_FILE into this process's own environment, which env copies.
    // Leaving it out for trustCa = false is not enough; it has to be removed.
    if (trustCa)
        env.insert(QStringLiteral("SSL_CERT_FILE"), m_ca.CaFile());
    else
        env.remove(QStringLiteral("SSL_CERT_FILE"));
    p.setProcessEnvironment(env);
    // The home directory makes tvd read the config.ini that UseSites() has just written.
    p.start(BinPath(QStringLiteral("tvd")), QStringList{QStringLiteral("--home"), m_home.Path()} + args);
    // On a timeout the QProcess destructor kills the child. The callers expect 0 or 1, so -1 fails
    // their check.
    if (!p.waitForFinished(60000))
        return -1;
    *out = p.readAllStandardOutput();
    *err = p.readAllStandardError();
    return p.exitCode();
}

void TestWebTls::cliOverHttps() {
    UseSites(m_front.Base(kGood));
    QByteArray out, err;
    QCOMPARE(RunTvd({"search", "--pages", "2", "a"}, &out, &err), 0);
    // Trimming first removes the final line break, which would otherwise add an empty fourth
    // entry.
    const QList<QByteArray> lines = out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).endsWith("\t" + m_front.Url(QStringLiteral("/watch?v=abc"), kGood).toLatin1()),
             lines.at(0).constData());
    QCOMPARE(RunTvd({"resolve", m_front.Url(QStringLiteral("/watch?v=abc"), kGood)}, &out, &err), 0);
    QCOMPARE(QString::fromUtf8(out).trimmed(), QStringLiteral("youtube\tSecure cat\t") +
                                                   m_front.Url(QStringLiteral("/video?id=1"), kGood) +
                                                   QStringLiteral("\t.flv"));
}

void TestWebTls::cliFailures_data() {
    QTest::addColumn<int>("server");  // -1: a port nobody listens on
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QString>("reason");
    QTest::newRow("untrusted authority") << int(kOtherAuthority) << true << kUntrustedText;
    // The certificate is the good one; the run fails because tvd is started without the
    // authority's file.
    QTest::newRow("authority not handed in") << int(kGood) << false << kUntrustedText;
    QTest::newRow("expired") << int(kExpired) << true
                             << "the certificate of 127.0.0.1 is not trusted: expired on 2020-02-01";
    QTest::newRow("wrong host")
        << int(kOtherHost) << true
        << "the certificate of 127.0.0.1 is not trusted: it is for another host (video.example)";
    QTest::newRow("connection refused") << -1 << true << "Connection refused";
}

void TestWebTls::cliFailures() {
    QFETCH(int, server);
    QFETCH(bool, trustCa);
    QFETCH(QString, reason);
    const TClosedPort closed;
    // For server -1 the address points at the closed port, so the connection fails before any
    // certificate is exchanged.
    const QString base = server >= 0 ? m_front.Base(server) : QStringLiteral("https://127.0.0.1:%1").arg(closed.Port());
    UseSites(base);
    QByteArray out, err;
    QCOMPARE(RunTvd({"search", "a"}, &out, &err, trustCa), 1);
    QVERIFY(out.isEmpty());
    const QByteArray searchText =
        "Can not get search result, error message:Fail to get web content: " + reason.toUtf8();
    // For search the text must appear somewhere in stderr, while resolve below must print its one
    // message and nothing else.
    QVERIFY2(err.contains(searchText + "\n"), err.constData());
    QCOMPARE(RunTvd({"resolve", base + QStringLiteral("/watch?v=abc")}, &out, &err, trustCa), 1);
    QVERIFY(out.isEmpty());
    QCOMPARE(QString::fromUtf8(err).trimmed(), QStringLiteral("Can not get download URL: ") + reason);
    // tvd get resolves a play address the same way and says why it could not.
    const QString play = base + QStringLiteral("/watch?v=abc");
    QCOMPARE(RunTvd({"get", "--dir", m_tmp.filePath(QStringLiteral("get")), play}, &out, &err, trustCa), 1);
    QVERIFY(out.isEmpty());
    QVERIFY2(err.contains((play + QStringLiteral(": Can not get download URL: ") + reason + "\n").toUtf8()),
             err.constData());
}

void TestWebTls::cliThroughProxy_data() {
    QTest::addColumn<bool>("socks");
    QTest::newRow("squid, CONNECT") << false;
    QTest::newRow("SOCKS 5 with a password") << true;
}

void TestWebTls::cliThroughProxy() {
    QFETCH(bool, socks);
    // Both servers are declared out here so that the one started in its branch keeps running until
    // the last tvd call.
    TSquid squid;
    TMicroSocks microsocks;
    QString error;
    QByteArray proxy;
    if (socks) {
        TVD_REQUIRE_TOOL(TMicroSocks::Tool(), QStringLiteral("microsocks"));
        QVERIFY2(microsocks.Start(QStringLiteral("bob"), QStringLiteral("pw1"), &error), qPrintable(error));
        // User and Password repeat what the server was started with. Type is 2 for SOCKS here and
        // 1 for the HTTP proxy below.
        proxy = "[Proxy]\r\nType=2\r\nHost=127.0.0.1\r\nProt=" + QByteArray::number(microsocks.Port()) +
                "\r\nUser=bob\r\nPassword=pw1\r\n";
    } else {
        TVD_REQUIRE_TOOL(TSquid::Tool(), QStringLiteral("squid"));
        QVERIFY2(squid.Start(sqNone, &error), qPrintable(error));
        proxy = "[Proxy]\r\nType=1\r\nHost=127.0.0.1\r\nProt=" + QByteArray::number(squid.Port()) + "\r\n";
    }
    UseSites(m_front.Base(kGood), proxy);
    m_site.ClearRequests();
    QByteArray out, err;
    // QVERIFY2 is used instead of QCOMPARE so that a failure prints what tvd wrote to stderr.
    QVERIFY2(RunTvd({"search", "--pages", "2", "a"}, &out, &err) == 0, err.constData());
    QCOMPARE(out.trimmed().split('\n').size(), 3);
    QVERIFY2(RunTvd({"resolve", m_front.Url(QStringLiteral("/watch?v=abc"), kGood)}, &out, &err) == 0, err.constData());
    QVERIFY(out.startsWith("youtube\tSecure cat\thttps://"));
    const auto seen = m_site.Requests();
    // Two result pages from the search and one play page from resolve.
    QCOMPARE(seen.size(), 3);
    for (const auto& r : seen) QCOMPARE(r.peer, QString::fromLatin1(kProxyOutAddress));  // through the proxy
    // The tunnel changes nothing about the certificate check.
    UseSites(m_front.Base(kOtherAuthority), proxy);
    QVERIFY2(RunTvd({"search", "a"}, &out, &err) == 1, err.constData());
    QVERIFY2(err.contains(QByteArray("Fail to get web content: ") + kUntrustedText), err.constData());
}

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestWebTls)
#include "test_webtls.moc"
