// The search component, the resolution and update-check workers, and the tvd web commands,
// against a local site whose pages match the site expressions.
#include "core/AppHome.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/TestSupport.h"
#include "tests/web/LocaleFixture.h"
#include "tests/web/WebFixture.h"
#include "web/CheckUpdate.h"
#include "web/ResolveTarget.h"
#include "web/ResolveWorker.h"
#include "web/ResultPager.h"
#include "web/SiteRules.h"
#include "web/WebFun.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace TestSupport;
using namespace WebPages;

namespace {
// Records the component's events in order, checking they arrive on the main thread.
struct TEventLog {
    // One text per event, with the page number after "begin". Comparing the whole list checks the
    // order and the count of events at once.
    QStringList events;
    // Grows together with lists, one entry each per match, so the same index in both means the
    // same match.
    QList<TParseData> rows;
    QList<QStringList> lists;
    // Stays true once set: a single event on another thread marks the whole run.
    bool offThread = false;
    // This and the next two are read inside the OnEndParse handler, because the pager changes its
    // state right after: pageLimit sees Busy here and Ready later. -1 means the end never came.
    int statusAtEnd = -1;
    bool busyAtEnd = false;
    QString errorAtEnd;

    // The connections name no context object, so each handler runs directly in the thread that
    // emits the signal; that is what lets check notice a wrong thread. The handlers refer to this
    // log and to p, so both must be alive while events can arrive.
    void Attach(TResultPager& p) {
        auto check = [this] {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                offThread = true;
        };
        QObject::connect(&p, &TResultPager::OnBeforeParseEvent, [this, check] {
            check();
            events << QStringLiteral("before");
        });
        QObject::connect(&p, &TResultPager::OnBeginParseEvent, [this, check, &p] {
            check();
            events << QStringLiteral("begin%1").arg(p.Pid());
        });
        QObject::connect(&p, &TResultPager::OnParseMatch, [this, check](const TParseData& d, const QStringList& l) {
            check();
            events << QStringLiteral("match");
            rows << d;
            lists << l;
        });
        QObject::connect(&p, &TResultPager::OnEndParse, [this, check, &p] {
            check();
            events << QStringLiteral("end");
            statusAtEnd = int(p.Status());
            busyAtEnd = p.Busy();
            errorAtEnd = p.ErrorMessage();
        });
    }
};
// Runs one search to its end and returns the rows it reported.
QList<TParseData> SearchRows(TWebSite site, const QString& keyword, int pages) {
    TResultPager parser;
    SetupSearch(parser, site, keyword, pages, TProxyInfo());
    TEventLog log;
    log.Attach(parser);
    // Log and spy are connected before Start, so no event can be missed.
    QSignalSpy end(&parser, &TResultPager::OnEndParse);
    parser.Start();
    // A timeout only prints a warning and the rows found so far come back, so callers have to
    // check the number of rows.
    if (!end.wait(20000))
        qWarning("search did not end");
    return log.rows;
}
}  // namespace

// The slots run in the order declared here and share one site, home and temporary folder, so a
// page or setting changed by one stays changed for those after it. synchronousMode, for example,
// replaces /watch?v=abc, and cliSearch writes the first config back before it ends. A slot with a
// _data partner runs once per row of it.
class TestParse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pageLimit_data();
    void pageLimit();
    void failedPage_data();
    void failedPage();
    void busyAndAbort();
    void siteMappings();
    void rawGroups();
    void synchronousMode();
    void getPageMatch();
    void resolve_data();
    void resolve();
    void resolveConcurrently();
    void updateCheck_data();
    void updateCheck();
    void updateCheckOffline();
    void cliSearch();
    void cliSearchError();
    void cliResolve_data();
    void cliResolve();
    void cliHex();
    void cliThroughProxies();

private:
    QString YouTubeSearch(const QString& keyword) const {
        return BuildSearchURL(TWebSite::YouTube, BuildSearchQuery(keyword));
    }
    int RunTvd(const QStringList& args, QByteArray* out, QByteArray* err, const QString& locale = {});

    TTestHome m_home;
    // Becomes TMPDIR in initTestCase. updateCheck expects to find no files in it, so no test may
    // leave any at its top level.
    QTemporaryDir m_tmp;
    TWebSiteFixture m_site;
};

