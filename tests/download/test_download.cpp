#include "download/DownloadJob.h"
#include "download/MultipartHttpDownloader.h"
#include "platform/ini/IniFile.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using namespace TestSupport;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the range server does wrong, once per distinct range start.
enum TFault { fNone, fDrop, f500, fStall, fWrongRange, fTooMany, fNoLength, fAlways200 };

// A small range server over one buffer, for faults nginx will not produce on demand.
class TRangeServer {
public:
    TRangeServer(QByteArray data, TFault fault, QByteArray extraHeaders = {})
        : m_data(std::move(data)),
          m_fault(fault),
          m_extra(std::move(extraHeaders)),
          m_server([this](QTcpSocket* s, const QByteArray& h) { Serve(s, h); }) {}
    QString Url() const { return m_server.Url(QStringLiteral("/file.bin")); }
    QList<QByteArray> Ranges() {
        QMutexLocker l(&m_mutex);
        return m_ranges;
    }

private:
    bool FirstTime(qint64 start) {
        QMutexLocker l(&m_mutex);
        if (m_seen.contains(start))
            return false;
        m_seen.insert(start);
        return true;
    }

    void Serve(QTcpSocket* s, const QByteArray& head) {
        const bool isHead = head.startsWith("HEAD");
        const QByteArray range = TFixtureServer::Header(head, "Range");
        const qint64 len = m_data.size();
        if (range.isEmpty() || m_fault == fAlways200) {
            QByteArray h = "HTTP/1.1 200 OK\r\n" + m_extra;
            if (m_fault != fNoLength)
                h += "Content-Length: " + QByteArray::number(len) + "\r\n";
            else
                h += "Connection: close\r\n";
            s->write(h + "\r\n");
            if (!isHead)
                s->write(m_data);
            if (m_fault == fNoLength)
                s->disconnectFromHost();
            return;
        }
        qint64 a = 0, b = len - 1;
        const QList<QByteArray> ab = range.mid(6).split('-');
        a = ab.value(0).toLongLong();
        if (!ab.value(1).isEmpty())
            b = qMin(len - 1, ab.value(1).toLongLong());
        if (!isHead) {
            QMutexLocker l(&m_mutex);
            m_ranges << range;
        }
        const bool fault = !isHead && a > 0 && m_fault != fNone && FirstTime(a);
        if (fault && m_fault == f500) {
            s->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (fault && m_fault == fStall)
            return;  // never answers
        const qint64 n = b - a + 1;
        qint64 shown = a;
        if (fault && m_fault == fWrongRange)
            shown = a + 1;
        QByteArray h = "HTTP/1.1 206 Partial Content\r\n" + m_extra + "Content-Range: bytes " +
                       QByteArray::number(shown) + '-' + QByteArray::number(shown + n - 1) + '/' +
                       QByteArray::number(len) + "\r\n";
        if (fault && m_fault == fTooMany) {
            s->write(h + "Connection: close\r\n\r\n");
            s->write(m_data.mid(a, n));
            s->write(QByteArray(1000, 'X'));
            s->disconnectFromHost();
            return;
        }
        s->write(h + "Content-Length: " + QByteArray::number(n) + "\r\n\r\n");
        if (isHead)
            return;
        if (fault && m_fault == fDrop) {
            s->write(m_data.mid(a, n / 2));
            s->flush();
            s->abort();
            return;
        }
        s->write(m_data.mid(a, n));
    }

    QByteArray m_data;
    TFault m_fault;
    QByteArray m_extra;
    QMutex m_mutex;
    QSet<qint64> m_seen;
    QList<QByteArray> m_ranges;
    TFixtureServer m_server;
};

bool IsEnded(TJobStatus s) {
    return s == jsFinish || s == jsError || s == jsAbort || s == jsDelete;
}

int g_row = 1;  // a non-null list row, so progress is reported

TDownItemInfo Item(const QString& url, const QString& dir, const QString& name = {}) {
    TDownItemInfo info;
    info.URL = url;
    info.SaveDir = dir;
    info.FileName = name;
    info.Log = std::make_shared<QStringList>();
    info.Item = &g_row;
    return info;
}

}  // namespace

class TestDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void splitParts();
    void cleanFileName_data();
    void cleanFileName();
    void headerName_data();
    void headerName();
    void urlName_data();
    void urlName();
    void givenName_data();
    void givenName();
    void nameBudget();
    void probeNaming_data();
    void probeNaming();
    void uniqueName();
    void downloadNginx_data();
    void downloadNginx();
    void rangeIgnoredRestarts();
    void faults_data();
    void faults();
    void noContentLength();
    void presetTable();
    void changedResourceStartsOver_data();
    void changedResourceStartsOver();
    void tableWithoutPartialFile();
    void partTable64();
    void pauseResume();
    void quickPauseResume();
    void failedResume();
    void resumeWithNothingLeft();
    void stopAndContinue();
    void queueing();
    void pausedHoldSlotAndRelease();
    void watchdog();
    void proxyDownload();

