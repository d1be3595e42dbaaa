/*
 * Exercises the downloader from the making of file names up to whole tasks, against nginx and
 * against small servers that misbehave on request. A typical test makes a folder, may lay down a
 * partial file (.bkd), a part table (.cfg) or a pause-state file (.bkd.Status), gives an item to
 * TDownloadScheduler and spins the event loop until the task has ended. It then compares the
 * file's bytes, the log, the number of requests and the side files left. AddTask starts a task at
 * once when a slot is free, so observers are connected before it, while downloader settings are
 * changed right after it, before events run again. The nginx server and its two files are shared
 * by the tests; the folders are not.
 */
#include "download/DownloadScheduler.h"
#include "download/JobNaming.h"
#include "download/MultipartHttpDownloader.h"
#include "platform/ini/IniFile.h"
#include "tests/download/DownloadTestUtil.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProxyServers.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>

#include <unistd.h>

using namespace TestSupport;
using namespace DownloadTest;

namespace {

// What the range server does wrong, once per distinct range start.
enum TFault { fNone, fDrop, f500, fStall, fWrongRange, fTooMany, fNoLength, fAlways200 };

// A small range server over one buffer, for faults nginx will not produce on demand.
class TRangeServer {
public:
    // The handler captures this, and m_server is declared last: members are built in the order of
    // their declaration, so the buffer, the fault and the mutex exist before a request can come
    // in, and the server is destroyed before they are. Moving m_server up would break both.
    TRangeServer(QByteArray data, TFault fault, QByteArray extraHeaders = {})
        : m_data(std::move(data)),
          m_fault(fault),
          m_extra(std::move(extraHeaders)),
          m_server([this](QTcpSocket* s, const QByteArray& h) { Serve(s, h); }) {}
    QString Url() const { return m_server.Url(QStringLiteral("/file.bin")); }
    // Returns a copy taken under the lock, so a test can compare the list while Serve may still
    // append to it. It holds the raw Range values of GET requests in the order they came, such as
    // "bytes=41002-60002".
    QList<QByteArray> Ranges() {
        QMutexLocker l(&m_mutex);
        return m_ranges;
    }

private:
    // Remembers each range start and is true only at its first appearance, so a fault strikes a
    // start once and the repeated request is answered properly. A request that continues part-way
    // has a new start and counts as new: after a drop at half of 200 bytes from 1000, the request
    // from 1100 is dropped at half as well, until one gets through whole.
    bool FirstTime(qint64 start) {
        QMutexLocker l(&m_mutex);
        if (m_seen.contains(start))
            return false;
        m_seen.insert(start);
        return true;
    }

    // Answers one request head: the whole file when no range is asked for, otherwise the range,
    // with the fault applied where it is due. A HEAD runs through the same code and gets the same
    // kind of head without the body, so a probe sees what a GET would announce.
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
            // With fNoLength the head carries no Content-Length, so the end of the connection is
            // the one sign that the body is over; that is why the socket is closed below in this
            // case and left open otherwise.
            s->write(h + "\r\n");
            if (!isHead)
                s->write(m_data);
            if (m_fault == fNoLength)
                s->disconnectFromHost();
            return;
        }
        qint64 a = 0, b = len - 1;
        // mid(6) drops "bytes=", so "bytes=201-401" gives 201 and 401. value() returns an empty
        // array for an index that is not there, which makes an open range like "bytes=201-" run to
        // the last byte.
        const QList<QByteArray> ab = range.mid(6).split('-');
        a = ab.value(0).toLongLong();
        // The end is clamped because the last part of a table ends at the length itself: for 1000
        // bytes it asks for 804-1000 and must be answered with 804-999.
        if (!ab.value(1).isEmpty())
            b = qMin(len - 1, ab.value(1).toLongLong());
        // HEAD requests are left out, so Ranges() shows just the transfers and a test can compare
        // it with an exact list.
        if (!isHead) {
            QMutexLocker l(&m_mutex);
            m_ranges << range;
        }
        // The part that begins at 0 is spared, so one part always goes through at the first try.
        // FirstTime stands last because it records the start as a side effect: evaluated earlier,
        // a HEAD would use up the fault meant for the GET.
        const bool fault = !isHead && a > 0 && m_fault != fNone && FirstTime(a);
        if (fault && m_fault == f500) {
            s->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // The socket stays open and silent, so the client gets no error from the connection and
        // has to notice the stall by its own timer.
        if (fault && m_fault == fStall)
            return;  // never answers
        const qint64 n = b - a + 1;
        qint64 shown = a;
        // Only the announced range is shifted: asked for 201-401, the reply says 202-402 but
        // carries the bytes of 201-401. A client that trusted its own request and did not compare
        // the header would not notice.
        if (fault && m_fault == fWrongRange)
            shown = a + 1;
        QByteArray h = "HTTP/1.1 206 Partial Content\r\n" + m_extra + "Content-Range: bytes " +
                       QByteArray::number(shown) + '-' + QByteArray::number(shown + n - 1) + '/' +
                       QByteArray::number(len) + "\r\n";
        if (m_fault == fNoLength) {
            s->write(h + "Connection: close\r\n\r\n");
            if (!isHead)
                s->write(m_data.mid(a, n));
            s->disconnectFromHost();
            return;
        }
        // No Content-Length is sent here, because an HTTP client would stop reading at that length
        // and the surplus would stay unseen. With the close as the end of the body, the 1000 extra
        // bytes reach the downloader, where they would run into the next part's bytes if written.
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
            // abort() throws away what is still in the write buffer, so the half is pushed out
            // first; without the flush the client might see a connection that broke before any
            // byte.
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

// A partial file and its table as an earlier run leaves them: the first half of every part present.
QList<TPartRec> WriteHalfDone(const QString& base, const QByteArray& data, const QByteArray& etag) {
    // SplitParts gives the same five ranges the downloader makes for this length, so the table
    // laid down here fits the file unless a test damages it afterwards.
    QList<TPartRec> parts = TMultipartHttpDownloader::SplitParts(data.size(), 5);
    QFile f(base + QStringLiteral(".bkd"));
    f.open(QIODevice::WriteOnly);
    TIniFile ini(base + QStringLiteral(".cfg"));
    for (TPartRec& p : parts) {
        // The last part's EndSize is the length, not the last offset, hence the clamp. For 1000
        // bytes the first four parts hold 201 bytes and count 100 each, and the last, 804 to 999,
        // holds 196 and counts 98.
        p.RecSize = (qMin<qint64>(p.EndSize, data.size() - 1) - p.BeginSize + 1) / 2;
        // Seeking past the end and writing leaves a gap that reads as zeros, so the second half of
        // each part is really absent from the file. The file ends with the last part's stored half
        // and is shorter than the whole.
        f.seek(p.BeginSize);
        f.write(data.mid(p.BeginSize, p.RecSize));
        const QString sec = QStringLiteral("Job%1").arg(p.Index);
        ini.WriteInteger(sec, QStringLiteral("Index"), p.Index);
        ini.WriteInteger(sec, QStringLiteral("RecSize"), p.RecSize);
        ini.WriteInteger(sec, QStringLiteral("BeginSize"), p.BeginSize);
        ini.WriteInteger(sec, QStringLiteral("EndSize"), p.EndSize);
    }
    // The length and the ETag tie the table to one version of the file on the server. A test that
    // wants the task to continue must serve the same ETag.
    ini.WriteInteger(QStringLiteral("Resource"), QStringLiteral("ContentLength"), data.size());
    ini.WriteString(QStringLiteral("Resource"), QStringLiteral("ETag"), QString::fromLatin1(etag));
    ini.UpdateFile();
    // The parts go back with their RecSize filled in, for Missing() and for comparing the table
    // after a run. The partial file is closed, and its buffer written out, when f goes out of
    // scope here.
    return parts;
}

// How many bytes a continued transfer still has to fetch. With the half-done table for 1000 bytes
// the parts count 498, so 502 remain; a test compares this with RcvdCount(), which counts received
// bytes and not those found on disk.
qint64 Missing(const QList<TPartRec>& parts, qint64 len) {
    qint64 m = len;
    for (const TPartRec& p : parts) m -= p.RecSize;
    return m;
}

// Asks for the effective user, the one whose rights count when a test mounts a file system or
// makes a file immutable.
bool RunAsRoot() {
    return geteuid() == 0;
}

// True only if the program started, ended by itself within 20 seconds and returned 0. Standard
// error is merged into the output, so the text handed back can serve as the reason of a skip. The
// call blocks without running the event loop, so timers and sockets of this thread stand still
// meanwhile.
bool Shell(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase first; a slot
// named like a test with _data added is not a test but supplies its rows. The helpers and members
// stand under a plain private section so that they are not run as tests. The object lives through
// the whole run, so the nginx server, its files and the folder counter carry over from one test to
// the next.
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
    void threadsAfterTransfer();
    void serverFaults_data();
    void serverFaults();
    void damagedSideFiles_data();
    void damagedSideFiles();
    void offlineReloadKeepsPartial();
    void namesakes();
    void failedRenameKeepsPartial();
    void unwritablePartialTakesNextName();
    void pauseEarly_data();
    void pauseEarly();
    void httpReasons_data();
    void httpReasons();
    void diskFull();
    void splitBoundaries_data();
    void splitBoundaries();
    void noWholeFileGet_data();
    void noWholeFileGet();

private:
    QString NewDir();
    TTestHome m_home;
    TNginxServer m_nginx;
    QByteArray m_small;  // 300 KiB
    QByteArray m_slow;   // 2 MiB, served slowly
    int m_dirs = 0;
};

void TestDownload::initTestCase() {
    // The files here are small: each is cut into parts as a large one would be.
    qputenv("TVD_MIN_PART_SIZE", "1024");
    // The pace belongs to the server as a whole and is set before it starts; the tests that need
    // to act in the middle of a transfer use the /slow/ addresses.
    m_nginx.SlowRate = QStringLiteral("256k");
    TVD_START_NGINX(m_nginx);
    // Neither length is a multiple of 5, so the last part is shorter than the others and rounding
    // mistakes in the ranges show in the bytes.
    m_small = m_nginx.AddFile(QStringLiteral("small.bin"), 300 * 1024 + 7);
    m_slow = m_nginx.AddFile(QStringLiteral("slow.bin"), 2 * 1024 * 1024 + 3);
}

// The counter is raised first and never reset, so the folders are dl1/, dl2/ and so on, also
// across the rows of one test. The slash at the end is needed: the tests append file names
// directly.
QString TestDownload::NewDir() {
    const QString d = m_home.File(QStringLiteral("dl%1/").arg(++m_dirs));
    QDir().mkpath(d);
    return d;
}

// Both ends of a part are inclusive and each part begins one past the end of the one before. With
// 1000 / 5 = 200 the first four parts take 201 bytes each, and the last ends at 1000, one past the
// last byte. Other code and the tests' servers clamp that end, so a change of this rule reaches
// far beyond SplitParts.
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
    // A length above 32 bits: a step of 1200000000 puts the second part at 1200000001 and leaves
    // the end at 6000000000, values that an int on the way would cut.
    const QList<TPartRec> big = TMultipartHttpDownloader::SplitParts(6000000000LL, 5);
    QCOMPARE(big.last().EndSize, 6000000000LL);
    QCOMPARE(big[1].BeginSize, 1200000001LL);
}

// The cleaned text is a title to which an extension is added later, so dots go too. Hyphens and
// parentheses are removed, not replaced: "My Video - Part (1)" keeps the two spaces that stood
// around the hyphen. Only spaces at the ends are trimmed, and a title of nothing but removed
// characters comes out empty.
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
    // U+202E makes the text after it display from right to left, so "evil", the mark and "gpj.exe"
    // would look like a picture's name. The mark has to go, not just the characters a file system
    // forbids.
    QTest::newRow("bidirectional override") << QString::fromUtf8("evil\u202Egpj.exe") << "evilgpjexe";
    // These characters take no room on the screen: two names that differ only in them would look
    // the same in a folder.
    QTest::newRow("zero width and byte-order mark") << QString::fromUtf8("a\u200Bb\uFEFFc\u2066d\u00ADe") << "abcde";
    QTest::newRow("line separator") << QString::fromUtf8("a\u2028b\u2029c") << "abc";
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
    // Only the control characters are dropped; the printable rest of the escape sequence, "[31m",
    // stays in the name.
    QTest::newRow("control chars") << QString("Content-Disposition: filename=\"a\x01\x1b[31mb.mp4\"") << "a[31mb.mp4";
    QTest::newRow("right-to-left override") << QString::fromUtf8("X: filename=\"evil\u202Egpj.exe\"") << "evilgpj.exe";
    QTest::newRow("forbidden") << "X: filename=\"a:b*c?d<e>f|g.mp4\""
                               << "abcdefg.mp4";
    // Nothing is left of a name made of dots. The empty result tells the caller that the header
    // gave no name.
    QTest::newRow("only dots") << "X: filename=\"..\""
                               << "";
    // The slash is applied before the extension is looked for, so "a.m/p4" is the file p4 and not
    // a file with an extension that contains a slash.
    QTest::newRow("odd extension") << "X: filename=\"a.m/p4\""
                                   << "p4";
}

