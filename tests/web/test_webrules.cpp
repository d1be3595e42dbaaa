// Text routines, site rules, query building, field mapping and the keyword history.
#include "core/AppHome.h"
#include "tests/support/TestSupport.h"
#include "tests/web/LocaleFixture.h"
#include "web/KeywordList.h"
#include "web/LocaleText.h"
#include "web/RegExpr.h"
#include "web/ResultPager.h"
#include "web/SiteRules.h"
#include "web/WebFun.h"

#include <QFile>
#include <QStringEncoder>
#include <QtTest>

using namespace TestSupport;

// Checks the routines around a web search without any network: decoding page bytes, cleaning HTML,
// unescaping and building addresses, recognising sites, mapping captured groups to result fields,
// and storing the keyword history. Most tests are tables, with a _data slot supplying the rows for
// the slot of the same name. The slots run in declaration order and share one temporary home, and
// some change config.ini, the environment or the system proxy flag. Those set the state back,
// because the site tests expect built-in hosts and the text tests the default character set.
class TestWebRules : public QObject {
    Q_OBJECT
private slots:
    // Has to run before anything reads settings: the config.ini written through m_home is found
    // only if AppHome points at the same directory.
    void initTestCase() { AppHome::Set(m_home.Path()); }
    void bytesToText_data();
    void bytesToText();
    void cleanHtmlText_data();
    void cleanHtmlText();
    void unescapeUrl_data();
    void unescapeUrl();
    void searchQuery_data();
    void searchQuery();
    void searchAddress();
    void siteHostsFromConfig();
    void recognizeSite_data();
    void recognizeSite();
    void downloadProcessing_data();
    void downloadProcessing();
    void fillParseData();
    void lazyMode_data();
    void lazyMode();
    void keywordFile_data();
    void keywordFile();
    void keywordHistory();
    void keywordFileInLatin1Locale();
    void systemProxyFlag();

private:
    TTestHome m_home;
};

void TestWebRules::bytesToText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("cp");
    QTest::addColumn<QString>("text");
    QTest::newRow("cut at zero") << QByteArray("ab\0cd", 5) << CP_UTF8 << "ab";
    QTest::newRow("utf8") << QByteArray("caf\xc3\xa9") << CP_UTF8 << QString::fromUtf8("caf\xc3\xa9");
    // The byte FF cannot occur in UTF-8. It becomes one U+FFFD and the text before it is kept, so
    // a damaged page is still readable.
    QTest::newRow("malformed") << QByteArray("a\xff") << CP_UTF8 << QString::fromUtf16(u"a\uFFFD");
    QTest::newRow("empty") << QByteArray() << CP_UTF8 << "";
    // E9 on its own is malformed UTF-8, so this row passes only if the requested code page is
    // really used.
    QTest::newRow("latin1") << QByteArray("\xe9") << 28591 << QString::fromUtf8("\xc3\xa9");
}

void TestWebRules::bytesToText() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, cp);
    QFETCH(QString, text);
    QCOMPARE(BytesToText(bytes, cp), text);
}

void TestWebRules::cleanHtmlText_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("tags and colon") << "<b>Tom &amp; Jerry</b>: part 1"
                                    << "Tom & Jerry: part 1";
    // The line break and two blanks between the letters shrink to one blank, and the blank at the
    // end is trimmed.
    QTest::newRow("white space") << "a\n  b "
                                 << "a b";
    QTest::newRow("quot decoded after") << "a&quot;b"
                                        << "a\"b";
    // Decoding is limited to certain entities: &amp;, &quot;, &#39; and &nbsp; are covered by rows
    // here, while &lt; has to come through as written.
    QTest::newRow("other entities stay") << "x&lt;y"
                                         << "x&lt;y";
    QTest::newRow("apostrophe") << "it&#39;s"
                                << "it's";
    // Two entities give two blanks, so white space must not be collapsed after they are decoded;
    // otherwise one blank would be left.
    QTest::newRow("nbsp") << "a&nbsp;&nbsp;b"
                          << "a  b";
    QTest::newRow("file-name characters kept") << "a\\b/c*d?e\"f|g"
                                               << "a\\b/c*d?e\"f|g";
    QTest::newRow("trim controls") << "\t x \x01"
                                   << "x";
}

