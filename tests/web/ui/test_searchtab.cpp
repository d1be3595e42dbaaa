// The Search tab offscreen against a local site: search, status texts, duplicates, menu, history.
#include "core/AppHome.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsFixture.h"
#include "tests/web/TlsFront.h"
#include "tests/web/WebFixture.h"
#include "web/SiteRules.h"
#include "web/ui/SearchTab.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTreeWidget>
#include <QtTest>

using namespace TestSupport;
using namespace WebPages;

// Stands in for the browser in menu(), recording addresses instead of opening them.
// QDesktopServices calls the handler by its method name, so Open must remain a slot that takes a
// QUrl.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};

class TestSearchTab : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void widgets();
    void placeholderAndHistory();
    void searchFillsList();
    void failedPage();
    void untrustedSite();
    void busyClickIgnored();
    void emptyKeyword();
    void menu();
    void keywordFile();

private:
    // Delivers the event directly and at once, so the focus handling can be tested without a
    // visible or active window.
    void Focus(QWidget* w, QEvent::Type t) {
        QFocusEvent e(t);
        QApplication::sendEvent(w, &e);
    }
    // Runs one search to its end through the same widgets a user operates. The QVERIFY inside
    // returns from this helper alone: after a timeout the calling test carries on and fails at its
    // own checks.
    void Search(const QString& keyword, int site = 0);
    // Turns the recorded signals into pairs of number and text, in the order they were sent, so
    // that whole sequences can be compared.
    QList<QPair<int, QString>> Texts() const {
        QList<QPair<int, QString>> out;
        for (const auto& args : *m_status) out << qMakePair(args.at(0).toInt(), args.at(1).toString());
        return out;
    }

    TTestHome m_home;
    TWebSiteFixture m_site;
    TSettings m_settings;
    TProxyInfo m_proxy;
    QWidget* m_window = nullptr;
    TSearchTab* m_tab = nullptr;
    QSignalSpy* m_status = nullptr;
};

void TestSearchTab::initTestCase() {
    AppHome::Set(m_home.Path());
    m_site.WriteSitesConfig(m_home);
    m_site.Set("/results?search_query=",
               Html(YouTubeResult("abc", "First") + YouTubeResult("def", "Second") + YouTubeNext("/results?page=2")));
    // Page 2 repeats the first address in capitals to test the duplicate check, and links to page
    // 3 although the search must stop before it.
    m_site.Set("/results?page=2", Html(YouTubeResult("ghi", "Third") + YouTubeResult("ABC", "First again") +
                                       YouTubeNext("/results?page=3")));
    m_site.Set("/results?page=3", Html(YouTubeResult("jkl", "Fourth")));
    // For the keyword b this longer entry has to win over the general one above. The & ends the
    // keyword, so words that merely begin with b do not match. No page is set for /gone, which
    // gives the 404 in failedPage().
    m_site.Set("/results?search_query=b&", Html(YouTubeResult("p1", "Only") + YouTubeNext("/gone")));
    TWebSiteFixture::Page stall;
    // Keeps the request open, so busyClickIgnored() has a search that is still running.
    stall.stall = true;
    m_site.Set("/results?search_query=slow", stall);
    m_site.Set("/Videos_A-Z?searchWord=", Html(MyVideoResult("555", "My clip")));
    // Two pages at most, so "Fourth" on page 3 never reaches the list.
    m_settings.MaxPage = 2;
}

void TestSearchTab::init() {
    m_window = new QWidget;
    // The window is the tab's parent and deletes it in cleanup(). The tests also find the side
    // panel's widgets by name from this window.
    m_tab = new TSearchTab(m_settings, m_proxy, m_window);
    m_status = new QSignalSpy(m_tab, &TSearchTab::StatusText);
}

void TestSearchTab::cleanup() {
    delete m_status;
    delete m_window;  // owns the tab
    m_tab = nullptr;
}

void TestSearchTab::Search(const QString& keyword, int site) {
    m_window->findChild<QComboBox*>("cbbsite")->setCurrentIndex(site);
    m_window->findChild<QLineEdit*>("edtKey")->setText(keyword);
    // Created before the click, so even a search that ends at once is recorded.
    QSignalSpy end(m_tab->Parser(), &TResultPager::OnEndParse);
    m_window->findChild<QPushButton*>("btnSearch")->click();
    QVERIFY(end.wait(20000));
}