void TestDownload::headerName() {
    QFETCH(QString, line);
    QFETCH(QString, name);
    QCOMPARE(JobNaming::NameFromHeaderLine(line), name);
}

// The name has to stand at the very end of the address with an extension of at most four letters,
// so the same p.bin counts as a last segment and not before a query. Dots within the stem are
// removed and the last one is kept: a.b.c.flv gives abc.flv.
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
                                << "a.flv";
    QTest::newRow("one letter, last segment") << "http://h/dir/p.bin"
                                              << "p.bin";
    QTest::newRow("one letter, query") << "http://h/p.bin?x=1"
                                       << "";
    QTest::newRow("dotted") << "http://h/a.b.c.flv"
                            << "abc.flv";
}

void TestDownload::urlName() {
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(JobNaming::NameFromUrl(url), name);
}

// A name given by the caller is kept as it is where CleanFileName would change it: the parentheses
// and double spaces stay, so a "(1)" put in front by an earlier run survives. Folders in front and
// a leading dot are still removed.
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

// A file name may take 255 bytes on the usual Linux file systems, and the budget must leave room
// for the longest names made from it: 7 bytes for "(99999)" in front and 11 for ".bkd.Status"
// behind. That leaves 237 for the name with its extension. The title has 400 characters but 800
// bytes, so cutting by characters would not do.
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
    // The arithmetic above is checked against the real file system: the longest side file is
    // created, and the system's own error is shown if that fails.
    QFile f(dir + QStringLiteral("(99999)") + name + QStringLiteral(".bkd.Status"));
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
}

// The rows show the order of the sources. A title gives the stem, and the header then gives only
// the extension; without a title the header gives the whole name, then the address, and at last
// "download" with the extension the item came with.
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
    // The handler captures the row's values by reference, which holds because they are declared
    // before the server and outlive it. It answers 200 whether or not a range is asked for, so the
    // task ends up not resumable.
    TFixtureServer server([&](QTcpSocket* s, const QByteArray& head) {
        QByteArray h = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
        if (!disposition.isEmpty())
            h += "Content-Disposition: attachment; filename=" + disposition.toUtf8() + "\r\n";
        s->write(h + "\r\n");
        if (!head.startsWith("HEAD"))
            s->write(body);
    });
    const QString dir = NewDir();
    TDownloadScheduler job;
    // The name is then chosen from the reply of the probe; the title and the fallback extension
    // below are what it has to work with.
    job.AutoName = true;
    TDownItemInfo info = Item(server.Url(path), dir);
    info.Title = title;
    info.Ext = QStringLiteral(".flv");
    job.AddTask(info);
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 20000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QCOMPARE(t->ItemInfo.FileName, name);
    if (!ext.isEmpty())
        QCOMPARE(t->ItemInfo.Ext, ext);
    // The record and the path on disk must agree: a change that renames one and not the other
    // would send later steps to the wrong file.
    QCOMPARE(t->FilePath, dir + name);
    QCOMPARE(ReadAll(dir + name), body);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{name});  // nothing outside, no side files left
    QVERIFY(!t->Resumable());
}

void TestDownload::uniqueName() {
    const QString dir = NewDir();
    // The temporary QFile creates an empty file and closes it at the end of the statement; only
    // the presence of the name matters.
    QFile(dir + QStringLiteral("a.bin")).open(QIODevice::WriteOnly);
    QFile(dir + QStringLiteral("(1)a.bin")).open(QIODevice::WriteOnly);
    TDownloadTask t;
    t.ItemInfo.SaveDir = dir;
    t.ItemInfo.FileName = QStringLiteral("a.bin");
    t.FilePath = dir + QStringLiteral("a.bin");
    // With a.bin and (1)a.bin taken, the number is counted up in front of the original name,
    // giving (2)a.bin and not (1)(1)a.bin. ItemInfo.FileName and FilePath are changed together.
    t.MakeUniqueName(QString());
    QCOMPARE(t.ItemInfo.FileName, QStringLiteral("(2)a.bin"));
    QCOMPARE(t.FilePath, dir + QStringLiteral("(2)a.bin"));
    t.MakeUniqueName(QString());  // free name: unchanged
    QCOMPARE(t.ItemInfo.FileName, QStringLiteral("(2)a.bin"));
}

// The same file is fetched with and without range support and through a redirect. The held rows
// force the path where the downloader stops reading and has to take it up again, which a small
// file on a fast disk would hardly reach.
void TestDownload::downloadNginx_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("resumable");
    QTest::addColumn<bool>("held");  // reading stops after every block until the disk worker wrote it
    QTest::newRow("ranges, 5 parts") << "/files/small.bin" << true << false;
    QTest::newRow("no ranges, 1 part") << "/norange/small.bin" << false << false;
    QTest::newRow("redirected") << "/moved/small.bin" << true << false;
    QTest::newRow("ranges, held") << "/files/small.bin" << true << true;
    QTest::newRow("no ranges, held") << "/norange/small.bin" << false << true;
}

