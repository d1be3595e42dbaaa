// The real program under Xvfb, driven by xdotool, against a local stand-in site and nginx: a search
// whose result is added and downloaded (file compared, notice shown, row moved to the file list), a
// play address handed over by a second start and confirmed in the New Download dialog, and a
// download cut short by the end of the program and finished at the next start from task.cfg, and a
// list that outlives a kill of the program.
#include "app/ui/MainWindow.h"
#include "core/AppHome.h"
#include "download/TaskList.h"
#include "download/ui/DownloadTab.h"
#include "platform/ini/IniFile.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsFixture.h"
#include "tests/support/XDriver.h"
#include "tests/web/WebFixture.h"
#include "web/ui/SearchTab.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <csignal>

namespace {

QByteArray PlayPage(const QByteArray& title, const QString& url) {
    return "<html><head><title>YouTube - " + title + "</title></head><body>{\"fmt_url_map\": \"5|" +
           QUrl::toPercentEncoding(url) + "\"}</body></html>";
}

// Where a user clicks, measured on the program's own window built in this process on the same display.
struct TClickMap {
    QPoint Keyword;        // edtKey, in main-window coordinates
    QPoint FirstResult;    // first row of lvsearch
    QPoint FirstDownload;  // first row of lvdown, with the Download tab shown
};

}  // namespace

class TestDownloadE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void searchAddHandOverAndContinue();
    void httpsAddresses();
    void killedKeepsItsList();

private:
    void WriteConfig(const QString& home) {
        m_site.WriteSitesConfig(
            m_homeFixture,
            "[Update]\r\nProductSite=http://127.0.0.1:9\r\n[Settings]\r\nCloseAsk=1\r\nCloseApp=1\r\n"
            "AutoPlay=0\r\nPlaySound=0\r\nSaveDir=" +
                (home + "/Videos").toUtf8() + "\r\n");
        QFile::remove(home + "/config.ini");
        QVERIFY(QFile::copy(m_homeFixture.File("config.ini"), home + "/config.ini"));
    }
    QProcessEnvironment Env(const QString& home) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("TMPDIR", m_tmp.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("TVD_HOME");
        env.insert("SSL_CERT_FILE", m_certs.Ca().CaFile());
        return env;
    }
    void Start(QProcess& app, const QString& home, const QStringList& args = {}) {
        app.setProcessEnvironment(Env(home));
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(TestSupport::BinPath("TovelVideoDownload"), QStringList{"--home", home} + args);
        QVERIFY(app.waitForStarted());
    }
    void Stop(QProcess& app) {
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitCode(), 0);
    }
    // A second start hands the address over; the first instance asks with the New Download dialog.
    void HandOverAndConfirm(const QString& home, const QString& address) {
        QProcess second;
        Start(second, home, {address});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 0);
        const QString dlg = m_x.WaitWindow("^New Download$");
        QVERIFY2(!dlg.isEmpty(), "the New Download dialog did not appear");
        m_x.Click(dlg, QPoint(104 + 37, 160 + 12));  // OK
        QVERIFY(QTest::qWaitFor([&] { return m_x.WaitWindow("^New Download$", 200).isEmpty(); }, 30000));
    }
    void Measure(TClickMap& map);

    // Whether a list row at a place shows something: an empty row is one colour.
    static bool RowShows(const QString& window, QPoint at) {
        return TXDriver::ShowsSomething(window, QRect(at.x() - 20, at.y() - 4, 160, 8));
    }

    TXDriver m_x;
    QTemporaryDir m_tmp;
    TestSupport::TTestHome m_homeFixture;
    TTestCertificates m_certs;
    TNginxServer m_nginx;
    TWebSiteFixture m_site;
};

void TestDownloadE2E::initTestCase() {
    if (!TestSupport::XvfbRunning()) {
        if (TestSupport::InCi())
            QFAIL("Xvfb could not be started");
        QSKIP("Xvfb is not installed; run scripts/setup.sh");
    }
    TVD_REQUIRE_TOOL(m_x.Init(), "xdotool");
    QString error;
    QVERIFY2(m_certs.Make(&error), qPrintable(error));
    for (const auto& c : m_certs.All()) m_nginx.AddTls(c.cert, c.key);
    TVD_START_NGINX(m_nginx);
    QVERIFY(QFileInfo(TestSupport::BinPath("TovelVideoDownload")).isExecutable());
}