void TestParse::initTestCase() {
    // Set before any test makes a temporary file; the tvd processes started later inherit it as
    // well.
    qputenv("TMPDIR", m_tmp.path().toUtf8());
    // Tests that run inside this process use this home; RunTvd hands the same folder to tvd with
    // --home.
    AppHome::Set(m_home.Path());
    // Makes the fixture the product site too, so that the update check asks it for
    // /soft/tvdverinfo.txt, set further down.
    m_site.WriteSitesConfig(m_home, "[Update]\r\nProductSite=" + m_site.Url(QString()).toLatin1() + "\r\n");
    // Four YouTube result pages; the second repeats the first result with its identifier in capitals.
    m_site.Set("/results?search_query=",
               Html(YouTubeResult("abc", "Tom &amp; Jerry: part 1") + YouTubeResult("def", "Say &quot;hi&quot;") +
                    YouTubeNext("/results?page=2")));
    m_site.Set("/results?page=2", Html(YouTubeResult("ghi", "Third") + YouTubeResult("ABC", "Tom again") +
                                       YouTubeNext("/results?page=3")));
    m_site.Set("/results?page=3", Html(YouTubeResult("jkl", "Fifth") + YouTubeNext("/results?page=4")));
    // The end of the chain: no next link here, so a search stops after page 4 even when its limit
    // is higher. The four pages hold 2, 2, 1 and 1 results.
    m_site.Set("/results?page=4", Html(YouTubeResult("mno", "Last")));
    // (The client sends escaped unreserved characters as plain ones: "%62" arrives as "b".)
    // A search whose second page fails.
    m_site.Set("/results?search_query=b&", Html(YouTubeResult("p1", "Only") + YouTubeNext("/gone")));
    m_site.Set("/results?search_query=empty", "   \r\n ");
    // A search for "slow" hangs in its first request, which gives busyAndAbort and getPageMatch a
    // running search to act on.
    TWebSiteFixture::Page stall;
    stall.stall = true;
    m_site.Set("/results?search_query=slow", stall);
    // Google and MyVideo get two pages of one result each, so the second row in siteMappings can
    // only come from following the next link.
    m_site.Set("/videosearch?q=", Html(GoogleResult("77", "Google &amp; co") + GoogleNext("/videosearch?p=2")));
    m_site.Set("/videosearch?p=2", Html(GoogleResult("78", "Second")));
    m_site.Set("/Videos_A-Z?searchWord=", Html(MyVideoResult("555", "My clip") + MyVideoNext("/Videos_A-Z?p=2")));
    m_site.Set("/Videos_A-Z?p=2", Html(MyVideoResult("556", "My second")));
    m_site.Set("/raw", "<i>1</i><i>22</i>");
    // Play pages.
    const QByteArray host = m_site.Host().toLatin1();
    m_site.Set("/watch?v=good",
               "<html><head><title>YouTube - Funny &amp; cat</title></head><body><script>var c = "
               "{\"fmt_url_map\": \"5|http%3A%2F%2Fa%2Fx%2C34|http%3A%2F%2F" +
                   host + "%2Fvideo%3Fid%3D1\"};</script></body></html>");
    // %zz is not a valid escape: the title can still be read, but no address may come out.
    m_site.Set("/watch?v=bad", "<title>YouTube - Bad</title>{\"fmt_url_map\": \"5|http%zz\"}");
    m_site.Set("/watch?v=nomap", "<title>YouTube - Plain</title><p>nothing</p>");
    // Holds no video address, only that of a preview picture. /movie/thumbs/12345_1.jpg has to
    // become /movie/12345.flv: the thumbs folder and the _1 go, and the ending changes.
    m_site.Set("/watch/900/x",
               "<h1 class='hd'>Mein Film</h1><meta name='medium' content='Video'/><link "
               "rel='image_src' href='http://" +
                   host + "/movie/thumbs/12345_1.jpg' />");
    // The attributes carry no quotes, so the address ends at the > sign.
    m_site.Set("/videoplay?docid=5",
               "<title>Google clip</title><span id=download-instructions-span>Get it "
               "<a href=http://" +
                   host + "/file.mp4>here</a>");
    m_site.Set("/soft/tvdverinfo.txt", "[VerInfo]\r\nBuild=1\r\n");
}

void TestParse::pageLimit_data() {
    QTest::addColumn<int>("maxPage");
    QTest::addColumn<QStringList>("events");
    const QString m = QStringLiteral("match");
    // The same events as with 1: a limit of 0 does not mean no limit.
    QTest::newRow("0 fetches one page") << 0 << QStringList{"before", "begin1", m, m, "end"};
    QTest::newRow("1 fetches one page") << 1 << QStringList{"before", "begin1", m, m, "end"};
    // 2 + 2 + 1 = 5 matches. The repeated "ABC" counts as well: the pager reports it, and
    // cliSearch shows tvd leaving it out.
    QTest::newRow("3 fetches three") << 3 << QStringList{"before", "begin1", m, m, "begin2", m, m, "begin3", m, "end"};
    // The limit of 10 is never reached; page 4 has no next link, which ends the run after 2 + 2 +
    // 1 + 1 = 6 matches.
    QTest::newRow("no next page ends") << 10 << QStringList{"before", "begin1", m, m,        "begin2", m,
                                                            m,        "begin3", m, "begin4", m,        "end"};
}

