// FetchPage and FetchPageXmlHttp against a local site, directly and through squid and microsocks.
#include "core/AppHome.h"
#include "platform/http/HttpCli.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/TestSupport.h"
#include "tests/web/WebFixture.h"
#include "web/WebFun.h"

#include <QtTest>

#include <memory>

using namespace TestSupport;

// Fetches pages from a local fixture site with FetchPage and FetchPageXmlHttp and compares the
// bodies, first directly and then through real proxy servers. initTestCase fills the site with
// plain pages, error pages and redirect chains that the later slots address by path. The fixture
// records who connected, so the proxy tests can prove the route from the peer address and not just
// from the body. Those tests clear the record before fetching, since it is shared by the whole
// object. Time-out, system proxy and environment variables are process-wide and are set back after
// use.
class TestWebFetch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fetchPage_data();
    void fetchPage();
    void unreachable();
    void neverAnswers();
    void bodyCap();
    void xmlHttpKeepsErrorPages();
    void xmlHttpOverride();
    void httpProxy_data();
    void httpProxy();
    void socksProxy_data();
    void socksProxy();

private:
    // One squid per authentication kind, started on first use.
    TSquid* Squid(TSquidAuth auth, QString* error);

    TTestHome m_home;
    TWebSiteFixture m_site;
    std::unique_ptr<TSquid> m_squids[3];
};

// Starts the squid for this authentication kind on the first call and hands out the same one
// afterwards. The slot is filled only once Start succeeds, so after a failure the result is null,
// the half-started object is destroyed and the next call tries again. m_squids keeps ownership;
// callers must not delete the pointer.
TSquid* TestWebFetch::Squid(TSquidAuth auth, QString* error) {
    if (!m_squids[auth]) {
        auto s = std::make_unique<TSquid>();
        if (!s->Start(auth, error))
            return nullptr;
        m_squids[auth] = std::move(s);
    }
    return m_squids[auth].get();
}

void TestWebFetch::initTestCase() {
    AppHome::Set(m_home.Path());
    m_site.Set("/page", "<html>hello</html>");
    // The length is explicit because a plain literal would end at the zero byte and the page would
    // lose its last two characters.
    m_site.Set("/zero", QByteArray("ab\0cd", 5));
    m_site.Set("/utf8", "caf\xc3\xa9");
    m_site.Set("/missing", "gone", 404);
    m_site.Set("/error", "broken", 500);
    TWebSiteFixture::Page r;
    r.status = 302;
    r.location = "/page";
    m_site.Set("/redir1", r);
    // Builds a chain in which /loop0 leads to /loop1 and so on up to /loop6, which leads to
    // /loop7. r keeps its 302 status throughout, here and for the two pages set after the loop.
    for (int i = 0; i < 7; ++i) {
        r.location = "/loop" + QByteArray::number(i + 1);
        m_site.Set("/loop" + QByteArray::number(i), r);
    }
    m_site.Set("/loop7", "<html>end of loop</html>");
    r.location = "ftp://127.0.0.1/x";
    m_site.Set("/toftp", r);
    r.location = "/loop3";  // 5 redirects: five -> loop3 -> ... -> loop7
    m_site.Set("/five", r);
}

void TestWebFetch::fetchPage_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("200") << "/page" << QByteArray("<html>hello</html>");
    QTest::newRow("cut at zero byte") << "/zero" << QByteArray("ab");
    QTest::newRow("404 is empty") << "/missing" << QByteArray();
    QTest::newRow("500 is empty") << "/error" << QByteArray();
    QTest::newRow("redirect followed") << "/redir1" << QByteArray("<html>hello</html>");
    QTest::newRow("five redirects") << "/five" << QByteArray("<html>end of loop</html>");
    // From /loop1 to /loop7 takes six redirects, one more than /five needs. The two rows together
    // pin the limit: five are followed to the page, the sixth yields an empty body.
    QTest::newRow("six redirects") << "/loop1" << QByteArray();
    QTest::newRow("redirect to ftp") << "/toftp" << QByteArray();
}

void TestWebFetch::fetchPage() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    THttpCli client;
    QCOMPARE(FetchPage(client, m_site.Url(path)), body);
}

