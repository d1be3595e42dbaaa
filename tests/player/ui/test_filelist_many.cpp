// The file list with thousands of rows: every row in the file's order with its cells (the size read
// from the file now), and the end writing FileList.cfg byte for byte as the rows stand.
#include "core/AppHome.h"
#include "core/Settings.h"
#include "player/FileList.h"
#include "player/ui/FileListTab.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTreeWidget>
#include <QtTest>

class TestFileListMany : public QObject {
    Q_OBJECT
private slots:
    void loadAndSave_data();
    void loadAndSave();
};

void TestFileListMany::loadAndSave_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("missingEvery");  // every n-th row's file is gone before the start; 0: none
    QTest::newRow("all files there") << 3000 << 0;
    QTest::newRow("some files gone") << 3000 << 7;
}

void TestFileListMany::loadAndSave() {
    QFETCH(int, count);
    QFETCH(int, missingEvery);
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    const QString dirs[2] = {home.File("Videos"), home.File("Other [x]")};
    for (const QString& d : dirs) QDir().mkpath(d);
    // Names that need a section of their own or a quoted value, and twins in another case or folder.
    QList<TFileRow> rows;
    for (int i = 0; i < count; ++i) {
        const QString name = i % 5 == 0   ? QStringLiteral("Clip %1.mp4").arg(i / 5)
                             : i % 5 == 1 ? QStringLiteral("clip %1.MP4").arg(i / 5)
                             : i % 5 == 2 ? QStringLiteral(" [lead] %1.flv").arg(i)
                             : i % 5 == 3 ? QStringLiteral("Clip %1.mp4").arg(i / 5)
                                          : QStringLiteral("\"q%1\"").arg(i);
        const QString dir = dirs[i % 5 == 3 ? 1 : 0];
        QFile f(dir + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(i % 3 * 700000));  // sparse: the size is what counts
        f.close();
        rows.append({name, i % 2 ? QStringLiteral("mp4") : QStringLiteral("FLV"), FileSizeText(f.fileName()), dir});
    }
    QVERIFY(SaveFileList(FileListPath(), rows));
    QList<TFileRow> expected;
    for (int i = 0; i < count; ++i) {
        if (missingEvery && i % missingEvery == 0)
            QVERIFY(QFile::remove(rows[i].FilePath()));
        else
            expected << rows[i];
    }
    const QString expectedFile = home.File("expected.cfg");
    QVERIFY(SaveFileList(expectedFile, expected));

    TSettings settings;
    settings.SaveDir = dirs[0];
    QWidget window;
    TFileListTab tab(settings, &window);
    tab.LoadFileList();
    QCOMPARE(tab.RowCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QTreeWidgetItem* row = tab.Row(i);
        QCOMPARE(row->text(0), expected[i].Name);
        QCOMPARE(row->text(1), expected[i].Type);
        QCOMPARE(row->text(2), expected[i].SizeText);
        QCOMPARE(row->text(3), expected[i].SaveDir);
    }
    tab.SaveFileList();
    QCOMPARE(TestSupport::ReadAll(FileListPath()), TestSupport::ReadAll(expectedFile));
}

QTEST_MAIN(TestFileListMany)
#include "test_filelist_many.moc"
