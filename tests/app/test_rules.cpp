// Rules of the shell's helpers, settings file, secret protection, language lookups and list sorting.
#include "app/ui/AboutBox.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "core/Settings.h"
#include "core/TVDFun.h"
#include "core/ui/LanguageUi.h"
#include "platform/ini/IniFile.h"
#include "platform/os/ProtectData.h"
#include "platform/ui/ListSort.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>

// Feeds small inputs to the helper functions, the settings loader, the secret protection, the
// language reader and the list sorter, and compares what comes back. Qt Test runs a slot once for
// each row of the slot of the same name ending in _data. The settings and language tests share one
// path: make a temporary home, point AppHome at it, write a config.ini or language file there,
// load it, then check the loaded fields and often the file after a save. AppHome and the current
// language file outlive a single test, so these tests set them before loading. Widgets are built
// only where the code under test takes them.
class TestRules : public QObject {
    Q_OBJECT
private slots:
    void lastCharPos_data();
    void lastCharPos();
    void longPathName();
    void includeBackslashAndExtension();
    void randomLetters();
    void fileLockAndSize();
    void versionRecord();
    void settingsDefaultsAndNumbers();
    void integersInRange_data();
    void integersInRange();
    void saveDirNotAbsolute_data();
    void saveDirNotAbsolute();
    void proxyTypeAndAuth_data();
    void proxyTypeAndAuth();
    void passwordProtection();
    void passwordKeptWhenProtectionFails_data();
    void passwordKeptWhenProtectionFails();
    void languageLookups();
    void languageList();
    void languageCodePages_data();
    void languageCodePages();
    void numericSortKey_data();
    void numericSortKey();
    void columnSorting();
};

// Positions count from 1 and 0 means not found. In "/tmp/a/b.txt" the last slash has index 6,
// hence 7.
void TestRules::lastCharPos_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ch");
    QTest::addColumn<int>("pos");
    QTest::newRow("last of several") << "/tmp/a/b.txt"
                                     << "/" << 7;
    QTest::newRow("absent") << "abc"
                            << "/" << 0;
    QTest::newRow("empty text") << ""
                                << "/" << 0;
    // A search text of two characters gives 0 even though it occurs in the text: only a single
    // character is looked for.
    QTest::newRow("long needle") << "a//b"
                                 << "//" << 0;
    // Tells a match on the very first character (1) from no match at all (0).
    QTest::newRow("first char") << "/abc"
                                << "/" << 1;
}

void TestRules::lastCharPos() {
    QFETCH(QString, text);
    QFETCH(QString, ch);
    QFETCH(int, pos);
    QCOMPARE(LastCharPos(text, ch), pos);
}

void TestRules::longPathName() {
    TestSupport::TTestHome home;
    QDir().mkpath(home.File("a/b"));
    // The expected paths are built on the canonical home, because the temporary folder may itself
    // lie behind a symbolic link that LongPathName resolves.
    const QString canon = QFileInfo(home.Path()).canonicalFilePath();
    QCOMPARE(LongPathName(home.File("a/./b")), canon + "/a/b");
    // A trailing slash in the input has to survive, although canonical paths do not carry one.
    QCOMPARE(LongPathName(home.File("a/b/")), canon + "/a/b/");
    // A path with a missing part gives an empty result, not a partly resolved one.
    QCOMPARE(LongPathName(home.File("missing/b")), QString());
    // Starts at -1 so that the 0 checked below can only have been written by ExpandLongPath on its
    // failure path.
    int len = -1;
    QCOMPARE(ExpandLongPath(home.File("none"), &len), QString());
    QCOMPARE(len, 0);
    QVERIFY(TempFolder().endsWith('/'));
}

void TestRules::includeBackslashAndExtension() {
    // An empty path stays empty; adding a slash would turn it into the root folder.
    QCOMPARE(WithTrailingSlash(""), QString());
    QCOMPARE(WithTrailingSlash("/tmp/"), QString("/tmp/"));
    QCOMPARE(WithTrailingSlash("/tmp"), QString("/tmp/"));
    QCOMPARE(FormatExtension("ipod"), QString(".ipod"));
    // The text is cut at the opening parenthesis and nothing else is trimmed, so the blank before
    // it stays and the letters keep their case. With the parenthesis first, as in the next case,
    // only the dot is left.
    QCOMPARE(FormatExtension("MP4 (x)"), QString(".MP4 "));
    QCOMPARE(FormatExtension("(a)"), QString("."));
}

