// What a task may take as its own: side files (NAME.cfg, NAME.bkd.Status, NAME.bkd) only when they
// are this task's, final names never another task's side file, a part table only for its own
// address; and a web page given where a file was expected ends the task. The engine (TDownloadScheduler)
// and tvd get as a real process, against nginx and small servers on loopback.
#include "download/DownloadScheduler.h"
#include "platform/ini/IniFile.h"
#include "tests/download/DownloadTestUtil.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>

#include <signal.h>

using namespace TestSupport;
using namespace DownloadTest;

namespace {

// How the small server answers GETs.
enum THold {
    hNone,   // at once and whole
    hHalf,   // the head and the first half of the asked bytes, then nothing more
    hSilent  // never
};

// One body served with ranges (206 with Content-Range) and the given extra header lines. A HEAD can
// be refused with headStatus instead; the GETs can be held (see THold) until Release.
class TSmallServer {
public:
    TSmallServer(QByteArray data, QByteArray headers, int headStatus = 0, THold hold = hNone)
        : m_data(std::move(data)),
          m_headers(std::move(headers)),
          m_headStatus(headStatus),
          m_hold(hold),
          m_server([this](QTcpSocket* s, const QByteArray& h) { Serve(s, h); }) {}
    QString Url(const QString& path) const { return m_server.Url(path); }
    void Release() { m_hold = hNone; }

private:
    void Serve(QTcpSocket* s, const QByteArray& head) {
        const bool isHead = head.startsWith("HEAD");
        if (isHead && m_headStatus > 0) {
            s->write("HTTP/1.1 " + QByteArray::number(m_headStatus) + " Not Allowed\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const THold hold = isHead ? hNone : THold(m_hold.load());
        if (hold == hSilent)
            return;
        const QByteArray range = TFixtureServer::Header(head, "Range");
        const qint64 len = m_data.size();
        qint64 a = 0, b = len - 1;
        QByteArray h;
        if (range.startsWith("bytes=")) {
            const QList<QByteArray> ab = range.mid(6).split('-');
            a = ab.value(0).toLongLong();
            if (!ab.value(1).isEmpty())
                b = qMin(len - 1, ab.value(1).toLongLong());
            h = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(a) + '-' +
                QByteArray::number(b) + '/' + QByteArray::number(len) + "\r\n";
        } else {
            h = "HTTP/1.1 200 OK\r\n";
        }
        const qint64 n = b - a + 1;
        s->write(h + m_headers + "Content-Length: " + QByteArray::number(n) + "\r\n\r\n");
        if (!isHead)
            s->write(m_data.mid(a, hold == hHalf ? n / 2 : n));
    }

    QByteArray m_data, m_headers;
    int m_headStatus;
    std::atomic<int> m_hold;
    TFixtureServer m_server;
};

// An earlier run's partial file and table: the first half of each of five parts stored. url empty
// writes a table as earlier versions did (no marker, no address).
qint64 WriteHalfDone(const QString& base, const QByteArray& data, const QString& url) {
    QList<TPartRec> parts = TMultipartHttpDownloader::SplitParts(data.size(), 5);
    QFile f(base + QStringLiteral(".bkd"));
    if (!f.open(QIODevice::WriteOnly))
        return -1;
    TIniFile ini(base + QStringLiteral(".cfg"));
    qint64 missing = data.size();
    for (TPartRec& p : parts) {
        p.RecSize = (qMin<qint64>(p.EndSize, data.size() - 1) - p.BeginSize + 1) / 2;
        missing -= p.RecSize;
        f.seek(p.BeginSize);
        f.write(data.mid(p.BeginSize, p.RecSize));
        const QString sec = QStringLiteral("Job%1").arg(p.Index);
        ini.WriteInteger(sec, QStringLiteral("Index"), p.Index);
        ini.WriteInteger(sec, QStringLiteral("RecSize"), p.RecSize);
        ini.WriteInteger(sec, QStringLiteral("BeginSize"), p.BeginSize);
        ini.WriteInteger(sec, QStringLiteral("EndSize"), p.EndSize);
    }
    ini.WriteInteger(QStringLiteral("Resource"), QStringLiteral("ContentLength"), data.size());
    if (!url.isEmpty()) {
        ini.WriteInteger(QStringLiteral("Resource"), QStringLiteral("PartTable"), 1);
        ini.WriteString(QStringLiteral("Resource"), QStringLiteral("URL"), url);
        ini.WriteString(QStringLiteral("Resource"), QStringLiteral("FinalURL"), url);
    }
    return ini.UpdateFile() ? missing : -1;
}

// Every file of a folder with its content.
QMap<QString, QByteArray> Snapshot(const QString& dir) {
    QMap<QString, QByteArray> out;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden)) out[name] = ReadAll(dir + name);
    return out;
}

const QByteArray kPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<TITLE>\n  My Page &amp; Co &#8211; Start\n</TITLE>"
    "</head><body>Hello</body></html>\n";
const QString kPageText = QStringLiteral("The address gives a web page, not a video or file");

}  // namespace

class TestSideFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sideFilesOfOthers_data();
    void sideFilesOfOthers();
    void finishedDownloadNotASideFile_data();
    void finishedDownloadNotASideFile();
    void webPage_data();
    void webPage();
    void webPageTvdGet();
    void otherAddressTakesNextName();
    void playPageResolvedAgain();

private:
    QString NewDir();
    int RunGet(const QStringList& urls, const QString& dir, QByteArray* out, QByteArray* err);
    TTestHome m_home;
    TNginxServer m_nginx;
    int m_dirs = 0;
};

void TestSideFiles::initTestCase() {
    TVD_START_NGINX(m_nginx);
    QVERIFY(QDir().mkpath(m_nginx.WwwPath(QStringLiteral("site"))));
    QFile page(m_nginx.WwwPath(QStringLiteral("site/index.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write(kPage);
    page.close();
    // No watchdog: a held transfer waits for the test.
    m_home.Write(QStringLiteral("config.ini"), "[Task]\r\nTimeOut=0\r\n");
}

QString TestSideFiles::NewDir() {
    const QString d = m_home.File(QStringLiteral("d%1/").arg(++m_dirs));
    QDir().mkpath(d);
    return d;
}

int TestSideFiles::RunGet(const QStringList& urls, const QString& dir, QByteArray* out, QByteArray* err) {
    QProcess p;
    p.start(BinPath(QStringLiteral("tvd")),
            QStringList{QStringLiteral("--home"), m_home.Path(), QStringLiteral("get"), QStringLiteral("--dir"), dir} +
                urls);
    if (!p.waitForFinished(120000))
        return -1;
    *out = p.readAllStandardOutput();
    *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

enum TBefore { bUserCfg, bUserState, bPartialOnly, bOtherAddressTable, bOldTable, bOwnTable };

void TestSideFiles::sideFilesOfOthers_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("continues");  // the task continues what is there under the name "settings"
    QTest::newRow("a user's settings.cfg") << int(bUserCfg) << false;
    QTest::newRow("a user's settings.bkd.Status") << int(bUserState) << false;
    QTest::newRow("a partial file without a table") << int(bPartialOnly) << false;
    QTest::newRow("a part table of another address") << int(bOtherAddressTable) << false;
    QTest::newRow("a table of an earlier version") << int(bOldTable) << true;
    QTest::newRow("this address's table") << int(bOwnTable) << true;
}

void TestSideFiles::sideFilesOfOthers() {
    // The server names the download "settings"; the folder already holds files of that name.
    QFETCH(int, before);
    QFETCH(bool, continues);
    const QByteArray data = Pattern(700 * 1024 + 3, before);
    TSmallServer server(data, "Content-Disposition: attachment; filename=\"settings\"\r\n");
    const QString url = server.Url(QStringLiteral("/get?id=7"));
    const QString dir = NewDir();
    const QString base = dir + QStringLiteral("settings");
    qint64 missing = -1;
    switch (TBefore(before)) {
        case bUserCfg:
            // An ini file of the user's, with a section name a part table would use as well.
            m_home.Write(QStringLiteral("d%1/settings.cfg").arg(m_dirs),
                         "[Resource]\r\nVolume=7\r\n[Job0]\r\nRecSize=12\r\n[Player]\r\nLast=clip.flv\r\n");
            break;
        case bUserState:
            m_home.Write(QStringLiteral("d%1/settings.bkd.Status").arg(m_dirs), "[Window]\r\nLeft=10\r\n");
            break;
        case bPartialOnly:
            m_home.Write(QStringLiteral("d%1/settings.bkd").arg(m_dirs), Pattern(5000, 9));
            break;
        case bOtherAddressTable:
            QVERIFY(WriteHalfDone(base, Pattern(data.size(), 8), server.Url(QStringLiteral("/get?id=8"))) > 0);
            break;
        case bOldTable:
            missing = WriteHalfDone(base, data, QString());
            break;
        case bOwnTable:
            missing = WriteHalfDone(base, data, url);
            break;
    }
    const QMap<QString, QByteArray> files = Snapshot(dir);
    {
        TDownloadScheduler job;
        job.AddTask(Item(url, dir));
        TDownloadTask* t = job.Tasks().first();
        QVERIFY(QTest::qWaitFor([t] { return IsEnded(t->Status()); }, 30000));
        QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
        QCOMPARE(t->ItemInfo.FileName, continues ? QStringLiteral("settings") : QStringLiteral("(1)settings"));
        QVERIFY(ReadAll(t->FilePath) == data);
        if (continues)
            QCOMPARE(t->Downloader->RcvdCount(), missing);
        else
            QVERIFY(
                t->ItemInfo.Log->contains(QStringLiteral("\"settings\" is in use; the file is named \"(1)settings\"")));
    }
    // Nothing that was there is touched; what the task continued is gone with its completion.
    const QMap<QString, QByteArray> after = Snapshot(dir);
    if (continues) {
        QCOMPARE(after.keys(), QStringList{QStringLiteral("settings")});
    } else {
        for (auto it = files.begin(); it != files.end(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(after.size(), files.size() + 1);
    }
}

void TestSideFiles::finishedDownloadNotASideFile_data() {
    QTest::addColumn<bool>("taskFirst");  // the task named X holds its partial file before the other starts
    QTest::newRow("task X first") << true;
    QTest::newRow("download X.cfg first") << false;
}

void TestSideFiles::finishedDownloadNotASideFile() {
    // A download named X.cfg finishes while a task named X runs: it takes the name (1)X.cfg, so the
    // task's table never writes over it or deletes it.
    QFETCH(bool, taskFirst);
    const QByteArray other = Pattern(600 * 1024 + 1, 2);
    // X: the range probe is refused and the first GET never answered, so X has no table.
    TSmallServer held(Pattern(100000, 1), QByteArray(), 405, hSilent);
    TSmallServer cfgServer(other, QByteArray(), 0, taskFirst ? hNone : hHalf);
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.TimeOut = 0;  // no watchdog: X waits for the test
    TDownloadTask* x = nullptr;
    TDownloadTask* named = nullptr;
    auto startX = [&] {
        job.AddTask(Item(held.Url(QStringLiteral("/x")), dir, QStringLiteral("X")));
        x = job.Tasks().last();
    };
    if (taskFirst) {
        startX();
        QTRY_COMPARE_WITH_TIMEOUT(int(x->Status()), int(TTaskStatus::Running), 20000);
        job.AddTask(Item(cfgServer.Url(QStringLiteral("/c")), dir, QStringLiteral("X.cfg")));
        named = job.Tasks().last();
    } else {
        job.AddTask(Item(cfgServer.Url(QStringLiteral("/c")), dir, QStringLiteral("X.cfg")));
        named = job.Tasks().last();
        QTRY_VERIFY_WITH_TIMEOUT(named->Status() == TTaskStatus::Running && named->Downloader->RcvdCount() > 0, 20000);
        named->Pause();
        QCOMPARE(named->ItemInfo.FileName, QStringLiteral("X.cfg"));
        startX();
        QTRY_COMPARE_WITH_TIMEOUT(int(x->Status()), int(TTaskStatus::Running), 20000);
        cfgServer.Release();
        QVERIFY(named->Resume());
    }
    QVERIFY(QTest::qWaitFor([named] { return IsEnded(named->Status()); }, 30000));
    QCOMPARE(int(named->Status()), int(TTaskStatus::Finished));
    QCOMPARE(x->ItemInfo.FileName, QStringLiteral("X"));
    QCOMPARE(named->ItemInfo.FileName, QStringLiteral("(1)X.cfg"));
    QVERIFY(ReadAll(dir + QStringLiteral("(1)X.cfg")) == other);
    QVERIFY(!QFile::exists(dir + QStringLiteral("X.cfg")));
    // Stopped before a byte arrived, X leaves nothing behind.
    x->Stop(false);
    QTRY_VERIFY(!QFile::exists(dir + QStringLiteral("X.bkd")));
    // The finished task's table goes on its disk worker, after the completion is reported.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("(1)X.cfg")},
                              20000);
    QVERIFY(ReadAll(dir + QStringLiteral("(1)X.cfg")) == other);
}

void TestSideFiles::webPage_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");      // on nginx, or on the small server when it starts with "!"
    QTest::addColumn<QString>("expected");  // the last log line; empty: the page is downloaded
    const QString titled = kPageText + QString::fromUtf8(" (\"My Page & Co \u2013 Start\")");
    // clang-format off
    QTest::newRow("nginx page") << 0 << "/files/site/" << titled;
    QTest::newRow("nginx page behind a redirect") << 0 << "/moved/site/" << titled;
    QTest::newRow("nginx .html address") << 0 << "/files/site/index.html" << "";
    QTest::newRow("xhtml without a title, range probe") << 1 << "!/page" << kPageText;
    QTest::newRow("HEAD refused, 8-bit title") << 2 << "!/page" << kPageText + QString::fromUtf8(" (\"Caf\u00e9 \u00fcber\")");
    QTest::newRow("HEAD refused, .htm address") << 2 << "!/old/page.htm" << "";
    // clang-format on
}

void TestSideFiles::webPage() {
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    std::unique_ptr<TSmallServer> small;
    QByteArray body = kPage;
    if (kind == 1) {
        body = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>x</body></html>";
        small = std::make_unique<TSmallServer>(body, "Content-Type: application/xhtml+xml; charset=utf-8\r\n");
    } else if (kind == 2) {
        body =
            "<html><head><title>Caf\xe9 \xfc"
            "ber</title></head><body>" +
            QByteArray(200000, 'x') + "</body></html>";
        small = std::make_unique<TSmallServer>(body, "Content-Type: TEXT/HTML; charset=ISO-8859-1\r\n", 405);
    }
    const QString url = small ? small->Url(path.mid(1)) : m_nginx.Url(path);
    const QString dir = NewDir();
    {
        TDownloadScheduler job;
        job.AddTask(Item(url, dir));
        TDownloadTask* t = job.Tasks().first();
        QVERIFY(QTest::qWaitFor([t] { return IsEnded(t->Status()); }, 30000));
        if (expected.isEmpty()) {
            QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
            QVERIFY(ReadAll(t->FilePath) == body);
            return;
        }
        QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
        QCOMPARE(t->ItemInfo.Log->last(), expected);
        QCOMPARE(t->ResultText(), expected);
    }
    // Nothing is kept.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestSideFiles::webPageTvdGet() {
    const QString dir = m_home.File(QStringLiteral("getpage"));
    QByteArray out, err;
    QCOMPARE(RunGet({m_nginx.Url(QStringLiteral("/files/site/"))}, dir, &out, &err), 1);
    QVERIFY2(err.contains(kPageText.toUtf8() + " (\"My Page & Co \xe2\x80\x93 Start\")"), err.constData());
    QVERIFY(out.isEmpty());
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList());
    // A page asked for by its file name is what the user wants.
    QCOMPARE(RunGet({m_nginx.Url(QStringLiteral("/files/site/index.html"))}, dir, &out, &err), 0);
    QCOMPARE(QString::fromUtf8(out).trimmed(), dir + QStringLiteral("/index.html"));
    QVERIFY(ReadAll(dir + QStringLiteral("/index.html")) == kPage);
}

void TestSideFiles::otherAddressTakesNextName() {
    // A stopped download of A named "download" (an address ending in a query), 20,000,000 bytes
    // without ETag or Last-Modified; then another address B of the same name and length. B must not
    // continue A's partial file: it takes the next name, and A continues its own afterwards.
    const qint64 size = 20000000;
    const QByteArray a = Pattern(size, 4), b = Pattern(size, 5);
    TSmallServer serverA(a, QByteArray(), 0, hHalf), serverB(b, QByteArray());
    const QString urlA = serverA.Url(QStringLiteral("/a?id=1")), urlB = serverB.Url(QStringLiteral("/b?id=2"));
    const QString dir = m_home.File(QStringLiteral("twoaddresses"));
    const QString cfg = dir + QStringLiteral("/download.cfg");
    {
        QProcess p;
        p.start(BinPath(QStringLiteral("tvd")),
                {QStringLiteral("--home"), m_home.Path(), QStringLiteral("get"), QStringLiteral("--dir"), dir, urlA});
        QVERIFY(p.waitForStarted());
        // Half of each part arrives, then the server holds; the table is saved while the transfer runs.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cfg) && StoredBytes(cfg) > 0, 30000);
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 130);
    }
    QCOMPARE(TIniFile(cfg).ReadString(QStringLiteral("Resource"), QStringLiteral("URL"), QString()), urlA);
    serverA.Release();
    QByteArray out, err;
    QCOMPARE(RunGet({urlB}, dir, &out, &err), 0);
    QCOMPARE(QString::fromUtf8(out).trimmed(), dir + QStringLiteral("/(1)download"));
    QVERIFY(ReadAll(dir + QStringLiteral("/(1)download")) == b);
    QVERIFY(QFile::exists(cfg));
    QCOMPARE(RunGet({urlA}, dir, &out, &err), 0);
    QCOMPARE(QString::fromUtf8(out).trimmed(), dir + QStringLiteral("/download"));
    QVERIFY(ReadAll(dir + QStringLiteral("/download")) == a);
    QVERIFY(ReadAll(dir + QStringLiteral("/(1)download")) == b);
    QVERIFY(!QFile::exists(cfg));
}

void TestSideFiles::playPageResolvedAgain() {
    // tvd get of a play page whose download address changes at every resolution (a token): the next
    // run continues the partial file of the same play page under the same name.
    const QByteArray data = Pattern(4 * 1024 * 1024 + 9, 6);
    TSmallServer files(data, QByteArray(), 0, hHalf);
    std::atomic<int> served{0};
    const QString fileUrl = files.Url(QStringLiteral("/v.mp4"));
    TFixtureServer site([&](QTcpSocket* s, const QByteArray&) {
        const QByteArray body =
            "<html><head><title>Clip Nine</title></head><body><span id=download-instructions-span>"
            "<a href=" +
            fileUrl.toUtf8() + "?t=" + QByteArray::number(++served) + ">here</a></span></body></html>";
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    });
    const QByteArray host = "127.0.0.1:" + QByteArray::number(site.Port());
    m_home.Write(QStringLiteral("config.ini"), "[Task]\r\nTimeOut=0\r\n[Sites]\r\nGoogleVideoHost=" + host +
                                                   "\r\nGoogleVideoDomain=" + host + "\r\n");
    const QString play = site.Url(QStringLiteral("/videoplay?docid=9"));
    const QString dir = m_home.File(QStringLiteral("playagain"));
    const QString cfg = dir + QStringLiteral("/Clip Nine.mp4.cfg");
    {
        QProcess p;
        p.start(BinPath(QStringLiteral("tvd")),
                {QStringLiteral("--home"), m_home.Path(), QStringLiteral("get"), QStringLiteral("--dir"), dir, play});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cfg) && StoredBytes(cfg) > 0, 30000);
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 130);
    }
    QCOMPARE(TIniFile(cfg).ReadString(QStringLiteral("Resource"), QStringLiteral("PlayURL"), QString()), play);
    files.Release();
    QByteArray out, err;
    QCOMPARE(RunGet({play}, dir, &out, &err), 0);
    QCOMPARE(served.load(), 2);
    QCOMPARE(QString::fromUtf8(out).trimmed(), dir + QStringLiteral("/Clip Nine.mp4"));
    QVERIFY(ReadAll(dir + QStringLiteral("/Clip Nine.mp4")) == data);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("Clip Nine.mp4")});
}

QTEST_MAIN(TestSideFiles)
#include "test_sidefiles.moc"
