// What a task says when a download cannot be done, and the empty file that can.

#include "download/DownloadScheduler.h"
#include "tests/download/DownloadTestUtil.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using namespace TestSupport;
using namespace DownloadTest;

namespace {

// Builds only the head of a 206 answer; sending body bytes, or not, is left to the caller. A
// negative length announces the true size of the range, any other value is announced as given and
// may contradict Content-Range. With "bytes=100-199", a total of 300000 and length -1, the head
// says "bytes 100-199/300000" and Content-Length 100.
QByteArray Range206(const QByteArray& head, qint64 total, qint64 length) {
    // mid(6) drops "bytes=". Without a Range header both parts come out empty, which gives the
    // whole file, 0 to total - 1.
    const QList<QByteArray> ab = TFixtureServer::Header(head, "Range").mid(6).split('-');
    const qint64 a = ab.value(0).toLongLong();
    // Both ends are inclusive, so an open "bytes=200000-" ends at 299999, and an end past the file
    // is cut to that too.
    const qint64 b = ab.value(1).isEmpty() ? total - 1 : qMin(total - 1, ab.value(1).toLongLong());
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(a) + '-' +
           QByteArray::number(b) + '/' + QByteArray::number(total) +
           "\r\nContent-Length: " + QByteArray::number(length < 0 ? b - a + 1 : length) + "\r\n\r\n";
}

}  // namespace

class TestReasons : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reasons_data();
    void reasons();
    void transportErrorAfterHead();

private:
    TTestHome m_home;
    TNginxServer m_nginx;
    // Raised for each row of reasons(), so no row sees files left by another.
    int m_dirs = 0;
};

void TestReasons::initTestCase() {
    TVD_START_NGINX(m_nginx);
    m_nginx.AddFile(QStringLiteral("empty.bin"), 0);
}

// The kind picks the server's behaviour and the set-up in reasons(); status and reason are what
// the task must end with.
void TestReasons::reasons_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");  // the start of the last log line; %1: the fixture's or proxy's address
    // clang-format off
    QTest::newRow("empty file") << "empty" << int(TTaskStatus::Finished) << "Download task has completed.";
    QTest::newRow("206 with Content-Length 0") << "206empty" << int(TTaskStatus::Failed) << "The server keeps answering 206 Partial Content without any bytes";
    QTest::newRow("206 head, then the connection closes") << "206close" << int(TTaskStatus::Failed) << "The server keeps answering 206 Partial Content without any bytes";
    // The text stops at the slash because the loop may be given up at either /a.bin or /b.bin.
    QTest::newRow("redirect loop") << "loop" << int(TTaskStatus::Failed) << "Download failed: Too many redirections: the address redirects in a loop (%1/";
    // The 2 s is the UnreachableLimitMs of 2000 set in reasons().
    QTest::newRow("refused proxy") << "proxy" << int(TTaskStatus::Failed) << "The server could not be reached for 2 s (the proxy %1 refused the connection)";
    QTest::newRow("10,000 header lines") << "headers" << int(TTaskStatus::Failed) << "Download failed: the server's reply head has too many lines to be read (over 100)";
    QTest::newRow("save folder cannot hold the file") << "folder" << int(TTaskStatus::Failed) << "Fail to start the download task. EFCreateError: Cannot open file";
    // clang-format on
}

