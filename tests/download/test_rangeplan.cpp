// The part table's arithmetic, without a server: table checks, request sizes, split choice.
#include "download/RangePlan.h"

#include <QTest>

using RangePlan::TSplitCandidate;
using RangePlan::TVersion;

// Checks three RangePlan functions on hand-made inputs: whether a stored part table still fits a
// file, where the next request ends, and which running part to split. Each check is a pair: a
// _data method fills the rows, then Qt Test runs the method of the same name once per row, which
// fetches the columns by name and compares one result. Settings shared by a whole table sit in the
// test body, so changing them there shifts the meaning of its rows. The metatypes let the lists
// travel through QVariant into the columns.
Q_DECLARE_METATYPE(QList<TPartRec>)
Q_DECLARE_METATYPE(QList<TSplitCandidate>)

class TestRangePlan : public QObject {
    Q_OBJECT
private slots:
    void tableFits_data();
    void tableFits();
    void requestEnd_data();
    void requestEnd();
    void chooseSplit_data();
    void chooseSplit();
    void splitHalves_data();
    void splitHalves();
};

namespace {
// The end is inclusive for inner parts, so 0-499 is followed by 500, but the last part ends at the
// file length itself: 1000, not 999, for 1000 bytes.
TPartRec Part(int index, qint64 begin, qint64 end, qint64 rec = 0) {
    TPartRec p;
    p.Index = index;
    p.BeginSize = begin;
    p.EndSize = end;
    p.RecSize = rec;
    return p;
}
}  // namespace

void TestRangePlan::tableFits_data() {
    QTest::addColumn<QList<TPartRec>>("parts");
    QTest::addColumn<qint64>("expectedLength");
    QTest::addColumn<QString>("expectedETag");
    QTest::addColumn<QString>("actualETag");
    QTest::addColumn<bool>("fits");
    // A table straight from Split has to pass. The rows that reuse it vary only the version, so a
    // failure there points at the length or ETag comparison.
    const QList<TPartRec> fresh = RangePlan::Split(1000, 5);
    QTest::newRow("fresh table") << fresh << qint64(1000) << ""
                                 << "" << true;
    QTest::newRow("unknown length") << fresh << qint64(-1) << ""
                                    << "" << true;
    QTest::newRow("other length") << fresh << qint64(999) << ""
                                  << "" << false;
    // Quotes and the W/ prefix don't count as a difference; only the tag between the quotes does.
    QTest::newRow("etag quoted and weak") << fresh << qint64(1000) << "\"abc\""
                                          << "W/\"abc\"" << true;
    QTest::newRow("other etag") << fresh << qint64(1000) << "\"abc\""
                                << "\"abd\"" << false;
    // A split part's upper half comes last in the table.
    QTest::newRow("split part last") << QList<TPartRec>{Part(0, 0, 499, 100), Part(1, 800, 1000),
                                                        Part(2, 500, 799, 300)}
                                     << qint64(1000) << ""
                                     << "" << true;
    // From here on the expected length is -1, unknown, so the parts alone decide the result.
    QTest::newRow("gap") << QList<TPartRec>{Part(0, 0, 499), Part(1, 501, 1000)} << qint64(-1) << ""
                         << "" << false;
    QTest::newRow("overlap") << QList<TPartRec>{Part(0, 0, 500), Part(1, 500, 1000)} << qint64(-1) << ""
                             << "" << false;
    QTest::newRow("short of the end") << QList<TPartRec>{Part(0, 0, 999)} << qint64(-1) << ""
                                      << "" << false;
    // Bytes 0-499 are 500 bytes, so a record of 501 can't be true.
    QTest::newRow("more stored than the part holds")
        << QList<TPartRec>{Part(0, 0, 499, 501), Part(1, 500, 1000)} << qint64(-1) << ""
        << "" << false;
    QTest::newRow("empty table") << QList<TPartRec>{} << qint64(-1) << ""
                                 << "" << false;
}

void TestRangePlan::tableFits() {
    QFETCH(QList<TPartRec>, parts);
    QFETCH(qint64, expectedLength);
    QFETCH(QString, expectedETag);
    QFETCH(QString, actualETag);
    QFETCH(bool, fits);
    const TVersion expected{expectedLength, expectedETag, QString()};
    // The actual length is fixed at 1000, so a table that fits must cover exactly that.
    const TVersion actual{1000, actualETag, QString()};
    QCOMPARE(RangePlan::TableFits(parts, expected, actual), fits);
}

