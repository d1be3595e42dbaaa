/*
 * Checks GetHexCode, which turns UTF-16 text into a UTF-16 string of lower-case hex byte pairs in
 * an encoding chosen by number. The table of encodings and most of the other tests call it through
 * Hex(), which copies the result at once. The thread test calls it directly, because there the
 * lifetime of the returned pointer is what counts. The last test runs readelf on the built library
 * to look at what it links to.
 */
#include "hexlet/Hexlet.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QThread>
#include <QtTest>

#include <clocale>

using namespace TestSupport;

namespace {
// fromUtf16 copies up to the terminating zero, so the QString stays valid whatever later calls do
// with the returned buffer.
QString Hex(const QString& text, int enc) {
    return QString::fromUtf16(GetHexCode(reinterpret_cast<const char16_t*>(text.utf16()), enc));
}
}  // namespace

class TestHexlet : public QObject {
    Q_OBJECT
private slots:
    void encodings_data();
    void encodings();
    void emptyAndNull();
    void ansiLikeDefault();
    void perThreadResult();
    void dependsOnSystemOnly();
};

void TestHexlet::encodings_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("enc");
    QTest::addColumn<QString>("hex");
    QTest::newRow("utf8 abc") << "abc" << 3 << "61 62 63 ";
    QTest::newRow("utf8 e-acute space") << QString::fromUtf8("\xc3\xa9 ") << 3 << "c3 a9 20 ";
    QTest::newRow("utf8 euro") << QString::fromUtf8("\xe2\x82\xac") << 3 << "e2 82 ac ";
    QTest::newRow("utf8 surrogate pair") << QString::fromUtf8("\xf0\x9f\x98\x80") << 3 << "f0 9f 98 80 ";
    // A surrogate without its partner has no UTF-8 form and comes out as U+FFFD, ef bf bd.
    QTest::newRow("utf8 lone surrogate") << QString(QChar(0xD800)) << 3 << "ef bf bd ";
    QTest::newRow("utf16le a") << "a" << 1 << "61 00 ";
    QTest::newRow("utf16be a") << "a" << 5 << "00 61 ";
    QTest::newRow("utf16le euro") << QString::fromUtf8("\xe2\x82\xac") << 1 << "ac 20 ";
    QTest::newRow("ascii plain") << "Hi!" << 0 << "48 69 21 ";
    // The e-acute has no ASCII code and becomes a question mark, 3f.
    QTest::newRow("ascii unmappable") << QString::fromUtf8("a\xc3\xa9") << 0 << "61 3f ";
    QTest::newRow("utf7 plain") << "Hi" << 2 << "48 69 ";
    // A plus sign opens a base64 run in UTF-7, so a literal one is written "+-", 2b 2d.
    QTest::newRow("utf7 plus") << "+" << 2 << "2b 2d ";
    // "£1" in UTF-7 is "+AKM-1".
    QTest::newRow("utf7 pound") << QString::fromUtf8(
                                       "\xc2\xa3"
                                       "1")
                                << 2 << "2b 41 4b 4d 2d 31 ";
}

void TestHexlet::encodings() {
    QFETCH(QString, text);
    QFETCH(int, enc);
    QFETCH(QString, hex);
    const QString out = Hex(text, enc);
    QCOMPARE(out, hex);
    // Two digits and a space per byte, the last byte included.
    QCOMPARE(out.size() % 3, 0);
    QVERIFY(out.endsWith(QLatin1Char(' ')));
}

void TestHexlet::emptyAndNull() {
    for (int enc : {0, 1, 2, 3, 4, 5, 99, -1}) {
        QCOMPARE(Hex(QString(), enc), QString());
        // A null QString still hands over a pointer to an empty string, so the null pointer needs
        // its own call.
        QCOMPARE(QString::fromUtf16(GetHexCode(nullptr, enc)), QString());
    }
}

void TestHexlet::ansiLikeDefault() {
    const QString text = QString::fromUtf8("Caf\xc3\xa9 tom");
    // Numbers outside the known ones act like 4. The two calls are compared with each other
    // because the byte for e-acute depends on the locale.
    QCOMPARE(Hex(text, 99), Hex(text, 4));
    QCOMPARE(Hex(text, -7), Hex(text, 4));
    // Plain ASCII is the same in every 8-bit locale character set.
    QCOMPARE(Hex(QStringLiteral("tom j"), 4), QStringLiteral("74 6f 6d 20 6a "));
}

void TestHexlet::perThreadResult() {
    // The raw pointer is kept across the other thread's call: a buffer shared between threads
    // would hold "7a 7a " by the time it is read below.
    const char16_t* mine = GetHexCode(u"abc", 3);
    QString other;
    QThread* t = QThread::create([&other] { other = QString::fromUtf16(GetHexCode(u"zz", 3)); });
    t->start();
    QVERIFY(t->wait(10000));
    delete t;
    QCOMPARE(QString::fromUtf16(mine), QStringLiteral("61 62 63 "));
    QCOMPARE(other, QStringLiteral("7a 7a "));
}

void TestHexlet::dependsOnSystemOnly() {
    const QString readelf = FindTool(QStringLiteral("readelf"), {QStringLiteral("/usr/bin")});
    if (readelf.isEmpty())
        QSKIP("readelf is not installed");
    QProcess p;
    p.start(readelf, {QStringLiteral("-d"), BinPath(QStringLiteral("libHexlet.so"))});
    QVERIFY(p.waitForFinished(20000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // Without this check, empty output from readelf would pass the test for Qt below.
    QVERIFY2(out.contains(QStringLiteral("NEEDED")), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("Qt")), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestHexlet)
#include "test_hexlet.moc"
