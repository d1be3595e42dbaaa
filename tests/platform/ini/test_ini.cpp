/*
 * Checks how TIniFile reads, changes and saves ini files, using small files written for each case.
 * A test writes bytes into a TTestHome of its own, opens them with TIniFile and compares what the
 * readers return, so no state passes between tests. Changes are held in memory until UpdateFile or
 * the end of the object's life, and the write tests then compare the file on disk. DecodeText is
 * also tested directly, for text in older code pages.
 */
#include "platform/ini/IniFile.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTest>

class TestIni : public QObject {
    Q_OBJECT
private slots:
    void readRules_data();
    void readRules();
    void numbers_data();
    void numbers();
    void missingFileGivesDefaults();
    void writeKeepsOrderAndOtherSections();
    void sectionsOfOneNameAndErasing();
    void encodings_data();
    void encodings();
    void codePages_data();
    void codePages();
    void saveIsAtomic();
};

// readRules passes "DEF" as the default, so a row that expects DEF says that the key must not be
// found.
void TestIni::readRules_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QByteArray("[A]\nk=v\n") << "A"
                           << "k"
                           << "v";
    QTest::newRow("case-insensitive") << QByteArray("[Settings]\nSaveDir=x\n") << "SETTINGS"
                                      << "savedir"
                                      << "x";
    // Spaces around the key and the value go, those inside the value stay.
    QTest::newRow("trimmed") << QByteArray("[A]\n  k  =   v w  \n") << "A"
                             << "k"
                             << "v w";
    // Quotes protect the spaces within them from trimming.
    QTest::newRow("double quotes") << QByteArray("[A]\nk=\"  q \"\n") << "A"
                                   << "k"
                                   << "  q ";
    QTest::newRow("single quotes") << QByteArray("[A]\nk='q'\n") << "A"
                                   << "k"
                                   << "q";
    // One quote is taken off each end, so ""q"" reads as "q" with its inner pair.
    QTest::newRow("one pair only") << QByteArray("[A]\nk=\"\"q\"\"\n") << "A"
                                   << "k"
                                   << "\"q\"";
    // A quote without a partner at the other end is part of the value.
    QTest::newRow("unbalanced quote kept") << QByteArray("[A]\nk=\"q\n") << "A"
                                           << "k"
                                           << "\"q";
    // A key that is present but empty gives an empty string; the default is for absent keys.
    QTest::newRow("empty value is not default") << QByteArray("[A]\nk=\n") << "A"
                                                << "k"
                                                << "";
    QTest::newRow("missing key") << QByteArray("[A]\nk=v\n") << "A"
                                 << "x"
                                 << "DEF";
    QTest::newRow("missing section") << QByteArray("[A]\nk=v\n") << "B"
                                     << "k"
                                     << "DEF";
    QTest::newRow("CRLF") << QByteArray("[A]\r\nk=v\r\n") << "A"
                          << "k"
                          << "v";
    QTest::newRow("first of duplicates") << QByteArray("[A]\nk=1\nk=2\n") << "A"
                                         << "k"
                                         << "1";
    // The line is split at the first equals sign, so the key is k and the value a=b.
    QTest::newRow("equals in value") << QByteArray("[A]\nk=a=b\n") << "A"
                                     << "k"
                                     << "a=b";
}

void TestIni::readRules() {
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    TestSupport::TTestHome home;
    home.Write("t.ini", content);
    const TIniFile ini(home.File("t.ini"));
    QCOMPARE(ini.ReadString(section, key, "DEF"), expected);
}

// 99 is the default that numbers() passes, so it marks the values that must be rejected.
void TestIni::numbers_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("decimal") << "42" << 42;
    QTest::newRow("negative") << "-7" << -7;
    // 0x1F is 1 * 16 + 15 = 31.
    QTest::newRow("0x hex") << "0x1F" << 31;
    QTest::newRow("$ hex") << "$ff" << 255;
    QTest::newRow("unreadable") << "abc" << 99;
    // The text is taken as a number whole or not at all: the result is the default, not 12.
    QTest::newRow("trailing junk") << "12ab" << 99;
    QTest::newRow("empty") << "" << 99;
    // 99999999999 is beyond the 2147483647 that a 32-bit int can hold, and must not wrap round.
    QTest::newRow("too large") << "99999999999" << 99;
}