void TestWebFetch::unreachable() {
    THttpCli client;
    const TClosedPort closed;
    QCOMPARE(FetchPage(client, QStringLiteral("http://127.0.0.1:%1/").arg(closed.Port())), QByteArray());
    QCOMPARE(FetchPage(client, QStringLiteral("not a url")), QByteArray());
    QCOMPARE(FetchPageXmlHttp(QStringLiteral("http://127.0.0.1:%1/").arg(closed.Port())), QString());
}

void TestWebFetch::neverAnswers() {
    TWebSiteFixture::Page p;
    p.stall = true;
    m_site.Set("/stall", p);
    const int old = PageIdleTimeoutMs();
    // One setting bounds both fetches below, which would otherwise each wait out the normal
    // time-out on a server that stays silent.
    SetPageIdleTimeoutMs(400);
    THttpCli client;
    QCOMPARE(FetchPage(client, m_site.Url(QStringLiteral("/stall"))), QByteArray());
    QCOMPARE(FetchPageXmlHttp(m_site.Url(QStringLiteral("/stall"))), QString());
    SetPageIdleTimeoutMs(old);
}

void TestWebFetch::bodyCap() {
    // Half a megabyte over the cap. The result must be exactly kMaxPageBytes long, so an oversized
    // page is cut and not rejected.
    QByteArray big(kMaxPageBytes + 512 * 1024, 'x');
    m_site.Set("/big", big);
    THttpCli client;
    const QByteArray got = FetchPage(client, m_site.Url(QStringLiteral("/big")));
    QCOMPARE(got.size(), kMaxPageBytes);
}

// FetchPage gives an empty body for the same /missing page; callers of this function receive the
// server's error text instead and cannot tell it from a normal page.
void TestWebFetch::xmlHttpKeepsErrorPages() {
    // The status is not examined: an error page is text like any other.
    QCOMPARE(FetchPageXmlHttp(m_site.Url(QStringLiteral("/missing"))), QStringLiteral("gone"));
    QCOMPARE(FetchPageXmlHttp(m_site.Url(QStringLiteral("/utf8"))), QString::fromUtf8("caf\xc3\xa9"));
}

void TestWebFetch::xmlHttpOverride() {
    QString error;
    TVD_REQUIRE_TOOL(TSquid::Tool(), QStringLiteral("squid"));
    TSquid* squid = Squid(sqNone, &error);
    QVERIFY2(squid, qPrintable(error));
    m_site.ClearRequests();
    SetSystemProxy(QStringLiteral("127.0.0.1"), QString::number(squid->Port()));
    QCOMPARE(FetchPageXmlHttp(m_site.Url(QStringLiteral("/page"))), QStringLiteral("<html>hello</html>"));
    RestoreSystemProxy();
    QCOMPARE(FetchPageXmlHttp(m_site.Url(QStringLiteral("/page"))), QStringLiteral("<html>hello</html>"));
    const auto seen = m_site.Requests();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0).peer, QString::fromLatin1(kProxyOutAddress));
    QVERIFY(!seen.at(0).via.isEmpty());
    QCOMPARE(seen.at(1).peer, QStringLiteral("127.0.0.1"));

    // The system's proxy configuration (here the environment's) is followed as well.
    m_site.ClearRequests();
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(squid->Port()).toLatin1());
    qunsetenv("no_proxy");
    QCOMPARE(FetchPageXmlHttp(m_site.Url(QStringLiteral("/page"))), QStringLiteral("<html>hello</html>"));
    // Dropped before the checks that follow, because a value left behind would send later fetches
    // through squid.
    qunsetenv("http_proxy");
    QCOMPARE(m_site.Requests().size(), 1);
    QCOMPARE(m_site.Requests().first().peer, QString::fromLatin1(kProxyOutAddress));
}

