// Range replies of real servers and CDNs that nginx will not give on demand (capped at a number of
// bytes, answered to the end of the file, of a file replaced meanwhile), a disk that cannot keep up
// and one that refuses a write, against a small Python server (range_server.py).
#include "download/DownloadScheduler.h"
#include "download/MultipartHttpDownloader.h"
#include "tests/download/DownloadTestUtil.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <algorithm>

using namespace TestSupport;
using namespace DownloadTest;

namespace {

// range_server.py on a free port, stopped with the object.
class TRangeScript {
public:
    bool Start(const QStringList& args, const QString& logFile, QString* error) {
        const QString python = FindTool(QStringLiteral("python3"));
        if (python.isEmpty()) {
            *error = QStringLiteral("python3 is not installed");
            return false;
        }
        m_port = FreePort();
        m_log = logFile;
        const QStringList all =
            QStringList{SourcePath(QStringLiteral("tests/download/range_server.py")), QStringLiteral("--port"),
                        QString::number(m_port), QStringLiteral("--log"), logFile} +
            args;
        if (!m_proc.Start(python, all, m_port)) {
            *error = m_proc.Error();
            return false;
        }
        return true;
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/file.bin").arg(m_port); }
    // One line per request: method, asked range, status, first-last sent, body bytes sent.
    QList<QStringList> Log() const {
        QList<QStringList> lines;
        for (const QByteArray& l : ReadAll(m_log).split('\n'))
            if (!l.isEmpty())
                lines.append(QString::fromLatin1(l).split(QLatin1Char(' ')));
        return lines;
    }
    // Every request that arrived has had its reply ended (and logged).
    bool AllEnded() const {
        const QList<QStringList> lines = Log();
        const qint64 begun = std::count_if(lines.begin(), lines.end(),
                                           [](const QStringList& l) { return l.value(0) == QLatin1String("+"); });
        return begun * 2 == lines.size();
    }
    // Body bytes of every reply to a ranged GET.
    qint64 RangeBytesSent() const {
        qint64 n = 0;
        for (const QStringList& l : Log())
            if (l.value(0) == QLatin1String("GET") && l.value(1) != QLatin1String("-"))
                n += l.value(4).toLongLong();
        return n;
    }

private:
    TServerProcess m_proc;
    quint16 m_port = 0;
    QString m_log;
};

#define START_SCRIPT(server, args)                                                   \
    do {                                                                             \
        QString startError_;                                                         \
        if (!(server).Start((args), NewFile(QStringLiteral("log")), &startError_)) { \
            if (startError_.contains(QLatin1String("not installed")) && !InCi())     \
                QSKIP(qPrintable(startError_));                                      \
            QFAIL(qPrintable(startError_));                                          \
        }                                                                            \
    } while (0)

}  // namespace

class TestRangeReplies : public QObject {
    Q_OBJECT
private slots:
    // The files here are small: each is cut into parts as a large one would be (tvd too).
    void initTestCase() { qputenv("TVD_MIN_PART_SIZE", "1024"); }
    void cappedReplies_data();
    void cappedReplies();
    void openEndedReplies_data();
    void openEndedReplies();
    void fileChanges_data();
    void fileChanges();
    void slowDisk_data();
    void slowDisk();
    void failedWriteEndsAtOnce();

private:
    QString NewDir();
    QString NewFile(const QString& stem);
    QString WriteData(const QByteArray& data);
    TTestHome m_home;
    int m_files = 0;
};

QString TestRangeReplies::NewDir() {
    const QString d = m_home.File(QStringLiteral("dl%1/").arg(++m_files));
    QDir().mkpath(d);
    return d;
}

QString TestRangeReplies::NewFile(const QString& stem) {
    return m_home.File(QStringLiteral("%1%2").arg(stem).arg(++m_files));
}

QString TestRangeReplies::WriteData(const QByteArray& data) {
    const QString path = NewFile(QStringLiteral("data"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
    return path;
}

void TestRangeReplies::cappedReplies_data() {
    // Servers that honour ranges but send at most so many bytes per reply (legal: the Content-Range
    // says where the reply ends). Size of the file, the caps in turn, whether they hold only for the
    // last part, and whether one part is slow enough to be split or the task is paused and resumed.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("caps");
    QTest::addColumn<bool>("lastPartOnly");
    QTest::addColumn<bool>("split");
    QTest::addColumn<bool>("pause");
    // clang-format off
    QTest::newRow("a cap below the block size") << qint64(1024 * 1024 + 123) << "100000" << false << false << false;
    QTest::newRow("caps that change between replies") << qint64(1024 * 1024 + 5) << "100000,1,65536,250000,7" << false << false << false;
    QTest::newRow("a cap on the last part") << qint64(3 * 1024 * 1024 + 1) << "50000" << true << false << false;
    QTest::newRow("a cap and a split") << qint64(2 * 1024 * 1024 + 17) << "100000" << false << true << false;
    QTest::newRow("a cap, pause and resume") << qint64(1024 * 1024 + 9) << "30000,70001" << false << false << true;
    // clang-format on
}

void TestRangeReplies::cappedReplies() {
    QFETCH(qint64, size);
    QFETCH(QString, caps);
    QFETCH(bool, lastPartOnly);
    QFETCH(bool, split);
    QFETCH(bool, pause);
    const QByteArray data = Pattern(size, int(size % 5));
    const QList<TPartRec> parts = TMultipartHttpDownloader::SplitParts(size, 5);
    QStringList args{QStringLiteral("--file"), WriteData(data), QStringLiteral("--cap"), caps};
    if (lastPartOnly)
        args << QStringLiteral("--cap-from") << QString::number(parts.last().BeginSize);
    if (split)  // the first part's replies are slow, so a free connection takes over half of it
        args << QStringLiteral("--slow-below") << QStringLiteral("%1:%2").arg(parts[1].BeginSize).arg(128 * 1024);
    if (pause)  // no reply can end before the pause
        args << QStringLiteral("--rate") << QString::number(64 * 1024);
    TRangeScript server;
    START_SCRIPT(server, args);
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job.Tasks().first();
    // Without the split, none at all: each byte is asked for once.
    t->Downloader->SplitThreshold = split ? 64 * 1024 : size;
    t->Downloader->SplitMinimum = split ? 64 * 1024 : size;
    // Outside the branch: the progress connection below lives as long as the download.
    bool paused = false;
    if (pause) {
        // Paused in the event after a block past 100000 bytes, resumed once the pause has taken effect.
        connect(t->Downloader, &TMultipartHttpDownloader::OnProgressSetPosition, this, [&] {
            if (paused || t->Downloader->BytesPresent() <= 100000)
                return;
            paused = true;
            QMetaObject::invokeMethod(
                this, [t] { t->Pause(); }, Qt::QueuedConnection);
        });
        QTRY_VERIFY_WITH_TIMEOUT(paused && t->Status() == TTaskStatus::Paused, 30000);
        QVERIFY(t->Resume());
        QVERIFY2(t->ItemInfo.Log->filter(QStringLiteral("Resuming ")).size() >= 1, qPrintable(LogOf(t)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 120000);
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(LogOf(t)));
    QVERIFY(ReadAll(dir + QStringLiteral("file.bin")) == data);
    if (split)
        QVERIFY2(t->ItemInfo.Log->filter(QStringLiteral(" split: part ")).size() >= 1, qPrintable(LogOf(t)));
    if (!split && !pause) {
        // Each request asks from where the reply before it ended: no byte is fetched twice, and every
        // reply was taken.
        QTRY_VERIFY_WITH_TIMEOUT(server.AllEnded(), 20000);
        QCOMPARE(server.RangeBytesSent(), size);
        QVERIFY2(t->ItemInfo.Log->filter(QStringLiteral("Restarting")).isEmpty(), qPrintable(LogOf(t)));
    }
}

void TestRangeReplies::openEndedReplies_data() {
    // A server that answers every range to the end of the file: each part is read to its own end.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("probeToo");  // the range probe's reply runs to the end as well: one part
    QTest::newRow("2 MiB and a byte") << qint64(2 * 1024 * 1024 + 1) << false;
    QTest::newRow("12 MiB and 5 bytes") << qint64(12 * 1024 * 1024 + 5) << false;
    QTest::newRow("one part, 2 MiB and a byte") << qint64(2 * 1024 * 1024 + 1) << true;
    QTest::newRow("one part, 9 MiB") << qint64(9 * 1024 * 1024) << true;
}

void TestRangeReplies::openEndedReplies() {
    QFETCH(qint64, size);
    QFETCH(bool, probeToo);
    const QByteArray data = Pattern(size, 3);
    QStringList args{QStringLiteral("--file"), WriteData(data), QStringLiteral("--open-ended")};
    if (probeToo)
        args << QStringLiteral("--open-head");
    TRangeScript server;
    START_SCRIPT(server, args);
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job.Tasks().first();
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 60000);
    QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(LogOf(t)));
    QVERIFY(ReadAll(dir + QStringLiteral("file.bin")) == data);
    QCOMPARE(t->Downloader->PartCount >= 5, !probeToo);
    // Never refused: every reply's bytes were taken.
    QVERIFY2(t->ItemInfo.Log->filter(QStringLiteral("Restarting")).isEmpty(), qPrintable(LogOf(t)));
}

void TestRangeReplies::fileChanges_data() {
    // The file is replaced on the server while it is fetched: same length, a new Last-Modified, no
    // ETag. Bytes of ranged replies after which each new version is served.
    QTest::addColumn<QList<qint64>>("changes");
    QTest::addColumn<QString>("reason");  // empty: the newest version, whole
    QTest::newRow("changes once") << QList<qint64>{1024 * 1024} << QString();
    QTest::newRow("changes twice") << QList<qint64>{1024 * 1024, 2 * 1024 * 1024}
                                   << "The file on the server keeps changing";
}

void TestRangeReplies::fileChanges() {
    QFETCH(QList<qint64>, changes);
    QFETCH(QString, reason);
    const qint64 size = 4 * 1024 * 1024 + 3;
    QList<QByteArray> versions{Pattern(size, 1)};
    QStringList args{QStringLiteral("--file"), WriteData(versions.first())};
    for (const qint64 after : changes) {
        versions.append(Pattern(size, int(versions.size()) + 1));
        args << QStringLiteral("--then") << QString::number(after) << WriteData(versions.last());
    }
    TRangeScript server;
    START_SCRIPT(server, args);
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.AddTask(Item(server.Url(), dir));
    TDownloadTask* t = job.Tasks().first();
    // Small pieces, so replies keep starting after each change.
    t->Downloader->RequestMinimum = 128 * 1024;
    t->Downloader->RequestSeconds = 0;
    t->Downloader->RequestWaits = 0;
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 60000);
    const QString log = LogOf(t);
    if (reason.isEmpty()) {
        QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(log));
        QVERIFY(ReadAll(dir + QStringLiteral("file.bin")) == versions.last());
        QCOMPARE(t->ItemInfo.Log->filter(QStringLiteral("has changed; starting again from byte 0")).size(), 1);
    } else {
        QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
        QVERIFY2(t->ItemInfo.Log->last().startsWith(reason), qPrintable(log));
        QVERIFY(t->ItemInfo.Log->last().contains(QLatin1String("Last-Modified")));
        QVERIFY(!QFile::exists(dir + QStringLiteral("file.bin")));
    }
}

