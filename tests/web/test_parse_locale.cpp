// Searches on a locale outside the Western group, where Google Video pages come through the
// system-proxy fetch: an abort reaches that fetch too.
#include "core/AppHome.h"
#include "tests/support/TestSupport.h"
#include "tests/web/WebFixture.h"
#include "web/ResultPager.h"
#include "web/SiteRules.h"
#include "web/WebFun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace TestSupport;
using namespace WebPages;

// Runs Google searches through TResultPager against a local fixture site while the process uses a
// Russian locale. initTestCase registers the pages: the keyword selects the first one, and the
// link made by GoogleNext leads to the next, which either answers or stalls. Signals from the
// pager show how far a search has got. Qt Test runs the slots in declaration order on one object,
// so the site configuration in m_home is shared and a test that changes it has to put it back.
class TestParseLocale : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void googleSearchCompletes();
    void googleFailureSaysWhy();
    void abortEndsStalledGoogleFetch_data();
    void abortEndsStalledGoogleFetch();

private:
    TTestHome m_home;
    TWebSiteFixture m_site;
};

void TestParseLocale::initTestCase() {
    QVERIFY2(!IsAnsiSystemCharset(), "the test runs under a Russian locale");
    AppHome::Set(m_home.Path());
    m_site.WriteSitesConfig(m_home);
    m_site.Set("/videosearch?q=", Html(GoogleResult("77", "Google &amp; co") + GoogleNext("/videosearch?p=2")));
    m_site.Set("/videosearch?p=2", Html(GoogleResult("78", "Second")));
    TWebSiteFixture::Page stall;
    stall.stall = true;
    m_site.Set("/videosearch?q=slow", stall);
    m_site.Set("/videosearch?p=stall", stall);
    // The first page answers and its next link points at a stalled one, so the keyword "second"
    // meets the stall on page two, where "slow" meets it at once.
    m_site.Set("/videosearch?q=second", Html(GoogleResult("79", "First") + GoogleNext("/videosearch?p=stall")));
}

void TestParseLocale::googleSearchCompletes() {
    TResultPager parser;
    SetupSearch(parser, TWebSite::Google, QStringLiteral("g"), 2, TProxyInfo());
    int matches = 0;
    connect(&parser, &TResultPager::OnParseMatch, this, [&matches] { ++matches; });
    QSignalSpy end(&parser, &TResultPager::OnEndParse);
    parser.Start();
    QVERIFY(end.wait(20000));
    // One match comes from each page: 77 from the first, 78 from the page behind its next link.
    QCOMPARE(matches, 2);
    QCOMPARE(parser.Status(), TParseStatus::Ready);
}

void TestParseLocale::googleFailureSaysWhy() {
    const TClosedPort closedPort;
    const QByteArray closed = "127.0.0.1:" + QByteArray::number(closedPort.Port());
    TWebSiteFixture::WriteSitesConfig(m_home, closed, closed, {});
    TResultPager parser;
    SetupSearch(parser, TWebSite::Google, QStringLiteral("g"), 1, TProxyInfo());
    QSignalSpy end(&parser, &TResultPager::OnEndParse);
    parser.Start();
    QVERIFY(end.wait(20000));
    // Restored ahead of the comparisons: a failing QCOMPARE returns from the method and would
    // leave later tests with the closed port.
    m_site.WriteSitesConfig(m_home);
    QCOMPARE(parser.ErrorMessage(), QStringLiteral("Fail to get web content."));
    QCOMPARE(parser.FailReason(), QStringLiteral("Connection refused"));
}

void TestParseLocale::abortEndsStalledGoogleFetch_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("pagesBeforeStall");
    QTest::newRow("first page, on the worker") << "slow" << 0;
    QTest::newRow("second page") << "second" << 1;
}

void TestParseLocale::abortEndsStalledGoogleFetch() {
    QFETCH(QString, keyword);
    QFETCH(int, pagesBeforeStall);
    m_site.ClearRequests();
    // On the heap so that the destructor can run, and be timed, inside the test.
    auto* parser = new TResultPager;
    SetupSearch(*parser, TWebSite::Google, keyword, 3, TProxyInfo());
    int begins = 0;
    connect(parser, &TResultPager::OnBeginParseEvent, this, [&begins] { ++begins; });
    parser->Start();
    // For "second" this waits for 2 begins, the answered page and the stalled one; an earlier
    // abort would not meet the stalled fetch.
    QTRY_COMPARE_WITH_TIMEOUT(begins, pagesBeforeStall + 1, 30000);
    // The page request is under way and its server never answers.
    QTRY_COMPARE_WITH_TIMEOUT(m_site.Requests().size(), pagesBeforeStall + 1, 30000);
    QVERIFY(parser->Busy());
    QElapsedTimer t;
    t.start();
    parser->Abort();
    delete parser;  // waits for the worker; the page time-out is 30 s
    // Well short of the time-out, even on a busy machine.
    QVERIFY2(t.elapsed() < 20000, qPrintable(QStringLiteral("took %1 ms").arg(t.elapsed())));
}

int main(int argc, char** argv) {
    // Before Qt reads the locale.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    qputenv("LANG", "ru_RU.UTF-8");
    QCoreApplication app(argc, argv);
    TestParseLocale t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_parse_locale.moc"