void TestRules::randomLetters() {
    QString s = "keep";
    // A count of 0 leaves the caller's string alone, while a positive count replaces it: after
    // asking for 8 the size is 8, not 4 + 8.
    RandomLetters(0, s);
    QCOMPARE(s, QString("keep"));
    RandomLetters(8, s);
    QCOMPARE(s.size(), 8);
    QVERIFY(QRegularExpression("^[a-z]{8}$").match(s).hasMatch());
}

void TestRules::fileLockAndSize() {
    TestSupport::TTestHome home;
    // A missing file is neither locked nor an error: it reports unlocked and a size of 0.
    QVERIFY(!IsFileLocked(home.File("none")));
    QCOMPARE(FileSizeOf(home.File("none")), 0);
    home.Write("f.bin", QByteArray(1234, 'x'));
    QVERIFY(!IsFileLocked(home.File("f.bin")));
    QCOMPARE(FileSizeOf(home.File("f.bin")), 1234);
    // Another process holding a lock makes the file "in use".
    const QString flock = TestSupport::FindTool("flock");
    TVD_REQUIRE_TOOL(flock, "flock");
    QProcess holder;
    // With -o flock closes the lock's descriptor before it runs sleep, so only the flock process
    // holds the lock. Without it the sleep child would inherit the descriptor and keep the file
    // locked after holder is killed.
    holder.start(flock, {"-o", home.File("f.bin"), "sleep", "10"});
    QVERIFY(holder.waitForStarted());
    // A started process has not necessarily taken its lock yet, so the state is polled instead of
    // checked once.
    QTRY_VERIFY_WITH_TIMEOUT(IsFileLocked(home.File("f.bin")), 30000);
    holder.kill();
    holder.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!IsFileLocked(home.File("f.bin")), 30000);
    // A file that cannot be opened for writing counts as locked (root ignores the mode bits).
    if (geteuid() != 0) {
        QFile::setPermissions(home.File("f.bin"), QFile::ReadOwner);
        QVERIFY(IsFileLocked(home.File("f.bin")));
    }
}

void TestRules::versionRecord() {
    // The programs carry the project version; a file without a record leaves the caller's zeros.
    TFileVersionInfo v;
    ReadFileVersion(TestSupport::BinPath("tvd"), v);
    QCOMPARE(v.dwSignature, 0xFEEF04BDu);
    QCOMPARE(v.Major(), unsigned(TVD_VERSION_MAJOR));
    QCOMPARE(v.Build(), unsigned(TVD_VERSION_BUILD));
    TFileVersionInfo none;
    // Both calls use the same record, so a write by either one, for a file without a record or for
    // a path that does not exist, would show in the zeros checked below.
    ReadFileVersion(TestSupport::SourcePath("CMakeLists.txt"), none);
    ReadFileVersion("/nonexistent", none);
    QCOMPARE(none.dwFileVersionMS, 0u);
    QCOMPARE(VersionCaption(none), QString("0.00"));
    TFileVersionInfo x;
    // Each 32-bit half packs two 16-bit numbers, the more significant one in the upper bits: major
    // 2 and minor 1 here, release 3 and build 143 in the next line.
    x.dwFileVersionMS = (2u << 16) | 1u;
    x.dwFileVersionLS = (3u << 16) | 143u;
    // The caption joins minor and release without a dot and drops the build, so 2, 1, 3, 143 reads
    // "2.13". The about text shows all four parts.
    QCOMPARE(VersionCaption(x), QString("2.13"));
    QCOMPARE(AboutVersionText(2, 1, 3, 143), QString("Version: 2.1.3.143"));
}

