// FileList.cfg keeps every row whatever the file is called: names that cannot stand as a section
// line get a neutral section and a "Name" key; files written by earlier versions read as before.
#include "core/AppHome.h"
#include "player/FileList.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

// Writes file lists with awkward names to disk and reads them back, once from rows to file to rows
// and once from a hand-written file to rows to file. Both tests first point AppHome at a temporary
// home, since FileListPath() leads there, and create real files, because loading drops a section
// whose file is gone. Besides the loaded fields, the raw text is checked, so an encoding that
// reads back well but breaks the line layout still fails.
class TestFileList : public QObject {
    Q_OBJECT
private slots:
    void namesKeptAcrossSaveAndLoad_data();
    void namesKeptAcrossSaveAndLoad();
    void earlierFilesReadAsBefore();
};

namespace {
// Makes the file of each row so the list keeps it.
QList<TFileRow> makeRows(const QString& dir, const QStringList& names, const QString& type = QStringLiteral("FLV")) {
    QList<TFileRow> rows;
    QDir().mkpath(dir);
    for (const QString& n : names) {
        QFile f(dir + QLatin1Char('/') + n);
        // A name the file system refuses gives an empty list, which the callers' size checks
        // report before anything is saved or loaded.
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write("x");
        rows.append(TFileRow{n, type, FileSizeText(f.fileName()), QDir::toNativeSeparators(dir)});
    }
    return rows;
}
}  // namespace

void TestFileList::namesKeptAcrossSaveAndLoad_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("folder");  // below the home folder
    QTest::newRow("line break") << QStringList{"before.mp4", "two\nlines.flv", "after.mp4"} << "Videos";
    // Written raw, the second half of this name would start a line with "[" and look like another
    // section.
    QTest::newRow("line break, then a section") << QStringList{"before.mp4", "x.flv\n[evil", "after.mp4"} << "Videos";
    QTest::newRow("carriage return") << QStringList{"a\r.flv", "b.flv"} << "Videos";
    // The two names differ only in the blank, so trimming on load would make them equal and the
    // name comparison would fail.
    QTest::newRow("leading blank") << QStringList{" lead.flv", "lead.flv"} << "Videos";
    QTest::newRow("trailing blank") << QStringList{"trail.flv ", "trail.flv"} << "Videos";
    QTest::newRow("open bracket") << QStringList{"[evil", "next.flv"} << "Videos";
    QTest::newRow("brackets") << QStringList{"[a].flv", "a].flv", "b[.flv"} << "Videos";
    QTest::newRow("equals") << QStringList{"a=b.flv", "=c.flv"} << "Videos";
    QTest::newRow("quotes at the ends") << QStringList{"\"q\"", "'r'", " \"s\" "} << "Videos";
    QTest::newRow("a tab") << QStringList{"a\tb.flv", "\tc.flv"} << "Videos";
    // "[x" and "[y" both need a neutral section while File1 and file2 are real names in the same
    // list, so a neutral name must be checked against the other rows.
    QTest::newRow("a neutral name taken") << QStringList{"[x", "File1", "file2", "[y"} << "Videos";
    // "a.flv" clashes with "A.flv" when case is ignored, and its usual replacement section
    // "a.flv#2" is itself the name of the third row.
    QTest::newRow("same name, other case") << QStringList{"A.flv", "a.flv", "a.flv#2"} << "Videos";
    QTest::newRow("folder with a line break") << QStringList{"in.flv", " in.flv"} << "odd\nfolder [x]";
    QTest::newRow("folder with blanks at the ends") << QStringList{"in.flv"} << " spaced ";
}