void TestParse::pageLimit() {
    QFETCH(int, maxPage);
    QFETCH(QStringList, events);
    TResultPager parser;
    SetupSearch(parser, TWebSite::YouTube, QStringLiteral("a b"), maxPage, TProxyInfo());
    TEventLog log;
    log.Attach(parser);
    QSignalSpy end(&parser, &TResultPager::OnEndParse);
    parser.Start();
    // The pager is already busy when Start returns; the run goes on while end.wait processes
    // events.
    QVERIFY(parser.Busy());
    QVERIFY(end.wait(20000));
    QCOMPARE(log.events, events);
    QVERIFY(!log.offThread);
    // In the OnEndParse handler a good run still counts as Busy. The change to Ready comes only
    // afterwards, hence the separate check below.
    QCOMPARE(log.statusAtEnd, int(TParseStatus::Busy));
    QVERIFY(log.busyAtEnd);
    QCOMPARE(parser.Status(), TParseStatus::Ready);
    QVERIFY(parser.ErrorMessage().isEmpty());
    const QString base = QStringLiteral("http://") + m_site.Host();
    QCOMPARE(log.rows.first().PlayURL, base + QStringLiteral("/watch?v=abc"));
    // The page has &amp;amp; in the title; search results come with their entities decoded, unlike
    // the titles that GetPageMatch returns.
    QCOMPARE(log.rows.first().Title, QStringLiteral("Tom & Jerry: part 1"));
    QCOMPARE(log.rows.first().Duration, QStringLiteral("3:25"));
    QCOMPARE(log.rows.first().Views, QStringLiteral("1,234"));
    QCOMPARE(log.rows.first().AddedDate, QStringLiteral("2 days ago"));
    QCOMPARE(log.rows.first().Description, QStringLiteral("About it"));
    QCOMPARE(log.rows.at(1).Title, QStringLiteral("Say \"hi\""));
    QCOMPARE(log.lists.first().size(), 7);
}

void TestParse::failedPage_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("reason");
    // "begin1" is reported before the page is fetched, so it appears even when the fetch fails.
    QTest::newRow("first page 404") << "nothing" << QStringList{"before", "begin1", "end"} << "HTTP 404 Other";
    // The request itself succeeds, but a page of nothing but white space counts as failed too.
    // With no HTTP error to name, the reason stays empty.
    QTest::newRow("blank page") << "empty" << QStringList{"before", "begin1", "end"} << "";
    // The match from page 1 has already been reported and stands; only the second page fails.
    QTest::newRow("second page 404") << "b" << QStringList{"before", "begin1", "match", "begin2", "end"}
                                     << "HTTP 404 Other";
}

void TestParse::failedPage() {
    QFETCH(QString, keyword);
    QFETCH(QStringList, events);
    QFETCH(QString, reason);
    m_site.Set("/results?search_query=nothing", QByteArray(), 404);
    TResultPager parser;
    SetupSearch(parser, TWebSite::YouTube, keyword, 5, TProxyInfo());
    TEventLog log;
    log.Attach(parser);
    QSignalSpy end(&parser, &TResultPager::OnEndParse);
    parser.Start();
    QVERIFY(end.wait(20000));
    QCOMPARE(log.events, events);
    // A failed run shows Error in the end handler, where a good one shows Busy. Both are back to
    // Ready afterwards.
    QCOMPARE(log.statusAtEnd, int(TParseStatus::Error));
    QCOMPARE(log.errorAtEnd, QStringLiteral("Fail to get web content."));
    // ErrorMessage is the same text for every row; what differs is in FailReason, which can still
    // be read after the run.
    QCOMPARE(parser.FailReason(), reason);
    QCOMPARE(parser.Status(), TParseStatus::Ready);
}

void TestParse::busyAndAbort() {
    // On the heap, so that the test can choose the moment of destruction and time it.
    auto* parser = new TResultPager;
    SetupSearch(*parser, TWebSite::YouTube, QStringLiteral("slow"), 3, TProxyInfo());
    TEventLog log;
    log.Attach(*parser);
    QSignalSpy end(parser, &TResultPager::OnEndParse);
    parser->Start();
    // Both events come before the stalled reply, so the search is now waiting for its first page.
    QTRY_COMPARE_WITH_TIMEOUT(log.events, (QStringList{"before", "begin1"}), 30000);
    parser->Start();  // busy: nothing
    // Leaves time for the events of a second run to show up, if the second Start had wrongly begun
    // one.
    QTest::qWait(200);
    QCOMPARE(log.events, (QStringList{"before", "begin1"}));
    parser->Abort();
    QTest::qWait(500);
    // An abort is silent: no OnEndParse follows and Busy stays true. Code that waits for the end
    // event would wait for ever after Abort.
    QCOMPARE(end.count(), 0);
    QVERIFY(parser->Busy());
    parser->Start();  // aborted for good
    QCOMPARE(log.events, (QStringList{"before", "begin1"}));
    QElapsedTimer t;
    t.start();
    delete parser;  // waits for the worker, which the abort has ended
    // The stalled page never answers, so a destructor that waited for the reply instead of the
    // abort would exceed this limit.
    QVERIFY(t.elapsed() < 10000);
}