void TestWebFetch::httpProxy_data() {
    QTest::addColumn<int>("auth");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::newRow("no authentication") << int(sqNone) << int(httpAuthNone) << ""
                                       << "" << true;
    QTest::newRow("basic") << int(sqBasic) << int(httpAuthBasic) << "alice"
                           << "wonder" << true;
    // The client is set to NTLM while this squid asks for Basic. The login must still succeed, so
    // the configured mode may not rule out the scheme the proxy offers.
    QTest::newRow("basic as stored by settings") << int(sqBasic) << int(httpAuthNtlm) << "alice"
                                                 << "wonder" << true;
    QTest::newRow("basic wrong password") << int(sqBasic) << int(httpAuthBasic) << "alice"
                                          << "wrong" << false;
    QTest::newRow("basic no credentials") << int(sqBasic) << int(httpAuthNone) << ""
                                          << "" << false;
    QTest::newRow("ntlm") << int(sqNtlm) << int(httpAuthNtlm) << "bob"
                          << "pw" << true;
    QTest::newRow("ntlm no credentials") << int(sqNtlm) << int(httpAuthNone) << ""
                                         << "" << false;
}

void TestWebFetch::httpProxy() {
    QFETCH(int, auth);
    QFETCH(int, mode);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, ok);
    QString error;
    TVD_REQUIRE_TOOL(TSquid::Tool(), QStringLiteral("squid"));
    TSquid* squid = Squid(TSquidAuth(auth), &error);
    QVERIFY2(squid, qPrintable(error));
    // Declared outside the if so that it lives until the fetch is over. For NTLM the client
    // connects to its port, which stands in front of squid; for the other kinds it stays null and
    // squid's own port is used.
    std::unique_ptr<TNtlmChallengeFix> fix;
    if (auth == sqNtlm)
        fix = std::make_unique<TNtlmChallengeFix>(squid->Port());
    TProxyInfo info;
    info.ProxyMode = httpProxyHttp;
    info.Host = QStringLiteral("127.0.0.1");
    info.Port = fix ? fix->Port() : squid->Port();
    info.AuthMode = THttpAuthMode(mode);
    info.UserName = user;
    info.Password = password;
    THttpCli client;
    ApplyProxyInfo(client, info);
    // The failing rows expect an empty list, so requests left from earlier rows have to go first.
    m_site.ClearRequests();
    const QByteArray got = FetchPage(client, m_site.Url(QStringLiteral("/page")));
    const auto seen = m_site.Requests();
    if (ok) {
        QVERIFY2(!got.isEmpty(),
                 qPrintable(QStringLiteral("status %1, %2").arg(client.StatusCode()).arg(client.ErrorText())));
        QCOMPARE(got, QByteArray("<html>hello</html>"));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().peer, QString::fromLatin1(kProxyOutAddress));
        QVERIFY(!seen.first().via.isEmpty());
    } else {
        QCOMPARE(got, QByteArray());
        QVERIFY(seen.isEmpty());  // no direct connection either
    }
}

void TestWebFetch::socksProxy_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::newRow("right password") << "pw1" << true;
    QTest::newRow("wrong password") << "nope" << false;
}

void TestWebFetch::socksProxy() {
    QFETCH(QString, password);
    QFETCH(bool, ok);
    QString error;
    TVD_REQUIRE_TOOL(TMicroSocks::Tool(), QStringLiteral("microsocks"));
    TMicroSocks socks;
    // The server's credentials are the same for both rows; only the client's password varies, so
    // "nope" fails on the password alone.
    QVERIFY2(socks.Start(QStringLiteral("bob"), QStringLiteral("pw1"), &error), qPrintable(error));
    TProxyInfo info;
    info.ProxyMode = httpProxySocks;
    info.Host = QStringLiteral("127.0.0.1");
    info.Port = socks.Port();
    // The login has to work with this HTTP mode set, as user name and password are what a SOCKS
    // server checks.
    info.AuthMode = httpAuthNtlm;
    info.UserName = QStringLiteral("bob");
    info.Password = password;
    THttpCli client;
    ApplyProxyInfo(client, info);
    m_site.ClearRequests();
    const QByteArray got = FetchPage(client, m_site.Url(QStringLiteral("/page")));
    const auto seen = m_site.Requests();
    if (ok) {
        QCOMPARE(got, QByteArray("<html>hello</html>"));
        QCOMPARE(seen.size(), 1);
        // The address is the only proof of the route here: SOCKS relays bytes unchanged and adds
        // no Via header.
        QCOMPARE(seen.first().peer, QString::fromLatin1(kProxyOutAddress));
    } else {
        QCOMPARE(got, QByteArray());
        QVERIFY(seen.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestWebFetch)
#include "test_webfetch.moc"