void TestRules::settingsDefaultsAndNumbers() {
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    // Covers the number forms the file may hold: $A is hexadecimal 10 and 0x3C is 60.
    // MediaType=junk falls back to 0, and MaxTask is left out so that its default of 5 shows.
    home.Write("config.ini", "[Settings]\nMaxPage=$A\nMediaType=junk\nSaveDir=\"" + home.File("deep/er/dir").toUtf8() +
                                 "\"\n[Task]\nTimeOut=0x3C\n[Sites]\nYouTubeHost=127.0.0.1:1\n");
    TSettings s;
    TProxyInfo p;
    s.Load(p);
    QCOMPARE(s.MaxPage, 10);
    QCOMPARE(s.MediaType, 0);
    QCOMPARE(s.TimeOut, 60);
    QCOMPARE(s.MaxTask, 5);
    // Loading strips the quotes from SaveDir and creates the folder with its missing parents.
    QVERIFY(QFileInfo(home.File("deep/er/dir")).isDir());
    QCOMPARE(s.SoundFile, home.File("complete.wav"));
    QVERIFY(s.Save(p));
    // Sections the program does not write survive a save.
    QCOMPARE(TIniFile(home.File("config.ini")).ReadString("Sites", "YouTubeHost", ""), QString("127.0.0.1:1"));
}

// A readable number outside the range moves to the nearer bound; a text that is not wholly a
// number gives the default instead (TimeOut 30, MaxTask 5, MaxPage 5, MediaType 0). The first
// row's 4294968 is the smallest value whose product with 500 no longer fits a 32-bit int.
void TestRules::integersInRange_data() {
    QTest::addColumn<QByteArray>("key");  // section/key
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("read");
    // TimeOut 0 to 3600 (0: no stall limit), MaxTask and MaxPage 1 to 100, MediaType 0 to 15.
    QTest::newRow("TimeOut past int*500") << QByteArray("Task/TimeOut") << QByteArray("4294968") << 3600;
    QTest::newRow("TimeOut past int") << QByteArray("Task/TimeOut") << QByteArray("99999999999") << 3600;
    // More digits than 64 bits can hold still count as a large number, so the result is the upper
    // bound and not the default of 30.
    QTest::newRow("TimeOut past 64 bits")
        << QByteArray("Task/TimeOut") << QByteArray("123456789012345678901234567890") << 3600;
    QTest::newRow("TimeOut hex huge") << QByteArray("Task/TimeOut") << QByteArray("0x7FFFFFFFFFFFFFFF") << 3600;
    QTest::newRow("TimeOut negative") << QByteArray("Task/TimeOut") << QByteArray("-5") << 0;
    QTest::newRow("TimeOut very negative") << QByteArray("Task/TimeOut") << QByteArray("-99999999999999999999999") << 0;
    QTest::newRow("TimeOut zero") << QByteArray("Task/TimeOut") << QByteArray("0") << 0;
    QTest::newRow("TimeOut in range") << QByteArray("Task/TimeOut") << QByteArray("45") << 45;
    QTest::newRow("TimeOut non-numeric") << QByteArray("Task/TimeOut") << QByteArray("soon") << 30;
    // Leading digits are not enough: "12abc" gives the default 30, not 12.
    QTest::newRow("TimeOut number then text") << QByteArray("Task/TimeOut") << QByteArray("12abc") << 30;
    QTest::newRow("MaxTask huge") << QByteArray("Task/MaxTask") << QByteArray("2147483647") << 100;
    // Zero is a valid TimeOut but lies below the range of MaxTask, so it is raised to 1.
    QTest::newRow("MaxTask zero") << QByteArray("Task/MaxTask") << QByteArray("0") << 1;
    QTest::newRow("MaxTask negative") << QByteArray("Task/MaxTask") << QByteArray("-3") << 1;
    QTest::newRow("MaxTask above the tab") << QByteArray("Task/MaxTask") << QByteArray("20") << 20;
    QTest::newRow("MaxTask non-numeric") << QByteArray("Task/MaxTask") << QByteArray("many") << 5;
    // Read as a signed 32-bit value this would be -1 and end at the lower bound 1; the expected
    // 100 needs a wider reading.
    QTest::newRow("MaxPage huge") << QByteArray("Settings/MaxPage") << QByteArray("$FFFFFFFF") << 100;
    QTest::newRow("MaxPage negative") << QByteArray("Settings/MaxPage") << QByteArray("-2147483648") << 1;
    // A key that is present with an empty value counts as non-numeric and gives the default.
    QTest::newRow("MaxPage non-numeric") << QByteArray("Settings/MaxPage") << QByteArray("") << 5;
    // This is 2 to the power of 32; cut to 32 bits it would become 0, which is in range, and the
    // overflow would go unnoticed.
    QTest::newRow("MediaType huge") << QByteArray("Settings/MediaType") << QByteArray("4294967296") << 15;
    QTest::newRow("MediaType negative") << QByteArray("Settings/MediaType") << QByteArray("-1") << 0;
    QTest::newRow("MediaType non-numeric") << QByteArray("Settings/MediaType") << QByteArray("mp3") << 0;
}