void TestParse::siteMappings() {
    const QString base = QStringLiteral("http://") + m_site.Host();
    {
        const QList<TParseData> rows = SearchRows(TWebSite::Google, QStringLiteral("g"), 2);
        QCOMPARE(rows.size(), 2);
        const TParseData& d = rows.first();
        QCOMPARE(d.PlayURL, base + QStringLiteral("/videoplay?docid=77"));
        QCOMPARE(d.Title, QStringLiteral("Google & co"));
        // The trailing space is expected: the duration is not trimmed.
        QCOMPARE(d.Duration, QStringLiteral("4:05 "));
        QCOMPARE(d.AddedDate, QStringLiteral("1 year ago"));
        QCOMPARE(d.Description, QStringLiteral("Snippet of 77"));
        // N/A fills a field for which the site's results give no value; it is not left empty.
        QCOMPARE(d.Views, QStringLiteral("N/A"));
        QCOMPARE(rows.at(1).PlayURL, base + QStringLiteral("/videoplay?docid=78"));
    }
    {
        const QList<TParseData> rows = SearchRows(TWebSite::MyVideo, QStringLiteral("m"), 2);
        QCOMPARE(rows.size(), 2);
        const TParseData& d = rows.first();
        QCOMPARE(d.PlayURL, base + QStringLiteral("/watch/555/clip"));
        QCOMPARE(d.Title, QStringLiteral("My clip"));
        QCOMPARE(d.Duration, QStringLiteral("02:15"));
        // Counts stay text in the form the page uses: 4.321 here, 1,234 on YouTube.
        QCOMPARE(d.Views, QStringLiteral("4.321"));
        QCOMPARE(d.Description, QStringLiteral("N/A"));
        QCOMPARE(d.AddedDate, QStringLiteral("N/A"));
    }
}

void TestParse::rawGroups() {
    TResultPager parser;
    TWebInfo info;
    // Set up by hand, without SetupSearch: for this site the matches are not mapped to record
    // fields. Each record stays at its defaults and the captured text arrives only in the list.
    info.WebSite = TWebSite::BaiduTop;
    info.URL = m_site.Url(QStringLiteral("/raw"));
    info.Exp = QStringLiteral("<i>(\\d+)</i>");
    parser.SetWebSite(info);
    parser.ThreadMode = true;
    TEventLog log;
    log.Attach(parser);
    QSignalSpy end(&parser, &TResultPager::OnEndParse);
    parser.Start();
    QVERIFY(end.wait(20000));
    QCOMPARE(log.rows.size(), 2);
    QCOMPARE(log.rows.first(), TParseData());
    // The list holds the capture group alone, not the whole match <i>1</i>.
    QCOMPARE(log.lists.at(0), QStringList{"1"});
    QCOMPARE(log.lists.at(1), QStringList{"22"});
}

void TestParse::synchronousMode() {
    // Off the GUI thread a caller may run the whole parse in Start; GetDownURL fills each record's
    // download address from its play page, taken raw.
    m_site.Set("/watch?v=abc", "{\"fmt_url_map\": \"5|http%3A%2F%2Fx%2Fy\"}");
    TResultPager parser;
    SetupSearch(parser, TWebSite::YouTube, QStringLiteral("a b"), 1, TProxyInfo());
    // Without the worker thread Start returns only when the run is over, so the checks follow it
    // with no spy and no wait.
    parser.ThreadMode = false;
    // Takes the info that SetupSearch prepared and changes one flag, so address and expression
    // stay as they were.
    TWebInfo info = parser.WebSite();
    info.GetDownURL = true;
    parser.SetWebSite(info);
    TEventLog log;
    log.Attach(parser);
    parser.Start();
    QCOMPARE(log.events, (QStringList{"before", "begin1", "match", "match", "end"}));
    QCOMPARE(parser.Status(), TParseStatus::Ready);
    // Still escaped, whereas TResolveWorker decodes the address it finds.
    QCOMPARE(log.rows.at(0).DownURL, QStringLiteral("http%3A%2F%2Fx%2Fy"));
    // The site has no page for the second result, /watch?v=def. Its address stays empty, and the
    // run still ends as a good one.
    QCOMPARE(log.rows.at(1).DownURL, QString());
}

