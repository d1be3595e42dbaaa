// tvd get as a real process: completion, failures, SIGINT and kill -9 mid-transfer, then continuing.
#include "platform/ini/IniFile.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

using namespace TestSupport;

// Runs the built tvd program as a child process against local servers, then compares its exit
// code, its output and the files on disk with the bytes served. initTestCase, which Qt Test calls
// before the tests, finds the program, starts nginx and makes the files that later tests download.
// The tests share one home and one nginx log but use separate download folders, because file names
// and continued transfers depend on what a folder already holds. The interruption tests signal a
// running process, compare the part table (.cfg) with the partial file (.bkd), and then start a
// second process on the same folder.
class TestTvdGet : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void completesAndFails();
    void knownSite();
    void interrupted_data();
    void interrupted();
    void racingRuns();
    void killedRightAfterSplit();
    void killedBetweenPieces();
    void mediaCommandsRefuseSpecialFiles_data();
    void mediaCommandsRefuseSpecialFiles();

private:
    // The process is a child of the test object, and callers also hold it in a unique_ptr. That is
    // no double delete: a destroyed QObject leaves its parent's list. Destroying a process that is
    // still running kills it, so a failed check leaves none behind.
    QProcess* StartGet(const QStringList& urls, const QString& dir);
    // Returns the exit code, -1 when the process does not end within 90 s, or -2 when it crashed.
    // On -1, out and err are left as they were.
    int RunGet(const QStringList& urls, const QString& dir, QByteArray* out, QByteArray* err);
    TTestHome m_home;
    TNginxServer m_nginx;
    QByteArray m_small, m_big, m_pieces;
    QString m_tvd;
};

void TestTvdGet::initTestCase() {
    m_tvd = BinPath(QStringLiteral("tvd"));
    QVERIFY2(QFile::exists(m_tvd), "tvd is not built");
    // The rate has to keep transfers alive past the first save of the part table at 5 s. A fifth
    // of big.bin is about 1638 KiB, which takes about 8 s at 200 KiB/s.
    m_nginx.SlowRate = QStringLiteral("200k");
    // killedBetweenPieces reads its requests back from this log.
    m_nginx.LogRequests = true;
    TVD_START_NGINX(m_nginx);
    m_small = m_nginx.AddFile(QStringLiteral("small.bin"), 200 * 1024);
    m_big = m_nginx.AddFile(QStringLiteral("big.bin"), 8 * 1024 * 1024);
    m_pieces = m_nginx.AddFile(QStringLiteral("pieces.bin"), 12 * 1024 * 1024 + 5);
}

QProcess* TestTvdGet::StartGet(const QStringList& urls, const QString& dir) {
    auto* p = new QProcess(this);
    p->start(m_tvd,
             QStringList{QStringLiteral("--home"), m_home.Path(), QStringLiteral("get"), QStringLiteral("--dir"), dir} +
                 urls);
    return p;
}

int TestTvdGet::RunGet(const QStringList& urls, const QString& dir, QByteArray* out, QByteArray* err) {
    std::unique_ptr<QProcess> p(StartGet(urls, dir));
    if (!p->waitForFinished(90000))
        return -1;
    *out = p->readAllStandardOutput();
    *err = p->readAllStandardError();
    // The negative values cannot be mistaken for an exit code, so a crash never passes for an
    // ordinary failure.
    return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
}

void TestTvdGet::completesAndFails() {
    const QString dir = m_home.File(QStringLiteral("out1"));
    QByteArray out, err;
    // Two good addresses and one that fails.
    const int code =
        RunGet({m_nginx.Url(QStringLiteral("/files/small.bin")), m_nginx.Url(QStringLiteral("/slow/small.bin")),
                m_nginx.Url(QStringLiteral("/files/missing.bin"))},
               dir, &out, &err);
    // One failed address makes the whole run end with 1, although the other two were saved.
    QCOMPARE(code, 1);
    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Standard output carries just the paths of finished files, one per line; the failure goes to
    // standard error. The checks below do not depend on which transfer ends first.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.contains(dir + QStringLiteral("/small.bin")));
    // Both addresses end in small.bin, so the second file to claim the name gets a counter in
    // front.
    QVERIFY(lines.contains(dir + QStringLiteral("/(1)small.bin")));
    QVERIFY(ReadAll(dir + QStringLiteral("/small.bin")) == m_small);
    QVERIFY(ReadAll(dir + QStringLiteral("/(1)small.bin")) == m_small);
    QVERIFY2(err.contains("missing.bin: Not Found"), err.constData());

    // small.bin and (1)small.bin now exist in this folder, so a further run has to move on to (2).
    QCOMPARE(RunGet({m_nginx.Url(QStringLiteral("/files/small.bin"))}, dir, &out, &err), 0);
    QCOMPARE(QString::fromUtf8(out).trimmed(), dir + QStringLiteral("/(2)small.bin"));
}