void TestDownload::downloadNginx() {
    QFETCH(QString, path);
    QFETCH(bool, resumable);
    QFETCH(bool, held);
    const QString dir = NewDir();
    TDownloadScheduler job;
    QList<int> states;
    // Connected before AddTask, because the change to Probing happens inside that call; connected
    // later, the list below would lack its first entry.
    connect(&job, &TDownloadScheduler::OnStatusChange, this,
            [&](QObject*, TTaskStatus s, const TDownItemInfo&) { states << int(s); });
    QSignalSpy begin(&job, &TDownloadScheduler::OnBeginData);
    job.AddTask(Item(m_nginx.Url(path), dir));
    TDownloadTask* t = job.Tasks().first();
    if (held)
        t->Downloader->MaxQueued = 0;
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 30000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QCOMPARE(t->Resumable(), resumable);
    // The probe decides this: a server that honours ranges gets five parts, any other a single
    // one.
    QCOMPARE(t->Downloader->PartCount, resumable ? 5 : 1);
    QCOMPARE(ReadAll(dir + QStringLiteral("small.bin")), m_small);
    // Every reply carried its bytes through: a tail lost while reading was held would ask again.
    QVERIFY2(t->ItemInfo.Log->filter(QStringLiteral("Restarting")).isEmpty(), qPrintable(t->ItemInfo.Log->join('\n')));
    // The exact list also catches a state reported twice, which a check of the final status would
    // miss.
    QCOMPARE(states, (QList<int>{int(TTaskStatus::Probing), int(TTaskStatus::Running), int(TTaskStatus::Finished)}));
    QCOMPARE(begin.size(), 1);
    QCOMPARE(t->ItemInfo.Size, qint64(m_small.size()));
    // A redirected probe leaves the final address in the record.
    QCOMPARE(t->ItemInfo.URL,
             m_nginx.Url(path.startsWith(QLatin1String("/moved/")) ? QStringLiteral("/files/small.bin") : path));
    QCOMPARE(t->ItemInfo.Log->last(), QStringLiteral("Download task has completed."));
    // The partial file has become the finished file by a rename, so it is gone as soon as the task
    // is Finished. The table is deleted a little later, which is why the next check waits.
    QVERIFY(!QFile::exists(dir + QStringLiteral("small.bin.bkd")));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dir + QStringLiteral("small.bin.cfg")), 30000);
}

void TestDownload::rangeIgnoredRestarts() {
    // Several parts against a server that answers every range with the whole file: the first such
    // reply carries the file on one connection instead of every part asking again and again.
    const QString dir = NewDir();
    QFile file(dir + QStringLiteral("x.bkd"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    TMultipartHttpDownloader d;
    d.URL = m_nginx.Url(QStringLiteral("/norange/small.bin"));
    d.PartCount = 5;
    // The downloader is driven here without a task around it, so the test supplies the open file.
    // The file is declared before the downloader and thus outlives it.
    d.FileStream = &file;
    d.RestartDelayMs = 20;
    QStringList texts;
    connect(&d, &TMultipartHttpDownloader::OnDisplay, this, [&](const QString& s) { texts << s; });
    QSignalSpy done(&d, &TMultipartHttpDownloader::OnRequestDone);
    QVERIFY(d.Start());
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
    QCOMPARE(done.first().at(0).value<TTransferResult>().Status, 200);
    // Exactly one switch may be logged although five requests were sent: the replies to the other
    // parts must neither switch again nor count as failures that restart a part.
    QVERIFY(texts.filter(QStringLiteral("continuing on one connection")).size() == 1);
    QVERIFY(texts.filter(QStringLiteral("Restarting")).isEmpty());
    QCOMPARE(d.PartCount, 1);
    file.seek(0);
    QVERIFY(file.readAll() == m_small);

    QString err;
    // A part count of 0 is refused by Start itself with a text, so no request goes out and no
    // completion has to be waited for.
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

// Each fault hits the four parts that do not begin at 0, once per start, and the task still has to
// end with the exact bytes over five parts.
void TestDownload::faults() {
    QFETCH(int, fault);
    QByteArray data(256 * 1024 + 11, Qt::Uninitialized);
    // 131 is odd, so i * 131 alone would repeat every 256 bytes and a block written 256 bytes off
    // would look right. The term i / 251 shifts the sequence slowly and makes such a misplacement
    // visible.
    for (int i = 0; i < data.size(); ++i) data[i] = char((i * 131 + i / 251) & 0xff);
    TRangeServer server(data, TFault(fault));
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.TimeOut = 4;  // the stalled range restarts after 2 s without a byte
    job.AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 30000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QCOMPARE(t->Downloader->PartCount, 5);
    const QByteArray got = ReadAll(dir + QStringLiteral("file.bin"));
    // The size is compared first for a readable failure: surplus bytes or a lost tail show as two
    // numbers, where the comparison of the contents would only say false.
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
    // Proves that the fault really struck; without this line the test would also pass if the
    // server had answered everything properly.
    QVERIFY(t->ItemInfo.Log->filter(QStringLiteral("Restarting")).size() >= 1);
}

// The body could be read to the end of the connection, but the task is expected to refuse: without
// a length it could not tell a complete file from a cut one. The size in the record stays 0.
void TestDownload::noContentLength() {
    TRangeServer server(QByteArray(5000, 'a'), fNoLength);
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 20000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
    QCOMPARE(t->ItemInfo.Log->last(), QStringLiteral("Download failed: the server did not send the file's length"));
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
    // The third part covers 40002 to 60002 and counts 1000 bytes, so the transfer has to go on at
    // 41002. The 1000 bytes from there are overwritten with Z; if the fetched bytes were not
    // written, or written elsewhere, the final comparison would show it.
    QByteArray preset = data;
    for (TPartRec& p : parts) p.RecSize = qMin<qint64>(p.EndSize, data.size() - 1) - p.BeginSize + 1;
    parts[2].RecSize = 1000;
    preset.replace(parts[2].BeginSize + 1000, 1000, QByteArray(1000, 'Z'));  // not yet fetched
    file.write(preset);
    TMultipartHttpDownloader d;
    d.URL = server.Url();
    // With a table given, its ranges are used and PartCount needs no value.
    d.Parts = parts;
    d.FileStream = &file;
    QList<double> percents;
    connect(&d, &TMultipartHttpDownloader::OnShowStats, this, [&] { percents << d.PercentDone(); });
    QSignalSpy done(&d, &TMultipartHttpDownloader::OnRequestDone);
    QVERIFY(d.Start());
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
    QCOMPARE(done.first().at(0).value<TTransferResult>().Status, 200);
    const qint64 first = parts[2].BeginSize + 1000;
    // The complete list of GET requests: one for 41002 to 60002 and none for the four complete
    // parts. A request for a complete part would begin past its own end.
    QCOMPARE(server.Ranges(),
             (QList<QByteArray>{"bytes=" + QByteArray::number(first) + '-' + QByteArray::number(parts[2].EndSize)}));
    file.flush();
    file.seek(0);
    // 19001 bytes for the third part. RcvdCount counts what came over the network, while the
    // percentage includes the bytes already present, so the two must not be derived from each
    // other.
    QVERIFY(file.readAll() == data);
    // Only the missing bytes were fetched, and the figures count the bytes present.
    QCOMPARE(d.RcvdCount(), parts[2].EndSize - first + 1);
    QVERIFY(!percents.isEmpty());
    QVERIFY(qAbs(percents.last() - 100.0) < 1e-9);
}

// A difference in one mark is enough to start over, so each row changes one at a time. The ini may
// lose the quotes of an ETag, so v1 and "v1" must count as equal. In the last row no old ETag is
// known and Last-Modified alone decides.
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

// The five parts claim 100 bytes each. If the marks agree, 50000 - 500 = 49500 bytes are fetched;
// if they do not, all 50000, because bytes of an older version must not be mixed with new ones.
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
    // In the row with the other length the old file is longer, 80000 bytes against 50000. The
    // comparison of the whole file at the end therefore also requires that the old tail is cut
    // off, not just overwritten at the front.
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
    QCOMPARE(done.first().at(0).value<TTransferResult>().Status, 200);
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
            // The table claims 1000 bytes of each part. Trusting it would leave 5000 bytes
            // unfetched and holes in the file; the received count must therefore equal the full
            // size.
            ini.WriteInteger(sec, QStringLiteral("RecSize"), 1000);
            ini.WriteInteger(sec, QStringLiteral("BeginSize"), p.BeginSize);
            ini.WriteInteger(sec, QStringLiteral("EndSize"), p.EndSize);
        }
        QVERIFY(ini.UpdateFile());
    }
    TDownloadScheduler job;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 20000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QCOMPARE(t->Downloader->RcvdCount(), qint64(m_small.size()));
    QVERIFY(ReadAll(dir + QStringLiteral("small.bin")) == m_small);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dir + QStringLiteral("small.bin.cfg")), 30000);
}

// A table's parts are read from Job0 upwards, and values may exceed 32 bits. The first half loads
// a table whose numbers still fit a signed 32-bit integer, the second saves and loads larger ones.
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
    TDownloadTask t;
    QVERIFY(t.LoadPartTable(cfg));
    QCOMPARE(t.Downloader->Parts.size(), 2);
    QCOMPARE(t.Downloader->Parts[1].BeginSize, qint64(2147483001));
    QCOMPARE(t.Downloader->Parts[0].RecSize, qint64(5));

    // Beyond 4 GiB the values survive a save and a load.
    t.Downloader->Parts = TMultipartHttpDownloader::SplitParts(6000000000LL, 1);
    // 5000000000 is above 4294967296, so a value cut to 32 bits anywhere on the way would come
    // back as 705032704.
    t.Downloader->Parts[0].RecSize = 5000000000LL;
    QVERIFY(t.SavePartTable(cfg));
    TIniFile check(cfg);
    // The table now has one part, so saving must remove Job1 and not only write Job0: a left-over
    // section would be loaded as a second part with a range of the old file.
    QVERIFY(!check.SectionExists(QStringLiteral("Job1")));  // the stale part is gone
    // Read as text, so the check sees what was written and does not depend on how the number is
    // parsed back.
    QCOMPARE(check.ReadString(QStringLiteral("Job0"), QStringLiteral("RecSize"), QString()),
             QStringLiteral("5000000000"));
    TDownloadTask u;
    QVERIFY(u.LoadPartTable(cfg));
    QCOMPARE(u.Downloader->Parts.size(), 1);
    QCOMPARE(u.Downloader->Parts[0].RecSize, 5000000000LL);
    QCOMPARE(u.Downloader->Parts[0].EndSize, 6000000000LL);
}