private:
    QString NewDir();
    TTestHome m_home;
    TNginxServer m_nginx;
    QByteArray m_small;  // 300 KiB
    QByteArray m_slow;   // 2 MiB, served slowly
    int m_dirs = 0;
};

void TestDownload::initTestCase() {
    m_nginx.SlowRate = QStringLiteral("256k");
    TVD_START_NGINX(m_nginx);
    m_small = m_nginx.AddFile(QStringLiteral("small.bin"), 300 * 1024 + 7);
    m_slow = m_nginx.AddFile(QStringLiteral("slow.bin"), 2 * 1024 * 1024 + 3);
}

QString TestDownload::NewDir() {
    const QString d = m_home.File(QStringLiteral("dl%1/").arg(++m_dirs));
    QDir().mkpath(d);
    return d;
}

void TestDownload::splitParts() {
    const QList<TPartRec> p = TMultipartHttpDownloader::SplitParts(1000, 5);
    QCOMPARE(p.size(), 5);
    const qint64 expect[5][2] = {{0, 200}, {201, 401}, {402, 602}, {603, 803}, {804, 1000}};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(p[i].Index, i);
        QCOMPARE(p[i].BeginSize, expect[i][0]);
        QCOMPARE(p[i].EndSize, expect[i][1]);
        QCOMPARE(p[i].RecSize, qint64(0));
    }
    const QList<TPartRec> big = TMultipartHttpDownloader::SplitParts(6000000000LL, 5);
    QCOMPARE(big.last().EndSize, 6000000000LL);
    QCOMPARE(big[1].BeginSize, 1200000001LL);
}

void TestDownload::cleanFileName_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("title") << "My Video - Part (1)"
                           << "My Video  Part 1";
    QTest::newRow("forbidden") << "a\\b/c:d*e?f\"g<h>i|j"
                               << "abcdefghij";
    QTest::newRow("dots") << "../../etc/passwd"
                          << "etcpasswd";
    QTest::newRow("control") << QString("a\tb\nc\x01") << "abc";
    QTest::newRow("spaces trimmed") << "  x y  "
                                    << "x y";
    QTest::newRow("all removed") << "...---"
                                 << "";
}

void TestDownload::cleanFileName() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(JobNaming::CleanFileName(in), out);
}

void TestDownload::headerName_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::newRow("quoted") << "Content-Disposition: attachment; filename=\"clip.mp4\""
                            << "clip.mp4";
    QTest::newRow("plain") << "Content-Disposition: attachment; filename=clip.mp4"
                           << "clip.mp4";
    QTest::newRow("params after") << "Content-Disposition: attachment; filename=\"a b.flv\"; size=3"
                                  << "a b.flv";
    QTest::newRow("traversal") << "Content-Disposition: attachment; filename=\"../../.bashrc\""
                               << "bashrc";
    QTest::newRow("absolute") << "Content-Disposition: attachment; filename=\"/etc/cron.d/x.flv\""
                              << "x.flv";
    QTest::newRow("backslashes") << "Content-Disposition: attachment; filename=\"..\\..\\win.ini\""
                                 << "win.ini";
    QTest::newRow("control chars") << QString("Content-Disposition: filename=\"a\x01\x1b[31mb.mp4\"") << "a[31mb.mp4";
    QTest::newRow("forbidden") << "X: filename=\"a:b*c?d<e>f|g.mp4\""
                               << "abcdefg.mp4";
    QTest::newRow("only dots") << "X: filename=\"..\""
                               << "";
    QTest::newRow("odd extension") << "X: filename=\"a.m/p4\""
                                   << "p4";
}

void TestDownload::headerName() {
    QFETCH(QString, line);
    QFETCH(QString, name);
    QCOMPARE(JobNaming::NameFromHeaderLine(line), name);
}

void TestDownload::urlName_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("flv") << "http://h/path/clip.flv"
                         << "clip.flv";
    QTest::newRow("query") << "http://h/get?id=3"
                           << "";
    QTest::newRow("parenthesis ends the run") << "http://h/my-clip(2).mp4"
                                              << "2.mp4";
    QTest::newRow("long ext") << "http://h/ab.mpeg"
                              << "ab.mpeg";
    QTest::newRow("too long ext") << "http://h/ab.mpeg4"
                                  << "";
    QTest::newRow("one letter") << "http://h/a.flv"
                                << "";
    QTest::newRow("dotted") << "http://h/a.b.c.flv"
                            << "abc.flv";
}

void TestDownload::urlName() {
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(JobNaming::NameFromUrl(url), name);
}

void TestDownload::givenName_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("kept") << "(1)My Video  Part 1.flv"
                          << "(1)My Video  Part 1.flv";
    QTest::newRow("folders") << "../../x/y.mp4"
                             << "y.mp4";
    QTest::newRow("dotdot") << ".."
                            << "";
    QTest::newRow("hidden") << ".profile"
                            << "profile";
    QTest::newRow("windows") << "C:\\a\\b.flv"
                             << "b.flv";
}