void TestSearchTab::widgets() {
    auto* cbb = m_window->findChild<QComboBox*>("cbbsite");
    QVERIFY(cbb);
    QCOMPARE(cbb->count(), 3);
    QCOMPARE(cbb->currentIndex(), 0);
    QCOMPARE(cbb->itemText(0), QStringLiteral("YouTube.com"));
    QCOMPARE(m_window->findChild<QGroupBox*>("gbsite")->title(), QStringLiteral(" Web Site "));
    QCOMPARE(m_window->findChild<QGroupBox*>("gbsearch")->title(), QStringLiteral(" Search "));
    QCOMPARE(m_window->findChild<QPushButton*>("btnSearch")->text(), QStringLiteral("&Search"));
    QCOMPARE(m_tab->SidePanel()->width(), 177);
    auto* lv = m_tab->Page()->findChild<QTreeWidget*>("lvsearch");
    QVERIFY(lv);
    QCOMPARE(lv->columnCount(), 6);
    QCOMPARE(lv->headerItem()->text(3), QStringLiteral("Added Date"));
    QCOMPARE(lv->columnWidth(1), 200);
    QVERIFY(!lv->rootIsDecorated());
    QVERIFY(!lv->isSortingEnabled());
    auto* menu = m_window->findChild<QMenu*>("pmSearch");
    QVERIFY(menu);
    QStringList names;
    // Separators are named too, so the list fixes the grouping as well as the order. menu() finds
    // its actions by these names.
    for (QAction* a : menu->actions()) names << a->objectName();
    QCOMPARE(names, (QStringList{"pmadd", "N1", "pmplayonline", "N2", "pmselectall"}));
}

void TestSearchTab::placeholderAndHistory() {
    auto* edt = m_window->findChild<QLineEdit*>("edtKey");
    // The hint is real text in the field, not QLineEdit's own placeholder, so text() returns it
    // and the tab has to remove it on focus.
    QCOMPARE(edt->text(), QStringLiteral("Type your keyword here"));
    Focus(edt, QEvent::FocusIn);
    QCOMPARE(edt->text(), QString());
    Focus(edt, QEvent::FocusOut);
    QCOMPARE(edt->text(), QStringLiteral("Type your keyword here"));
    // Leaving the field empty brings the hint back and must not store it as a keyword.
    QCOMPARE(m_tab->KeywordList().Count(), 0);
    edt->setText(QStringLiteral("  a b  "));
    Focus(edt, QEvent::FocusOut);
    edt->setText(QStringLiteral("cats"));
    Focus(edt, QEvent::FocusOut);
    edt->setText(QStringLiteral("Cats"));
    Focus(edt, QEvent::FocusOut);
    // Keywords are trimmed, so "  a b  " becomes "a b". "Cats" equals "cats" apart from case and
    // adds nothing; the first spelling stays.
    QCOMPARE(m_tab->KeywordList().Items(), (QStringList{"a b", "cats"}));
}

void TestSearchTab::searchFillsList() {
    Search(QStringLiteral("  a b  "));
    QCOMPARE(m_tab->SearchSite(), TWebSite::YouTube);
    // Both texts are cleared, the search is announced under 0, and each page is reported under 1
    // before the final "Completed". The last entry empties text 1, where a failed search puts its
    // error.
    const QList<QPair<int, QString>> expected{{0, ""},
                                              {1, ""},
                                              {0, "Searching..."},
                                              {1, ""},
                                              {1, "Getting search result: Page 1"},
                                              {1, "Getting search result: Page 2"},
                                              {0, "Completed"},
                                              {1, ""}};
    QCOMPARE(Texts(), expected);
    auto* lv = m_tab->lvsearch();
    // The fourth match repeats the first address in capitals: one row.
    QCOMPARE(lv->topLevelItemCount(), 3);
    QCOMPARE(lv->topLevelItem(0)->text(0), QStringLiteral("First"));
    QCOMPARE(lv->topLevelItem(0)->text(2), QStringLiteral("3:25"));
    // The address is in column 5, built from the configured host and the relative link on the
    // page.
    QCOMPARE(lv->topLevelItem(0)->text(5), QStringLiteral("http://") + m_site.Host() + "/watch?v=abc");
    QCOMPARE(lv->topLevelItem(2)->text(0), QStringLiteral("Third"));
    // State 0 marks a row not yet added; menu() expects 1 after adding.
    QCOMPARE(TSearchTab::StateImage(lv->topLevelItem(0)), 0);
    // A new search empties the list; the site is the one chosen then.
    Search(QStringLiteral("m"), 2);
    QCOMPARE(m_tab->SearchSite(), TWebSite::MyVideo);
    QCOMPARE(lv->topLevelItemCount(), 1);
    QCOMPARE(lv->topLevelItem(0)->text(1), QStringLiteral("N/A"));
}