void TestParse::getPageMatch() {
    TResultPager parser;
    SetupSearch(parser, TWebSite::YouTube, QStringLiteral("slow"), 3, TProxyInfo());
    TEventLog log;
    log.Attach(parser);
    parser.Start();
    // The two events are "before" and "begin1": the search now hangs on the slow page.
    QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 2, 30000);
    // A running (stalled) search is not disturbed by a title read on a client of its own.
    const QString title = parser.GetPageMatch(m_site.Url(QStringLiteral("/watch?v=good")),
                                              SiteRule(TWebSite::YouTube)->TitleExp, TWebSite::YouTube);
    // The title is returned as the page has it, with &amp;amp; undecoded, but without the leading
    // "YouTube - ".
    QCOMPARE(title, QStringLiteral("Funny &amp; cat"));
    // No page is set for /none. The failure shows only as an empty title; the pager's own error
    // message stays empty, as checked below.
    QCOMPARE(parser.GetPageMatch(m_site.Url(QStringLiteral("/none")), SiteRule(TWebSite::YouTube)->TitleExp,
                                 TWebSite::YouTube),
             QString());
    // "unset" tells a callback that never came from one that brought an empty title.
    QString async = QStringLiteral("unset");
    parser.GetPageMatchAsync(m_site.Url(QStringLiteral("/watch/900/x")), SiteRule(TWebSite::MyVideo)->TitleExp,
                             TWebSite::MyVideo, this, [&async](const QString& t) { async = t; });
    QTRY_COMPARE_WITH_TIMEOUT(async, QStringLiteral("Mein Film"), 30000);
    QCOMPARE(parser.Status(), TParseStatus::Busy);
    QVERIFY(parser.ErrorMessage().isEmpty());
    // Still the two events of the search: reading titles raises none.
    QCOMPARE(log.events.size(), 2);
    parser.Abort();
}

void TestParse::resolve_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");  // "HOST" stands for the fixture's host
    QTest::addColumn<QString>("title");
    // The page lists two addresses; the second one wins and comes back decoded, while the title
    // keeps its entity.
    QTest::newRow("youtube last address") << "/watch?v=good"
                                          << "http://HOST/video?id=1"
                                          << "Funny &amp; cat";
    QTest::newRow("youtube bad escape") << "/watch?v=bad"
                                        << ""
                                        << "Bad";
    QTest::newRow("no match") << "/watch?v=nomap"
                              << ""
                              << "Plain";
    QTest::newRow("myvideo preview rewrite") << "/watch/900/x"
                                             << "http://HOST/movie/12345.flv"
                                             << "Mein Film";
    QTest::newRow("google as captured") << "/videoplay?docid=5"
                                        << "http://HOST/file.mp4"
                                        << "Google clip";
    QTest::newRow("404") << "/watch?v=missing"
                         << ""
                         << "";
}

void TestParse::resolve() {
    QFETCH(QString, path);
    QFETCH(QString, url);
    QFETCH(QString, title);
    // The fixture's host is put in here, so that the rows need not know it.
    url.replace(QStringLiteral("HOST"), m_site.Host());
    const QString address = m_site.Url(path);
    // Site and expressions are chosen from the address alone, before anything is fetched.
    const TResolveTarget target = ResolveTargetFor(address);
    QVERIFY(target.Known);
    auto* worker = new TResolveWorker(TProxyInfo(), 7, address, target.Site, target.DownExp);
    worker->TitleExp = target.TitleExp;
    QSignalSpy done(worker, &TResolveWorker::Resolved);
    worker->start();
    QVERIFY(done.wait(20000));
    // 7 is the caller's own number. It comes back unchanged, so that an answer can be matched to
    // its request.
    QCOMPARE(done.first().at(0).toInt(), 7);
    QCOMPARE(done.first().at(1).toString(), url);
    QCOMPARE(done.first().at(2).toString(), title);
    // Only a page that could not be fetched comes with a reason.
    QCOMPARE(done.first().at(3).toString(), path.endsWith("missing") ? QStringLiteral("HTTP 404 Other") : QString());
}

void TestParse::resolveConcurrently() {
    const QStringList paths{"/watch?v=good", "/watch/900/x", "/videoplay?docid=5"};
    QHash<int, QString> got;
    QList<TResolveWorker*> workers;
    for (int i = 0; i < paths.size(); ++i) {
        const QString address = m_site.Url(paths.at(i));
        const TResolveTarget t = ResolveTargetFor(address);
        auto* w = new TResolveWorker(TProxyInfo(), i, address, t.Site, t.DownExp);
        // With this as context the handler runs in the test's thread although the workers fetch in
        // theirs, so got needs no lock. The answers may come in any order, as the index is the
        // key.
        connect(w, &TResolveWorker::Resolved, this,
                [&got](int index, const QString& url, const QString&) { got.insert(index, url); });
        workers << w;
    }
    // Started only when all are connected, so that the fetches overlap and no answer is lost.
    for (auto* w : workers) w->start();
    // A second answer with the same index would only overwrite the first, so a size of 3 means
    // that each worker has answered.
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 3, 20000);
    QVERIFY(got.value(0).endsWith(QStringLiteral("/video?id=1")));
    QVERIFY(got.value(1).endsWith(QStringLiteral("/movie/12345.flv")));
    QVERIFY(got.value(2).endsWith(QStringLiteral("/file.mp4")));
}