void TestFileList::namesKeptAcrossSaveAndLoad() {
    QFETCH(QStringList, names);
    QFETCH(QString, folder);
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    // Only the folder with a line break also gets a type with one, so Type and SaveDir both have
    // to be encoded in the same section.
    const QList<TFileRow> rows = makeRows(home.File(folder), names, folder.contains('\n') ? "m\np4" : "FLV");
    QCOMPARE(rows.size(), names.size());
    QString error;
    QVERIFY2(SaveFileList(FileListPath(), rows, &error), qPrintable(error));
    // The second argument is the folder for sections without a SaveDir. For data rows outside
    // "Videos" it is the wrong folder, so their SaveDir must come from the file.
    const QList<TFileRow> back = LoadFileList(FileListPath(), home.File("Videos"));
    QCOMPARE(back.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(back[i].Name, rows[i].Name);
        QCOMPARE(back[i].SaveDir, rows[i].SaveDir);
        QCOMPARE(back[i].Type, rows[i].Type);
        QCOMPARE(back[i].SizeText, rows[i].SizeText);
    }
    // One section line per row and nothing else but the row's keys.
    QFile f(FileListPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Name, Type and SaveDir may carry the Encoded prefix, Size may not. "EncodedName=..." passes,
    // while a stray "lines.flv" left by a raw line break does not.
    static const QRegularExpression keyLine(QStringLiteral("^(Encoded)?(Name|Type|SaveDir)=.*|^Size=[0-9.]+ MB$"));
    int sections = 0;
    for (QByteArray line : lines) {
        // Lines end in CR LF, so after splitting at LF each piece that isn't empty must still end
        // in CR. A raw "two\nlines.flv" would leave "[two" without one.
        QVERIFY(line.isEmpty() || line.endsWith('\r'));
        line.chop(line.endsWith('\r') ? 1 : 0);
        if (line.isEmpty())
            continue;
        if (line.startsWith('[')) {
            ++sections;
            QVERIFY2(line.endsWith(']'), line.constData());
            continue;
        }
        QVERIFY2(keyLine.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    }
    QCOMPARE(sections, rows.size());
    // A second round changes nothing.
    QVERIFY(SaveFileList(FileListPath(), back));
    QCOMPARE(LoadFileList(FileListPath(), home.File("Videos")).size(), rows.size());
}

void TestFileList::earlierFilesReadAsBefore() {
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    const QString videos = home.File("Videos");
    const QString other = home.File("Other");
    QCOMPARE(makeRows(videos, {"plain.flv", "A.mp4", "100% done.flv"}).size(), 3);
    QCOMPARE(makeRows(other, {"a.mp4"}).size(), 1);
    // Sections named after the file, a "Name" key for a name taken, no SaveDir for the save folder.
    home.Write("FileList.cfg",
               "[plain.flv]\r\nType=FLV\r\nSize=0.00 MB\r\n[A.mp4]\r\nType=mp4\r\nSaveDir=" + videos.toUtf8() +
                   "\r\n[a.mp4#2]\r\nName=a.mp4\r\nType=mp4\r\nSaveDir=" + other.toUtf8() +
                   "\r\n[100% done.flv]\r\nType=FLV\r\n[gone.flv]\r\nType=FLV\r\n");
    // Five sections give four rows: gone.flv has no file on disk. Sections without SaveDir get the
    // videos folder, and the Name key wins over the section name a.mp4#2.
    const QList<TFileRow> rows = LoadFileList(FileListPath(), videos);
    QStringList got;
    for (const TFileRow& r : rows) got << r.Name + "|" + r.Type + "|" + r.SaveDir;
    QCOMPARE(got, (QStringList{"plain.flv|FLV|" + videos, "A.mp4|mp4|" + videos, "a.mp4|mp4|" + other,
                               "100% done.flv|FLV|" + videos}));
    // Plain names are still written as before: the section is the file name.
    QVERIFY(SaveFileList(FileListPath(), rows));
    QFile f(FileListPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.startsWith("[plain.flv]\r\nType=FLV\r\nSize="));
    // A.mp4 comes first and keeps its plain section; a.mp4 equals it when case is ignored, so it
    // gets "#2" and a Name key.
    QVERIFY(text.contains("\r\n[a.mp4#2]\r\nName=a.mp4\r\n"));
    QVERIFY(!text.contains("Encoded"));
}

// No widgets are used here, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestFileList)
#include "test_filelist.moc"