void TestSearchTab::failedPage() {
    Search(QStringLiteral("b"));
    // The row from page 1 stays although page 2 could not be loaded.
    QCOMPARE(m_tab->lvsearch()->topLevelItemCount(), 1);
    const auto texts = Texts();
    // "Completed" is sent for a failed search as well, so it is not a sign of success; the error
    // follows as the last text.
    QCOMPARE(texts.at(texts.size() - 2), qMakePair(0, QStringLiteral("Completed")));
    QCOMPARE(texts.last(),
             qMakePair(1, QStringLiteral(
                              "Can not get search result, error message:Fail to get web content: HTTP 404 Other")));
}

void TestSearchTab::untrustedSite() {
    // A site whose certificate comes from an authority the system does not know, as a user meets it.
    qunsetenv("SSL_CERT_FILE");
    qunsetenv("SSL_CERT_DIR");
    TTestCa ca;
    TTestCa::Cert cert;
    QString error;
    QVERIFY2(ca.Create(&error), qPrintable(error));
    QVERIFY2(ca.Issue(QStringLiteral("site"), {QStringLiteral("IP:127.0.0.1")}, false, &cert, &error),
             qPrintable(error));
    TTlsFront front;
    front.Add(cert.cert, cert.key);
    TVD_START_TLS_FRONT(front, m_site.Port());
    const QByteArray secure = front.Base(0).toLatin1();
    TWebSiteFixture::WriteSitesConfig(m_home, secure, secure.mid(8), {});

    // Unlike the other tests, this one uses real clicks and key presses, so the panels need a
    // layout and the window must be shown and active to receive focus.
    auto* lay = new QHBoxLayout(m_window);
    lay->addWidget(m_tab->SidePanel());
    lay->addWidget(m_tab->Page());
    m_window->show();
    QApplication::setActiveWindow(m_window);
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    auto* edt = m_window->findChild<QLineEdit*>("edtKey");
    QTest::mouseClick(edt, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(edt->hasFocus(), 30000);
    QCOMPARE(edt->text(), QString());  // the placeholder went with the focus
    QTest::keyClicks(edt, QStringLiteral("cats"));
    // Clears the log of earlier tests, so the check for no requests at the end covers this search
    // alone.
    m_site.ClearRequests();
    QSignalSpy end(m_tab->Parser(), &TResultPager::OnEndParse);
    QTest::mouseClick(m_window->findChild<QPushButton*>("btnSearch"), Qt::LeftButton);
    QVERIFY(end.wait(20000));
    const auto texts = Texts();
    QCOMPARE(texts.at(texts.size() - 2), qMakePair(0, QStringLiteral("Completed")));
    QCOMPARE(texts.last(), qMakePair(1, QStringLiteral("Can not get search result, error message:Fail to get web "
                                                       "content: the certificate of 127.0.0.1 is not trusted: issued "
                                                       "by an unknown authority (tvd test authority)")));
    QCOMPARE(m_tab->lvsearch()->topLevelItemCount(), 0);
    QVERIFY(m_site.Requests().isEmpty());  // nothing was asked of a site not trusted
    // The home directory is shared, so the plain address must be back in place for the tests that
    // follow.
    m_site.WriteSitesConfig(m_home);
}

void TestSearchTab::busyClickIgnored() {
    m_window->findChild<QLineEdit*>("edtKey")->setText(QStringLiteral("slow"));
    auto* btn = m_window->findChild<QPushButton*>("btnSearch");
    btn->click();
    // This text shows that the search has begun loading its first page, so the next click really
    // meets a busy tab.
    QTRY_VERIFY_WITH_TIMEOUT(Texts().contains(qMakePair(1, QStringLiteral("Getting search result: Page 1"))), 30000);
    const int before = m_status->count();
    m_window->findChild<QLineEdit*>("edtKey")->setText(QStringLiteral("a b"));
    btn->click();
    // Runs the event loop for a while, so that a search started by mistake would have time to send
    // its texts.
    QTest::qWait(300);
    QCOMPARE(m_status->count(), before);
    QVERIFY(m_tab->Busy());
    // Ends the stalled search before cleanup() deletes the tab.
    m_tab->Abort();
}

void TestSearchTab::emptyKeyword() {
    // Nothing but white space counts as empty: the click must neither start a search nor send a
    // status text.
    m_window->findChild<QLineEdit*>("edtKey")->setText(QStringLiteral(" \t "));
    m_window->findChild<QPushButton*>("btnSearch")->click();
    QCOMPARE(m_status->count(), 0);
    QVERIFY(!m_tab->Busy());
}

void TestSearchTab::menu() {
    Search(QStringLiteral("a b"));
    auto* lv = m_tab->lvsearch();
    QCOMPARE(lv->topLevelItemCount(), 3);
    QSignalSpy added(m_tab, &TSearchTab::AddFromSearch);
    // Selected from the bottom up on purpose, so the order checked below cannot simply be the
    // order of selection.
    lv->topLevelItem(2)->setSelected(true);
    lv->topLevelItem(0)->setSelected(true);
    m_window->findChild<QAction*>("pmadd")->trigger();
    QCOMPARE(added.count(), 1);
    const auto rows = added.first().first().value<QList<TParseData>>();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).Title, QStringLiteral("First"));  // top to bottom
    QCOMPARE(rows.at(1).Title, QStringLiteral("Third"));
    QCOMPARE(TSearchTab::StateImage(lv->topLevelItem(0)), 1);
    QCOMPARE(TSearchTab::StateImage(lv->topLevelItem(1)), 0);
    QCOMPARE(TSearchTab::StateImage(lv->topLevelItem(2)), 1);
    // Adding again makes new tasks again.
    m_window->findChild<QAction*>("pmadd")->trigger();
    QCOMPARE(added.count(), 2);

    TUrlCatcher catcher;
    // Catches http addresses before the system opens them. The handler is unset again right after
    // the trigger because catcher is a local object and must not be called once it is gone.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "Open");
    m_window->findChild<QAction*>("pmplayonline")->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    // Two rows are still selected, but one page opens, that of the upper row.
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls.first().toString(), QStringLiteral("http://") + m_site.Host() + "/watch?v=abc");

    // Starts from no selection, so the three selected rows must come from the menu action.
    lv->clearSelection();
    m_window->findChild<QAction*>("pmselectall")->trigger();
    QCOMPARE(lv->selectedItems().size(), 3);
}

