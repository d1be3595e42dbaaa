// Parts made by splitting a running part are never under the minimum part size (1 MiB here): from a
// part table whose state is the moment of a split, a free connection splits only a part whose halves
// both reach the minimum.

#include "download/MultipartHttpDownloader.h"
#include "download/RangePlan.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace TestSupport;

namespace {
constexpr qint64 kMiB = 1024 * 1024;
}

class TestSplitMinimum : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void splits_data();
    void splits();

private:
    TTestHome m_home;
    TNginxServer m_nginx;
};

void TestSplitMinimum::initTestCase() {
    QCOMPARE(RangePlan::MinPartSize(), kMiB);
    // At most 1 MiB per second and connection: a part of several MiB is still running at the
    // statistics tick that splits it for a free connection.
    m_nginx.SlowRate = QStringLiteral("1m");
    TVD_START_NGINX(m_nginx);
}

void TestSplitMinimum::splits_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<TPartRec>>("table");  // empty: five equal parts
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("fewest");  // splits
    QTest::addColumn<int>("most");
    auto part = [](int index, qint64 begin, qint64 end, qint64 stored) {
        TPartRec p;
        p.Index = index;
        p.BeginSize = begin;
        p.EndSize = end;
        p.RecSize = stored;
        return p;
    };
    // clang-format off
    QTest::newRow("6 MiB left, a connection free")
        << 7 * kMiB << QList<TPartRec>{part(0, 0, kMiB - 1, kMiB), part(1, kMiB, 7 * kMiB, 0)} << 2 << 1 << 3;
    QTest::newRow("1.5 MiB left, a connection free")
        << 3 * kMiB << QList<TPartRec>{part(0, 0, 3 * kMiB / 2 - 1, 3 * kMiB / 2),
                                       part(1, 3 * kMiB / 2, 3 * kMiB, 0)} << 2 << 0 << 0;
    QTest::newRow("two parts of 1.5 MiB running, a connection free")
        << 3 * kMiB << QList<TPartRec>{part(0, 0, 3 * kMiB / 2 - 1, 0), part(1, 3 * kMiB / 2, 3 * kMiB, 0)}
        << 3 << 0 << 0;
    QTest::newRow("2 MiB of a part stored, 6 MiB left of it")
        << 9 * kMiB << QList<TPartRec>{part(0, 0, 8 * kMiB - 1, 2 * kMiB), part(1, 8 * kMiB, 9 * kMiB, kMiB)}
        << 2 << 1 << 3;
    QTest::newRow("five parts, splits as parts complete") << 12 * kMiB << QList<TPartRec>{} << 5 << 0 << 20;
    // clang-format on
}

void TestSplitMinimum::splits() {
    QFETCH(qint64, size);
    QFETCH(QList<TPartRec>, table);
    QFETCH(int, connections);
    QFETCH(int, fewest);
    QFETCH(int, most);
    const QString name = QStringLiteral("m%1.bin").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), '_');
    const QByteArray data = m_nginx.AddFile(name, size);
    // The partial file holds what the table counts as stored, and nothing else.
    QByteArray partial(size, '\0');
    for (const TPartRec& p : table) partial.replace(p.BeginSize, p.RecSize, data.mid(p.BeginSize, p.RecSize));
    const QString path = m_home.File(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QCOMPARE(file.write(partial), size);
    TMultipartHttpDownloader dl;
    dl.URL = m_nginx.Url(QStringLiteral("/slow/") + name);
    dl.PartCount = table.isEmpty() ? 5 : int(table.size());
    dl.MaxConnections = connections;
    dl.Parts = table;
    dl.FileStream = &file;
    dl.StateFileName = path + QStringLiteral(".Status");
    dl.SplitThreshold = 1;  // every part is worth a split but for the minimum
    dl.SplitMinimum = 1;
    QStringList log;
    connect(&dl, &TMultipartHttpDownloader::OnDisplay, this, [&log](const QString& s) { log << s; });
    QSignalSpy done(&dl, &TMultipartHttpDownloader::OnRequestDone);
    QVERIFY(dl.Start());
    QVERIFY2(done.wait(120000), qPrintable(log.join('\n')));
    QCOMPARE(done.first().at(0).value<TTransferResult>().Status, 200);
    file.close();
    QVERIFY(ReadAll(path) == data);
    // Every part the splits made or cut is one minimum part at least (the last part ends at the
    // length itself).
    const QList<TPartRec> start = table.isEmpty() ? RangePlan::Split(size, 5) : table;
    const QList<TPartRec> parts = dl.CurrentParts();
    const QString why = log.filter(QStringLiteral("split")).join('\n');
    for (const TPartRec& p : parts) {
        const bool made = p.Index >= start.size() || p.EndSize != start[p.Index].EndSize;
        const qint64 length = qMin(p.EndSize, size - 1) - p.BeginSize + 1;
        QVERIFY2(!made || length >= kMiB,
                 qPrintable(QStringLiteral("part %1: %2 bytes\n").arg(p.Index).arg(length) + why));
    }
    const int splits = int(parts.size() - start.size());
    QVERIFY2(splits >= fewest && splits <= most, qPrintable(QString::number(splits) + QLatin1Char('\n') + why));
}

QTEST_GUILESS_MAIN(TestSplitMinimum)
#include "test_splitminimum.moc"