void TestWebRules::cleanHtmlText() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(CleanHtmlText(in), out);
}

void TestWebRules::unescapeUrl_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("out");
    QTest::newRow("format map") << "5|http%3A%2F%2Fa%2Fx%2C34|http%3A%2F%2Fb%2Fy" << true << "http://b/y";
    QTest::newRow("site rule example") << "http%3A%2F%2Fa%2F1%2C5%7Chttp%3A%2F%2Fb%2F2" << true << "http://b/2";
    QTest::newRow("https map") << "5|https%3A%2F%2Fa%2Fx%2C34|https%3A%2F%2Fb%2Fy" << true << "https://b/y";
    // With mixed schemes the position still decides: the later address wins, whether it is http,
    // as here, or https, as in the next row.
    QTest::newRow("https then http") << "5|https%3A%2F%2Fa%2Fx%2C34|http%3A%2F%2Fb%2Fy" << true << "http://b/y";
    QTest::newRow("http then https") << "5|http%3A%2F%2Fa%2Fx%2C34|https%3A%2F%2Fb%2Fy" << true << "https://b/y";
    // Decoding happens twice: %25 becomes a percent sign, which leaves "%41", and the second pass
    // turns that into "A".
    QTest::newRow("escaped percent twice") << "%2541" << true << "A";
    // A percent sign with nothing after it is dropped and is no error, unlike one followed by
    // characters that are not hex digits.
    QTest::newRow("trailing percent") << "abc%" << true << "abc";
    QTest::newRow("repeated") << "a%41%41b" << true << "aAAb";
    QTest::newRow("not hex") << "100%zz" << false << "";
    // Without an address to pick out, the whole decoded text is returned.
    QTest::newRow("no http") << "a%20b" << true << "a b";
    // A single digit at the very end counts as the complete value, so "%4" gives the character
    // U+0004.
    QTest::newRow("one digit at end") << "x%4" << true << QString::fromUtf16(u"x\u0004");
}

void TestWebRules::unescapeUrl() {
    QFETCH(QString, in);
    QFETCH(bool, ok);
    QFETCH(QString, out);
    const auto r = UnescapeUrl(in);
    QCOMPARE(r.has_value(), ok);
    if (ok)
        QCOMPARE(*r, out);
}

void TestWebRules::searchQuery_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("query");
    // Plain letters are escaped too, byte by byte: t is 74, o is 6f, m is 6d. A blank becomes a
    // plus sign.
    QTest::newRow("tom j") << "tom j"
                           << "%74%6f%6d+%6a";
    QTest::newRow("trimmed") << "  a b  "
                             << "%61+%62";
    // The character is escaped as its two UTF-8 bytes, with lower-case hex digits.
    QTest::newRow("utf8") << QString::fromUtf8("\xc3\xa9") << "%c3%a9";
    QTest::newRow("empty") << ""
                           << "";
}

void TestWebRules::searchQuery() {
    QFETCH(QString, keyword);
    QFETCH(QString, query);
    QCOMPARE(BuildSearchQuery(keyword), query);
}

void TestWebRules::searchAddress() {
    QCOMPARE(BuildSearchURL(TWebSite::YouTube, QStringLiteral("%61")),
             QStringLiteral("http://www.youtube.com/results?search_query=%61&search_type=&aq=f"));
    QCOMPARE(BuildSearchURL(TWebSite::Google, QStringLiteral("%61")),
             QStringLiteral("http://video.google.com/videosearch?q=%61&sitesearch=video.google.com"));
    QCOMPARE(BuildSearchURL(TWebSite::MyVideo, QStringLiteral("%61")),
             QStringLiteral("http://www.myvideo.de/Videos_A-Z?searchWord=%61"));
    QCOMPARE(SiteRule(TWebSite::YouTube)->BoxText, QStringLiteral("YouTube.com"));
    QCOMPARE(SiteAtBoxIndex(1), TWebSite::Google);
    QCOMPARE(SiteAtBoxIndex(2), TWebSite::MyVideo);
}