void TestRangeReplies::slowDisk_data() {
    // The writer takes the blocks at this many bytes per second (0: none at all). TimeOut 6 s, so a
    // held connection would be idle after 3 s and the watchdog would give up after 6 s.
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("reason");  // empty: the exact bytes
    QTest::newRow("a disk slower than the link") << 128 * 1024 << QString();
    QTest::newRow("a disk that takes nothing") << 0 << "The disk is not keeping up (";
}

void TestRangeReplies::slowDisk() {
    QFETCH(int, rate);
    QFETCH(QString, reason);
    const QByteArray data = Pattern(2 * 1024 * 1024 + 5, 7);
    TRangeScript server;
    START_SCRIPT(server, (QStringList{QStringLiteral("--file"), WriteData(data)}));
    const QString dir = NewDir();
    TDownloadScheduler job;
    job.TimeOut = 6;
    qputenv("TVD_TEST_DISK_RATE", QByteArray::number(rate));
    job.AddTask(Item(server.Url(), dir));
    qunsetenv("TVD_TEST_DISK_RATE");
    TDownloadTask* t = job.Tasks().first();
    // Reads stop while 1 MiB waits: at 128 KiB/s each hold lasts 8 s, longer than TimeOut.
    t->Downloader->MaxQueued = 1024 * 1024;
    QTRY_VERIFY_WITH_TIMEOUT(IsEnded(t->Status()), 120000);
    const QString log = LogOf(t);
    // The held connections were not dropped as idle.
    QVERIFY2(t->ItemInfo.Log->filter(QStringLiteral("Restarting")).isEmpty(), qPrintable(log));
    if (reason.isEmpty()) {
        QVERIFY2(t->Status() == TTaskStatus::Finished, qPrintable(log));
        QVERIFY(ReadAll(dir + QStringLiteral("file.bin")) == data);
    } else {
        QCOMPARE(int(t->Status()), int(TTaskStatus::Failed));
        QVERIFY2(t->ItemInfo.Log->last().startsWith(reason), qPrintable(log));
        QCOMPARE(t->ResultText(), t->ItemInfo.Log->last());
    }
}