void TestTvdGet::knownSite() {
    // A play address of a known site (here pointed at a local page) is resolved into its title and
    // download address first; the file is named after the title.
    const QByteArray target = m_nginx.Url(QStringLiteral("/files/small.bin")).toUtf8();
    // The handler holds target by reference, so target is declared first and outlives the server.
    // Only docid=1 gets the download link; the page for docid=2 has a title but nothing to fetch,
    // which gives the failing case.
    TFixtureServer site([&](QTcpSocket* s, const QByteArray& head) {
        QByteArray body = "<html><head><title>My Clip - Part (1)</title></head><body>";
        if (TFixtureServer::RequestPath(head).contains("docid=1"))
            body += "<span id=download-instructions-span>Get it: <a href=" + target + ">here</a></span>";
        body += "</body></html>";
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    });
    const QByteArray host = "127.0.0.1:" + QByteArray::number(site.Port());
    // Has to be written before the process starts. The port is part of both values because the
    // local server's port is known only at run time. The file stays in the shared home for the
    // tests that follow.
    m_home.Write(QStringLiteral("config.ini"),
                 "[Sites]\r\nGoogleVideoHost=" + host + "\r\nGoogleVideoDomain=" + host + "\r\n");
    const QString dir = m_home.File(QStringLiteral("outsite"));
    QByteArray out, err;
    const int code =
        RunGet({site.Url(QStringLiteral("/videoplay?docid=1")), site.Url(QStringLiteral("/videoplay?docid=2"))}, dir,
               &out, &err);
    QCOMPARE(code, 1);
    // The title "My Clip - Part (1)" loses its hyphen and brackets in the file name. The spaces on
    // both sides of the hyphen stay, hence the two in a row.
    QCOMPARE(QString::fromUtf8(out).trimmed(), dir + QStringLiteral("/My Clip  Part 1.mp4"));
    QVERIFY(ReadAll(dir + QStringLiteral("/My Clip  Part 1.mp4")) == m_small);
    QVERIFY2(err.contains("docid=2: Can not get download URL."), err.constData());
}

void TestTvdGet::interrupted_data() {
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("truncate");  // the partial file cut short before the next run
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("kill -9") << int(SIGKILL) << false;
    QTest::newRow("SIGINT, partial file cut short") << int(SIGINT) << true;
}

void TestTvdGet::interrupted() {
    QFETCH(int, sig);
    QFETCH(bool, truncate);
    const QString dir = m_home.File(QStringLiteral("out%1%2").arg(sig).arg(truncate ? "t" : ""));
    const QString url = m_nginx.Url(QStringLiteral("/slow/big.bin"));
    const QString cfg = dir + QStringLiteral("/big.bin.cfg");
    std::unique_ptr<QProcess> p(StartGet({url}, dir));
    QVERIFY(p->waitForStarted());
    // The part table is saved every 5 s while the transfer runs.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cfg) && StoredBytes(cfg) > 0, 30000);
    if (sig == SIGINT)
        QTest::qWait(700);
    ::kill(pid_t(p->processId()), sig);
    QVERIFY(p->waitForFinished(30000));
    if (sig == SIGINT) {
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 130);
    } else {
        QCOMPARE(p->exitStatus(), QProcess::CrashExit);
    }
    const qint64 stored = StoredBytes(cfg);
    QVERIFY(stored > 0 && stored < m_big.size());
    // Every byte the table counts is in the partial file.
    const QByteArray partial = ReadAll(dir + QStringLiteral("/big.bin.bkd"));
    TIniFile ini(cfg);
    for (int i = 0; i < 5; ++i) {
        const QString sec = QStringLiteral("Job%1").arg(i);
        const qint64 begin = ini.ReadInt64(sec, QStringLiteral("BeginSize"), 0);
        const qint64 rec = ini.ReadInt64(sec, QStringLiteral("RecSize"), 0);
        QVERIFY(partial.mid(begin, rec) == m_big.mid(begin, rec));
    }

    if (truncate) {
        // Less than the table counts: the parts beyond the cut start again.
        QVERIFY(QFile::resize(dir + QStringLiteral("/big.bin.bkd"), 1000000));
    }
    QByteArray out, err;
    std::unique_ptr<QProcess> again(new QProcess);
    again->start(m_tvd, {QStringLiteral("--home"), m_home.Path(), QStringLiteral("get"), QStringLiteral("--verbose"),
                         QStringLiteral("--dir"), dir, url});
    QVERIFY(again->waitForFinished(90000));
    out = again->readAllStandardOutput();
    err = again->readAllStandardError();
    QCOMPARE(again->exitCode(), 0);
    QCOMPARE(QString::fromUtf8(out).trimmed(), dir + QStringLiteral("/big.bin"));
    QVERIFY(ReadAll(dir + QStringLiteral("/big.bin")) == m_big);
    QVERIFY2(!err.contains("starting again"), err.constData());
    QCOMPARE(err.contains("starts again: the partial file holds"), truncate);
    // The second run asked only for what was missing.
    QVERIFY(err.contains("GetASync"));
    QVERIFY(!QFile::exists(cfg));
}