// Waits until some 100 KB of the 2 MiB are in, so the pause falls into the middle of every part.
// The state file lies beside the partial file and carries the number of parts.
void TestDownload::pauseResume() {
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(t->Status() == TTaskStatus::Running && t->Downloader->RcvdCount() > 100000, 20000);
    t->Pause();
    QCOMPARE(int(t->Status()), int(TTaskStatus::Paused));
    const QString state = dir + QStringLiteral("slow.bin.bkd.Status");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state), 30000);
    QVERIFY(t->Active());
    QCOMPARE(TIniFile(state).ReadInteger(QStringLiteral("GLOBAL"), QStringLiteral("PartCount"), 0), 5);
    // Gives the closed connections' completion time to arrive; it belongs to the pause and must
    // neither end nor fail the task.
    QTest::qWait(300);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Paused));  // the completion of a pause changes nothing
    QVERIFY(t->Resume());
    QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
    QVERIFY(!QFile::exists(state));  // read and deleted by the resume
    QCOMPARE(t->ItemInfo.Log->last(), QStringLiteral("Resume the download task."));
    // One line for each of the five parts, all still unfinished at the pause. Fewer would mean
    // that a part was lost between the state file and the resume.
    QVERIFY(t->ItemInfo.Log->filter(QStringLiteral("Resuming ")).size() == 5);
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 30000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(dir + QStringLiteral("slow.bin")) == m_slow);
}

void TestDownload::quickPauseResume() {
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(t->Status() == TTaskStatus::Running && t->Downloader->RcvdCount() > 50000, 20000);
    t->Pause();
    // No event runs between the two calls, so the completion of the paused transfer arrives when
    // the new one is already under way. It must not be taken for the end of the new one.
    QVERIFY(t->Resume());  // before the pause's completion has even arrived
    QCOMPARE(int(t->Status()), int(TTaskStatus::Running));
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 30000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(dir + QStringLiteral("slow.bin")) == m_slow);
}

void TestDownload::failedResume() {
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(t->Status() == TTaskStatus::Running && t->Downloader->RcvdCount() > 0, 20000);
    t->Pause();
    const QString state = dir + QStringLiteral("slow.bin.bkd.Status");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state), 30000);
    TIniFile ini(state);
    // GLOBAL still says 5 parts, but one of them is gone. Continuing with four would leave a hole
    // in the file, so the resume has to fail as a whole.
    ini.EraseSection(QStringLiteral("PART_3"));
    QVERIFY(ini.UpdateFile());
    // The call itself returns true; the failure shows in the status and in the last line of the
    // log. A caller that looks only at the return value would miss it.
    QVERIFY(t->Resume());
    QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
    QVERIFY(t->ItemInfo.Log->last().startsWith(QStringLiteral("Fail to resume the download task. ")));
    // A failed task gives its slot back, unlike a paused one.
    QVERIFY(!t->Active());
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
        // The second part ends at 1000 with a length of 1000, so its last real byte is 999 and the
        // 300 bytes from 700 make it complete. Counted by EndOffset alone, one byte would seem to
        // be left.
        ini.WriteInteger(QStringLiteral("PART_1"), QStringLiteral("StartOffset"), 700);
        ini.WriteInteger(QStringLiteral("PART_1"), QStringLiteral("EndOffset"), 1000);
        ini.WriteInteger(QStringLiteral("PART_1"), QStringLiteral("DataCount"), 300);
        // Sections other than GLOBAL and the parts must be passed over without an error.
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
    // Even with nothing to fetch, the end is reported through the signal and exactly once, so a
    // caller needs no special case. The status is 0, as no HTTP reply took part.
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);
    QCOMPARE(done.first().at(0).value<TTransferResult>().Status, 0);
    QCOMPARE(done.first().at(0).value<TTransferResult>().Reason, QStringLiteral("OK"));
    QCOMPARE(d.RcvdCount(), qint64(0));

    // Without a state file name both calls return false with a text and do nothing else. A name
    // whose file is gone, as after the resume above, fails the same way.
    TMultipartHttpDownloader e;
    QVERIFY(!e.Resume(&err));
    QCOMPARE(err, QStringLiteral("TMultipartHttpDownloader.Resume: No file name specified"));
    QVERIFY(!e.Pause(&err));
    QCOMPARE(err, QStringLiteral("TMultipartHttpDownloader.Pause: No file name specified"));
    e.StateFileName = state;  // gone now
    QVERIFY(!e.Resume(&err));
}

// Two runs of the program in one test: the first scheduler is destroyed in mid-transfer, the
// second finds the partial file and its table in the same folder.
void TestDownload::stopAndContinue() {
    const QString dir = NewDir();
    qint64 atStop = 0;
    {
        TDownloadScheduler job;
        job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir));
        TDownloadTask* t = job.Tasks().first();
        QTRY_VERIFY_WITH_TIMEOUT(t->Status() == TTaskStatus::Running && t->Downloader->RcvdCount() > 300000, 20000);
        // The scheduler's teardown stops the task and saves its part table.
    }
    const QString cfg = dir + QStringLiteral("slow.bin.cfg");
    QVERIFY(QFile::exists(cfg));
    QVERIFY(QFile::exists(dir + QStringLiteral("slow.bin.bkd")));
    TIniFile ini(cfg);
    // What the saved table counts is the least the second run has to recognise as present.
    for (int i = 0; i < 5; ++i) atStop += ini.ReadInt64(QStringLiteral("Job%1").arg(i), QStringLiteral("RecSize"), 0);
    QVERIFY(atStop > 0);

    TDownloadScheduler job;
    QList<double> percents;
    connect(&job, &TDownloadScheduler::OnGetData, this,
            [&](QObject*, double pen, double, const TDownItemInfo&) { percents << pen; });
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 30000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(dir + QStringLiteral("slow.bin")) == m_slow);
    QVERIFY(t->ItemInfo.Log->filter(QStringLiteral("starting again")).isEmpty());
    // An upper bound: no byte counted in the table may be fetched again.
    QVERIFY(t->Downloader->RcvdCount() <= m_slow.size() - atStop);
    // The first tick after the ranges start already counts the bytes present.
    double firstReal = 0;
    // Ticks before the ranges start may show 0 and are passed over; the first other value must
    // already include the stored bytes, so the shown progress does not fall back after a restart.
    // The 0.01 allows for rounding.
    for (double p : percents)
        if (p > 0) {
            firstReal = p;
            break;
        }
    QVERIFY(firstReal >= atStop * 100.0 / m_slow.size() - 0.01);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(cfg), 30000);
}

void TestDownload::queueing() {
    const QString dir = NewDir();
    TDownloadScheduler job;
    // The first two tasks take both slots inside AddTask, so the status of the others can be
    // checked at once, before any event is handled.
    job.MaxJob = 2;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("a.bin")));
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir, QStringLiteral("b.bin")));
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("c.bin")));
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("d.bin")));
    TDownloadTask* c = job.Tasks()[2];
    TDownloadTask* d = job.Tasks()[3];
    QCOMPARE(int(c->Status()), int(TTaskStatus::Waiting));
    QCOMPARE(c->ItemInfo.Log->last(), QStringLiteral("Has reached the maximum number of tasks"));
    QCOMPARE(job.ActiveCount(), 2);
    // The small file ends while the slow one still holds its slot, so exactly one slot is free for
    // the calls below.
    QTRY_VERIFY_WITH_TIMEOUT(job.Tasks()[0]->Status() == TTaskStatus::Finished, 20000);
    QCOMPARE(int(c->Status()), int(TTaskStatus::Waiting));  // the scheduler never starts a task by itself
    job.StartWaiting();
    QCOMPARE(int(c->Status()), int(TTaskStatus::Probing));
    QCOMPARE(int(d->Status()), int(TTaskStatus::Waiting));  // one call starts one task
    job.StartWaiting();
    QCOMPARE(int(d->Status()), int(TTaskStatus::Waiting));  // no free slot
    QTRY_VERIFY_WITH_TIMEOUT(c->Status() == TTaskStatus::Finished, 20000);
    QVERIFY(ReadAll(dir + QStringLiteral("c.bin")) == m_small);

    TDownloadScheduler none;
    // A limit of 0 means that no task starts; it does not stand for no limit.
    none.MaxJob = 0;
    none.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("e.bin")));
    QCOMPARE(int(none.Tasks().first()->Status()), int(TTaskStatus::Waiting));
}

// A paused task counts against MaxJob until it is resumed or released. If it gave up its slot, a
// resume could push the number of running tasks over the limit.
void TestDownload::pausedHoldSlotAndRelease() {
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.MaxJob = 1;
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/slow/slow.bin")), dir, QStringLiteral("p.bin")));
    TDownloadTask* p = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(p->Status() == TTaskStatus::Running && p->Downloader->RcvdCount() > 0, 20000);
    p->Pause();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + QStringLiteral("p.bin.bkd.Status")), 30000);
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("q.bin")));
    TDownloadTask* q = job.Tasks()[1];
    QCOMPARE(int(q->Status()), int(TTaskStatus::Waiting));  // a paused task keeps its slot
    QVERIFY(QFile::exists(dir + QStringLiteral("p.bin.bkd")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + QStringLiteral("p.bin.cfg")), 30000);  // saved by the disk worker
    // Release removes the partial file and the state file at once, while the table goes a little
    // later, so only that check waits. All three were seen to exist before, which makes their
    // absence mean something.
    p->Release();
    QCOMPARE(int(p->Status()), int(TTaskStatus::Removed));
    QVERIFY(!QFile::exists(dir + QStringLiteral("p.bin.bkd")));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dir + QStringLiteral("p.bin.cfg")), 30000);
    QVERIFY(!QFile::exists(dir + QStringLiteral("p.bin.bkd.Status")));
    QCOMPARE(job.ActiveCount(), 0);
    job.StartWaiting();
    QCOMPARE(int(q->Status()), int(TTaskStatus::Probing));
    QTRY_VERIFY_WITH_TIMEOUT(q->Status() == TTaskStatus::Finished, 20000);
    // Leaves time for late events of the released task; none of them may bring it back to life.
    QTest::qWait(200);
    QCOMPARE(int(p->Status()), int(TTaskStatus::Removed));  // inert
}

