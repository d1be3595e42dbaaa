// tvd get --limit-rate and --connections, the built program against an unthrottled nginx: the part
// table of a run held far below the file's size has the asked number of parts and no more bytes than
// the limit let through; the next run without a limit finishes the file byte for byte.
#include "platform/ini/IniFile.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace TestSupport;

// Both tests run the built tvd against one nginx and one home folder that live as long as the test
// object, so rows stay apart only through their own output folders.
class TestTvdGetLimits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void limited_data();
    void limited();
    void refused_data();
    void refused();

private:
    // Returns before the process has started, so callers have to wait on it. They hold the result
    // in a unique_ptr: deleting it early also detaches it from its parent, and a QProcess still
    // running is killed then, so a failed check leaves no tvd behind.
    QProcess* Start(const QStringList& args) {
        auto* p = new QProcess(this);
        p->start(m_tvd, QStringList{QStringLiteral("--home"), m_home.Path(), QStringLiteral("get")} + args);
        return p;
    }
    TTestHome m_home;
    TNginxServer m_nginx;
    QByteArray m_big;
    QString m_tvd;
};

void TestTvdGetLimits::initTestCase() {
    // Files far smaller than 16 MiB still start with one part per connection.
    qputenv("TVD_MIN_PART_SIZE", "1024");
    m_tvd = BinPath(QStringLiteral("tvd"));
    QVERIFY2(QFile::exists(m_tvd), "tvd is not built");
    TVD_START_NGINX(m_nginx);
    m_big = m_nginx.AddFile(QStringLiteral("big.bin"), 8 * 1024 * 1024);
}

void TestTvdGetLimits::limited_data() {
    QTest::addColumn<QString>("rate");
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<int>("connections");
    // Three spellings of one rate: 0.0625 * 1024 * 1024 = 65536. With only the connection count
    // changing, the rows show that the limit holds for the whole run and not per connection.
    QTest::newRow("64K, one connection") << "64K" << qint64(64 * 1024) << 1;
    QTest::newRow("65536, three connections") << "65536" << qint64(65536) << 3;
    QTest::newRow("0.0625M, sixteen connections") << "0.0625M" << qint64(64 * 1024) << 16;
}

void TestTvdGetLimits::limited() {
    QFETCH(QString, rate);
    QFETCH(qint64, bytesPerSecond);
    QFETCH(int, connections);
    // The connection count names the folder, so it must differ between rows: a repeated one would
    // find the finished big.bin of the earlier row.
    const QString dir = m_home.File(QStringLiteral("out%1").arg(connections));
    const QString cfg = dir + QStringLiteral("/big.bin.cfg");
    const QString url = m_nginx.Url(QStringLiteral("/files/big.bin"));
    QElapsedTimer clock;
    // Started before the process and read after its exit, so the time is never shorter than the
    // transfer and the byte bound below cannot be too tight.
    clock.start();
    std::unique_ptr<QProcess> p(Start({QStringLiteral("--limit-rate"), rate, QStringLiteral("--connections"),
                                       QString::number(connections), QStringLiteral("--dir"), dir, url}));
    QVERIFY(p->waitForStarted());
    // The table is saved every 5 s; 8 MiB at 64 KiB/s take two minutes.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cfg) && StoredBytes(cfg) > 0, 60000);
    ::kill(pid_t(p->processId()), SIGINT);
    QVERIFY(p->waitForFinished(30000));
    const qint64 ms = clock.elapsed();
    QCOMPARE(p->exitCode(), 130);
    const TIniFile ini(cfg);
    // The smallest parts are 8 MiB / 16 = 512 KiB, while 5 s at the limit bring about 320 KiB in
    // all.
    QCOMPARE(ini.ReadSections().filter(QRegularExpression(QStringLiteral("^Job\\d+$"))).size(), connections);
    const qint64 stored = StoredBytes(cfg);
    // The limit times the run time, plus 64 KiB of slack: after 6000 ms that is 393216 + 65536 =
    // 458752 bytes.
    QVERIFY2(stored <= bytesPerSecond * ms / 1000 + 64 * 1024, qPrintable(QString::number(stored)));

    // Same folder and address, so the saved table is taken up. At the old rate the file would
    // outlast the 90 s wait.
    std::unique_ptr<QProcess> again(
        Start({QStringLiteral("--limit-rate"), QStringLiteral("0"), QStringLiteral("--dir"), dir, url}));
    QVERIFY(again->waitForFinished(90000));
    QCOMPARE(again->exitCode(), 0);
    QCOMPARE(QString::fromUtf8(again->readAllStandardOutput()).trimmed(), dir + QStringLiteral("/big.bin"));
    QVERIFY(ReadAll(dir + QStringLiteral("/big.bin")) == m_big);
}

void TestTvdGetLimits::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("rate not a number") << QStringList{"--limit-rate", "fast"} << "--limit-rate needs a rate";
    QTest::newRow("negative rate") << QStringList{"--limit-rate", "-5K"} << "--limit-rate";
    QTest::newRow("unknown unit") << QStringList{"--limit-rate", "5X"} << "--limit-rate needs a rate";
    // 0 and 17 lie just outside the accepted range; limited() runs with both ends, 1 and 16.
    QTest::newRow("no connections") << QStringList{"--connections", "0"} << "--connections needs a number";
    QTest::newRow("17 connections") << QStringList{"--connections", "17"} << "--connections needs a number";
}

void TestTvdGetLimits::refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // The address is a good one, leaving the option as the reason to fail.
    std::unique_ptr<QProcess> p(Start(args + QStringList{m_nginx.Url(QStringLiteral("/files/big.bin"))}));
    QVERIFY(p->waitForFinished(30000));
    QVERIFY(p->exitCode() != 0);
    const QByteArray err = p->readAllStandardError();
    QVERIFY2(err.contains(message.toUtf8()), err.constData());
}

QTEST_GUILESS_MAIN(TestTvdGetLimits)
#include "test_tvdget_limits.moc"