void TestTvdGet::racingRuns() {
    // Three runs of one address into one folder, 0, 1 and 4 s apart, the third interrupted: each
    // run gets a name of its own, and the two that finish hold the exact bytes.
    const QString dir = m_home.File(QStringLiteral("race"));
    const QString url = m_nginx.Url(QStringLiteral("/slow/big.bin"));
    // Each run starts once the one before has taken its name.
    std::unique_ptr<QProcess> a(StartGet({url}, dir));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + QStringLiteral("/big.bin.bkd")), 30000);
    QTest::qWait(1000);
    std::unique_ptr<QProcess> b(StartGet({url}, dir));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + QStringLiteral("/(1)big.bin.bkd")), 30000);
    QTest::qWait(3000);
    std::unique_ptr<QProcess> c(StartGet({url}, dir));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir + QStringLiteral("/(2)big.bin.bkd")), 30000);
    QTest::qWait(700);
    ::kill(pid_t(c->processId()), SIGINT);
    QVERIFY(c->waitForFinished(30000));
    QCOMPARE(c->exitCode(), 130);
    QVERIFY(a->waitForFinished(90000));
    QVERIFY(b->waitForFinished(90000));
    QCOMPARE(a->exitCode(), 0);
    QCOMPARE(b->exitCode(), 0);
    QCOMPARE(QString::fromUtf8(a->readAllStandardOutput()).trimmed(), dir + QStringLiteral("/big.bin"));
    QCOMPARE(QString::fromUtf8(b->readAllStandardOutput()).trimmed(), dir + QStringLiteral("/(1)big.bin"));
    QVERIFY(ReadAll(dir + QStringLiteral("/big.bin")) == m_big);
    QVERIFY(ReadAll(dir + QStringLiteral("/(1)big.bin")) == m_big);
    QVERIFY(QFile::exists(dir + QStringLiteral("/(2)big.bin.bkd")));
}