void TestDownloadE2E::Measure(TClickMap& map) {
    QTemporaryDir home;
    WriteConfig(home.path());
    AppHome::Set(home.path());
    TMainWindow w(QStringList{});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* key = w.findChild<QLineEdit*>("edtKey");
    QVERIFY(key);
    map.Keyword = key->mapTo(&w, key->rect().center());
    QTreeWidget* list = w.SearchTab()->lvsearch();
    auto* row = new QTreeWidgetItem(list, {"First", "d", "1:00", "x", "1", "http://x/"});
    QTest::qWait(50);
    const QRect r = list->visualItemRect(row);
    map.FirstResult = list->viewport()->mapTo(&w, QPoint(r.left() + 30, r.center().y()));
    w.pcmain()->setCurrentIndex(1);
    QTreeWidget* down = w.DownloadTab()->lvdown();
    auto* drow = new QTreeWidgetItem(down, {"a.flv", "A", "1.00 MB", "0", "0", "0:00", "/"});
    QTest::qWait(50);
    const QRect d = down->visualItemRect(drow);
    map.FirstDownload = down->viewport()->mapTo(&w, QPoint(d.left() + 30, d.center().y()));
    delete drow;
}

void TestDownloadE2E::searchAddHandOverAndContinue() {
    TClickMap map;
    Measure(map);
    if (QTest::currentTestFailed())
        return;
    const QByteArray first = m_nginx.AddFile("first.flv", 3 * 1024 * 1024 + 5);
    const QByteArray second = m_nginx.AddFile("second.flv", 1024 * 1024);
    const QByteArray big = m_nginx.AddFile("big.flv", 12 * 1024 * 1024);
    m_site.Set("/results?search_query=", WebPages::Html(WebPages::YouTubeResult("clip1", "First Clip")));
    m_site.Set("/watch?v=clip1", PlayPage("First Clip", m_nginx.Url("/files/first.flv")));
    m_site.Set("/watch?v=two", PlayPage("Second Clip", m_nginx.Url("/files/second.flv")));
    m_site.Set("/watch?v=big", PlayPage("Big Clip", m_nginx.Url("/slow/big.flv")));

    QTemporaryDir homeDir;
    const QString home = homeDir.path();
    WriteConfig(home);
    const QString videos = home + "/Videos";
    QProcess app;
    Start(app, home);
    const QString main = m_x.WaitWindow("^Tovel Video Download [0-9]");
    QVERIFY2(!main.isEmpty(), "the main window did not appear");
    QVERIFY2(!m_x.WaitWindow("^Drag Videos Download$").isEmpty(), "the first show did not end");  // its last step
    QVERIFY(!RowShows(main, map.FirstResult));

    // Search, then a double-click on the result adds it to the download list.
    m_x.Click(main, map.Keyword);
    m_x.Xdo({"key", "ctrl+a"});
    m_x.Xdo({"type", "--delay", "30", "clip"});
    m_x.Xdo({"key", "Return"});
    QVERIFY2(QTest::qWaitFor([&] { return !m_site.Requests().isEmpty(); }, 30000), "no search was made");
    QVERIFY2(QTest::qWaitFor([&] { return RowShows(main, map.FirstResult); }, 30000), "no result was listed");
    m_x.Click(main, map.FirstResult, 2);
    const QString firstFile = videos + "/First Clip.flv";
    QVERIFY2(QTest::qWaitFor([&] { return TestSupport::ReadAll(firstFile) == first; }, 30000),
             "the result was not downloaded");
    QVERIFY2(!m_x.WaitWindow("^PopForm0$", 30000).isEmpty(), "no notice was shown");
    QVERIFY(!QFile::exists(firstFile + ".bkd"));

    // A play address handed over by a second start, confirmed in the dialog.
    HandOverAndConfirm(home, m_site.Url("/watch?v=two"));
    QVERIFY2(QTest::qWaitFor([&] { return TestSupport::ReadAll(videos + "/Second Clip.flv") == second; }, 30000),
             "the handed-over address was not downloaded");

    // A slow one, cut short by the end of the program.
    HandOverAndConfirm(home, m_site.Url("/watch?v=big"));
    const QString bigFile = videos + "/Big Clip.flv";
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(bigFile + ".bkd").size() > 300000; }, 30000));
    // Its row on the Download tab: "S&top" (Ctrl+T) pauses it, "&Start" (Ctrl+S) goes on, and
    // "Task &information..." shows its log.
    m_x.Click(main, map.FirstDownload);
    m_x.Xdo({"key", "ctrl+t"});
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(bigFile + ".bkd.Status"); }, 30000), "no pause");
    m_x.Xdo({"key", "ctrl+s"});
    QVERIFY2(QTest::qWaitFor([&] { return !QFile::exists(bigFile + ".bkd.Status"); }, 30000), "no resume");
    QVERIFY2(m_x.MenuKeys(main, map.FirstDownload, {"i"}), "no menu on the download's row");
    const QString info = m_x.WaitWindow("^Task information$");
    QVERIFY2(!info.isEmpty(), "the task information window did not appear");
    // Meanwhile the drop window still works: its menu's "New Downlad..." opens the dialog.
    const QString drop = m_x.WaitWindow("^Drag Videos Download$");
    QVERIFY(!drop.isEmpty());
    QVERIFY2(m_x.MenuKeys(drop, QPoint(16, 16), {"Down", "Return"}), "no menu on the drop window");
    const QString offered = m_x.WaitWindow("^New Download$");
    QVERIFY2(!offered.isEmpty(), "the drop window's menu did not work while the information window was open");
    m_x.Click(offered, QPoint(240 + 37, 160 + 12));  // Cancel
    QVERIFY(QTest::qWaitFor([&] { return m_x.WaitWindow("^New Download$", 200).isEmpty(); }, 30000));
    // Without a window manager nothing keeps the dialog above the main window, which the new
    // download brought to the front.
    m_x.Xdo({"windowraise", info});
    m_x.Click(info, QPoint(112 + 37, 176 + 12));  // OK
    QVERIFY(QTest::qWaitFor([&] { return m_x.WaitWindow("^Task information$", 200).isEmpty(); }, 30000));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(bigFile + ".bkd").size() > 2000000; }, 30000));
    Stop(app);
    QVERIFY(!QFile::exists(bigFile));
    QVERIFY(QFile::exists(bigFile + ".cfg"));
    const QList<TSavedTask> saved = TaskList::Read(home + "/task.cfg", QString());
    QCOMPARE(saved.size(), 1);  // the finished ones left the list
    QCOMPARE(saved[0].Title, QString("Big Clip"));
    QCOMPARE(saved[0].PlayURL, m_site.Url("/watch?v=big"));
    const QString files = QString::fromUtf8(TestSupport::ReadAll(home + "/FileList.cfg"));
    QVERIFY2(files.contains("[First Clip.flv]") && files.contains("[Second Clip.flv]"), qPrintable(files));

    // The next start continues it from task.cfg.
    QProcess again;
    Start(again, home);
    QVERIFY2(QTest::qWaitFor([&] { return TestSupport::ReadAll(bigFile) == big; }, 60000),
             "the saved download did not finish");
    QVERIFY(!QFile::exists(bigFile + ".cfg"));
    QTest::qWait(500);
    Stop(again);
    QVERIFY(!QFile::exists(home + "/task.cfg"));
    QVERIFY(QString::fromUtf8(TestSupport::ReadAll(home + "/FileList.cfg")).contains("[Big Clip.flv]"));
}