void TestDownload::givenName() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(JobNaming::SafeGivenName(in), out);
}

void TestDownload::nameBudget() {
    const QString longTitle = QString(400, QChar(0x00e9));  // 2 bytes each in UTF-8
    const QString name = JobNaming::FitName(JobNaming::CleanFileName(longTitle), QStringLiteral(".flv"));
    QVERIFY(!name.isEmpty());
    QVERIFY(name.endsWith(QLatin1String(".flv")));
    QVERIFY((QStringLiteral("(99999)") + name + QStringLiteral(".bkd.Status")).toUtf8().size() <= 255);
    const QString fromHeader =
        JobNaming::NameFromHeaderLine(QStringLiteral("X: filename=\"%1.mp4\"").arg(QString(300, QLatin1Char('a'))));
    QVERIFY((fromHeader + QStringLiteral(".bkd.Status")).toUtf8().size() <= 255);
    // The partial and side files of such a name can be created.
    const QString dir = NewDir();
    QFile f(dir + QStringLiteral("(99999)") + name + QStringLiteral(".bkd.Status"));
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
}

void TestDownload::probeNaming_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("disposition");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::newRow("title") << "My Video - Part (1)"
                           << ""
                           << "/clip.flv"
                           << "My Video  Part 1.flv"
                           << ".flv";
    QTest::newRow("header, no title") << ""
                                      << "\"clip.mp4\""
                                      << "/x.flv"
                                      << "clip.mp4"
                                      << ".mp4";
    QTest::newRow("header with title") << "T"
                                       << "clip.mp4"
                                       << "/x.flv"
                                       << "T.mp4"
                                       << ".mp4";
    QTest::newRow("hostile header") << ""
                                    << "\"../../evil.mp4\""
                                    << "/x.flv"
                                    << "evil.mp4"
                                    << ".mp4";
    QTest::newRow("address") << ""
                             << ""
                             << "/path/clip.flv"
                             << "clip.flv"
                             << ".flv";
    QTest::newRow("query") << ""
                           << ""
                           << "/get?id=3"
                           << "download.flv"
                           << ".flv";
}

void TestDownload::probeNaming() {
    QFETCH(QString, title);
    QFETCH(QString, disposition);
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, ext);
    const QByteArray body = "0123456789";
    TFixtureServer server([&](QTcpSocket* s, const QByteArray& head) {
        QByteArray h = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
        if (!disposition.isEmpty())
            h += "Content-Disposition: attachment; filename=" + disposition.toUtf8() + "\r\n";
        s->write(h + "\r\n");
        if (!head.startsWith("HEAD"))
            s->write(body);
    });
    const QString dir = NewDir();
    TDownloadJob job;
    job.AutoName = true;
    TDownItemInfo info = Item(server.Url(path), dir);
    info.Title = title;
    info.Ext = QStringLiteral(".flv");
    job.AddTask(info);
    TJob* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status), 20000);
    QCOMPARE(int(t->Status), int(jsFinish));
    QCOMPARE(t->ItemInfo.FileName, name);
    if (!ext.isEmpty())
        QCOMPARE(t->ItemInfo.Ext, ext);
    QCOMPARE(t->FilePath, dir + name);
    QCOMPARE(ReadAll(dir + name), body);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{name});  // nothing outside, no side files left
    QVERIFY(!t->Resumable);
}

void TestDownload::uniqueName() {
    const QString dir = NewDir();
    QFile(dir + QStringLiteral("a.bin")).open(QIODevice::WriteOnly);
    QFile(dir + QStringLiteral("(1)a.bin")).open(QIODevice::WriteOnly);
    TJob t;
    t.ItemInfo.SaveDir = dir;
    t.ItemInfo.FileName = QStringLiteral("a.bin");
    t.FilePath = dir + QStringLiteral("a.bin");
    t.MakeUniqueName(QString());
    QCOMPARE(t.ItemInfo.FileName, QStringLiteral("(2)a.bin"));
    QCOMPARE(t.FilePath, dir + QStringLiteral("(2)a.bin"));
    t.MakeUniqueName(QString());  // free name: unchanged
    QCOMPARE(t.ItemInfo.FileName, QStringLiteral("(2)a.bin"));
}

void TestDownload::downloadNginx_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("resumable");
    QTest::newRow("ranges, 5 parts") << "/files/small.bin" << true;
    QTest::newRow("no ranges, 1 part") << "/norange/small.bin" << false;
    QTest::newRow("redirected") << "/moved/small.bin" << true;
}