void TestTvdGet::killedRightAfterSplit() {
    // Slow connections but the first: once it is done, it takes over half of the largest part, the
    // table grows a sixth section, and a kill -9 right then loses nothing the table counts; the next
    // run ends with the exact bytes. (With only one slow part, free connections would split it until
    // the download ends before the table is saved.) The parts left when the first is done are under
    // two minimum parts of 1 MiB: the tvd runs here take a smaller minimum.
    qputenv("TVD_MIN_PART_SIZE", "1024");
    const auto restore = qScopeGuard([] { qunsetenv("TVD_MIN_PART_SIZE"); });
    const qint64 size = 16 * 1024 * 1024 + 333;
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) data[i] = char((i * 7 + i / 4093) & 0xff);
    TServeFaults faults;
    faults.rangeBytesPerSecond = 200 * 1024;
    faults.fastOnlyAt = 0;  // the first part
    TFileServer server(data, faults);
    const QString dir = m_home.File(QStringLiteral("split"));
    const QString url = server.Url(QStringLiteral("/split.bin"));
    const QString cfg = dir + QStringLiteral("/split.bin.cfg");
    std::unique_ptr<QProcess> p(StartGet({url}, dir));
    QVERIFY(p->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cfg) && TIniFile(cfg).SectionExists(QStringLiteral("Job5")), 20000);
    ::kill(pid_t(p->processId()), SIGKILL);
    QVERIFY(p->waitForFinished(30000));
    TIniFile ini(cfg);
    const QByteArray partial = ReadAll(dir + QStringLiteral("/split.bin.bkd"));
    qint64 stored = 0;
    for (int i = 0; ini.SectionExists(QStringLiteral("Job%1").arg(i)); ++i) {
        const QString sec = QStringLiteral("Job%1").arg(i);
        const qint64 begin = ini.ReadInt64(sec, QStringLiteral("BeginSize"), 0);
        const qint64 rec = ini.ReadInt64(sec, QStringLiteral("RecSize"), 0);
        QVERIFY(partial.mid(begin, rec) == data.mid(begin, rec));
        stored += rec;
    }
    QVERIFY(stored > 0 && stored < size);
    QByteArray out, err;
    QCOMPARE(RunGet({url}, dir, &out, &err), 0);
    QCOMPARE(QString::fromUtf8(out).trimmed(), dir + QStringLiteral("/split.bin"));
    QVERIFY(ReadAll(dir + QStringLiteral("/split.bin")) == data);
}

