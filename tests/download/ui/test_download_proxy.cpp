// The main window's downloads through the proxy of the settings, against nginx, a local stand-in
// site, squid and microsocks (both send from 127.0.0.2, so nginx and the site tell a proxied
// request from a direct one): the saved-address check, the resolution and the transfer.
#include "app/ui/MainWindow.h"
#include "app/ui/SettingsTab.h"
#include "core/AppHome.h"
#include "core/TVDFun.h"
#include "download/TaskList.h"
#include "download/ui/DownloadTab.h"
#include "download/ui/NewDownloadDialog.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/TestSupport.h"
#include "tests/web/WebFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {
QSet<QString> Set(const QStringList& l) {
    return QSet<QString>(l.begin(), l.end());
}
const QSet<QString> kProxied{QString::fromLatin1(kProxyOutAddress)};

QByteArray PlayPage(const QByteArray& title, const QString& url) {
    return "<html><head><title>YouTube - " + title + "</title></head><body>{\"fmt_url_map\": \"5|" +
           QUrl::toPercentEncoding(url) + "\"}</body></html>";
}
}  // namespace

class TestDownloadProxy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void downloadsFollowTheProxy_data();
    void downloadsFollowTheProxy();

private:
    // The peers nginx saw asking for name.
    QStringList NginxPeers(const QString& name) const {
        QStringList peers;
        for (const QStringList& l : m_nginx.AccessLines())
            if (l.size() > 7 && l[3].endsWith("/" + name))
                peers << l[7];
        return peers;
    }
    QStringList SitePeers(const QByteArray& path) const {
        QStringList peers;
        for (const TSeenRequest& r : m_site.Requests())
            if (r.path.startsWith(path))
                peers << r.peer;
        return peers;
    }
    // As a user does: the address handed to the window, OK in the New Download dialog.
    void AddAddress(TMainWindow& w, const QString& address) {
        bool answered = false;
        std::function<void()> answer = [&] {
            TNewDownloadDialog* dlg = w.DownloadTab()->NewDownDialog();
            if (!dlg || !dlg->isVisible()) {
                QTimer::singleShot(50, this, answer);
                return;
            }
            QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
            answered = true;
        };
        QTimer::singleShot(50, this, answer);
        w.DownloadTab()->QueueAddress(address);
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
    }
    static QTreeWidgetItem* Row(TMainWindow& w, int i) { return w.DownloadTab()->lvdown()->topLevelItem(i); }
    // A menu command of the Download tab through its shortcut, on row i.
    void Key(TMainWindow& w, int i, const QKeySequence& keys) {
        QTreeWidget* list = w.DownloadTab()->lvdown();
        QApplication::setActiveWindow(&w);
        list->setFocus();
        list->setCurrentItem(Row(w, i));
        Row(w, i)->setSelected(true);
        QTest::keySequence(list, keys);
    }
    void ClickTab(TMainWindow& w, int index) {
        QTabBar* bar = w.pcmain()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        QCOMPARE(w.pcmain()->currentIndex(), index);
    }

    TNginxServer m_nginx;
    TWebSiteFixture m_site;
};

void TestDownloadProxy::initTestCase() {
    TVD_REQUIRE_TOOL(TSquid::Tool(), QStringLiteral("squid"));
    TVD_REQUIRE_TOOL(TMicroSocks::Tool(), QStringLiteral("microsocks"));
    m_nginx.LogRequests = true;
    TVD_START_NGINX(m_nginx);
}

void TestDownloadProxy::downloadsFollowTheProxy_data() {
    QTest::addColumn<int>("type");  // Proxy/Type: 1 HTTP (squid), 2 SOCKS 5 (microsocks)
    QTest::addColumn<bool>("onSettingsTab");
    QTest::newRow("SOCKS 5 with a password, from config.ini") << 2 << false;
    QTest::newRow("HTTP, from config.ini") << 1 << false;
    QTest::newRow("HTTP, set on the Settings tab") << 1 << true;
    QTest::newRow("SOCKS 5 with a password, set on the Settings tab") << 2 << true;
}