void TestParse::updateCheck_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("noNewer");
    QTest::addColumn<QString>("url");
    const QString def = QString::fromLatin1(kDownloadPageUrl);
    // The test sets the program's own build to 143, so an equal number gives 1 in noNewer. 144 in
    // the next row gives 0.
    QTest::newRow("same build") << QByteArray("[VerInfo]\r\nBuild=143\r\n") << 200 << 143 << 1 << def;
    QTest::newRow("newer, no GetUrl") << QByteArray("[VerInfo]\r\nBuild=144\r\n") << 200 << 144 << 0 << def;
    // 0x100 is 256. The row also covers lower-case section and key names and line ends without a
    // carriage return.
    QTest::newRow("newer in hex") << QByteArray("[verinfo]\nbuild=0x100\nGetUrl=https://example.test/new\n") << 200
                                  << 256 << 0 << "https://example.test/new";
    // Only the address is turned down: build 200 is still reported as newer, with the default
    // download page.
    QTest::newRow("GetUrl not a web address")
        << QByteArray("[VerInfo]\r\nBuild=200\r\nGetUrl=ftp://x/y\r\n") << 200 << 200 << 0 << def;
    // A failed download reports the program's own build and "no newer", the same as an up-to-date
    // program.
    QTest::newRow("html error page") << QByteArray("<html><body>Not found</body></html>") << 404 << 143 << 1 << def;
}

void TestParse::updateCheck() {
    QFETCH(QByteArray, file);
    QFETCH(int, status);
    QFETCH(int, build);
    QFETCH(int, noNewer);
    QFETCH(QString, url);
    m_site.Set("/soft/tvdverinfo.txt", file, status);
    auto* check = new TCheckUpdate;
    // Replaces the check for a network connection, so the outcome does not depend on the machine.
    check->Online = [] { return true; };
    check->OwnBuild = 143;
    QSignalSpy report(check, &TCheckUpdate::VersionChecked);
    // The object deletes itself when done, so both spies are connected before start and check is
    // not used after it.
    QSignalSpy gone(check, &QObject::destroyed);
    check->start();
    QVERIFY(report.wait(20000));
    QCOMPARE(report.first().at(0).toInt(), build);
    QCOMPARE(report.first().at(1).toInt(), noNewer);
    QCOMPARE(NewVersionUrl(), url);
    QVERIFY(gone.wait(30000));                                           // frees itself
    QCOMPARE(QDir(m_tmp.path()).entryList(QDir::Files), QStringList());  // temporary copy removed
}

void TestParse::updateCheckOffline() {
    // Forgets the requests of earlier slots, so that the list checked at the end belongs to this
    // check alone.
    m_site.ClearRequests();
    auto* check = new TCheckUpdate;
    check->Online = [] { return false; };
    QSignalSpy report(check, &TCheckUpdate::VersionChecked);
    QSignalSpy gone(check, &QObject::destroyed);
    check->start();
    // Offline there is no report to wait for. Once the object is gone none can come any more, so
    // the counts below are final.
    QVERIFY(gone.wait(30000));
    QCOMPARE(report.count(), 0);
    QVERIFY(m_site.Requests().isEmpty());
}

// Returns tvd's exit code, or -1 when it could not be started or did not end within 60 seconds;
// out and err then keep their old content. Without a locale tvd gets this process's environment.
int TestParse::RunTvd(const QStringList& args, QByteArray* out, QByteArray* err, const QString& locale) {
    QProcess p;
    if (!locale.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL overrides the other LC_ variables, so the surroundings of the test cannot change
        // the locale asked for.
        env.insert(QStringLiteral("LC_ALL"), locale);
        env.insert(QStringLiteral("LANG"), locale);
        p.setProcessEnvironment(env);
    }
    p.start(BinPath(QStringLiteral("tvd")), QStringList{QStringLiteral("--home"), m_home.Path()} + args);
    // This wait runs no event loop, so the site must be able to answer tvd while this thread is
    // blocked.
    if (!p.waitForFinished(60000))
        return -1;
    *out = p.readAllStandardOutput();
    *err = p.readAllStandardError();
    return p.exitCode();
}

void TestParse::cliSearch() {
    QByteArray out, err;
    QCOMPARE(RunTvd({"search", "--pages", "2", "a", "b"}, &out, &err), 0);
    const QString base = QStringLiteral("http://") + m_site.Host();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    // Page 2 repeats the first result's address in capitals: one row for it.
    QCOMPARE(lines.size(), 3);
    // The fields of a row, separated by tabs: title, description, duration, date added, views,
    // address.
    QCOMPARE(QString::fromUtf8(lines.at(0)),
             QStringLiteral("Tom & Jerry: part 1\tAbout it\t3:25\t2 days ago\t1,234\t") + base +
                 QStringLiteral("/watch?v=abc"));
    QVERIFY(lines.at(2).startsWith("Third\t"));
    // Progress goes to stderr, so stdout holds nothing but rows.
    QVERIFY(err.contains("Getting search result: Page 2"));
    QVERIFY(!err.contains("Page 3"));
    // The page limit comes from config.ini without --pages.
    m_site.WriteSitesConfig(m_home, "[Settings]\r\nMaxPage=1\r\n");
    QCOMPARE(RunTvd({"search", "a b"}, &out, &err), 0);
    // Two rows are page 1 alone, so the limit of 1 was in force.
    QCOMPARE(out.trimmed().split('\n').size(), 2);
    m_site.WriteSitesConfig(m_home, "[Update]\r\nProductSite=" + m_site.Url(QString()).toLatin1() + "\r\n");
}