void TestIni::numbers() {
    QFETCH(QString, value);
    QFETCH(int, expected);
    TestSupport::TTestHome home;
    home.Write("t.ini", "[N]\nv=" + value.toUtf8() + "\n");
    const TIniFile ini(home.File("t.ini"));
    QCOMPARE(ini.ReadInteger("N", "v", 99), expected);
    // The same value read as a bool: -7 counts as true, and unreadable text falls back to the
    // default, here true.
    QCOMPARE(ini.ReadBool("N", "v", true), expected != 0);
}

void TestIni::missingFileGivesDefaults() {
    TestSupport::TTestHome home;
    // Opening a file that does not exist is no error; every read gives its default.
    TIniFile ini(home.File("none.ini"));
    QVERIFY(!ini.FileExists());
    QCOMPARE(ini.ReadString("A", "b", "d"), QString("d"));
    QCOMPARE(ini.ReadInteger("A", "b", 5), 5);
    QVERIFY(ini.ReadBool("A", "b", true));
    QVERIFY(ini.UpdateFile());  // nothing changed: no file written
    QVERIFY(!QFile::exists(home.File("none.ini")));
    ini.WriteString("A", "b", "1");
    ini.WriteString("C", "d", "2");
    QVERIFY(ini.UpdateFile());
    QFile f(home.File("none.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The raw bytes are compared: CRLF line ends, no byte order mark, and sections in the order
    // they were first written.
    QCOMPARE(f.readAll(), QByteArray("[A]\r\nb=1\r\n[C]\r\nd=2\r\n"));
}

void TestIni::writeKeepsOrderAndOtherSections() {
    TestSupport::TTestHome home;
    home.Write("t.ini", "; comment\n[Sites]\nYouTubeHost=127.0.0.1:8080\n\n[settings]\nb=1\na=2\n");
    {
        // There is no UpdateFile here: the destructor saves at the end of the block, so the file
        // must not be read before that.
        TIniFile ini(home.File("t.ini"));
        // Names match without regard to case. The value is replaced in place, and the file keeps
        // its own spelling, [settings] and a.
        ini.WriteString("Settings", "A", "3");
        // A new key goes to the end of its section, and the new section below to the end of the
        // file.
        ini.WriteString("Settings", "c", "4");
        ini.WriteString("Proxy", "Host", "h");
    }
    QFile f(home.File("t.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Carriage returns are dropped so that this test is about order and content, not line ends.
    QCOMPARE(QString::fromUtf8(f.readAll()).remove('\r'),
             QString("; comment\n[Sites]\nYouTubeHost=127.0.0.1:8080\n\n[settings]\nb=1\na=3\nc=4\n[Proxy]\nHost=h\n"));
    const TIniFile again(home.File("t.ini"));
    QCOMPARE(again.ReadSections(), QStringList({"Sites", "settings", "Proxy"}));
    QCOMPARE(again.ReadSection("SETTINGS"), QStringList({"b", "a", "c"}));
}

// Sections are found by name without regard to case, the first of several namesakes wins, and an
// erased one gives way to the next; what is written and saved after erasing keeps the file's order.
void TestIni::sectionsOfOneNameAndErasing() {
    TestSupport::TTestHome home;
    home.Write("t.ini", QString::fromUtf8("[A]\nk=1\n[a]\nk=2\n[B]\nk=3\n[Ärger]\nk=4\n").toUtf8());
    {
        TIniFile ini(home.File("t.ini"));
        QCOMPARE(ini.ReadString("A", "k", ""), QString("1"));
        // Case is ignored beyond ASCII too: äRGER finds [Ärger].
        QCOMPARE(ini.ReadString(QString::fromUtf8("äRGER"), "k", ""), QString("4"));
        // The first section that matches is erased, which is [A] with k=1 and not the [a] that is
        // spelled the same. The next read therefore gives 2.
        ini.EraseSection("a");
        QCOMPARE(ini.ReadString("A", "k", ""), QString("2"));
        QCOMPARE(ini.ReadSections(), QStringList({"a", "B", QString::fromUtf8("Ärger")}));
        // With [A] gone, this lands in [a], after k=2.
        ini.WriteString("A", "n", "x");
        ini.EraseSection("b");
        QVERIFY(!ini.SectionExists("B"));
        ini.EraseSection("b");  // nothing left of that name
        // Writing to an erased name starts a fresh section: the old k=3 must not come back.
        ini.WriteString("B", "k", "5");
        // The object stays usable after a save; the changes below are saved by its destructor.
        QVERIFY(ini.UpdateFile());
        // After the save the erased sections are gone from memory too.
        ini.EraseSection(QString::fromUtf8("ärger"));
        ini.WriteString("C", "k", "6");
    }
    QFile f(home.File("t.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("[a]\r\nk=2\r\nn=x\r\n[B]\r\nk=5\r\n[C]\r\nk=6\r\n"));
}

void TestIni::encodings_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QString text = QString::fromUtf8("[Message]\nKeyWord=Schlüsselwort\n");
    QByteArray le("\xFF\xFE");
    // Low byte first, after the FF FE mark: ü, U+00FC, becomes FC 00.
    for (QChar c : text) {
        le.append(char(c.unicode() & 0xFF));
        le.append(char(c.unicode() >> 8));
    }
    QTest::newRow("utf-16le bom") << le;
    QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    QTest::newRow("utf-8") << text.toUtf8();
}

void TestIni::encodings() {
    QFETCH(QByteArray, bytes);
    TestSupport::TTestHome home;
    home.Write("t.ini", bytes);
    // No encoding is named, so it has to be recognised from the bytes alone.
    QCOMPARE(TIniFile(home.File("t.ini")).ReadString("message", "keyword", ""), QString::fromUtf8("Schlüsselwort"));
}

// eightBit is what DecodeText must report: true if the bytes were read by a code page, false if as
// UTF-8.
void TestIni::codePages_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("eightBit");
    // The literal is split because b and e are hex digits and would be read as part of \xDC.
    QTest::newRow("windows-1252") << QByteArray(
                                         "\xDC"
                                         "ber \x80")
                                  << "windows-1252" << QString::fromUtf8("Über €") << true;
    QTest::newRow("byte undefined in the code page") << QByteArray(
                                                            "a\x81"
                                                            "b")
                                                     << "windows-1252"
                                                     << QString::fromUtf8(
                                                            "a\uFFFD"
                                                            "b")
                                                     << true;
    // 83 6F is one character, and the last 83 is a lead byte without its second half, so it
    // becomes U+FFFD.
    QTest::newRow("double-byte cut at the end")
        << QByteArray("\x83\x6F\x83") << "CP932" << QString::fromUtf8("バ\uFFFD") << true;
    // C3 9C is valid UTF-8 for Ü, and that takes precedence over the code page named.
    QTest::newRow("valid utf-8 stays utf-8") << QByteArray(
                                                    "\xC3\x9C"
                                                    "ber")
                                             << "windows-1251" << QString::fromUtf8("Über") << false;
    // The expected text is made with fromLocal8Bit as well, so the row holds whatever the locale.
    QTest::newRow("unknown code page: the locale's")
        << QByteArray("a\xFF") << "no-such-page" << QString::fromLocal8Bit("a\xFF") << true;
}

void TestIni::codePages() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoding);
    QFETCH(QString, text);
    QFETCH(bool, eightBit);
    // Starts as the opposite of the expected answer, so the check fails if DecodeText leaves it
    // unset.
    bool was = !eightBit;
    QCOMPARE(TIniFile::DecodeText(bytes, encoding, &was), text);
    QCOMPARE(was, eightBit);
}

void TestIni::saveIsAtomic() {
    // A save that cannot complete leaves the old file whole.
    TestSupport::TTestHome home;
    home.Write("d/t.ini", "[A]\nk=old\n");
    TIniFile ini(home.File("d/t.ini"));
    ini.WriteString("A", "k", "new");
    // Without write permission on the folder no file can be created or renamed in it, while the
    // old one stays readable.
    QFile::setPermissions(home.File("d"), QFile::ReadOwner | QFile::ExeOwner);
    // The result is kept and checked later: a failing check returns at once, and would leave the
    // folder read-only.
    const bool saved = ini.UpdateFile();
    QFile::setPermissions(home.File("d"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A user such as root can write in spite of the permissions, so the failure cannot be
    // provoked.
    if (saved)
        QSKIP("running as a user that ignores folder permissions");
    QVERIFY(!ini.ErrorString().isEmpty());
    // A new object reads from the disk; ini itself still holds the changed value.
    QCOMPARE(TIniFile(home.File("d/t.ini")).ReadString("A", "k", ""), QString("old"));
    // A failed save must not leave a temporary file behind either.
    QCOMPARE(QDir(home.File("d")).entryList(QDir::Files), QStringList({"t.ini"}));
}

QTEST_GUILESS_MAIN(TestIni)
#include "test_ini.moc"