void TestReasons::reasons() {
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QString, reason);
    const qint64 total = 300000;
    // Order matters: the loop and header rows answer HEAD and GET alike, so they come before the
    // general HEAD branch. A GET in a row without a branch of its own gets no answer.
    TFixtureServer fixture([kind, total](QTcpSocket* s, const QByteArray& head) {
        const bool isHead = head.startsWith("HEAD");
        const QByteArray path = TFixtureServer::RequestPath(head);
        if (kind == QLatin1String("loop")) {
            s->write("HTTP/1.1 302 Found\r\nLocation: " + QByteArray(path == "/a.bin" ? "/b.bin" : "/a.bin") +
                     "\r\nContent-Length: 0\r\n\r\n");
        } else if (kind == QLatin1String("headers")) {
            QByteArray h = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
            for (int i = 0; i < 10000; ++i) h += "X-Filler-" + QByteArray::number(i) + ": x\r\n";
            s->write(h + "\r\n" + (isHead ? "" : "0123456789"));
            s->disconnectFromHost();
        } else if (isHead) {
            // Answers HEAD as a two-byte range, so the total of 300000 is told in Content-Range
            // while Content-Length is 2.
            s->write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/" + QByteArray::number(total) +
                     "\r\nContent-Length: 2\r\n\r\n");
        } else if (kind == QLatin1String("206empty")) {
            // Content-Range names real bytes while Content-Length says 0.
            s->write(Range206(head, total, 0));
        } else if (kind == QLatin1String("206close")) {
            // Here the full range length is promised, and the connection closes before any of it
            // is sent.
            s->write(Range206(head, total, -1));
            s->flush();
            s->disconnectFromHost();
        }
    });
    // The trailing slash is needed: file names are appended to dir directly.
    QString dir = m_home.File(QStringLiteral("r%1/").arg(++m_dirs));
    QDir().mkpath(dir);
    QString url = fixture.Url(QStringLiteral("/a.bin"));
    QString where = QStringLiteral("http://127.0.0.1:%1").arg(fixture.Port());
    const TClosedPort closedProxy;  // a proxy that refuses: bound, never listening
    // Declared after the fixture and the closed port, so it is destroyed before them and its task
    // never outlives its server.
    TDownloadScheduler job;
    job.TimeOut = 4;  // connections idle for 2 s end
    if (kind == QLatin1String("empty")) {
        url = m_nginx.Url(QStringLiteral("/files/empty.bin"));
    } else if (kind == QLatin1String("proxy")) {
        job.ProxyInfo.ProxyMode = httpProxyHttp;
        job.ProxyInfo.Host = QStringLiteral("127.0.0.1");
        job.ProxyInfo.Port = closedProxy.Port();
        where = job.ProxyInfo.Host + QLatin1Char(':') + QString::number(job.ProxyInfo.Port);
    } else if (kind == QLatin1String("folder")) {
        // A folder below a plain file: no one may create anything there, root included.
        QFile plain(dir + QStringLiteral("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // The checks at the end use this changed dir as well; it cannot be listed, so no *.bkd is
        // found there.
        dir += QStringLiteral("plain/");
    }
    TDownItemInfo info;
    info.URL = url;
    info.SaveDir = dir;
    info.Log = std::make_shared<QStringList>();
    info.RowId = 0;
    job.AddTask(info);
    TDownloadTask* t = job.Tasks().first();
    // The task exists only after AddTask, so its limits are shortened here, before the wait below.
    t->UnreachableLimitMs = 2000;
    t->Downloader->RestartDelayMs = 20;
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 60000);
    const QStringList& log = *t->ItemInfo.Log;
    QVERIFY2(int(t->Status()) == status, qPrintable(log.join('\n')));
    // arg() is called only when there is a %1 to fill, since Qt warns about a missing place
    // marker.
    const QString expected = reason.contains(QLatin1String("%1")) ? reason.arg(where) : reason;
    QVERIFY2(log.last().startsWith(expected), qPrintable(log.join('\n')));
    if (status == int(TTaskStatus::Finished)) {
        QVERIFY(QFile::exists(dir + QStringLiteral("empty.bin")));
        QCOMPARE(QFileInfo(dir + QStringLiteral("empty.bin")).size(), qint64(0));
        QVERIFY(!QFile::exists(dir + QStringLiteral("empty.bin.bkd")));
    } else {
        // No success is told before the failure.
        QVERIFY2(log.filter(QStringLiteral("All done")).isEmpty(), qPrintable(log.join('\n')));
        // A partial file may stay after a failure only together with its table, a.bin.cfg. The
        // check is retried because the files may settle after the status has changed.
        QTRY_VERIFY(QDir(dir).entryList({QStringLiteral("*.bkd")}, QDir::Files).isEmpty() ||
                    QFile::exists(dir + QStringLiteral("a.bin.cfg")));
    }
}

// Drives TMultipartHttpDownloader directly, without a scheduler or task, so the result and log
// lines are its own.
void TestReasons::transportErrorAfterHead() {
    // Every range gets its head and then nothing: the time-out is logged as the error it is, not as
    // the status of the head.
    const qint64 total = 300000;
    TFixtureServer fixture([total](QTcpSocket* s, const QByteArray& head) {
        if (TFixtureServer::Header(head, "Range").isEmpty())
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n");
        else
            s->write(Range206(head, total, -1));
    });
    const QString path = m_home.File(QStringLiteral("head.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    // Declared after the file, so it is destroyed first and its FileStream pointer stays valid
    // throughout.
    TMultipartHttpDownloader dl;
    dl.URL = fixture.Url(QStringLiteral("/head.bin"));
    dl.PartCount = 2;
    dl.FileStream = &file;
    // The message checked below gives this 300 ms limit as "1 s".
    dl.IdleTimeoutMs = 300;
    dl.RestartDelayMs = 20;
    QStringList log;
    connect(&dl, &TMultipartHttpDownloader::OnDisplay, this, [&log](const QString& s) { log << s; });
    // The spy is connected before Start() so that no completion can be missed.
    QSignalSpy done(&dl, &TMultipartHttpDownloader::OnRequestDone);
    QVERIFY(dl.Start());
    QVERIFY2(done.wait(30000), qPrintable(log.join('\n')));
    QVERIFY2(done.first().at(0).value<TTransferResult>().Reason.startsWith(
                 QStringLiteral("The server keeps stalling (No data for 1 s")),
             qPrintable(done.first().at(0).value<TTransferResult>().Reason));
    QVERIFY2(!log.filter(QStringLiteral("  ErrorCode = %1").arg(httpErrTimeout)).isEmpty(), qPrintable(log.join('\n')));
    // Each range was answered with a 206 head, yet that status must not appear as the error.
    QVERIFY2(log.filter(QStringLiteral("  Status = 206")).isEmpty(), qPrintable(log.join('\n')));
}

QTEST_GUILESS_MAIN(TestReasons)
#include "test_reasons.moc"