void TestDownload::downloadNginx() {
    QFETCH(QString, path);
    QFETCH(bool, resumable);
    const QString dir = NewDir();
    TDownloadJob job;
    QList<int> states;
    connect(&job, &TDownloadJob::OnStatusChange, this,
            [&](QObject*, TJobStatus s, const TDownItemInfo&) { states << int(s); });
    QSignalSpy begin(&job, &TDownloadJob::OnBeginData);
    job.AddTask(Item(m_nginx.Url(path), dir));
    TJob* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status), 30000);
    QCOMPARE(int(t->Status), int(jsFinish));
    QCOMPARE(t->Resumable, resumable);
    QCOMPARE(t->Downloader->PartCount, resumable ? 5 : 1);
    QCOMPARE(ReadAll(dir + QStringLiteral("small.bin")), m_small);
    QCOMPARE(states, (QList<int>{jsLoad, jsRun, jsFinish}));
    QCOMPARE(begin.size(), 1);
    QCOMPARE(t->ItemInfo.Size, qint64(m_small.size()));
    // A redirected probe leaves the final address in the record.
    QCOMPARE(t->ItemInfo.URL,
             m_nginx.Url(path.startsWith(QLatin1String("/moved/")) ? QStringLiteral("/files/small.bin") : path));
    QCOMPARE(t->ItemInfo.Log->last(), QStringLiteral("Download task has completed."));
    QVERIFY(!QFile::exists(dir + QStringLiteral("small.bin.bkd")));
    QVERIFY(!QFile::exists(dir + QStringLiteral("small.bin.cfg")));
}

void TestDownload::rangeIgnoredRestarts() {
    // Several parts against a server that answers every range with the whole file: the parts restart
    // again and again and nothing is written.
    const QString dir = NewDir();
    QFile file(dir + QStringLiteral("x.bkd"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    TMultipartHttpDownloader d;
    d.URL = m_nginx.Url(QStringLiteral("/norange/small.bin"));
    d.PartCount = 5;
    d.FileStream = &file;
    d.RestartDelayMs = 20;
    QStringList texts;
    connect(&d, &TMultipartHttpDownloader::OnDisplay, this, [&](const QString& s) { texts << s; });
    QSignalSpy done(&d, &TMultipartHttpDownloader::OnRequestDone);
    QVERIFY(d.Start());
    QTRY_VERIFY_WITH_TIMEOUT(texts.filter(QStringLiteral("Restarting")).size() >= 10, 20000);
    QVERIFY(texts.contains(QStringLiteral("Download done index = 2  Status = 200")));
    QCOMPARE(d.RcvdCount(), qint64(0));
    d.Abort();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
    QCOMPARE(done.first().at(0).toInt(), 503);
    QCOMPARE(done.first().at(1).toString(), QStringLiteral("Transfert aborted"));
    QCOMPARE(file.size(), qint64(0));

    QString err;
    d.PartCount = 0;
    QVERIFY(!d.Start(&err));
    QCOMPARE(err, QStringLiteral("PartCount must be positive"));
}

void TestDownload::faults_data() {
    QTest::addColumn<int>("fault");
    QTest::newRow("connection dropped mid-part") << int(fDrop);
    QTest::newRow("500 once") << int(f500);
    QTest::newRow("stall") << int(fStall);
    QTest::newRow("wrong Content-Range") << int(fWrongRange);
    QTest::newRow("too many bytes") << int(fTooMany);
}

void TestDownload::faults() {
    QFETCH(int, fault);
    QByteArray data(256 * 1024 + 11, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = char((i * 131 + i / 251) & 0xff);
    TRangeServer server(data, TFault(fault));
    const QString dir = NewDir();
    TDownloadJob job;
    job.TimeOut = 4;  // the stalled range restarts after 2 s without a byte
    job.AddTask(Item(server.Url(), dir));
    TJob* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status), 30000);
    QCOMPARE(int(t->Status), int(jsFinish));
    QCOMPARE(t->Downloader->PartCount, 5);
    const QByteArray got = ReadAll(dir + QStringLiteral("file.bin"));
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
    QVERIFY(t->ItemInfo.Log->filter(QStringLiteral("Restarting")).size() >= 1);
}

void TestDownload::noContentLength() {
    TRangeServer server(QByteArray(5000, 'a'), fNoLength);
    const QString dir = NewDir();
    TDownloadJob job;
    job.AddTask(Item(server.Url(), dir));
    TJob* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status), 20000);
    QCOMPARE(int(t->Status), int(jsError));
    QCOMPARE(t->ItemInfo.Log->last(), QStringLiteral("Download failed"));
    QCOMPARE(t->ItemInfo.Size, qint64(0));
}