void TestDownload::watchdog() {
    // The reply's head, then nothing: the task fails after TimeOut seconds without a byte. (A server
    // that sends not even the head counts as unreachable, and has a limit of its own.)
    TFixtureServer server([](QTcpSocket* s, const QByteArray& head) {
        if (head.startsWith("HEAD")) {
            // The probe is answered fully, range support and length included, so the task gets to
            // Running with five parts. Only then does the silence begin.
            s->write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/100000\r\nContent-Length: 2\r\n\r\n");
            return;
        }
        const QByteArray range = TFixtureServer::Header(head, "Range");
        if (range.isEmpty()) {
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            return;
        }
        const QList<QByteArray> ab = range.mid(6).split('-');
        const qint64 a = ab.value(0).toLongLong(), b = qMin<qint64>(99999, ab.value(1).toLongLong());
        // A correct head that promises b - a + 1 bytes, of which none follows. The connection
        // stays open, so nothing but the timer can end the wait.
        s->write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(a) + '-' +
                 QByteArray::number(b) + "/100000\r\nContent-Length: " + QByteArray::number(b - a + 1) + "\r\n\r\n");
    });
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.TimeOut = 1;
    job.AddTask(Item(server.Url(QStringLiteral("/w.bin")), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 20000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
    QCOMPARE(t->ItemInfo.Log->last(), QStringLiteral("Downloading overtime."));
    QVERIFY(!t->Active());
    // The closing connections report their end after the task has failed; the last line must still
    // be the time-out, not a second failure.
    QTest::qWait(200);
    QCOMPARE(t->ItemInfo.Log->last(), QStringLiteral("Downloading overtime."));
}

void TestDownload::proxyDownload() {
    TVD_REQUIRE_TOOL(TMicroSocks::Tool(), QStringLiteral("microsocks"));
    TMicroSocks socks;
    QString startError;
    QVERIFY2(socks.Start(QStringLiteral("u1"), QStringLiteral("p1"), &startError), qPrintable(startError));
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.ProxyInfo.ProxyMode = httpProxySocks;
    job.ProxyInfo.Host = QStringLiteral("127.0.0.1");
    job.ProxyInfo.Port = socks.Port();
    // NTLM has no meaning for a SOCKS proxy. The transfer must go through all the same, with the
    // user name and password handed to the SOCKS login.
    job.ProxyInfo.AuthMode = httpAuthNtlm;
    job.ProxyInfo.UserName = QStringLiteral("u1");
    job.ProxyInfo.Password = QStringLiteral("p1");
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 20000);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(t->Resumable());
    QVERIFY(ReadAll(dir + QStringLiteral("small.bin")) == m_small);

    // With a wrong password nothing gets through: the probe fails (one part), and so does the transfer.
    job.ProxyInfo.Password = QStringLiteral("wrong");
    job.TimeOut = 1;
    // The first task has ended, so the changed password and time-out can only show in this one.
    // The name w.bin keeps it apart from the finished small.bin.
    job.AddTask(Item(m_nginx.Url(QStringLiteral("/files/small.bin")), dir, QStringLiteral("w.bin")));
    TDownloadTask* w = job.Tasks()[1];
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(w->Status()), 20000);
    QCOMPARE(int(w->Status()), int(TTaskStatus::Failed));
    QVERIFY(!w->Resumable());
}

void TestDownload::threadsAfterTransfer() {
    // Plain http goes over the thread's own connections: no network thread while running, paused
    // or finished (https and HTTP proxies keep a connection manager, and a thread, per connection).
    auto networkThreads = [] {
        // Linux lists every thread of the process as a folder under /proc/self/task, with its name
        // in comm. The kernel keeps 15 characters of a name, so "QNetworkAccessManager thread" is
        // compared by a shorter beginning. A thread that ends between the listing and the open
        // counts as 0.
        int n = 0;
        const QString tasks = QStringLiteral("/proc/self/task/");
        for (const QString& d : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + d + QStringLiteral("/comm"));
            n += comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccess") ? 1 : 0;
        }
        return n;
    };
    const QByteArray data = m_nginx.AddFile(QStringLiteral("threads.bin"), 8 * 1024 * 1024);
    // Once to the end and once to a pause, since connections are let go in different ways. While
    // the slow transfer runs, the count must already be 0.
    for (const bool pause : {false, true}) {
        const QString dir = NewDir();
        TDownloadScheduler job;
        job.AddTask(
            Item(m_nginx.Url(pause ? QStringLiteral("/slow/threads.bin") : QStringLiteral("/files/threads.bin")), dir));
        TDownloadTask* t = job.Tasks().first();
        if (pause) {
            QTRY_VERIFY_WITH_TIMEOUT(t->Status() == TTaskStatus::Running && t->Downloader->RcvdCount() > 100000, 20000);
            QCOMPARE(networkThreads(), 0);
            t->Pause();
            QTRY_COMPARE_WITH_TIMEOUT(int(t->Status()), int(TTaskStatus::Paused), 30000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 20000);
            QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
            QVERIFY(ReadAll(dir + QStringLiteral("threads.bin")) == data);
        }
        QTRY_COMPARE_WITH_TIMEOUT(networkThreads(), 0, 30000);
    }
}

// Lets QVariant carry the struct, which QFETCH and addColumn need. It has to stand outside any
// namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(TestSupport::TServeFaults)

void TestDownload::serverFaults_data() {
    // What the server does wrong, whether the task ends with the exact bytes or with the reason, and
    // how many requests (probe included) it may take at most.
    QTest::addColumn<TServeFaults>("faults");
    QTest::addColumn<QString>("reason");  // empty: the exact bytes
    QTest::addColumn<int>("maxRequests");
    TServeFaults cut;
    // A part of the 1048699 bytes has about 209740. If a reply stops after 65536, a part takes
    // four replies and five parts take 20, well within the 32 allowed; starting each part over
    // would never get past the first 64 KiB.
    cut.cutAfter = 64 * 1024;
    TServeFaults cutNoRanges = cut;
    // Without ranges nothing can be continued: every request brings the same beginning again. The
    // task has to see that it makes no headway and give up.
    cutNoRanges.ranges = false;
    TServeFaults overLong;
    overLong.ranges = false;
    // 5000 bytes more than the body has, so each reply looks cut although the whole file came
    // through.
    overLong.claimedLength = 1024 * 1024 + 123 + 5000;
    TServeFaults whole;
    whole.ranges = false;
    // The probe promises ranges that the transfer then does not get. The task has to settle for
    // one connection and still end with the exact bytes.
    whole.probe206 = true;
    TServeFaults etags;
    etags.etagPerRequest = true;
    // clang-format off
    QTest::newRow("cut replies continue where they stopped") << cut << "" << 2 + 5 + 20 + 5;
    QTest::newRow("cut replies, ranges ignored") << cutNoRanges << "The server keeps closing the connection" << 15;
    QTest::newRow("Content-Length beyond the body, ranges ignored") << overLong << "The server keeps closing the connection" << 15;
    QTest::newRow("206 probe, every range answered 200") << whole << "" << 8;
    // Each reply seems to belong to another version, so starting over does not help either; the
    // limit on requests makes sure that this ends.
    QTest::newRow("another ETag for every request") << etags << "The file on the server keeps changing" << 15;
    // clang-format on
}

void TestDownload::serverFaults() {
    QFETCH(TServeFaults, faults);
    QFETCH(QString, reason);
    QFETCH(int, maxRequests);
    const QByteArray data = Pattern(1024 * 1024 + 123);
    TFileServer server(data, faults);
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job.Tasks().first();
    // Set before any event runs, so the restarts come 20 ms apart and the test need not sit
    // through the normal delay.
    t->Downloader->RestartDelayMs = 20;
    QVERIFY(WaitEnded(t, 60000));
    const QString log = t->ItemInfo.Log->join(QLatin1Char('\n'));
    if (reason.isEmpty()) {
        QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(log));
        QVERIFY(ReadAll(dir + QStringLiteral("file.bin")) == data);
    } else {
        QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
        QVERIFY2(t->ItemInfo.Log->last().startsWith(reason), qPrintable(t->ItemInfo.Log->last()));
        // After a failure there must be no file under the final name, which a user would take for
        // a complete one.
        QVERIFY(!QFile::exists(dir + QStringLiteral("file.bin")));
    }
    QVERIFY2(server.Requests() <= maxRequests,
             qPrintable(QStringLiteral("%1 requests\n").arg(server.Requests()) + log));
    // Nothing more is asked once the task has ended.
    const int after = server.Requests();
    // 300 ms are many times the restart delay of 20 ms, so a restart still pending in a timer
    // would show up as another request.
    QTest::qWait(300);
    QCOMPARE(server.Requests(), after);
}

// What is done to the files of WriteHalfDone before the task starts.
enum TDamage { dNone, dShortPartial, dTableBeyondFile, dPartialGone, dTableGarbage, dTableEmpty };