void TestWebRules::siteHostsFromConfig() {
    m_home.Write(QStringLiteral("config.ini"), "[Sites]\r\nYouTubeHost=127.0.0.1:8080\r\nYouTubeDomain=Local.Test\r\n");
    // No reload call stands between writing the file and asking for the host, so a changed
    // config.ini has to take effect on the next call.
    QCOMPARE(SiteHost(TWebSite::YouTube), QStringLiteral("127.0.0.1:8080"));
    // The domain comes back in lower case although the file says "Local.Test"; together with the
    // capitals in the address below, this shows that matching ignores case.
    QCOMPARE(SiteDomain(TWebSite::YouTube), QStringLiteral("local.test"));
    // A site with no entry in the file keeps its built-in host.
    QCOMPARE(SiteHost(TWebSite::MyVideo), QStringLiteral("www.myvideo.de"));
    QCOMPARE(RecognizeSite(QStringLiteral("http://LOCAL.test/Watch?v=1")), std::optional<TWebSite>(TWebSite::YouTube));
    QCOMPARE(SiteBase(TWebSite::YouTube), QStringLiteral("http://127.0.0.1:8080"));
    // A host may name its scheme; the host alone goes where a host is expected.
    m_home.Write(QStringLiteral("config.ini"),
                 "[Sites]\r\nYouTubeHost=HTTPS://127.0.0.1:8443/\r\nYouTubeDomain=https://127.0.0.1:8443\r\n"
                 "GoogleVideoHost=https://v.local.test\r\nMyVideoHost=http://m.local.test\r\n");
    QCOMPARE(SiteHost(TWebSite::YouTube), QStringLiteral("127.0.0.1:8443"));
    QCOMPARE(SiteScheme(TWebSite::YouTube), QStringLiteral("https"));
    QCOMPARE(SiteBase(TWebSite::YouTube), QStringLiteral("https://127.0.0.1:8443"));
    QCOMPARE(SiteDomain(TWebSite::YouTube), QStringLiteral("127.0.0.1:8443"));
    QCOMPARE(BuildSearchURL(TWebSite::YouTube, QStringLiteral("%61")),
             QStringLiteral("https://127.0.0.1:8443/results?search_query=%61&search_type=&aq=f"));
    // The scheme belongs at the front of the address only; the sitesearch value gets the bare
    // host, as the site expects no scheme there.
    QCOMPARE(BuildSearchURL(TWebSite::Google, QStringLiteral("%61")),
             QStringLiteral("https://v.local.test/videosearch?q=%61&sitesearch=v.local.test"));
    QCOMPARE(SiteBase(TWebSite::MyVideo), QStringLiteral("http://m.local.test"));
    QCOMPARE(RecognizeSite(QStringLiteral("https://127.0.0.1:8443/watch?v=1")),
             std::optional<TWebSite>(TWebSite::YouTube));
    // The configured scheme plays no part in recognition: a plain http address is accepted for a
    // host configured as https.
    QCOMPARE(RecognizeSite(QStringLiteral("http://127.0.0.1:8443/watch?v=1")),
             std::optional<TWebSite>(TWebSite::YouTube));
    // Removing the file brings the built-in hosts back, which the recognizeSite rows that run next
    // depend on.
    QFile::remove(m_home.File(QStringLiteral("config.ini")));
    QCOMPARE(SiteHost(TWebSite::YouTube), QStringLiteral("www.youtube.com"));
    QCOMPARE(SiteBase(TWebSite::YouTube), QStringLiteral("http://www.youtube.com"));
}