void TestDownload::presetTable() {
    // Every part complete but the third: only its remaining bytes are asked for, and the first tick
    // already shows the bytes present.
    QByteArray data(100000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    TRangeServer server(data, fNone);
    const QString dir = NewDir();
    QFile file(dir + QStringLiteral("p.bkd"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QList<TPartRec> parts = TMultipartHttpDownloader::SplitParts(data.size(), 5);
    QByteArray preset = data;
    for (TPartRec& p : parts) p.RecSize = qMin<qint64>(p.EndSize, data.size() - 1) - p.BeginSize + 1;
    parts[2].RecSize = 1000;
    preset.replace(parts[2].BeginSize + 1000, 1000, QByteArray(1000, 'Z'));  // not yet fetched
    file.write(preset);
    TMultipartHttpDownloader d;
    d.URL = server.Url();
    d.Parts = parts;
    d.FileStream = &file;
    QList<double> percents;
    connect(&d, &TMultipartHttpDownloader::OnShowStats, this, [&] { percents << d.PercentDone(); });
    QSignalSpy done(&d, &TMultipartHttpDownloader::OnRequestDone);
    QVERIFY(d.Start());
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
    QCOMPARE(done.first().at(0).toInt(), 200);
    const qint64 first = parts[2].BeginSize + 1000;
    QCOMPARE(server.Ranges(),
             (QList<QByteArray>{"bytes=" + QByteArray::number(first) + '-' + QByteArray::number(parts[2].EndSize)}));
    file.flush();
    file.seek(0);
    QVERIFY(file.readAll() == data);
    // Only the missing bytes were fetched, and the figures count the bytes present.
    QCOMPARE(d.RcvdCount(), parts[2].EndSize - first + 1);
    QVERIFY(!percents.isEmpty());
    QVERIFY(qAbs(percents.last() - 100.0) < 1e-9);
}

void TestDownload::changedResourceStartsOver_data() {
    QTest::addColumn<qint64>("oldLength");
    QTest::addColumn<QString>("oldETag");
    QTest::addColumn<QString>("oldModified");
    QTest::addColumn<bool>("startsOver");
    const QString mod = QStringLiteral("Tue, 01 Dec 2026 10:00:00 GMT");
    QTest::newRow("same file") << qint64(50000) << "\"v1\"" << mod << false;
    QTest::newRow("same, quotes lost in the ini") << qint64(50000) << "v1" << mod << false;
    QTest::newRow("length differs") << qint64(80000) << "\"v1\"" << mod << true;
    QTest::newRow("ETag differs") << qint64(50000) << "\"v0\"" << mod << true;
    QTest::newRow("Last-Modified differs") << qint64(50000) << ""
                                           << "Mon, 30 Nov 2026 10:00:00 GMT" << true;
}

void TestDownload::changedResourceStartsOver() {
    QFETCH(qint64, oldLength);
    QFETCH(QString, oldETag);
    QFETCH(QString, oldModified);
    QFETCH(bool, startsOver);
    QByteArray data(50000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = char(i % 253);
    TRangeServer server(data, fNone, "ETag: \"v1\"\r\nLast-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n");
    const QString dir = NewDir();
    QFile file(dir + QStringLiteral("c.bkd"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // What an earlier run stored: the first 100 bytes of each part (of the new file, or of an older one).
    QByteArray old = startsOver ? QByteArray(oldLength, 'o') : data;
    file.write(old);
    TMultipartHttpDownloader d;
    d.URL = server.Url();
    d.Parts = TMultipartHttpDownloader::SplitParts(oldLength, 5);
    for (TPartRec& p : d.Parts) p.RecSize = 100;
    d.ExpectedLength = oldLength;
    d.ExpectedETag = oldETag;
    d.ExpectedLastModified = oldModified;
    d.FileStream = &file;
    QSignalSpy done(&d, &TMultipartHttpDownloader::OnRequestDone);
    QVERIFY(d.Start());
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
    QCOMPARE(done.first().at(0).toInt(), 200);
    QCOMPARE(d.RcvdCount(), startsOver ? qint64(data.size()) : qint64(data.size() - 500));
    file.seek(0);
    QVERIFY(file.readAll() == data);
}

void TestDownload::tableWithoutPartialFile() {
    // A part table whose partial file is gone cannot be trusted: the transfer starts from byte 0.
    const QString dir = NewDir();
    {
        TIniFile ini(dir + QStringLiteral("small.bin.cfg"));
        const QList<TPartRec> parts = TMultipartHttpDownloader::SplitParts(m_small.size(), 5);
        for (const TPartRec& p : parts) {
            const QString sec = QStringLiteral("Job%1").arg(p.Index);
            ini.WriteInteger(sec, QStringLiteral("RecSize"), 1000);
            ini.WriteInteger(sec, QStringLiteral("BeginSize"), p.BeginSize);
            ini.WriteInteger(sec, QStringLiteral("EndSize"), p.EndSize);
        }
        QVERIFY(ini.UpdateFile());
    }
    TDownloadJob job;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir));
    TJob* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status), 20000);
    QCOMPARE(int(t->Status), int(jsFinish));
    QCOMPARE(t->Downloader->RcvdCount(), qint64(m_small.size()));
    QVERIFY(ReadAll(dir + QStringLiteral("small.bin")) == m_small);
    QVERIFY(!QFile::exists(dir + QStringLiteral("small.bin.cfg")));
}

void TestDownload::partTable64() {
    const QString dir = NewDir();
    const QString cfg = dir + QStringLiteral("big.cfg");
    {
        TIniFile ini(cfg);  // as a 32-bit writer left it, with a stale extra section
        ini.WriteInteger(QStringLiteral("Job0"), QStringLiteral("Index"), 0);
        ini.WriteInteger(QStringLiteral("Job0"), QStringLiteral("RecSize"), 5);
        ini.WriteInteger(QStringLiteral("Job0"), QStringLiteral("BeginSize"), 0);
        ini.WriteInteger(QStringLiteral("Job0"), QStringLiteral("EndSize"), 2147483000);
        ini.WriteInteger(QStringLiteral("Job1"), QStringLiteral("RecSize"), 0);
        ini.WriteInteger(QStringLiteral("Job1"), QStringLiteral("BeginSize"), 2147483001);
        ini.WriteInteger(QStringLiteral("Job1"), QStringLiteral("EndSize"), 2147483100);
        QVERIFY(ini.UpdateFile());
    }
    TJob t;
    QVERIFY(t.LoadPartTable(cfg));
    QCOMPARE(t.Downloader->Parts.size(), 2);
    QCOMPARE(t.Downloader->Parts[1].BeginSize, qint64(2147483001));
    QCOMPARE(t.Downloader->Parts[0].RecSize, qint64(5));

    // Beyond 4 GiB the values survive a save and a load.
    t.Downloader->Parts = TMultipartHttpDownloader::SplitParts(6000000000LL, 1);
    t.Downloader->Parts[0].RecSize = 5000000000LL;
    QVERIFY(t.SavePartTable(cfg));
    TIniFile check(cfg);
    QVERIFY(!check.SectionExists(QStringLiteral("Job1")));  // the stale part is gone
    QCOMPARE(check.ReadString(QStringLiteral("Job0"), QStringLiteral("RecSize"), QString()),
             QStringLiteral("5000000000"));
    TJob u;
    QVERIFY(u.LoadPartTable(cfg));
    QCOMPARE(u.Downloader->Parts.size(), 1);
    QCOMPARE(u.Downloader->Parts[0].RecSize, 5000000000LL);
    QCOMPARE(u.Downloader->Parts[0].EndSize, 6000000000LL);
}

void TestDownload::pauseResume() {
    const QString dir = NewDir();
    TDownloadJob job;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir));
    TJob* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(t->Status == jsRun && t->Downloader->RcvdCount() > 100000, 20000);
    t->Pause();
    QCOMPARE(int(t->Status), int(jsStop));
    const QString state = dir + QStringLiteral("slow.bin.bkd.Status");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state), 5000);
    QVERIFY(t->Active);
    QCOMPARE(TIniFile(state).ReadInteger(QStringLiteral("GLOBAL"), QStringLiteral("PartCount"), 0), 5);
    QTest::qWait(300);
    QCOMPARE(int(t->Status), int(jsStop));  // the completion of a pause changes nothing
    QVERIFY(t->Resume());
    QCOMPARE(int(t->Status), int(jsRun));
    QVERIFY(!QFile::exists(state));  // read and deleted by the resume
    QCOMPARE(t->ItemInfo.Log->last(), QStringLiteral("Resume the download task."));
    QVERIFY(t->ItemInfo.Log->filter(QStringLiteral("Resuming ")).size() == 5);
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status), 30000);
    QCOMPARE(int(t->Status), int(jsFinish));
    QVERIFY(ReadAll(dir + QStringLiteral("slow.bin")) == m_slow);
}