// Two kinds of damage are told apart. A readable table that does not fit the partial file or the
// server's length is given up, and the task keeps its name. A .cfg that is no table at all may
// belong to someone else, so it is not touched and the task takes the next name.
void TestDownload::damagedSideFiles_data() {
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("continues");  // only the missing bytes are fetched
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("nextName");  // the side file is not a part table: the task takes "(1)f.bin"
    // clang-format off
    QTest::newRow("intact") << int(dNone) << true << "" << false;
    QTest::newRow("partial file shorter than its table") << int(dShortPartial) << false << "starts again: the partial file holds" << false;
    QTest::newRow("table beyond the file") << int(dTableBeyondFile) << false << "not the one of the part table" << false;
    QTest::newRow("partial file gone") << int(dPartialGone) << false << "" << false;
    QTest::newRow("table garbage") << int(dTableGarbage) << false << "" << true;
    QTest::newRow("table empty") << int(dTableEmpty) << false << "" << true;
    // clang-format on
}

void TestDownload::damagedSideFiles() {
    QFETCH(int, damage);
    QFETCH(bool, continues);
    QFETCH(QString, logLine);
    QFETCH(bool, nextName);
    const QByteArray data = Pattern(600 * 1024 + 5, 3);
    TServeFaults faults;
    faults.etag = "\"e1\"";
    TFileServer server(data, faults);
    const QString dir = NewDir();
    const QString base = dir + QStringLiteral("f.bin");
    const QList<TPartRec> parts = WriteHalfDone(base, data, faults.etag);
    switch (TDamage(damage)) {
        case dNone:
            break;
        case dShortPartial:
            // The cut falls 10 bytes into the third part, while the table still counts half of
            // that part and of the two behind it. Only the first two parts lie wholly below the
            // cut.
            QVERIFY(QFile::resize(base + QStringLiteral(".bkd"), parts[2].BeginSize + 10));
            break;
        // The braces end the life of the ini or file object within its case, so what it wrote is
        // on disk before the task reads it; the jump to a later case would otherwise not compile
        // either.
        case dTableBeyondFile: {
            TIniFile ini(base + QStringLiteral(".cfg"));
            ini.WriteInteger(QStringLiteral("Job4"), QStringLiteral("EndSize"), data.size() + 100000);
            QVERIFY(ini.UpdateFile());
            break;
        }
        case dPartialGone:
            QVERIFY(QFile::remove(base + QStringLiteral(".bkd")));
            break;
        case dTableGarbage: {
            QFile f(base + QStringLiteral(".cfg"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Pattern(3000, 9));
            break;
        }
        case dTableEmpty:
            QVERIFY(QFile::resize(base + QStringLiteral(".cfg"), 0));
            break;
    }
    // Taken after the damage and before the task starts, as the state that a foreign file must
    // still have at the end.
    const QByteArray partialBefore = ReadAll(base + QStringLiteral(".bkd"));
    const QByteArray tableBefore = ReadAll(base + QStringLiteral(".cfg"));
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir, QStringLiteral("f.bin")));
    TDownloadTask* t = job.Tasks().first();
    QVERIFY(WaitEnded(t, 30000));
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QCOMPARE(t->FilePath, nextName ? dir + QStringLiteral("(1)f.bin") : base);
    QVERIFY(ReadAll(t->FilePath) == data);
    if (nextName) {
        // What may be someone else's is left as it was.
        QVERIFY(ReadAll(base + QStringLiteral(".bkd")) == partialBefore);
        QTRY_VERIFY(ReadAll(base + QStringLiteral(".cfg")) == tableBefore);
        QVERIFY(!QFile::exists(base));
    }
    // An exact count: less would mean holes in the file, more that stored bytes were fetched
    // again.
    if (continues)
        QCOMPARE(t->Downloader->RcvdCount(), Missing(parts, data.size()));
    if (!logLine.isEmpty())
        QVERIFY(!t->ItemInfo.Log->filter(logLine).isEmpty());
    if (damage == dShortPartial)  // the parts below the cut keep their bytes
        QVERIFY(t->Downloader->RcvdCount() < data.size());
    // The probe, five ranges and one more request at most. Starting again costs a single extra
    // request, not a round of retries.
    QVERIFY2(server.Requests() <= 1 + 5 + 1, qPrintable(QString::number(server.Requests())));
}

void TestDownload::offlineReloadKeepsPartial() {
    // The server cannot be reached: the partial file and its table stay as they were, and the next
    // run with the server back continues them.
    const QByteArray data = Pattern(500 * 1024, 5);
    const QString dir = NewDir();
    const QString base = dir + QStringLiteral("o.bin");
    const QList<TPartRec> parts = WriteHalfDone(base, data, "\"x\"");
    const QByteArray partial = ReadAll(base + QStringLiteral(".bkd"));
    // A port on which nothing listens, so the connection is refused at once and does not run into
    // a time-out.
    const quint16 nobody = FreePort();
    {
        // The scope ends the first scheduler before the files are compared, so nothing of it can
        // write to them afterwards.
        TDownloadScheduler job;
        job.AddTask(Item(QStringLiteral("http://127.0.0.1:%1/o.bin").arg(nobody), dir, QStringLiteral("o.bin")));
        TDownloadTask* t = job.Tasks().first();
        t->UnreachableLimitMs = 1500;  // asked again until then
        QVERIFY(WaitEnded(t, 20000));
        QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
        QVERIFY2(t->ItemInfo.Log->last().contains(QLatin1String("Connection refused")),
                 qPrintable(t->ItemInfo.Log->last()));
    }
    QVERIFY(ReadAll(base + QStringLiteral(".bkd")) == partial);
    // The table counts the same bytes (it now also names its download address).
    {
        const TIniFile after(base + QStringLiteral(".cfg"));
        // Five Job sections and Resource. Another number would mean that the failed run split,
        // dropped or added parts.
        QCOMPARE(after.ReadSections().size(), int(parts.size()) + 1);
        for (const TPartRec& p : parts) {
            const QString sec = QStringLiteral("Job%1").arg(p.Index);
            QCOMPARE(after.ReadInt64(sec, QStringLiteral("RecSize"), -1), p.RecSize);
            QCOMPARE(after.ReadInt64(sec, QStringLiteral("BeginSize"), -1), p.BeginSize);
            QCOMPARE(after.ReadInt64(sec, QStringLiteral("EndSize"), -1), p.EndSize);
        }
    }
    TServeFaults faults;
    faults.etag = "\"x\"";
    TFileServer server(data, faults);
    TDownloadScheduler job;
    // The server back under another address, as when the play page gives a new one.
    TDownItemInfo renewed = Item(server.Url(), dir, QStringLiteral("o.bin"));
    // The table names the address of the failed run, which differs from the new one. The old
    // address given here lets the task accept the table as its own and continue it.
    renewed.RenewedFrom = QStringLiteral("http://127.0.0.1:%1/o.bin").arg(nobody);
    job.AddTask(renewed);
    TDownloadTask* t = job.Tasks().first();
    QVERIFY(WaitEnded(t, 30000));
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(base) == data);
    QCOMPARE(t->Downloader->RcvdCount(), Missing(parts, data.size()));
}

void TestDownload::namesakes() {
    // Two tasks never share a partial file: a paused task keeps its name, and a task released while
    // waiting deletes nothing of the running task of the same name.
    const QByteArray one = Pattern(400 * 1024, 1), two = Pattern(300 * 1024, 2);
    TServeFaults slow;
    slow.rangeBytesPerSecond = 200 * 1024;
    TFileServer a(one, slow), b(two);
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(a.Url(), dir, QStringLiteral("same.bin")));
    TDownloadTask* first = job.Tasks()[0];
    QTRY_VERIFY_WITH_TIMEOUT(first->Status() == TTaskStatus::Running && first->Downloader->RcvdCount() > 0, 20000);
    first->Pause();
    // The paused task has no open transfer but still owns same.bin and its partial file, so the
    // second task has to move to (1)same.bin. Sharing the file would mix the bytes of two
    // downloads.
    job.AddTask(Item(b.Url(), dir, QStringLiteral("same.bin")));
    TDownloadTask* second = job.Tasks()[1];
    QVERIFY(WaitEnded(second, 20000));
    QCOMPARE(int(second->Status()), int(TTaskStatus::Finished));
    QCOMPARE(second->ItemInfo.FileName, QStringLiteral("(1)same.bin"));
    QVERIFY(ReadAll(dir + QStringLiteral("(1)same.bin")) == two);
    QVERIFY(first->Resume());
    QVERIFY(WaitEnded(first, 30000));
    QCOMPARE(int(first->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(dir + QStringLiteral("same.bin")) == one);

    TDownloadScheduler queue;
    queue.MaxJob = 1;
    queue.AddTask(Item(a.Url(), dir, QStringLiteral("w.bin")));
    // The waiting task has the same target name and has not started, so it owns no files yet.
    queue.AddTask(Item(b.Url(), dir, QStringLiteral("w.bin")));
    TDownloadTask* running = queue.Tasks()[0];
    TDownloadTask* waiting = queue.Tasks()[1];
    QCOMPARE(int(waiting->Status()), int(TTaskStatus::Waiting));
    QTRY_VERIFY_WITH_TIMEOUT(running->Status() == TTaskStatus::Running && running->Downloader->RcvdCount() > 0, 20000);
    waiting->Release();
    QCOMPARE(int(waiting->Status()), int(TTaskStatus::Removed));
    // Release deletes the partial file of its own task; here the file with that name belongs to
    // the running one and has to stay.
    QVERIFY(QFile::exists(dir + QStringLiteral("w.bin.bkd")));
    QVERIFY(WaitEnded(running, 30000));
    QCOMPARE(int(running->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(dir + QStringLiteral("w.bin")) == one);
}

void TestDownload::failedRenameKeepsPartial() {
    // A folder in which no name can change (immutable): the complete partial file cannot take its
    // final name, so the task fails with the reason and the bytes stay.
    if (!RunAsRoot() || TestSupport::FindTool(QStringLiteral("chattr")).isEmpty())
        QSKIP("needs root and chattr to make a folder immutable");
    const QByteArray data = Pattern(300 * 1024, 4);
    TServeFaults slow;
    // Slow enough to set the flag after the partial file was created and before the last byte is
    // in.
    slow.rangeBytesPerSecond = 300 * 1024;
    TFileServer server(data, slow);
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir, QStringLiteral("r.bin")));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(t->Status() == TTaskStatus::Running && t->Downloader->RcvdCount() > 0, 20000);
    QString out;
    // An immutable folder forbids creating, removing and renaming its entries, but a file in it
    // can still be written. The transfer therefore runs to its end and fails only at the rename.
    if (!Shell(QStringLiteral("chattr"), {QStringLiteral("+i"), dir}, &out))
        QSKIP(qPrintable(QStringLiteral("chattr +i failed: ") + out));
    // The flag is removed before anything is checked: a failed QVERIFY returns from the function
    // at once and would leave a folder behind that not even root can delete.
    const bool ended = WaitEnded(t, 30000);
    Shell(QStringLiteral("chattr"), {QStringLiteral("-i"), dir});
    QVERIFY(ended);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
    QVERIFY2(t->ItemInfo.Log->last().startsWith(QLatin1String("Cannot rename")), qPrintable(t->ItemInfo.Log->last()));
    QVERIFY(!QFile::exists(dir + QStringLiteral("r.bin")));
    QVERIFY(ReadAll(dir + QStringLiteral("r.bin.bkd")) == data);
    // With the folder writable again, a restart ends with the file in place.
    t->Restart();
    QVERIFY(WaitEnded(t, 30000));
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(dir + QStringLiteral("r.bin")) == data);
}