void TestParse::cliSearchError() {
    QByteArray out, err;
    // The failing second page gives exit code 1, yet the row found on page 1 is still printed.
    QCOMPARE(RunTvd({"search", "--site", "youtube", "b"}, &out, &err), 1);
    QCOMPARE(out.trimmed().split('\n').size(), 1);
    QVERIFY(out.startsWith("Only\t"));
    // tvd joins both texts of the pager: the full stop of "Fail to get web content." gives way to
    // a colon and the reason.
    QVERIFY2(err.contains("Can not get search result, error message:Fail to get web content: HTTP 404 Other\n"),
             err.constData());
    // 2 marks an unknown site name, apart from 1 for a search that failed.
    QCOMPARE(RunTvd({"search", "--site", "nowhere", "b"}, &out, &err), 2);
}

void TestParse::cliResolve_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason");  // stderr when it fails
    // The expected line holds site, title, address and file ending, separated by tabs.
    QTest::newRow("youtube") << "/watch?v=good" << 0 << "youtube\tFunny &amp; cat\thttp://HOST/video?id=1\t.flv"
                             << "";
    QTest::newRow("myvideo") << "/watch/900/x" << 0 << "myvideo\tMein Film\thttp://HOST/movie/12345.flv\t.flv"
                             << "";
    QTest::newRow("google") << "/videoplay?docid=5" << 0 << "google\tGoogle clip\thttp://HOST/file.mp4\t.mp4"
                            << "";
    // An address of no known site is not an error: it comes back as it is, with "none" as site and
    // both title and ending empty.
    QTest::newRow("no site") << "/files/a.bin" << 0 << "none\t\thttp://HOST/files/a.bin\t"
                             << "";
    QTest::newRow("no address") << "/watch?v=nomap" << 1 << ""
                                << "Can not get download URL.";
    QTest::newRow("play page 404") << "/watch?v=missing" << 1 << ""
                                   << "Can not get download URL: HTTP 404 Other";
}

void TestParse::cliResolve() {
    QFETCH(QString, address);
    QFETCH(int, exit);
    QFETCH(QString, line);
    QFETCH(QString, reason);
    line.replace(QStringLiteral("HOST"), m_site.Host());
    QByteArray out, err;
    QCOMPARE(RunTvd({"resolve", m_site.Url(address)}, &out, &err), exit);
    // Both sides are trimmed because tvd ends its line with a line break; this also drops the tab
    // before an empty last field.
    QCOMPARE(QString::fromUtf8(out).trimmed(), line.trimmed());
    if (exit == 1)
        QCOMPARE(QString::fromUtf8(err).trimmed(), reason);
}