void TestRules::integersInRange() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, stored);
    QFETCH(int, read);
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    // The row's key is "section/name"; the two halves build the file here and pick the field and
    // the saved value below.
    const QList<QByteArray> parts = key.split('/');
    home.Write("config.ini", "[" + parts[0] + "]\n" + parts[1] + "=" + stored + "\n");
    TSettings s;
    TProxyInfo p;
    s.Load(p);
    const QHash<QByteArray, int> got = {
        {"TimeOut", s.TimeOut}, {"MaxTask", s.MaxTask}, {"MaxPage", s.MaxPage}, {"MediaType", s.MediaType}};
    // No row expects -99, so a key name missing from the table above fails instead of passing by
    // chance.
    QCOMPARE(got.value(parts[1], -99), read);
    // The value in range is what the next save writes.
    QVERIFY(s.Save(p));
    QCOMPARE(TIniFile(home.File("config.ini")).ReadInteger(parts[0], parts[1], -99), read);
}

void TestRules::saveDirNotAbsolute_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("rejected");
    // On this platform a path is absolute only with a leading slash, so a drive letter makes a
    // relative name that could end up as an oddly named folder in the current directory.
    QTest::newRow("windows path") << QByteArray("C:\\Program Files\\Tovel\\Videos\\") << true;
    QTest::newRow("windows path quoted") << QByteArray("\"D:\\Video\"") << true;
    QTest::newRow("relative") << QByteArray("Videos/mine") << true;
    QTest::newRow("dot") << QByteArray("./here") << true;
    QTest::newRow("empty") << QByteArray("") << true;
    // ABS is replaced in the test by a path below the temporary home, which is known only at run
    // time.
    QTest::newRow("absolute") << QByteArray("ABS") << false;
}

void TestRules::saveDirNotAbsolute() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, rejected);
    // The working folder is a second, empty one, so anything created from a relative SaveDir shows
    // up there and cannot be confused with what loading makes in the home.
    TestSupport::TTestHome home, cwd;
    AppHome::Set(home.Path());
    if (stored == "ABS")
        stored = home.File("mine/videos").toUtf8();
    home.Write("config.ini", "[Settings]\r\nSaveDir=" + stored + "\r\n");
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.Path()));
    TSettings s;
    TProxyInfo p;
    s.Load(p);
    // Restored before the checks, because a failing check returns at once and would leave the
    // process in a folder that is removed with cwd.
    QDir::setCurrent(before);
    // Nothing is made in the folder the program was started in.
    QCOMPARE(QDir(cwd.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // Holds for both outcomes: the folder in use exists after loading, whether it is the stored
    // one or the fallback.
    QVERIFY(QFileInfo(s.SaveDir).isDir());
    QVERIFY(QDir::isAbsolutePath(s.SaveDir));
    if (rejected) {
        QCOMPARE(s.SaveDir, home.File("Videos"));
        // The notice quotes the stored text as the ini reader returns it, so it is read back from
        // the file here instead of taken from the row, whose value may carry quotes.
        const QString raw = TIniFile(home.File("config.ini")).ReadString("Settings", "SaveDir", "");
        QCOMPARE(s.SaveDirNotice(), QString("The save folder \"%1\" is not a folder of this system; using \"%2\".")
                                        .arg(raw, home.File("Videos")));
    } else {
        QCOMPARE(s.SaveDir, QString::fromUtf8(stored));
        QCOMPARE(s.SaveDirNotice(), QString());
    }
}

// Only 1 and 2 turn a proxy on, and both come with NTLM authentication. An unknown number or a
// text means no proxy and no authentication.
void TestRules::proxyTypeAndAuth_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("auth");
    QTest::newRow("none") << "0" << int(httpProxyNone) << int(httpAuthNone);
    QTest::newRow("http") << "1" << int(httpProxyHttp) << int(httpAuthNtlm);
    QTest::newRow("socks") << "2" << int(httpProxySocks) << int(httpAuthNtlm);
    QTest::newRow("seven") << "7" << int(httpProxyNone) << int(httpAuthNone);
    QTest::newRow("unreadable") << "x" << int(httpProxyNone) << int(httpAuthNone);
}