void TestWebRules::recognizeSite_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("site");  // -1 none
    QTest::newRow("youtube") << "http://www.youtube.com/watch?v=abc" << int(TWebSite::YouTube);
    QTest::newRow("youtube capitals") << "HTTP://WWW.YOUTUBE.COM/WATCH?V=ABC" << int(TWebSite::YouTube);
    QTest::newRow("google") << "http://video.google.com/videoplay?docid=12" << int(TWebSite::Google);
    QTest::newRow("myvideo") << "http://www.myvideo.de/watch/123/x" << int(TWebSite::MyVideo);
    QTest::newRow("file") << "http://example.org/a/video.flv" << -1;
    // The right host is not enough; the path has to be that of a video page, so a results page is
    // not recognised.
    QTest::newRow("youtube without watch") << "http://www.youtube.com/results?x" << -1;
}

void TestWebRules::recognizeSite() {
    QFETCH(QString, address);
    QFETCH(int, site);
    const auto r = RecognizeSite(address);
    QCOMPARE(r ? int(*r) : -1, site);
}

void TestWebRules::downloadProcessing_data() {
    QTest::addColumn<int>("site");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("url");  // empty: none
    QTest::newRow("youtube") << int(TWebSite::YouTube) << "http%3A%2F%2Fa%2F1%2C5%7Chttp%3A%2F%2Fb%2F2"
                             << "http://b/2";
    QTest::newRow("youtube bad escape") << int(TWebSite::YouTube) << "http%zz"
                                        << "";
    // The thumbnail address yields the video address: the "thumbs" folder is left out and "_1.jpg"
    // gives way to ".flv", so 12345_1.jpg becomes 12345.flv.
    QTest::newRow("myvideo") << int(TWebSite::MyVideo) << "http://h/movie/thumbs/12345_1.jpg"
                             << "http://h/movie/12345.flv";
    // The captured address is used untouched. Unescaping it as for YouTube would turn %41 into "A"
    // and change the query.
    QTest::newRow("google as captured") << int(TWebSite::Google) << "http://h/v.mp4?a=%41"
                                        << "http://h/v.mp4?a=%41";
}

void TestWebRules::downloadProcessing() {
    QFETCH(int, site);
    QFETCH(QString, group);
    QFETCH(QString, url);
    const auto r = ProcessDownloadURL(TWebSite(site), group);
    // A failed conversion is compared as an empty string, matching the empty url in the "bad
    // escape" row.
    QCOMPARE(r.value_or(QString()), url);
}

void TestWebRules::fillParseData() {
    const QString base = QStringLiteral("http://h");
    TParseData r;
    // Groups are matched to fields by position, in an order that belongs to the site. Here the
    // third group, "abc", is the video id that completes the play address, and "x" appears in none
    // of the fields checked.
    TResultPager::FillParseData(TWebSite::YouTube, r,
                                {"3:25", "x", "abc", "A &quot;b&quot;: c", "<i>d</i>", "2 days ago", "1,234"}, base);
    QCOMPARE(r.PlayURL, QStringLiteral("http://h/watch?v=abc"));
    QCOMPARE(r.Duration, QStringLiteral("3:25"));
    QCOMPARE(r.Title, QStringLiteral("A \"b\": c"));
    QCOMPARE(r.Description, QStringLiteral("d"));
    QCOMPARE(r.AddedDate, QStringLiteral("2 days ago"));
    QCOMPARE(r.Views, QStringLiteral("1,234"));

    TParseData g;
    TResultPager::FillParseData(TWebSite::Google, g, {"/videoplay?docid=1", "T", "4:05 ", "1 year", "S"}, base);
    QCOMPARE(g.PlayURL, QStringLiteral("http://h/videoplay?docid=1"));
    // None of the Google groups supplies a view count, so the field is filled with a marker
    // instead of staying empty.
    QCOMPARE(g.Views, QStringLiteral("N/A"));
    // The duration is stored as captured, closing blank included, whereas titles and descriptions
    // are cleaned.
    QCOMPARE(g.Duration, QStringLiteral("4:05 "));

    TParseData m;
    TResultPager::FillParseData(TWebSite::MyVideo, m, {"/watch/1", "T"}, base);
    QCOMPARE(m.Description, QStringLiteral("N/A"));
    QCOMPARE(m.AddedDate, QStringLiteral("N/A"));
    QCOMPARE(m.Title, QStringLiteral("T"));
    QVERIFY(m.Duration.isEmpty());  // a named group beyond the list is skipped

    // The record is kept between matches: unset fields keep the earlier value.
    TResultPager::FillParseData(TWebSite::MyVideo, m, {"/watch/2"}, base);
    QCOMPARE(m.PlayURL, QStringLiteral("http://h/watch/2"));
    QCOMPARE(m.Title, QStringLiteral("T"));

    TParseData b;
    // The order of the groups differs from the numbering of the fields: the second group goes to
    // Extra3 and the last to Extra1. The play address "p" is taken without the base in front, and
    // tags are stripped from Extra3.
    TResultPager::FillParseData(TWebSite::Baidu, b, {"p", "<b>e3</b>", "e2", "e5", "e7", "e1"}, base);
    QCOMPARE(b.PlayURL, QStringLiteral("p"));
    QCOMPARE(b.Extra3, QStringLiteral("e3"));
    QCOMPARE(b.Extra1, QStringLiteral("e1"));
    QCOMPARE(b.Extra7, QStringLiteral("e7"));
}