void TestTvdGet::killedBetweenPieces() {
    // Parts of 2.4 MiB at 200 KiB/s are asked for in two pieces each, the second on the connection of
    // the first. A kill -9 once a first piece has ended loses nothing the table counts, and the next run
    // asks each part only for what the table does not hold.
    const QString dir = m_home.File(QStringLiteral("pieces"));
    const QString uri = QStringLiteral("/slow/pieces.bin");
    const QString cfg = dir + QStringLiteral("/pieces.bin.cfg");
    const int from = int(m_nginx.AccessLines().size());
    auto ranges = [&](int first) {
        // Range GETs of this file: connection, first byte, last byte, whole reply sent.
        struct TLine {
            QString conn;
            qint64 a, b;
            bool complete;
        };
        QList<TLine> out;
        for (const QStringList& f : m_nginx.AccessLines(first)) {
            if (f.value(2) != QLatin1String("GET") || f.value(3) != uri || f.value(4) != QLatin1String("206") ||
                !f.value(5).startsWith(QLatin1String("bytes=")))
                continue;
            const QStringList ab = f.value(5).mid(6).split(QLatin1Char('-'));
            out.append(
                {f.value(0), ab.value(0).toLongLong(), ab.value(1).toLongLong(), f.value(6) == QLatin1String("OK")});
        }
        return out;
    };
    // The five parts of a fresh table: first and last byte.
    const qint64 len = m_pieces.size();
    QList<QPair<qint64, qint64>> parts;
    for (int i = 0; i < 5; ++i) {
        const qint64 begin = i * (len / 5 + 1);
        parts.append({begin, i == 4 ? len - 1 : begin + len / 5});
    }
    auto partOf = [&](qint64 at) {
        for (int i = 0; i < 5; ++i)
            if (at >= parts[i].first && at <= parts[i].second)
                return i;
        return -1;
    };
    auto pieceEnded = [&] {
        const auto lines = ranges(from);
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            return l.complete && partOf(l.a) >= 0 && l.b < parts[partOf(l.a)].second;
        });
    };
    std::unique_ptr<QProcess> p(StartGet({m_nginx.Url(uri)}, dir));
    QVERIFY(p->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(pieceEnded(), 30000);
    // The next piece is asked for at once: its first bytes in the partial file show that nginx is
    // sending it.
    auto nextPieceArriving = [&] {
        QFile partial(dir + QStringLiteral("/pieces.bin.bkd"));
        if (!partial.open(QIODevice::ReadOnly))
            return false;
        for (const auto& l : ranges(from))
            if (l.complete && partOf(l.a) >= 0 && l.b < parts[partOf(l.a)].second && partial.seek(l.b + 1) &&
                partial.read(1024) == m_pieces.mid(l.b + 1, 1024))
                return true;
        return false;
    };
    // The table the next run reads is saved every few seconds; a loaded machine may be late with it.
    auto tableSaved = [&] {
        const TIniFile saved(cfg);
        for (int i = 0; i < 5; ++i)
            if (saved.ReadInt64(QStringLiteral("Job%1").arg(i), QStringLiteral("BeginSize"), -1) != parts[i].first)
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(nextPieceArriving() && tableSaved(), 30000);
    ::kill(pid_t(p->processId()), SIGKILL);
    QVERIFY(p->waitForFinished(30000));
    // nginx logs the replies the kill cut once it notices.
    auto secondPieceLogged = [&] {
        const auto lines = ranges(from);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& l) { return partOf(l.a) >= 0 && l.a > parts[partOf(l.a)].first; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(secondPieceLogged(), 30000);
    QTest::qWait(300);
    const auto first = ranges(from);
    int twoPieces = 0;
    for (int i = 0; i < 5; ++i) {
        QList<decltype(first.value(0))> mine;
        for (const auto& l : first)
            if (partOf(l.a) == i)
                mine << l;
        std::sort(mine.begin(), mine.end(), [](const auto& x, const auto& y) { return x.a < y.a; });
        QVERIFY(!mine.isEmpty() && mine.size() <= 2);
        QCOMPARE(mine.first().a, parts[i].first);
        if (mine.size() == 2) {
            ++twoPieces;
            QCOMPARE(mine[1].a, mine[0].b + 1);
            QCOMPARE(mine[1].conn, mine[0].conn);  // the same keep-alive connection
        }
    }
    QVERIFY(twoPieces >= 1);
    TIniFile ini(cfg);
    const QByteArray partial = ReadAll(dir + QStringLiteral("/pieces.bin.bkd"));
    QList<qint64> resumeAt;
    for (int i = 0; i < 5; ++i) {
        const QString sec = QStringLiteral("Job%1").arg(i);
        const qint64 begin = ini.ReadInt64(sec, QStringLiteral("BeginSize"), 0);
        const qint64 rec = ini.ReadInt64(sec, QStringLiteral("RecSize"), 0);
        QVERIFY(partial.mid(begin, rec) == m_pieces.mid(begin, rec));
        QCOMPARE(begin, parts[i].first);
        resumeAt << begin + rec;
    }
    QVERIFY(!ini.SectionExists(QStringLiteral("Job5")));
    const int again = int(m_nginx.AccessLines().size());
    QByteArray out, err;
    QCOMPARE(RunGet({m_nginx.Url(uri)}, dir, &out, &err), 0);
    QCOMPARE(QString::fromUtf8(out).trimmed(), dir + QStringLiteral("/pieces.bin"));
    QVERIFY(ReadAll(dir + QStringLiteral("/pieces.bin")) == m_pieces);
    const auto second = ranges(again);
    for (int i = 0; i < 5; ++i) {
        if (resumeAt[i] > parts[i].second)
            continue;
        const bool asked = std::any_of(second.begin(), second.end(), [&](const auto& l) { return l.a == resumeAt[i]; });
        QVERIFY2(asked, qPrintable(QStringLiteral("part %1 not asked from %2").arg(i).arg(resumeAt[i])));
    }
    for (const auto& l : second)
        QVERIFY2(partOf(l.a) >= 0 && l.a >= resumeAt[partOf(l.a)], qPrintable(QString::number(l.a)));
}

void TestTvdGet::mediaCommandsRefuseSpecialFiles_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("probe") << QStringList{QStringLiteral("probe")};
    QTest::newRow("convert") << QStringList{QStringLiteral("convert"), QStringLiteral("--to"), QStringLiteral("MP3")};
}

void TestTvdGet::mediaCommandsRefuseSpecialFiles() {
    // A FIFO would block the open for ever; it is refused at once with a message.
    QFETCH(QStringList, args);
    // The rows share one home and mkfifo fails on an existing path, so the name includes the
    // command.
    const QString fifo = m_home.File(QStringLiteral("pipe-%1").arg(args.first()));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QProcess p;
    p.start(m_tvd, QStringList{QStringLiteral("--home"), m_home.Path()} + args + QStringList{fifo});
    // Nothing ever writes to the FIFO, so a command that opened it for reading would hang; the
    // limit turns that into a failed test.
    QVERIFY(p.waitForFinished(15000));
    QVERIFY(p.exitCode() != 0);
    const QByteArray err = p.readAllStandardError() + p.readAllStandardOutput();
    QVERIFY2(err.contains("not a regular file"), err.constData());
}

// Creates a QCoreApplication without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestTvdGet)
#include "test_tvdget.moc"