void TestRules::proxyTypeAndAuth() {
    QFETCH(QString, type);
    QFETCH(int, mode);
    QFETCH(int, auth);
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    home.Write("config.ini", "[Proxy]\nType=" + type.toUtf8() + "\nHost=h\nProt=8080\n");
    TSettings s;
    TProxyInfo p;
    s.Load(p);
    QCOMPARE(int(p.ProxyMode), mode);
    QCOMPARE(int(p.AuthMode), auth);
    QVERIFY(s.Save(p));
    // The save writes the mode that was understood, not the text that was read, so "7" or "x" is
    // replaced in the file.
    QCOMPARE(TIniFile(home.File("config.ini")).ReadInteger("Proxy", "Type", -1), mode);
}

void TestRules::passwordProtection() {
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    home.Write("config.ini", "[Proxy]\nType=1\nPassword=plain pass\n");
    TSettings s;
    TProxyInfo p;
    s.Load(p);
    // A password without protection is accepted as it stands; the save that follows is what turns
    // it into protected text.
    QCOMPARE(p.Password, QString("plain pass"));
    QVERIFY(s.Save(p));
    QFile f(home.File("config.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(!bytes.contains("plain pass"));
    QVERIFY(IsProtectedText(TIniFile(home.File("config.ini")).ReadString("Proxy", "Password", "")));
    // Masks the two read bits, so the check fails if either the group or others can read the key
    // file.
    QCOMPARE(QFile::permissions(ProtectKeyPath()) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // A fresh record, so the password checked next must come from unprotecting the file and not
    // from the earlier load.
    TProxyInfo again;
    s.Load(again);
    QCOMPARE(again.Password, QString("plain pass"));
    // Another user's key (or damage) gives an empty password, never garbage.
    QFile::remove(ProtectKeyPath());
    QString other;
    // With the key file gone this call has to make a new key, while config.ini still holds text
    // protected with the former one.
    QVERIFY(ProtectText("other key", &other));
    // The record still contains "plain pass" from the load above, so the empty result also shows
    // that loading overwrites the old value.
    s.Load(again);
    QCOMPARE(again.Password, QString());
    // The prefix marks the text as protected but the rest cannot be decoded; the answer is empty,
    // not the raw text.
    QCOMPARE(UnprotectText(QString(kProtectedPrefix) + "!!notbase64"), QString());
    // Starts non-empty so that the check proves ProtectText wrote the result: an empty password
    // stays empty and gets no prefix.
    QString empty = QStringLiteral("x");
    QVERIFY(ProtectText("", &empty));
    QCOMPARE(empty, QString());
}

void TestRules::passwordKeptWhenProtectionFails_data() {
    QTest::addColumn<QString>("key");    // what became of the key file after the password was stored
    QTest::addColumn<QString>("typed");  // a password typed before the save; empty: none typed
    QTest::addColumn<bool>("told");      // the save reports that the password could not be protected
    // The protected text can no longer be read, so the password loads empty. With nothing typed
    // there is nothing to protect, and the save keeps the stored text without a report.
    QTest::newRow("damaged key, nothing typed") << "damaged"
                                                << "" << false;
    QTest::newRow("damaged key, new password") << "damaged"
                                               << "new pass" << true;
    // The stored password is plain here, so it loads and the save tries to protect it. That fails
    // and is reported although the user typed nothing.
    QTest::newRow("key cannot be created, nothing typed") << "uncreatable"
                                                          << "" << true;
    QTest::newRow("key cannot be created, new password") << "uncreatable"
                                                         << "new pass" << true;
}

void TestRules::passwordKeptWhenProtectionFails() {
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(bool, told);
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    QString stored;
    if (key == "damaged") {
        // The order matters: the password is protected with a good key first, and only then is the
        // key file overwritten with a text too short to be one.
        QVERIFY(ProtectText("old pass", &stored));
        home.Write(".config/TovelVideoDownload/secret.key", "short");
    } else {
        // A configuration folder below a plain file can never be made.
        home.Write("blocker", "");
        // Creating a folder below a plain file fails for root too, which removing permissions
        // would not ensure.
        qputenv("XDG_CONFIG_HOME", home.File("blocker/config").toUtf8());
        stored = "old pass";  // written by an earlier version
    }
    home.Write("config.ini", "[Proxy]\nType=1\nPassword=" + stored.toUtf8() + "\n");
    TSettings s;
    TProxyInfo p;
    s.Load(p);
    // Without a typed password p stays as loaded, which is how the save meets a password the user
    // never touched.
    if (!typed.isEmpty())
        p.Password = typed;
    QString error, kept;
    // The save succeeds in all four rows, since the other settings can still be written. The
    // password problem is reported apart from that, through the last argument.
    QVERIFY(s.Save(p, &error, &kept));
    QCOMPARE(!kept.isEmpty(), told);
    const TIniFile ini(home.File("config.ini"));
    // The old entry stays exactly as it was, protected or plain; the next check makes sure the new
    // password did not reach the file unprotected.
    QCOMPARE(ini.ReadString("Proxy", "Password", ""), stored);
    QVERIFY(!ini.ReadString("Proxy", "Password", "").contains("new pass"));
}

void TestRules::languageLookups() {
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    // This file does not exist, so the lookups give the built-in defaults, and the spaced variant
    // returns the default without extra blanks.
    SetLanguageFile(home.File("Languages/None.ini"));
    QCOMPARE(GetLangText("Message", "GetPage", "Getting search result: Page "),
             QString("Getting search result: Page "));
    QCOMPARE(GetLangTextSpaced("Message", "GetPage", "Getting search result: Page "),
             QString("Getting search result: Page "));
    QCOMPARE(LangFontName(), QString("Arial"));
    QCOMPARE(LangFontSize(), 8);
    QCOMPARE(LangCharset(), QString("windows-1252"));
    home.Write("Languages/X.ini",
               "[Message]\nKeyWord=Stichwort\nEmpty=\n[Translation]\nDefaultCharSet=RUSSIAN_CHARSET\n");
    SetLanguageFile(home.File("Languages/X.ini"));
    QCOMPARE(GetLangText("Message", "KeyWord", "d"), QString("Stichwort"));
    // A key present with an empty value gives that empty text; the default is only for a missing
    // key. An empty key name, checked next, gives the default.
    QCOMPARE(GetLangText("Message", "Empty", "d"), QString());
    QCOMPARE(GetLangText("Message", "", "d"), QString("d"));
    // Once a language file is loaded, a blank goes on both sides even of a default. This default
    // already ends in a blank, hence two at the end.
    QCOMPARE(GetLangTextSpaced("Message", "GetPage", "Getting search result: Page "),
             QString(" Getting search result: Page  "));
    QCOMPARE(GetLangTextSpaced("Message", "KeyWord", "d"), QString(" Stichwort "));
    QCOMPARE(LangFontName(), QString("Arial"));
    QCOMPARE(LangCharset(), QString("windows-1251"));
    home.Write("Languages/Y.ini", "[Translation]\nDefaultCharSet=MARTIAN_CHARSET\nDefaultFontSize=$C\n");
    SetLanguageFile(home.File("Languages/Y.ini"));
    // An unknown charset name falls back to windows-1252 as a missing one does, and the font size
    // accepts hexadecimal: $C is 12.
    QCOMPARE(LangCharset(), QString("windows-1252"));
    QCOMPARE(LangFontSize(), 12);
}

void TestRules::languageList() {
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    for (const char* f :
         {"Languages/English.ini", "Languages/german.INI", "Languages/Dutch.ini", "Languages/notes.txt"})
        home.Write(f, "[Translation]\n");
    QComboBox list;
    // Only files ending in lower-case .ini are listed, under their name without the extension, so
    // german.INI and notes.txt are left out.
    LoadLanguageList(&list, "Dutch");
    QStringList names;
    for (int i = 0; i < list.count(); ++i) names << list.itemText(i);
    // Sorted here so that the check does not depend on the order in which the files were listed.
    names.sort();
    QCOMPARE(names, QStringList({"Dutch", "English"}));
    QCOMPARE(list.currentText(), QString("Dutch"));
    LoadLanguageList(&list, "english");  // case matters
    // A name without a match leaves nothing selected; falling back to the first entry would show a
    // language that is not in use.
    QCOMPARE(list.currentIndex(), -1);
    QCOMPARE(list.currentText(), QString());
}

void TestRules::languageCodePages_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("charset");
    const QByteArray head = "[Translation]\r\nDefaultFont=Tahoma\r\n";
    // The literal is split after \xDC because a hexadecimal escape takes in all hex digits that
    // follow, and the b and e of "ber" are such digits.
    QTest::newRow("windows-1252") << head +
                                         "DefaultCharSet=ANSI_CHARSET\r\nFrmMain.btnAbout.caption=\xDC"
                                         "ber\r\n"
                                  << QString::fromUtf8("Über") << "windows-1252";
    // The bytes 0x80 and 0x96 are the euro sign and the en dash in windows-1252 but control
    // characters in Latin-1, so this row tells the two apart.
    QTest::newRow("no charset key: ANSI") << head +
                                                 "FrmMain.btnAbout.caption=\x80 5 \x96 \xDC"
                                                 "ber\r\n"
                                          << QString::fromUtf8("€ 5 – Über") << "windows-1252";
    QTest::newRow("windows-1251") << head +
                                         "DefaultCharSet=RUSSIAN_CHARSET\r\nFrmMain.btnAbout.caption=\xCE "
                                         "\xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE5\r\n"
                                  << QString::fromUtf8("О программе") << "windows-1251";
    QTest::newRow("windows-1250") << head +
                                         "DefaultCharSet=EASTEUROPE_CHARSET\r\nFrmMain.btnAbout.caption=O \xE8\x9A"
                                         "e\r\n"
                                  << QString::fromUtf8("O čše") << "windows-1250";
    // A character takes two bytes here, and a second byte may look like ASCII: 0x5B is also "[".
    // Decoding or splitting the line byte by byte would damage the caption.
    QTest::newRow("shift-jis") << head +
                                      "DefaultCharSet=SHIFTJIS_CHARSET\r\nFrmMain.btnAbout.caption="
                                      "\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93\r\n"
                               << QString::fromUtf8("バージョン") << "CP932";
    // UTF-8 and the byte-order marks win over the charset named.
    QTest::newRow("utf-8 with a charset")
        << head + QString::fromUtf8("DefaultCharSet=RUSSIAN_CHARSET\r\nFrmMain.btnAbout.caption=Über\r\n").toUtf8()
        << QString::fromUtf8("Über") << "windows-1251";
    // The mark stands before the first section header; left in the text it would hide
    // [Translation] and the lookup would give its default.
    QTest::newRow("utf-8 bom")
        << "\xEF\xBB\xBF" + head +
               QString::fromUtf8("DefaultCharSet=GREEK_CHARSET\r\nFrmMain.btnAbout.caption=Ωμέγα\r\n").toUtf8()
        << QString::fromUtf8("Ωμέγα") << "windows-1253";
    // Does not reuse head, because with this mark the whole file has to be in 16-bit units.
    QByteArray le("\xFF\xFE");
    for (QChar c :
         QString::fromUtf8("[Translation]\r\nDefaultCharSet=ANSI_CHARSET\r\nFrmMain.btnAbout.caption=Über\r\n")) {
        // Little-endian, so the low byte goes first: Ü (U+00DC) becomes DC 00.
        le.append(char(c.unicode() & 0xFF));
        le.append(char(c.unicode() >> 8));
    }
    QTest::newRow("utf-16le bom") << le << QString::fromUtf8("Über") << "windows-1252";
}

void TestRules::languageCodePages() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, caption);
    QFETCH(QString, charset);
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    home.Write("Languages/L.ini", bytes);
    SetLanguageFile(home.File("Languages/L.ini"));
    // The charset reported is the one the file names, even in the rows where the bytes are decoded
    // as UTF-8 or UTF-16.
    QCOMPARE(LangCharset(), charset);
    QCOMPARE(GetLangText("Translation", "FrmMain.btnAbout.caption", "d"), caption);
    // Window texts go through the same reading.
    QWidget w;
    auto* button = new QPushButton("About", &w);
    // The object name is part of the lookup: with the form name given to ApplyLanguage it makes
    // the key FrmMain.btnAbout.caption.
    button->setObjectName("btnAbout");
    ApplyLanguage(&w, "FrmMain");
    QCOMPARE(button->text(), caption);
    // Lets go of the language file before the temporary home that holds it is removed.
    SetLanguageFile(QString());
}