void TestDownloadProxy::downloadsFollowTheProxy() {
    QFETCH(int, type);
    QFETCH(bool, onSettingsTab);
    QString error;
    TSquid squid;
    TMicroSocks socks;
    if (type == 1)
        QVERIFY2(squid.Start(sqNone, &error), qPrintable(error));
    else
        QVERIFY2(socks.Start("bob", "pw1", &error), qPrintable(error));
    const QByteArray proxy = "[Proxy]\r\nType=" + QByteArray::number(type) + "\r\nHost=127.0.0.1\r\nProt=" +
                             QByteArray::number(type == 1 ? squid.Port() : socks.Port()) +
                             (type == 2 ? "\r\nUser=bob\r\nPassword=pw1\r\n" : "\r\n");
    static int run = 0;
    const QString tag = QString::number(++run);  // each row's own files and pages
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    const QString videos = home.File("Videos");
    // With the proxy set on the Settings tab, one slot: a task waits for it.
    m_site.WriteSitesConfig(home,
                            "[Update]\r\nProductSite=http://127.0.0.1:9\r\n[Settings]\r\nCloseAsk=1\r\n"
                            "CloseApp=1\r\nAutoPlay=0\r\nPlaySound=0\r\nHintPanel=0\r\nSaveDir=" +
                                videos.toUtf8() + "\r\n" +
                                (onSettingsTab ? QByteArray("[Task]\r\nMaxTask=1\r\n") : proxy));
    // A saved task whose address expired: checked, resolved again from its play page, continued.
    const QString saved = "saved" + tag + ".flv", typed = "typed" + tag + ".flv", direct = "direct" + tag + ".flv",
                  waiting = "waiting" + tag + ".flv";
    const QByteArray savedData = m_nginx.AddFile(saved, 3 * 1024 * 1024 + 11);
    const QByteArray typedData = m_nginx.AddFile(typed, 2 * 1024 * 1024 + 7);
    m_nginx.AddFile(direct, 8 * 1024 * 1024);
    const QByteArray waitingData = m_nginx.AddFile(waiting, 1024 * 1024 + 3);
    m_site.Set(("/old/" + tag).toLatin1(), "expired", 403);
    m_site.Set(("/watch?v=s" + tag).toLatin1(), PlayPage("Saved", m_nginx.Url("/files/" + saved)));
    m_site.Set(("/watch?v=t" + tag).toLatin1(), PlayPage("Typed " + tag.toLatin1(), m_nginx.Url("/files/" + typed)));
    if (!onSettingsTab)
        QVERIFY(TaskList::Write(home.File("task.cfg"),
                                {TSavedTask{"Saved", WithTrailingSlash(videos), saved, m_site.Url("/old/" + tag),
                                            "3.00 MB", m_site.Url("/watch?v=s" + tag)}}));
    m_site.ClearRequests();

    auto w = std::make_unique<TMainWindow>(QStringList());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    if (onSettingsTab) {
        // Before the change: a download made directly, paused so that it keeps the only slot, and
        // one waiting for that slot.
        TDownloadTab* tab = w->DownloadTab();
        AddAddress(*w, m_nginx.Url("/slow/" + direct));
        QTRY_VERIFY_WITH_TIMEOUT(tab->TaskOf(Row(*w, 0)) && tab->TaskOf(Row(*w, 0))->Status() == TTaskStatus::Running,
                                 20000);
        Key(*w, 0, QKeySequence("Ctrl+T"));
        QCOMPARE(tab->TaskOf(Row(*w, 0))->Status(), TTaskStatus::Paused);
        AddAddress(*w, m_nginx.Url("/files/" + waiting));
        QCOMPARE(tab->TaskOf(Row(*w, 1))->Status(), TTaskStatus::Waiting);
        QCOMPARE(Set(NginxPeers(direct)), QSet<QString>{"127.0.0.1"});
        // The proxy typed on the Settings tab; it applies when the user leaves the tab.
        ClickTab(*w, 4);
        QWidget* page = w->SettingsTab()->Page();
        QTest::mouseClick(page->findChild<QRadioButton*>(type == 1 ? "rbhttp" : "rbsocks"), Qt::LeftButton);
        QList<std::pair<const char*, QString>> typing{
            {"edthost", "127.0.0.1"}, {"edtprot", QString::number(type == 1 ? squid.Port() : socks.Port())}};
        if (type == 2)
            typing += {{"edtUser", "bob"}, {"edtpass", "pw1"}};
        for (const auto& [edit, text] : typing) {
            auto* e = page->findChild<QLineEdit*>(edit);
            QVERIFY(e->isEnabled());
            e->setFocus();
            e->selectAll();
            QTest::keyClicks(e, text);
        }
        ClickTab(*w, 1);
        // The paused one deleted: the waiting one starts now, through the proxy.
        const int rows = w->DownloadTab()->RowCount();
        Key(*w, 0, QKeySequence(Qt::Key_Delete));
        // Downloaded bytes go too: the question they bring is answered with Delete.
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((box = w->findChild<QMessageBox*>("DeleteBox")) && box->isVisible()) ||
                                     w->DownloadTab()->RowCount() < rows,
                                 20000);
        if (box && box->isVisible())
            QTest::mouseClick(box->findChild<QPushButton*>("btnDeleteFiles"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(TestSupport::ReadAll(videos + "/" + waiting), waitingData, 60000);
        QCOMPARE(Set(NginxPeers(waiting)), kProxied);
    } else {
        // The saved list is read shortly after the first show.
        QTRY_COMPARE_WITH_TIMEOUT(w->DownloadTab()->RowCount(), 1, 20000);
    }
    AddAddress(*w, m_site.Url("/watch?v=t" + tag));
    QTRY_COMPARE_WITH_TIMEOUT(TestSupport::ReadAll(videos + "/Typed " + tag + ".flv"), typedData, 60000);
    QVERIFY(!NginxPeers(typed).isEmpty());
    QCOMPARE(Set(NginxPeers(typed)), kProxied);
    QCOMPARE(Set(SitePeers("/watch?v=t")), kProxied);
    if (!onSettingsTab) {
        QTRY_COMPARE_WITH_TIMEOUT(TestSupport::ReadAll(videos + "/" + saved), savedData, 60000);
        QVERIFY(!NginxPeers(saved).isEmpty());
        QCOMPARE(Set(NginxPeers(saved)), kProxied);
        // The check of the saved address and the resolution from the play page went through it too.
        QCOMPARE(Set(SitePeers("/old/")), kProxied);
        QCOMPARE(Set(SitePeers("/watch?v=s")), kProxied);
    }
    w->QuietExit();
    w.reset();
}

QTEST_MAIN(TestDownloadProxy)
#include "test_download_proxy.moc"