void TestSearchTab::keywordFile() {
    const QString path = m_home.File(QStringLiteral("KWList.txt"));
    QFile::remove(path);
    m_tab->LoadKeywords();
    m_tab->SaveKeywords();
    QVERIFY(!QFile::exists(path));  // an empty history writes nothing
    auto* edt = m_window->findChild<QLineEdit*>("edtKey");
    edt->setText(QStringLiteral("dogs"));
    Focus(edt, QEvent::FocusOut);
    // The completer's list is updated as soon as the field loses focus, before anything is saved.
    // The cast relies on the model being a QStringListModel.
    QCOMPARE(static_cast<QStringListModel*>(edt->completer()->model())->stringList(), QStringList{"dogs"});
    m_tab->SaveKeywords();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Written with CRLF line ends and without a byte order mark.
    QCOMPARE(f.readAll(), QByteArray("dogs\r\n"));
    f.close();
    // Reading accepts more than writing produces: a byte order mark and mixed line ends. The
    // escape \xBF ends there because o is not a hex digit; a first word beginning with a to f
    // would be swallowed by it.
    m_home.Write(QStringLiteral("KWList.txt"), "\xEF\xBB\xBFone\ntwo\r\n");
    m_tab->LoadKeywords();
    // Loading replaces the history, so "dogs" is gone.
    QCOMPARE(static_cast<QStringListModel*>(edt->completer()->model())->stringList(), (QStringList{"one", "two"}));
    // A capital T finds "two", so completion ignores case.
    edt->completer()->setCompletionPrefix(QStringLiteral("T"));
    QCOMPARE(edt->completer()->currentCompletion(), QStringLiteral("two"));
}

// Widgets need a full QApplication, so this is not the guiless variant.
QTEST_MAIN(TestSearchTab)
#include "test_searchtab.moc"