void TestDownload::quickPauseResume() {
    const QString dir = NewDir();
    TDownloadJob job;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir));
    TJob* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(t->Status == jsRun && t->Downloader->RcvdCount() > 50000, 20000);
    t->Pause();
    QVERIFY(t->Resume());  // before the pause's completion has even arrived
    QCOMPARE(int(t->Status), int(jsRun));
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status), 30000);
    QCOMPARE(int(t->Status), int(jsFinish));
    QVERIFY(ReadAll(dir + QStringLiteral("slow.bin")) == m_slow);
}

void TestDownload::failedResume() {
    const QString dir = NewDir();
    TDownloadJob job;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir));
    TJob* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(t->Status == jsRun && t->Downloader->RcvdCount() > 0, 20000);
    t->Pause();
    const QString state = dir + QStringLiteral("slow.bin.bkd.Status");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state), 5000);
    TIniFile ini(state);
    ini.EraseSection(QStringLiteral("PART_3"));
    QVERIFY(ini.UpdateFile());
    QVERIFY(t->Resume());
    QCOMPARE(int(t->Status), int(jsError));
    QVERIFY(t->ItemInfo.Log->last().startsWith(QStringLiteral("Fail to resume the download task. ")));
    QVERIFY(!t->Active);
}

void TestDownload::resumeWithNothingLeft() {
    // A pause-state file whose ranges are all complete: the resume ends at once with 0 and "OK".
    const QString dir = NewDir();
    const QString state = dir + QStringLiteral("n.bkd.Status");
    {
        TIniFile ini(state);
        ini.WriteString(QStringLiteral("GLOBAL"), QStringLiteral("Url"),
                        m_nginx.Url(QStringLiteral("/files/small.bin")));
        ini.WriteInteger(QStringLiteral("GLOBAL"), QStringLiteral("ContentLength"), 1000);
        ini.WriteInteger(QStringLiteral("GLOBAL"), QStringLiteral("PartCount"), 2);
        ini.WriteInteger(QStringLiteral("PART_0"), QStringLiteral("StartOffset"), 0);
        ini.WriteInteger(QStringLiteral("PART_0"), QStringLiteral("EndOffset"), 499);
        ini.WriteInteger(QStringLiteral("PART_0"), QStringLiteral("DataCount"), 500);
        ini.WriteInteger(QStringLiteral("PART_1"), QStringLiteral("StartOffset"), 700);
        ini.WriteInteger(QStringLiteral("PART_1"), QStringLiteral("EndOffset"), 1000);
        ini.WriteInteger(QStringLiteral("PART_1"), QStringLiteral("DataCount"), 300);
        ini.WriteString(QStringLiteral("OTHER"), QStringLiteral("x"), QStringLiteral("skipped"));
        QVERIFY(ini.UpdateFile());
    }
    TMultipartHttpDownloader d;
    d.URL = m_nginx.Url(QStringLiteral("/files/small.bin"));
    d.StateFileName = state;
    QSignalSpy done(&d, &TMultipartHttpDownloader::OnRequestDone);
    QString err;
    QVERIFY2(d.Resume(&err), qPrintable(err));
    QVERIFY(!QFile::exists(state));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
    QCOMPARE(done.first().at(0).toInt(), 0);
    QCOMPARE(done.first().at(1).toString(), QStringLiteral("OK"));
    QCOMPARE(d.RcvdCount(), qint64(0));

    TMultipartHttpDownloader e;
    QVERIFY(!e.Resume(&err));
    QCOMPARE(err, QStringLiteral("TMultipartHttpDownloader.Resume: No file name specified"));
    QVERIFY(!e.Pause(&err));
    QCOMPARE(err, QStringLiteral("TMultipartHttpDownloader.Pause: No file name specified"));
    e.StateFileName = state;  // gone now
    QVERIFY(!e.Resume(&err));
}