void TestDownloadE2E::httpsAddresses() {
    // Two https addresses handed over and confirmed: one behind a certificate of the authority the
    // program is given (SSL_CERT_FILE), one behind a self-signed certificate.
    const QByteArray secure = m_nginx.AddFile("secure.flv", 6 * 1024 * 1024 + 3);
    m_nginx.AddFile("untrusted.flv", 1024 * 1024);
    QTemporaryDir homeDir;
    const QString home = homeDir.path();
    WriteConfig(home);
    const QString videos = home + "/Videos";
    QProcess app;
    Start(app, home);
    QVERIFY2(!m_x.WaitWindow("^Tovel Video Download [0-9]").isEmpty(), "the main window did not appear");
    QVERIFY2(!m_x.WaitWindow("^Drag Videos Download$").isEmpty(), "the first show did not end");
    HandOverAndConfirm(home, m_nginx.TlsUrl("/files/secure.flv", tcGood));
    QVERIFY2(QTest::qWaitFor([&] { return TestSupport::ReadAll(videos + "/secure.flv") == secure; }, 30000),
             "the https address was not downloaded");
    HandOverAndConfirm(home, m_nginx.TlsUrl("/files/untrusted.flv", tcSelfSigned));
    QTest::qWait(2000);
    QVERIFY(!QFile::exists(videos + "/untrusted.flv"));
    QCOMPARE(QDir(videos).entryList(QDir::Files), QStringList{"secure.flv"});
    Stop(app);
    // The refused one stays in the list for later; nothing of it came through.
    const QList<TSavedTask> saved = TaskList::Read(home + "/task.cfg", QString());
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved[0].Download, m_nginx.TlsUrl("/files/untrusted.flv", tcSelfSigned));
}