void TestWebRules::lazyMode_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("lazy");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("group");
    QTest::newRow("lazy star") << "<b>(.*)</b>" << true << "<b>1</b><b>2</b>"
                               << "1";
    QTest::newRow("greedy star") << "<b>(.*)</b>" << false << "<b>1</b><b>2</b>"
                                 << "1</b><b>2";
    // Simply inverting greediness for the whole pattern would make the written ".+?" greedy and
    // capture "1</b><b>2". A quantifier that is already lazy must be left as it is.
    QTest::newRow("written lazy stays lazy") << "<b>(.+?)</b>" << true << "<b>1</b><b>2</b>"
                                             << "1";
    // Lazy mode covers counted quantifiers as well: {2,3} stops at its minimum of two letters,
    // where a greedy match would take three.
    QTest::newRow("counted") << "(a{2,3})" << true << "aaaa"
                             << "aa";
    // Inside a character class +, * and ? are literals, so only the plus after the bracket may be
    // treated as a quantifier.
    QTest::newRow("class with quantifier chars") << "([+*?]+)x" << true << "+*?x"
                                                 << "+*?";
    QTest::newRow("dot matches line break") << "a(.)b" << false << "a\nb"
                                            << "\n";
    QTest::newRow("case") << "(ABC)" << true << "xabc"
                          << "abc";
}

void TestWebRules::lazyMode() {
    QFETCH(QString, pattern);
    QFETCH(bool, lazy);
    QFETCH(QString, subject);
    QFETCH(QString, group);
    // Both flags get the same value, so the rows cover them on together or off together, not one
    // without the other.
    const QRegularExpression re = MakeRegExpr(pattern, lazy, lazy);
    QVERIFY(re.isValid());
    QCOMPARE(re.match(subject).captured(1), group);
}

void TestWebRules::keywordFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("crlf") << QByteArray("a\r\nb c\r\n") << QStringList{"a", "b c"};
    // A lone CR and a lone LF both end an item. In the row above, CR followed by LF counts as one
    // break, and the break at the end adds no empty item.
    QTest::newRow("mixed breaks") << QByteArray("a\rb\nc") << QStringList{"a", "b", "c"};
    QTest::newRow("utf8 bom") << QByteArray("\xEF\xBB\xBF\xc3\xa9t\xc3\xa9\r\n")
                              << QStringList{QString::fromUtf8("\xc3\xa9t\xc3\xa9")};
    // The lengths are explicit because UTF-16 text is full of zero bytes: a two-byte mark and four
    // characters make 10 here, and a mark and three characters make 8 in the next row.
    QTest::newRow("utf16le bom") << QByteArray("\xFF\xFEx\0\r\0\n\0y\0", 10) << QStringList{"x", "y"};
    QTest::newRow("utf16be bom") << QByteArray("\xFE\xFF\0x\0\n\0y", 8) << QStringList{"x", "y"};
    QTest::newRow("empty") << QByteArray() << QStringList{};
}