void TestDownload::stopAndContinue() {
    const QString dir = NewDir();
    qint64 atStop = 0;
    {
        TDownloadJob job;
        job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir));
        TJob* t = job.Tasks().first();
        QTRY_VERIFY_WITH_TIMEOUT(t->Status == jsRun && t->Downloader->RcvdCount() > 300000, 20000);
        // The scheduler's teardown stops the task and saves its part table.
    }
    const QString cfg = dir + QStringLiteral("slow.bin.cfg");
    QVERIFY(QFile::exists(cfg));
    QVERIFY(QFile::exists(dir + QStringLiteral("slow.bin.bkd")));
    TIniFile ini(cfg);
    for (int i = 0; i < 5; ++i) atStop += ini.ReadInt64(QStringLiteral("Job%1").arg(i), QStringLiteral("RecSize"), 0);
    QVERIFY(atStop > 0);

    TDownloadJob job;
    QList<double> percents;
    connect(&job, &TDownloadJob::OnGetData, this,
            [&](QObject*, double pen, double, const TDownItemInfo&) { percents << pen; });
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir));
    TJob* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status), 30000);
    QCOMPARE(int(t->Status), int(jsFinish));
    QVERIFY(ReadAll(dir + QStringLiteral("slow.bin")) == m_slow);
    QVERIFY(t->ItemInfo.Log->filter(QStringLiteral("starting again")).isEmpty());
    QVERIFY(t->Downloader->RcvdCount() <= m_slow.size() - atStop);
    // The first tick after the ranges start already counts the bytes present.
    double firstReal = 0;
    for (double p : percents)
        if (p > 0) {
            firstReal = p;
            break;
        }
    QVERIFY(firstReal >= atStop * 100.0 / m_slow.size() - 0.01);
    QVERIFY(!QFile::exists(cfg));
}