void TestParse::cliHex() {
    QByteArray out, err;
    // Without a selector the text is shown as UTF-8: c3 a9 for the accented letter and 20 for the
    // space, which is kept.
    QCOMPARE(RunTvd({"hex", QString::fromUtf8("\xc3\xa9 ")}, &out, &err), 0);
    QCOMPARE(out, QByteArray("c3 a9 20 "));
    // Selector 5 gives two bytes per character, the high one first: "a" is 00 61.
    QCOMPARE(RunTvd({"hex", "a", "5"}, &out, &err), 0);
    QCOMPARE(out, QByteArray("00 61 "));
    // Empty text prints nothing at all, not even a line break.
    QCOMPARE(RunTvd({"hex", "", "1"}, &out, &err), 0);
    QCOMPARE(out, QByteArray());
    // Selector 4 follows the locale's character set.
    for (const auto& [locale, hex] : {std::pair{"C.UTF-8", "c3 a9 "}, std::pair{"C", "3f "}}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        p.setProcessEnvironment(env);
        // In C.UTF-8 the letter keeps its two bytes c3 a9. The plain C locale cannot express it,
        // so a question mark, 3f, takes its place.
        p.start(BinPath(QStringLiteral("tvd")),
                {QStringLiteral("hex"), QString::fromUtf8("\xc3\xa9"), QStringLiteral("4")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.readAllStandardOutput(), QByteArray(hex));
    }
    // Must live until tvd has finished: its destructor removes the folder that LOCPATH points to.
    TLatin1Locale latin1;
    if (!latin1.Ok()) {
        // On CI a missing locale fails, so that the check cannot drop out unnoticed there;
        // elsewhere the rest of the slot is skipped.
        if (InCi())
            QFAIL("localedef could not build de_DE.ISO-8859-1 (package locales)");
        QSKIP("localedef could not build de_DE.ISO-8859-1 (package locales)");
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LOCPATH makes the C library look for compiled locales in the fixture's folder, so nothing
    // has to be installed on the system.
    env.insert(QStringLiteral("LOCPATH"), latin1.Dir());
    env.insert(QStringLiteral("LC_ALL"), latin1.Name());
    p.setProcessEnvironment(env);
    // The accented letter is e9 in ISO-8859-1, the euro sign is not in that set and becomes 3f,
    // and "a" is 61. The literal is split because "a" is a hex digit and would otherwise be read
    // as part of \xac.
    p.start(BinPath(QStringLiteral("tvd")), {QStringLiteral("hex"),
                                             QString::fromUtf8("\xc3\xa9\xe2\x82\xac"
                                                               "a"),
                                             QStringLiteral("4")});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.readAllStandardOutput(), QByteArray("e9 3f 61 "));
}

void TestParse::cliThroughProxies() {
    // The section initTestCase wrote, kept to be put back at the end, since each WriteSitesConfig
    // below sets proxy settings in its place.
    const QByteArray update = "[Update]\r\nProductSite=" + m_site.Url(QString()).toLatin1() + "\r\n";
    QString error;
    TVD_REQUIRE_TOOL(TMicroSocks::Tool(), QStringLiteral("microsocks"));
    TMicroSocks socks;
    QVERIFY2(socks.Start(QStringLiteral("bob"), QStringLiteral("pw1"), &error), qPrintable(error));
    QByteArray out, err;
    // SOCKS 5 with user name and password from config.ini.
    m_site.WriteSitesConfig(m_home, "[Proxy]\r\nType=2\r\nHost=127.0.0.1\r\nProt=" + QByteArray::number(socks.Port()) +
                                        "\r\nUser=bob\r\nPassword=pw1\r\n");
    // From here the list holds only what the next two commands ask for: one result page and one
    // play page, hence two requests.
    m_site.ClearRequests();
    QCOMPARE(RunTvd({"search", "--pages", "1", "a b"}, &out, &err), 0);
    QCOMPARE(out.trimmed().split('\n').size(), 2);
    QCOMPARE(RunTvd({"resolve", m_site.Url(QStringLiteral("/watch/900/x"))}, &out, &err), 0);
    QVERIFY(out.startsWith("myvideo\tMein Film\t"));
    auto seen = m_site.Requests();
    QCOMPARE(seen.size(), 2);
    // The peer address tells a request that came through the proxy from a direct one.
    for (const auto& r : seen) QCOMPARE(r.peer, QString::fromLatin1(kProxyOutAddress));
    // A wrong password fails without a direct connection.
    m_site.WriteSitesConfig(m_home, "[Proxy]\r\nType=2\r\nHost=127.0.0.1\r\nProt=" + QByteArray::number(socks.Port()) +
                                        "\r\nUser=bob\r\nPassword=nope\r\n");
    m_site.ClearRequests();
    QCOMPARE(RunTvd({"search", "a b"}, &out, &err), 1);
    QVERIFY(out.isEmpty());
    QVERIFY(m_site.Requests().isEmpty());

    // A Google Video search on a non-Western system goes through the HTTP proxy of the settings.
    TVD_REQUIRE_TOOL(TSquid::Tool(), QStringLiteral("squid"));
    TSquid squid;
    QVERIFY2(squid.Start(sqNone, &error), qPrintable(error));
    m_site.WriteSitesConfig(m_home,
                            "[Proxy]\r\nType=1\r\nHost=127.0.0.1\r\nProt=" + QByteArray::number(squid.Port()) + "\r\n");
    m_site.ClearRequests();
    // The locale goes to tvd alone; this process keeps its own. Two pages of one result each give
    // two rows and two requests.
    QCOMPARE(RunTvd({"search", "--site", "google", "--pages", "2", "g"}, &out, &err, QStringLiteral("ja_JP.UTF-8")), 0);
    QCOMPARE(out.trimmed().split('\n').size(), 2);
    seen = m_site.Requests();
    QCOMPARE(seen.size(), 2);
    for (const auto& r : seen) {
        QCOMPARE(r.peer, QString::fromLatin1(kProxyOutAddress));
        // An HTTP proxy notes itself in a Via header of what it forwards. A SOCKS proxy only
        // passes bytes on, so the requests above are told by their peer alone.
        QVERIFY(!r.via.isEmpty());
    }
    m_site.WriteSitesConfig(m_home, update);
}

// Makes a QCoreApplication: the spies and waits get their event loop, and no display is needed.
QTEST_GUILESS_MAIN(TestParse)
#include "test_parse.moc"