void TestWebRules::keywordFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, items);
    QCOMPARE(TKeywordList::Decode(bytes), items);
}

void TestWebRules::keywordHistory() {
    const QString path = m_home.File(QStringLiteral("KWList.txt"));
    // A file left from before would defeat the check that saving an empty history creates none.
    QFile::remove(path);
    TKeywordList list;
    QVERIFY(!list.Save(path));  // an empty history writes no file
    QVERIFY(!QFile::exists(path));
    QVERIFY(list.AddIfNew(QStringLiteral("cats")));
    // Duplicates are found without regard to case, and the first spelling stays, as the saved
    // "cats" shows.
    QVERIFY(!list.AddIfNew(QStringLiteral("Cats")));
    QVERIFY(list.AddIfNew(QStringLiteral("a b")));
    QVERIFY(list.Save(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Lines end in CR LF on every platform, the last one included.
    QCOMPARE(f.readAll(), QByteArray("cats\r\na b\r\n"));
    TKeywordList again;
    again.Load(path);
    QCOMPARE(again.Items(), (QStringList{"cats", "a b"}));
    again.Load(m_home.File(QStringLiteral("missing.txt")));  // ignored
    QCOMPARE(again.Count(), 2);
}

void TestWebRules::keywordFileInLatin1Locale() {
    TLatin1Locale locale;
    if (!locale.Ok()) {
        // On the build server a missing locale is a failure, so that the test cannot drop out
        // unnoticed; elsewhere it is merely skipped.
        if (InCi())
            QFAIL("localedef could not build de_DE.ISO-8859-1 (package locales)");
        QSKIP("localedef could not build de_DE.ISO-8859-1 (package locales)");
    }
    // LOCPATH tells the C library where the freshly built locale lies; without it the name in
    // LC_ALL could not be resolved. Both must be set before the character set is asked for.
    qputenv("LOCPATH", locale.Dir().toLocal8Bit());
    qputenv("LC_ALL", locale.Name().toLatin1());
    const QByteArray charset = LocaleCharset();
    const QString path = m_home.File(QStringLiteral("KWList-latin1.txt"));
    TKeywordList list;
    list.AddIfNew(QString::fromUtf8("caf\xc3\xa9"));
    // The euro sign does not exist in ISO-8859-1. It is written as "?", so "5 ?" is also what
    // comes back on loading.
    list.AddIfNew(QString::fromUtf8("5 \xe2\x82\xac"));
    QVERIFY(list.Save(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    TKeywordList again;
    again.Load(path);
    const QStringList items = again.Items();
    // Without a byte-order mark the file is read in the same character set; one with a mark is not.
    const QStringList bom = TKeywordList::Decode("\xEF\xBB\xBF\xc3\xa9\r\n");
    // The environment is put back before the results are compared, since a failing comparison
    // returns at once and would leave the locale set for the next test.
    qunsetenv("LC_ALL");
    qunsetenv("LOCPATH");
    QCOMPARE(charset, QByteArray("ISO-8859-1"));
    QCOMPARE(bytes, QByteArray("caf\xe9\r\n5 ?\r\n"));
    QCOMPARE(items, (QStringList{QString::fromUtf8("caf\xc3\xa9"), QStringLiteral("5 ?")}));
    QCOMPARE(bom, QStringList{QString::fromUtf8("\xc3\xa9")});
    // Back in the C locale the history is UTF-8, so nothing is lost.
    QCOMPARE(EncodeLocale8Bit(QString::fromUtf8("\xe2\x82\xac")), QByteArray("\xe2\x82\xac"));
}

// The flag is process-wide, so the first check also shows that no earlier test left an override
// behind, and the last that this one leaves none.
void TestWebRules::systemProxyFlag() {
    QVERIFY(!SystemProxyOverridden());
    SetSystemProxy(QStringLiteral("proxy"), QStringLiteral("8080"));
    QVERIFY(SystemProxyOverridden());
    RestoreSystemProxy();
    QVERIFY(!SystemProxyOverridden());
}

QTEST_GUILESS_MAIN(TestWebRules)
#include "test_webrules.moc"