void TestDownload::unwritablePartialTakesNextName() {
    // A partial file that cannot be opened for writing (here: immutable) is another program's: the
    // task takes the next "(n)" name and leaves that file alone.
    if (!RunAsRoot() || TestSupport::FindTool(QStringLiteral("chattr")).isEmpty())
        QSKIP("needs root and chattr to make a file immutable");
    const QByteArray data = Pattern(100 * 1024, 12);
    TFileServer server(data);
    const QString dir = NewDir();
    const QString held = dir + QStringLiteral("h.bin.bkd");
    {
        QFile f(held);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("someone else's");
    }
    QString out;
    // Root may write to a file whatever its mode says, so chmod would not do; the immutable flag
    // refuses root as well.
    if (!Shell(QStringLiteral("chattr"), {QStringLiteral("+i"), held}, &out))
        QSKIP(qPrintable(QStringLiteral("chattr +i failed: ") + out));
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir, QStringLiteral("h.bin")));
    TDownloadTask* t = job.Tasks().first();
    const bool ended = WaitEnded(t, 20000);
    // Cleared before the checks, so a failing check does not leave a file that the clean-up cannot
    // remove.
    Shell(QStringLiteral("chattr"), {QStringLiteral("-i"), held});
    QVERIFY(ended);
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QCOMPARE(t->ItemInfo.FileName, QStringLiteral("(1)h.bin"));
    QVERIFY(ReadAll(dir + QStringLiteral("(1)h.bin")) == data);
    QCOMPARE(ReadAll(held), QByteArray("someone else's"));
}

void TestDownload::pauseEarly_data() {
    QTest::addColumn<bool>("duringProbe");
    QTest::newRow("paused while the range probe runs") << true;
    QTest::newRow("paused before the first reply") << false;
}

void TestDownload::pauseEarly() {
    QFETCH(bool, duringProbe);
    const QByteArray data = Pattern(200 * 1024, 6);
    TServeFaults faults;
    // Holds back the head of a reply long enough for the pause to fall before it.
    faults.headDelayMs = 600;
    faults.probeWithoutTotal = true;  // so the length comes from a first request
    TFileServer server(data, faults);
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job.Tasks().first();
    if (!duringProbe)
        QTRY_VERIFY_WITH_TIMEOUT(t->Status() == TTaskStatus::Running, 30000);
    // In the first row no event has run since AddTask, so the task is surely still probing. In the
    // second, Running has only just begun and no reply can have arrived.
    QCOMPARE(int(t->Status()), int(duringProbe ? TTaskStatus::Probing : TTaskStatus::Running));
    t->Pause();
    QCOMPARE(int(t->Status()), int(TTaskStatus::Paused));
    // Shorter than the delay of 600 ms, so at the resume the length is still unknown and there are
    // no ranges that a pause-state file could hold. The task has to ask from the start.
    QTest::qWait(100);
    QVERIFY(t->Resume());
    QVERIFY(WaitEnded(t, 20000));
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(t->ItemInfo.Log->join(QLatin1Char('\n'))));
    QVERIFY(ReadAll(dir + QStringLiteral("file.bin")) == data);
}

void TestDownload::httpReasons_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // clang-format off
    QTest::newRow("redirect loop") << "loop" << "Download failed: Too many redirections";
    QTest::newRow("redirect to ftp") << "ftp" << "Download failed: Redirection to an unsupported address";
    // The task's time-out of 2 s gives a connection 1 s. The first try ends before the limit of
    // 1500 ms, so the server is asked again, and the second ends beyond it.
    QTest::newRow("idle time-out") << "idle" << "The server could not be reached for 2 s (No reply within 1 s of the request)";
    QTest::newRow("too many headers") << "headers" << "Download failed: ";
    // clang-format on
}

void TestDownload::httpReasons() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TFixtureServer fixture([kind](QTcpSocket* s, const QByteArray&) {
        if (kind == QLatin1String("loop"))
            s->write("HTTP/1.1 302 Found\r\nLocation: /h\r\nContent-Length: 0\r\n\r\n");
        if (kind == QLatin1String("headers")) {
            QByteArray h = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
            // About 150 KB of headers in an otherwise valid reply, which the HTTP client refuses.
            for (int i = 0; i < 2000; ++i)
                h += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(60, 'x') + "\r\n";
            s->write(h + "\r\n0123456789");
        }
        // "idle": never answers
    });
    QString url;
    if (kind == QLatin1String("ftp"))
        url = m_nginx.Url(QStringLiteral("/toftp"));
    else
        url = fixture.Url(QStringLiteral("/h"));
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.TimeOut = 2;  // connections idle for a second end
    job.AddTask(Item(url, dir));
    TDownloadTask* t = job.Tasks().first();
    t->UnreachableLimitMs = 1500;  // a server that never answers is asked again until then
    QVERIFY(WaitEnded(t, 30000));
    QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
    // "Download failed: " has 17 characters. In the row where only this beginning is expected, the
    // length makes sure that some reason follows it.
    QVERIFY2(t->ItemInfo.Log->last().startsWith(reason) && t->ItemInfo.Log->last().size() > 17,
             qPrintable(t->ItemInfo.Log->join(QLatin1Char('\n'))));
    // A first request that fails leaves no empty partial file behind.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList(), 30000);
}

void TestDownload::diskFull() {
    if (!RunAsRoot())
        QSKIP("a small tmpfs needs root");
    const QString dir = NewDir();
    QString out;
    if (!Shell(QStringLiteral("mount"),
               {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=1536k"),
                QStringLiteral("tmpfs"), dir},
               &out))
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") + out));
    // The destructor unmounts the folder on every way out, also when a failed check or a skip
    // returns early. It is declared before the schedulers below, so they are destroyed first and
    // close their files; an unmount with files still open would be refused.
    struct TUnmount {
        QString dir;
        ~TUnmount() { Shell(QStringLiteral("umount"), {dir}); }
    } unmount{dir};

    // A full disk fails the task with the system's reason and keeps the table it had.
    const QByteArray data = Pattern(2 * 1024 * 1024, 8);
    const QString base = dir + QStringLiteral("d.bin");
    const QList<TPartRec> parts = WriteHalfDone(base, data, "\"d\"");
    {
        // The stored halves take about 1024 KiB of the 1536 and the filler 300, so roughly 200 KiB
        // remain for the 1 MiB still to fetch: the disk runs full in mid-transfer.
        QFile filler(dir + QStringLiteral("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(300 * 1024, 'f'));
    }
    const QByteArray table = ReadAll(base + QStringLiteral(".cfg"));
    TServeFaults faults;
    faults.etag = "\"d\"";
    TFileServer server(data, faults);
    {
        // The scope includes the teardown of the scheduler, which may save the table once more on
        // the full disk. The checks below look at what is left after that.
        TDownloadScheduler job;
        job.AddTask(Item(server.Url(), dir, QStringLiteral("d.bin")));
        TDownloadTask* t = job.Tasks().first();
        QVERIFY(WaitEnded(t, 30000));
        QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
        QVERIFY2(t->ItemInfo.Log->last().contains(QLatin1String("No space left on device")),
                 qPrintable(t->ItemInfo.Log->last()));
    }
    // The table is the old one or a newer complete one, never a short one.
    TIniFile ini(base + QStringLiteral(".cfg"));
    QCOMPARE(ini.ReadSections().filter(QStringLiteral("Job")).size(), 5);
    // The count of a part may have grown while there was room, but it must not fall below what was
    // stored before.
    for (const TPartRec& p : parts)
        QVERIFY(ini.ReadInt64(QStringLiteral("Job%1").arg(p.Index), QStringLiteral("RecSize"), -1) >= p.RecSize);
    QVERIFY(ReadAll(base + QStringLiteral(".cfg")).size() >= table.size() - 20);

    // An ini save on the full disk leaves the old file as it was and says why.
    {
        TIniFile full(base + QStringLiteral(".cfg"));
        // The value of 400 KiB is larger than the room left, so the save cannot succeed however it
        // is done.
        full.WriteString(QStringLiteral("Extra"), QStringLiteral("Big"), QString(400 * 1024, QLatin1Char('z')));
        QVERIFY(!full.UpdateFile());
        QVERIFY2(full.ErrorString().contains(QLatin1String("No space left on device")), qPrintable(full.ErrorString()));
    }
    QVERIFY(!TIniFile(base + QStringLiteral(".cfg")).SectionExists(QStringLiteral("Extra")));
    // A new version is written under a hidden name beside the table before it takes its place;
    // after a failure that file must be gone. The table itself does not match, as its name has no
    // dot in front.
    QCOMPARE(QDir(dir).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".d.bin.cfg")).size(), 0);

    // With room again the same task continues to the exact bytes.
    QFile::remove(dir + QStringLiteral("filler"));
    // The remount raises the limit and keeps the contents, so the partial file and its table are
    // those of the failed run.
    QVERIFY(Shell(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,size=16m"), dir}));
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir, QStringLiteral("d.bin")));
    TDownloadTask* t = job.Tasks().first();
    QVERIFY(WaitEnded(t, 30000));
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(base) == data);
    // Fewer bytes than the whole file came over the network, so the task continued and did not
    // start over.
    QVERIFY(t->Downloader->RcvdCount() < data.size());
}