void TestDownload::queueing() {
    const QString dir = NewDir();
    TDownloadJob job;
    job.MaxJob = 2;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("a.bin")));
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir, QStringLiteral("b.bin")));
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("c.bin")));
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("d.bin")));
    TJob* c = job.Tasks()[2];
    TJob* d = job.Tasks()[3];
    QCOMPARE(int(c->Status), int(jsWait));
    QCOMPARE(c->ItemInfo.Log->last(), QStringLiteral("Has reached the maximum number of tasks"));
    QCOMPARE(job.ActiveCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(job.Tasks()[0]->Status == jsFinish, 20000);
    QCOMPARE(int(c->Status), int(jsWait));  // the scheduler never starts a task by itself
    job.StartWaiting();
    QCOMPARE(int(c->Status), int(jsLoad));
    QCOMPARE(int(d->Status), int(jsWait));  // one call starts one task
    job.StartWaiting();
    QCOMPARE(int(d->Status), int(jsWait));  // no free slot
    QTRY_VERIFY_WITH_TIMEOUT(c->Status == jsFinish, 20000);
    QVERIFY(ReadAll(dir + QStringLiteral("c.bin")) == m_small);

    TDownloadJob none;
    none.MaxJob = 0;
    none.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("e.bin")));
    QCOMPARE(int(none.Tasks().first()->Status), int(jsWait));
}

void TestDownload::pausedHoldSlotAndRelease() {
    const QString dir = NewDir();
    TDownloadJob job;
    job.MaxJob = 1;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir, QStringLiteral("p.bin")));
    TJob* p = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(p->Status == jsRun && p->Downloader->RcvdCount() > 0, 20000);
    p->Pause();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + QStringLiteral("p.bin.bkd.Status")), 5000);
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("q.bin")));
    TJob* q = job.Tasks()[1];
    QCOMPARE(int(q->Status), int(jsWait));  // a paused task keeps its slot
    QVERIFY(QFile::exists(dir + QStringLiteral("p.bin.bkd")));
    QVERIFY(QFile::exists(dir + QStringLiteral("p.bin.cfg")));
    p->Release();
    QCOMPARE(int(p->Status), int(jsDelete));
    QVERIFY(!QFile::exists(dir + QStringLiteral("p.bin.bkd")));
    QVERIFY(!QFile::exists(dir + QStringLiteral("p.bin.cfg")));
    QVERIFY(!QFile::exists(dir + QStringLiteral("p.bin.bkd.Status")));
    QCOMPARE(job.ActiveCount(), 0);
    job.StartWaiting();
    QCOMPARE(int(q->Status), int(jsLoad));
    QTRY_VERIFY_WITH_TIMEOUT(q->Status == jsFinish, 20000);
    QTest::qWait(200);
    QCOMPARE(int(p->Status), int(jsDelete));  // inert
}

void TestDownload::watchdog() {
    // Header, then nothing: the task fails after TimeOut seconds without a byte.
    TFixtureServer server([](QTcpSocket* s, const QByteArray& head) {
        if (head.startsWith("HEAD")) {
            s->write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/100000\r\nContent-Length: 2\r\n\r\n");
            return;
        }
        if (TFixtureServer::Header(head, "Range").isEmpty())
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    });
    const QString dir = NewDir();
    TDownloadJob job;
    job.TimeOut = 1;
    job.AddTask(Item(server.Url(QStringLiteral("/w.bin")), dir));
    TJob* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status), 20000);
    QCOMPARE(int(t->Status), int(jsError));
    QCOMPARE(t->ItemInfo.Log->last(), QStringLiteral("Downloading overtime."));
    QVERIFY(!t->Active);
    QTest::qWait(200);
    QCOMPARE(t->ItemInfo.Log->last(), QStringLiteral("Downloading overtime."));
}

void TestDownload::proxyDownload() {
    TVD_REQUIRE_TOOL(TMicroSocks::Tool(), QStringLiteral("microsocks"));
    TMicroSocks socks;
    QString startError;
    QVERIFY2(socks.Start(QStringLiteral("u1"), QStringLiteral("p1"), &startError), qPrintable(startError));
    const QString dir = NewDir();
    TDownloadJob job;
    job.ProxyInfo.ProxyMode = httpProxySocks;
    job.ProxyInfo.Host = QStringLiteral("127.0.0.1");
    job.ProxyInfo.Prot = QString::number(socks.Port());
    job.ProxyInfo.AuthMode = httpAuthNtlm;
    job.ProxyInfo.UserName = QStringLiteral("u1");
    job.ProxyInfo.Password = QStringLiteral("p1");
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir));
    TJob* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status), 20000);
    QCOMPARE(int(t->Status), int(jsFinish));
    QVERIFY(t->Resumable);
    QVERIFY(ReadAll(dir + QStringLiteral("small.bin")) == m_small);

    // With a wrong password nothing gets through: the probe fails (one part), and so does the transfer.
    job.ProxyInfo.Password = QStringLiteral("wrong");
    job.TimeOut = 1;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("w.bin")));
    TJob* w = job.Tasks()[1];
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(w->Status), 20000);
    QCOMPARE(int(w->Status), int(jsError));
    QVERIFY(!w->Resumable);
}

QTEST_GUILESS_MAIN(TestDownload)
#include "test_download.moc"