// The key is made of the digits in order, skipping other characters and stopping at an opening
// parenthesis: "12.50 MB" gives 1250 and "12(3)" gives 12. Units and the decimal point carry no
// weight, so sizes compare properly only with the same unit and number of decimals.
void TestRules::numericSortKey_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("key");
    QTest::newRow("MB") << "12.50 MB" << qint64(1250);
    QTest::newRow("smaller MB") << "9.99 MB" << qint64(999);
    QTest::newRow("percent") << "45%" << qint64(45);
    QTest::newRow("clock") << "3:07" << qint64(307);
    QTest::newRow("paren first") << "(3) 12" << qint64(0);
    QTest::newRow("paren inside") << "12(3)" << qint64(12);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("views") << "1,234,567" << qint64(1234567);
}

void TestRules::numericSortKey() {
    QFETCH(QString, text);
    QFETCH(qint64, key);
    QCOMPARE(NumericSortKey(text), key);
}

void TestRules::columnSorting() {
    QTreeWidget list;
    list.setColumnCount(3);
    const QList<QStringList> rows = {
        {"b", "12.50 MB", "0:10:00"}, {"A", "9.99 MB", "bogus"}, {"c", "100 KB", "0:02:00"}};
    // Each item is owned by the list through its parent argument, so the pointers need not be
    // kept.
    for (const QStringList& r : rows) new QTreeWidgetItem(&list, r);
    // Reads a column from top to bottom as the list now stands, so the checks see the order that
    // sorting produced.
    auto column = [&](int c) {
        QStringList out;
        for (int i = 0; i < list.topLevelItemCount(); ++i) out << list.topLevelItem(i)->text(c);
        return out;
    };
    // The keys are 100, 999 and 1250, which gives the order checked below.
    SortListColumn(&list, 1, skNumber);
    QCOMPARE(column(1), QStringList({"100 KB", "9.99 MB", "12.50 MB"}));
    SortListColumn(&list, 1, skNumber);  // second click reverses
    QCOMPARE(column(1), QStringList({"12.50 MB", "9.99 MB", "100 KB"}));
    // Column 1 was left descending, yet the first sort of column 0 is ascending.
    SortListColumn(&list, 0, skText);  // another column keeps its own direction
    QCOMPARE(column(0), QStringList({"A", "b", "c"}));
    SortListColumn(&list, 2, skDateTime);  // an invalid date sorts as the earliest
    QCOMPARE(column(2), QStringList({"bogus", "0:02:00", "0:10:00"}));
    // The sorts above must move the rows without losing or doubling one.
    QCOMPARE(list.topLevelItemCount(), 3);
}

// The widgets in these tests need a QApplication, which this macro creates; the guiless variant
// would not.
QTEST_MAIN(TestRules)
#include "test_rules.moc"