// The table of a finished transfer covers every byte once, in any order of its parts.
bool CoversOnce(QList<TPartRec> parts, qint64 len, QString* why) {
    // Splitting appends new parts at the end of the list, so it is not in the order of the file.
    // The list is a copy and the caller's stays as it is.
    std::sort(parts.begin(), parts.end(),
              [](const TPartRec& a, const TPartRec& b) { return a.BeginSize < b.BeginSize; });
    qint64 next = 0, stored = 0;
    for (const TPartRec& p : parts) {
        // Each part has to begin where the one before ended: a larger value is a gap, a smaller
        // one an overlap.
        if (p.BeginSize != next) {
            *why = QStringLiteral("part %1 begins at %2, not %3").arg(p.Index).arg(p.BeginSize).arg(next);
            return false;
        }
        next = p.EndSize + 1;
        stored += p.RecSize;
    }
    // For 1000 bytes the last part ends at 1000, one past the last byte, while the stored counts
    // add up to exactly 1000: four times 201 and 196. The ends alone would not show a part that is
    // incomplete.
    if (parts.isEmpty() || parts.last().EndSize != len || stored != len) {
        *why =
            QStringLiteral("ends at %1, %2 bytes stored").arg(parts.isEmpty() ? -1 : parts.last().EndSize).arg(stored);
        return false;
    }
    return true;
}

void TestDownload::splitBoundaries_data() {
    // One slow connection: the free ones take over halves of its part. Size of the file, which part is
    // slow, its pace, the split threshold, and whether the task is paused and resumed right after
    // the first split.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("slowPart");
    QTest::addColumn<int>("rate");
    QTest::addColumn<qint64>("threshold");
    // With 2 MiB a part has 419431 bytes. At 256 KiB a second the slow one takes about 1.6 s, and
    // it is more than three times the threshold of 128 KiB, so the free connections have time and
    // reason to split it.
    QTest::addColumn<bool>("pause");
    // clang-format off
    QTest::newRow("exact halves") << qint64(2 * 1024 * 1024) << 0 << 256 * 1024 << qint64(128 * 1024) << false;
    QTest::newRow("odd sizes") << qint64(2 * 1024 * 1024 + 12345) << 2 << 256 * 1024 << qint64(100001) << false;
    QTest::newRow("last part, which ends at the length") << qint64(2 * 1024 * 1024 + 1) << 4 << 256 * 1024 << qint64(128 * 1024) << false;
    // At this pace the part ends within about a tenth of a second, so its last bytes may arrive
    // around the moment of the split.
    QTest::newRow("part finishes while being split") << qint64(2 * 1024 * 1024) << 1 << 4 * 1024 * 1024 << qint64(64 * 1024) << false;
    QTest::newRow("pause and resume right after a split") << qint64(2 * 1024 * 1024 + 7) << 0 << 256 * 1024 << qint64(128 * 1024) << true;
    // clang-format on
}

void TestDownload::splitBoundaries() {
    QFETCH(qint64, size);
    QFETCH(int, slowPart);
    QFETCH(int, rate);
    QFETCH(qint64, threshold);
    QFETCH(bool, pause);
    const QByteArray data = Pattern(size, int(size % 7));
    TServeFaults faults;
    faults.rangeBytesPerSecond = rate;
    // The slow part is named by its first byte, computed with the same SplitParts and the same
    // count as in the task; any other offset would match no request and nothing would be slow. The
    // request for a split-off half begins elsewhere and runs at full speed.
    faults.slowOnlyAt = TMultipartHttpDownloader::SplitParts(size, 5)[slowPart].BeginSize;
    TFileServer server(data, faults);
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job.Tasks().first();
    t->Downloader->SplitThreshold = threshold;
    bool paused = false;
    if (pause) {
        // In the event right after the first split, before the new part's reply has arrived.
        connect(t->Downloader, &TMultipartHttpDownloader::OnDisplay, this, [&](const QString& text) {
            // Only the first split counts. The resumed transfer may split again, and without the
            // guard it would be paused each time.
            if (paused || !text.contains(QLatin1String(" split: part ")))
                return;
            paused = true;
            // The signal is sent from within the downloader's own work on the split. A direct call
            // would pause it in the middle of that, so the call is queued until control is back in
            // the event loop.
            QMetaObject::invokeMethod(
                this,
                [t] {
                    t->Pause();
                    t->Resume();
                },
                Qt::QueuedConnection);
        });
        QTRY_VERIFY_WITH_TIMEOUT(paused && t->Status() == TTaskStatus::Running, 20000);
        // At least the slow part and the half taken from it must be resumed; the others may be
        // complete by then.
        QVERIFY2(t->ItemInfo.Log->filter(QStringLiteral("Resuming ")).size() >= 2,
                 qPrintable(t->ItemInfo.Log->join(QLatin1Char('\n'))));
    }
    QVERIFY(WaitEnded(t, 30000));
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(t->ItemInfo.Log->join(QLatin1Char('\n'))));
    QVERIFY(ReadAll(dir + QStringLiteral("file.bin")) == data);
    const int splits = t->ItemInfo.Log->filter(QStringLiteral(" split: part ")).size();
    QVERIFY(splits >= 1);
    // Each split adds exactly one part to the first five. The log and the table must agree also
    // after a resume.
    QCOMPARE(t->Downloader->Parts.size(), 5 + splits);
    QString why;
    QVERIFY2(CoversOnce(t->Downloader->CurrentParts(), size, &why), qPrintable(why));
    // A split reuses a connection that has become free, so the number open at one time stays at
    // five.
    QVERIFY2(server.MostAtOnce() <= 5, qPrintable(QString::number(server.MostAtOnce())));
    // The probe, five parts and one request per split; after a pause the parts that exist then are
    // asked for once more.
    QVERIFY(server.Requests() <= 1 + 5 + splits + (pause ? 5 + splits : 0));
}

// Decides whether a request without a range is needed at all to learn the length.
void TestDownload::noWholeFileGet_data() {
    QTest::addColumn<bool>("total");  // the probe's Content-Range gives the length
    QTest::newRow("probe gives the length") << true;
    QTest::newRow("probe gives no length") << false;
}

void TestDownload::noWholeFileGet() {
    // A probe that already gave the length costs one HEAD and the range requests, nothing else.
    QFETCH(bool, total);
    const QByteArray data = Pattern(300 * 1024 + 3, 11);
    TServeFaults faults;
    faults.etag = "\"n\"";
    faults.probeWithoutTotal = !total;
    TFileServer server(data, faults);
    const QString dir = NewDir();
    TDownloadScheduler job;
    QSignalSpy begin(&job, &TDownloadScheduler::OnBeginData);
    job.AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job.Tasks().first();
    QVERIFY(WaitEnded(t, 20000));
    QCOMPARE(int(t->Status()), int(TTaskStatus::Finished));
    QVERIFY(ReadAll(dir + QStringLiteral("file.bin")) == data);
    // Reported once in both rows, whether the length comes from the probe or from the first
    // request.
    QCOMPARE(begin.size(), 1);
    QCOMPARE(t->ItemInfo.Size, qint64(data.size()));
    // An empty entry stands for a request without a Range header. One is accepted only where the
    // probe gave no total, since each such reply would begin to send the whole file.
    QCOMPARE(server.Ranges().count(QByteArray()), total ? 0 : 1);
    // The probe and five ranges make 6 requests, and 7 where the length has to be asked for. The
    // check is exact, so an extra request shows even if the file is right.
    QCOMPARE(server.Requests(), 1 + 5 + (total ? 0 : 1));
}

// Runs the tests under a QCoreApplication: there is an event loop for sockets and timers, but no
// display is needed. The moc file is included because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestDownload)
#include "test_download.moc"