void TestRangeReplies::failedWriteEndsAtOnce() {
    // tvd get under a 4 MiB file-size limit (SIGXFSZ ignored, so the write fails with EFBIG) against
    // a server that claims 10^18 bytes: the first failed write ends the transfer with its reason, and
    // the server sends little more than the limit.
    const QString tvd = BinPath(QStringLiteral("tvd"));
    QVERIFY2(QFile::exists(tvd), "tvd is not built");
    const QString bash = FindTool(QStringLiteral("bash"));
    TVD_REQUIRE_TOOL(bash, QStringLiteral("bash"));
    TRangeScript server;
    START_SCRIPT(server, (QStringList{QStringLiteral("--length"), QStringLiteral("1000000000000000000")}));
    const QString dir = NewDir();
    QProcess p;
    p.start(bash, {QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; ulimit -f 4096 && exec \"$0\" \"$@\""), tvd,
                   QStringLiteral("--home"), m_home.Path(), QStringLiteral("get"), QStringLiteral("--dir"), dir,
                   server.Url()});
    QVERIFY(p.waitForFinished(90000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.contains(QLatin1String("Cannot write the partial file: File too large")), qPrintable(err));
    QTRY_VERIFY_WITH_TIMEOUT(server.AllEnded(), 20000);
    const qint64 sent = server.RangeBytesSent();
    QVERIFY2(sent < 16 * 1024 * 1024, qPrintable(QString::number(sent)));
    QVERIFY(!QFile::exists(dir + QStringLiteral("file.bin")));
}

QTEST_GUILESS_MAIN(TestRangeReplies)
#include "test_rangereplies.moc"