// The expected ends follow one rule. The bound is the largest of the minimum, pace times 500 ms
// and pace times 30 waits; the rest is cut into the fewest equal pieces within it, rounded up. For
// 500-2999, 2500 bytes over 1000 gives three pieces of at most 834, so the inclusive end is 500 +
// 834 - 1 = 1333.
void TestRangePlan::requestEnd_data() {
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<double>("pace");
    QTest::addColumn<qint64>("waitMs");
    QTest::addColumn<qint64>("minimum");
    QTest::addColumn<qint64>("end");
    // Seconds 0.5, Waits 30 throughout.
    QTest::newRow("whole part when small")
        << qint64(100) << qint64(1099) << 0.0 << qint64(0) << qint64(1000) << qint64(1099);
    // With neither a minimum nor a pace the bound is zero, which means one request for all the
    // rest.
    QTest::newRow("no bound") << qint64(0) << qint64(9999) << 0.0 << qint64(0) << qint64(0) << qint64(9999);
    // 10000 bytes at most 1000 a piece: ten equal pieces.
    QTest::newRow("equal pieces") << qint64(0) << qint64(9999) << 0.0 << qint64(0) << qint64(1000) << qint64(999);
    // 2500 bytes: three pieces of 834, 834, 832, no small tail.
    QTest::newRow("no small tail") << qint64(500) << qint64(2999) << 0.0 << qint64(0) << qint64(1000) << qint64(1333);
    // 10 bytes/ms for 500 ms: 5000-byte pieces of a 10000-byte rest.
    QTest::newRow("pace over seconds") << qint64(0) << qint64(9999) << 10.0 << qint64(1) << qint64(1000)
                                       << qint64(4999);
    // 30 waits of 100 ms at 1 byte/ms: 3000 bytes, four pieces of 2500.
    QTest::newRow("pace over waits") << qint64(0) << qint64(9999) << 1.0 << qint64(100) << qint64(1000) << qint64(2499);
}

void TestRangePlan::requestEnd() {
    QFETCH(qint64, start);
    QFETCH(qint64, last);
    QFETCH(double, pace);
    QFETCH(qint64, waitMs);
    QFETCH(qint64, minimum);
    QFETCH(qint64, end);
    QCOMPARE(RangePlan::RequestEnd(start, last, pace, waitMs, {minimum, 0.5, 30}), end);
}

// A candidate is bytes left, pace in bytes per second and milliseconds observed. The result is an
// index into the list, or -1.
void TestRangePlan::chooseSplit_data() {
    QTest::addColumn<QList<TSplitCandidate>>("candidates");
    QTest::addColumn<int>("chosen");
    // Threshold 1000, Minimum 100, Seconds 1.
    QTest::newRow("none") << QList<TSplitCandidate>{} << -1;
    QTest::newRow("largest over the threshold")
        << QList<TSplitCandidate>{{1500, 0, 0}, {3000, 0, 0}, {2000, 0, 0}} << 1;
    // 50 bytes are below the minimum, and 900 bytes at 900000 bytes/s are done in 1 ms.
    QTest::newRow("nothing worth it") << QList<TSplitCandidate>{{50, 0, 10000}, {900, 900000, 1000}} << -1;
    // 500 left at 100 bytes/s: five seconds, on a connection known for a second.
    QTest::newRow("slow connection") << QList<TSplitCandidate>{{500, 100, 1000}} << 0;
    QTest::newRow("pace not yet known") << QList<TSplitCandidate>{{500, 10, 400}} << -1;
    // Zero pace after 600 ms counts as too slow, not as unknown.
    QTest::newRow("stalled run") << QList<TSplitCandidate>{{500, 0, 600}} << 0;
    // Exactly the minimum isn't enough, however long the part has stalled.
    QTest::newRow("at the minimum") << QList<TSplitCandidate>{{100, 0, 5000}} << -1;
    // Size decides only among those that qualify: 900 drops out at 1 ms, and 500 beats 300
    // although 300 would take 30 s.
    QTest::newRow("largest worth it wins")
        << QList<TSplitCandidate>{{900, 900000, 1000}, {500, 100, 1000}, {300, 10, 1000}} << 1;
}

void TestRangePlan::chooseSplit() {
    QFETCH(QList<TSplitCandidate>, candidates);
    QFETCH(int, chosen);
    // The fourth setting is left to its default, which must allow halves of 250 for the slow
    // 500-byte rows to be chosen.
    QCOMPARE(RangePlan::ChooseSplit(candidates, {1000, 100, 1.0}), chosen);
}

void TestRangePlan::splitHalves_data() {
    QTest::addColumn<QList<TSplitCandidate>>("candidates");
    QTest::addColumn<qint64>("part");  // the smallest part a split may make
    QTest::addColumn<int>("chosen");
    // Threshold 1000, Minimum 100, Seconds 1: every candidate is worth it but for its halves.
    QTest::newRow("halves of the minimum") << QList<TSplitCandidate>{{4000, 0, 0}} << qint64(2000) << 0;
    // Half of 3999 falls below 2000, so one byte less than the row above rules out the split.
    QTest::newRow("a half under it") << QList<TSplitCandidate>{{3999, 0, 0}} << qint64(2000) << -1;
    // Five seconds left would justify a split, but halves of 250 are under 300.
    QTest::newRow("slow, halves under it") << QList<TSplitCandidate>{{500, 100, 1000}} << qint64(300) << -1;
    QTest::newRow("the largest is the one") << QList<TSplitCandidate>{{1500, 0, 0}, {5000, 0, 0}} << qint64(2000) << 1;
    QTest::newRow("none large enough") << QList<TSplitCandidate>{{1500, 0, 0}, {3000, 0, 0}} << qint64(2000) << -1;
}

void TestRangePlan::splitHalves() {
    QFETCH(QList<TSplitCandidate>, candidates);
    QFETCH(qint64, part);
    QFETCH(int, chosen);
    QCOMPARE(RangePlan::ChooseSplit(candidates, {1000, 100, 1.0, part}), chosen);
}

// Needs no display, as it creates a QCoreApplication. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRangePlan)
#include "test_rangeplan.moc"