void TestDownloadE2E::killedKeepsItsList() {
    // Two downloads added, then the program killed without a chance to save: task.cfg lists both
    // already, and the next start goes on with them. Neither can end meanwhile: one is throttled
    // and large, the other's server never answers.
    std::atomic<int> silentRequests{0};
    TestSupport::TFixtureServer silent([&](QTcpSocket*, const QByteArray&) { ++silentRequests; });
    m_nginx.AddFile("kept.flv", 40 * 1024 * 1024);
    m_site.Set("/watch?v=kept", PlayPage("Kept Clip", m_nginx.Url("/slow/kept.flv")));
    QTemporaryDir homeDir;
    const QString home = homeDir.path();
    WriteConfig(home);
    const QString partial = home + "/Videos/Kept Clip.flv.bkd";
    QProcess app;
    Start(app, home);
    QVERIFY2(!m_x.WaitWindow("^Tovel Video Download [0-9]").isEmpty(), "the main window did not appear");
    QTest::qWait(1000);
    HandOverAndConfirm(home, m_site.Url("/watch?v=kept"));
    HandOverAndConfirm(home, silent.Url("/never.flv"));
    auto listed = [&] { return TaskList::Read(home + "/task.cfg", QString()); };
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QList<TSavedTask> l = listed();
                     // The part table is written a few seconds into the transfer; a partial file
                     // without one is not continued but left under its name.
                     return l.size() == 2 && l[0].Size == "40.00 MB" && QFileInfo(partial).size() > 0 &&
                            QFileInfo::exists(home + "/Videos/Kept Clip.flv.cfg");
                 },
                 30000),
             "task.cfg did not list the two downloads");
    ::kill(pid_t(app.processId()), SIGKILL);
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitStatus(), QProcess::CrashExit);
    const QList<TSavedTask> saved = listed();
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved[0].Title, QString("Kept Clip"));
    QCOMPARE(saved[0].FileName, QString("Kept Clip.flv"));
    QCOMPARE(saved[0].PlayURL, m_site.Url("/watch?v=kept"));
    QCOMPARE(saved[1].Download, silent.Url("/never.flv"));

    // The next start: the first goes on from its partial file (its part table counts more bytes),
    // the second is asked for again.
    auto stored = [&] {
        const TIniFile table(home + "/Videos/Kept Clip.flv.cfg");
        qint64 n = 0;
        for (int i = 0; table.SectionExists(QStringLiteral("Job%1").arg(i)); ++i)
            n += table.ReadInt64(QStringLiteral("Job%1").arg(i), "RecSize", 0);
        return n;
    };
    const qint64 before = stored();
    const int asked = silentRequests;
    QProcess again;
    Start(again, home);
    QVERIFY2(QTest::qWaitFor([&] { return stored() > before && silentRequests > asked; }, 30000),
             "the listed downloads did not go on");
    Stop(again);
    QCOMPARE(listed().size(), 2);
}

int main(int argc, char** argv) {
    return RunOnXvfb<TestDownloadE2E>(argc, argv);
}

#include "test_download_e2e.moc"
