// Files reach the Convert tab from the tab itself: "Add files..." (the button and the list's menu)
// and drops on the list, each through the output options dialog, which preselects the format chosen
// last (kept in config.ini); the rows show sizes in MB and times as h:mm:ss.
#include "convert/ui/ConvertTab.h"
#include "convert/ui/OutputOptionsDialog.h"
#include "core/AppHome.h"
#include "core/Settings.h"
#include "platform/ini/IniFile.h"
#include "platform/media/ConversionQueue.h"
#include "platform/ui/RadioGroup.h"
#include "tests/convert/MediaTestUtil.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Each position is the column index handed to text() when a row is checked, so the order must
// follow the list's columns: colInput is 0 and colOutput is 3.
enum { colInput, colTotal, colSize, colOutput, colProgress, colFPS, colTime, colOutSize };
// Button indexes in the dialog's format group. The same number is expected under LastFormat in
// config.ini, so choosing WAV must leave 13 there.
enum { fmtIPod = 0, fmtMP3 = 12, fmtWAV = 13 };

// Finds the open file chooser among the application's top-level windows. A hidden one does not
// count, so a null result also serves the tests as the sign that the chooser has closed.
QFileDialog* Chooser() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->objectName() == "dlgAddFiles" && d->isVisible())
            return d;
    return nullptr;
}

}  // namespace

// Runs against a real convert tab in a shown window, with one temporary home and one short clip
// shared by all tests. Qt Test calls init() and cleanup() around every test and every data row, so
// each starts with a new tab and no config.ini. The tests then act as a user would, with clicks
// and drops, and answer the output options dialog once per file before looking at the list's rows
// and the written files.
class TestConvertAdd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cellTexts_data();
    void cellTexts();
    void addFiles_data();
    void addFiles();
    void dropsOnTheList();

private:
    QString Path(const QString& name) const { return m_dir + "/" + name; }
    // QFile::copy does not overwrite, so an earlier copy has to go first. Every copy is the same
    // one-second clip, whatever its name.
    QString Copy(const QString& name) {
        QFile::remove(Path(name));
        QFile::copy(m_short, Path(name));
        return Path(name);
    }
    // Waits up to 30 seconds for a visible dialog whose info text names the file, and returns null
    // if none comes. Matching the name matters when several files are queued: the dialog found may
    // still be the one for the file before.
    TOutputOptionsDialog* WaitDialogFor(const QString& file) {
        TOutputOptionsDialog* dlg = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                dlg = m_tab->OutputOptions();
                return dlg && dlg->isVisible() && dlg->mmoinfo()->toPlainText().contains(file);
            },
            30000);
        return shown ? dlg : nullptr;
    }
    void ChooseFormat(TOutputOptionsDialog* dlg, int index) {
        QRadioButton* b = dlg->rgformat()->Button(index);
        // Clicks near the left edge, on the round indicator, because the centre of a wide button
        // can lie beyond its label, where a click does not select it.
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
    }
    QTreeWidget* List() const { return m_tab->lvconvert(); }
    void newTab();

    std::unique_ptr<TestSupport::TTestHome> m_home;
    QString m_dir;
    QString m_short;
    std::unique_ptr<QWidget> m_window;
    // Set by newTab() and valid only while m_window stands, so cleanup() clears both together.
    TConvertTab* m_tab = nullptr;
};

void TestConvertAdd::initTestCase() {
    av_log_set_level(AV_LOG_ERROR);
    TVD_REQUIRE_TOOL(MediaTest::Ffmpeg(), "ffmpeg");
    TVD_REQUIRE_TOOL(MediaTest::Ffprobe(), "ffprobe");
    m_home = std::make_unique<TestSupport::TTestHome>();
    // The home must be set before the first tab is built or the config path is asked for, so that
    // settings are read and written in the temporary folder.
    AppHome::Set(m_home->Path());
    m_dir = m_home->File("media");
    QDir().mkpath(m_dir);
    m_short = Path("short.mp4");
    QVERIFY(MediaTest::MakeClip(m_short, "160x120", "25", 1, {"-c:v", "mpeg4", "-c:a", "aac"}));
}

void TestConvertAdd::newTab() {
    m_window = std::make_unique<QWidget>();
    auto* tabs = new QTabWidget(m_window.get());
    m_tab = new TConvertTab(m_window.get());
    tabs->addTab(m_tab->Page(), "Convert");
    m_window->resize(694, 414);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestConvertAdd::init() {
    // Removed before the tab is built, so no format remembered by an earlier test can change which
    // one the first dialog shows.
    QFile::remove(TSettings::ConfigPath());
    newTab();
}

void TestConvertAdd::cleanup() {
    // A failed check returns from the test at once and can leave the chooser open; it is closed
    // here so the next test does not find it.
    if (QFileDialog* d = Chooser())
        d->reject();
    m_window.reset();
    m_tab = nullptr;
}

void TestConvertAdd::cellTexts_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("size");  // a size in bytes, else a time in seconds
    QTest::addColumn<QString>("text");
    // 30955595 / 1048576 is 29.5215..., shown with two decimals as 29.52.
    QTest::newRow("a download's size") << qint64(30955595) << true << "29.52 MB";
    QTest::newRow("nothing written yet") << qint64(0) << true << "0.00 MB";
    // The cast comes before the shift because 5 << 30 does not fit a 32-bit int. The result stays
    // in MB: 5 * 1024 = 5120.
    QTest::newRow("5 GiB") << (qint64(5) << 30) << true << "5120.00 MB";
    QTest::newRow("a minute") << qint64(60) << false << "0:01:00";
    // 3600 + 2 * 60 + 3 = 3723; minutes and seconds are padded to two digits, hours are not.
    QTest::newRow("1 h 2 min 3 s") << qint64(3723) << false << "1:02:03";
    QTest::newRow("zero") << qint64(0) << false << "0:00:00";
}

void TestConvertAdd::cellTexts() {
    QFETCH(qint64, value);
    QFETCH(bool, size);
    QFETCH(QString, text);
    QCOMPARE(size ? TConvertTab::SizeText(value) : TConvertTab::TimeText(value), text);
}

void TestConvertAdd::addFiles_data() {
    QTest::addColumn<bool>("fromMenu");  // the list's menu, else the button
    QTest::newRow("button") << false;
    QTest::newRow("menu") << true;
}

void TestConvertAdd::addFiles() {
    QFETCH(bool, fromMenu);
    const QString a = Copy("add1.mp4"), b = Copy("add2.mp4");
    if (fromMenu) {
        QWidget* viewport = List()->viewport();
        // The event is sent straight to the viewport and carries the same point twice, in the
        // viewport's coordinates and in the screen's.
        QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(20, 20), viewport->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(viewport, &open);
        QMenu* menu = m_tab->pmconvert();
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 30000);
        QAction* add = menu->findChild<QAction*>("pmaddfiles");
        QVERIFY(add && add->isEnabled());
        QCOMPARE(add->text(), QString("Add files..."));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(add).center());
    } else {
        QCOMPARE(m_tab->AddFilesButton()->text(), QString("Add files..."));
        QTest::mouseClick(m_tab->AddFilesButton(), Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(Chooser(), 30000);
    QFileDialog* chooser = Chooser();
    QCOMPARE(chooser->fileMode(), QFileDialog::ExistingFiles);
    // In the media folder (where the user went): a click on one file, a Ctrl+click on the other, Open.
    chooser->setDirectory(m_dir);
    // "listView" and "buttonBox" are the object names inside Qt's own file dialog, so these
    // lookups need that dialog and not the desktop's native one.
    auto* view = chooser->findChild<QListView*>("listView");
    auto* model = chooser->findChild<QFileSystemModel*>();
    QVERIFY(view && model);
    auto rectOf = [&](const QString& file) { return view->visualRect(model->index(file)); };
    // The model reads the folder in the background, so a file's rectangle stays empty until its
    // entry has arrived and been laid out.
    QTRY_VERIFY_WITH_TIMEOUT(!rectOf(a).isEmpty() && !rectOf(b).isEmpty(), 30000);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rectOf(a).center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rectOf(b).center());
    QTRY_COMPARE_WITH_TIMEOUT(chooser->selectedFiles().size(), 2, 30000);
    auto* buttons = chooser->findChild<QDialogButtonBox*>("buttonBox");
    QVERIFY(buttons);
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    QVERIFY(open && open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!Chooser(), 30000);

    // Each through the dialog: the first at iPod (nothing remembered yet), set to WAV; the second
    // then shows WAV.
    TOutputOptionsDialog* dlg = WaitDialogFor("add1.mp4");
    QVERIFY(dlg);
    QCOMPARE(dlg->rgformat()->ItemIndex(), int(fmtIPod));
    ChooseFormat(dlg, fmtWAV);
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    QVERIFY(List()->topLevelItemCount() > 0);
    QCOMPARE(List()->topLevelItem(List()->topLevelItemCount() - 1)->text(colInput), QString("add1.mp4"));
    dlg = WaitDialogFor("add2.mp4");
    QVERIFY(dlg);
    QCOMPARE(dlg->rgformat()->ItemIndex(), int(fmtWAV));
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    // The row shows at once (the first file's batch may have ended and emptied the list meanwhile).
    QVERIFY(List()->topLevelItemCount() > 0);
    QTreeWidgetItem* row = List()->topLevelItem(List()->topLevelItemCount() - 1);
    QCOMPARE(row->text(colInput), QString("add2.mp4"));
    QCOMPARE(row->text(colTotal), QString("0:00:01"));
    // A megabyte is 1048576 bytes here, as in cellTexts().
    QCOMPARE(row->text(colSize), QString::asprintf("%.2f MB", QFileInfo(b).size() / 1048576.0));
    QCOMPARE(row->text(colOutput), QString("add2_(new).wav"));
    // Both conditions matter: the queue must be idle and the finished rows must have left the list
    // before the outputs are looked for.
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->Queue()->Converting() && List()->topLevelItemCount() == 0, 60000);
    QVERIFY(QFileInfo::exists(Path("add1_(new).wav")) && QFileInfo::exists(Path("add2_(new).wav")));
    // The chooser opens where the last files were taken from.
    QTest::mouseClick(m_tab->AddFilesButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Chooser(), 30000);
    // Canonical paths are compared so that a symbolic link in the temporary folder's path makes no
    // difference.
    QCOMPARE(QDir(Chooser()->directory()).canonicalPath(), QDir(m_dir).canonicalPath());
    Chooser()->reject();

    // The choice outlives the program: config.ini holds it, and the next run's dialog starts there.
    QCOMPARE(TIniFile(TSettings::ConfigPath()).ReadInteger("Convert", "LastFormat", -1), int(fmtWAV));
    // Stands in for a restart: the old tab goes and a new one is built over the same config.ini.
    // init() would not do, as it deletes that file.
    m_window.reset();
    newTab();
    m_tab->ConvertWithDialog({a});
    dlg = WaitDialogFor("add1.mp4");
    QVERIFY(dlg);
    QCOMPARE(dlg->rgformat()->ItemIndex(), int(fmtWAV));
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    QCOMPARE(List()->topLevelItemCount(), 0);
    // The outputs are removed so that the next data row cannot pass its existence check on files
    // left by this one.
    for (const char* f : {"add1_(new).wav", "add2_(new).wav"}) QFile::remove(Path(f));
}

void TestConvertAdd::dropsOnTheList() {
    const QString a = Copy("drop1.mp4"), b = Copy("drop2.mp4");
    QWidget* viewport = List()->viewport();
    // Plays a drag the way Qt delivers it: the drop is sent only if the enter event was accepted.
    // The result tells whether the list took the drop. The mime data can live on the stack because
    // sendEvent() returns only after the event has been handled.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        const QPointF at(30, 30);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dropped);
        return dropped.isAccepted();
    };
    // Web addresses and folders are not taken.
    QVERIFY(!drop({QUrl("http://127.0.0.1/clip.mp4"), QUrl::fromLocalFile(m_dir)}));
    // A refused drop must not have opened the dialog either.
    QVERIFY(!m_tab->OutputOptions());
    // Two files (and a folder among them): both through the dialog, in order.
    QVERIFY(drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(m_dir), QUrl::fromLocalFile(b)}));
    TOutputOptionsDialog* dlg = WaitDialogFor("drop1.mp4");
    QVERIFY(dlg);
    ChooseFormat(dlg, fmtMP3);
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    QCOMPARE(List()->topLevelItem(List()->topLevelItemCount() - 1)->text(colOutput), QString("drop1_(new).mp3"));
    dlg = WaitDialogFor("drop2.mp4");
    QVERIFY(dlg);
    // The MP3 chosen for the first file is already preselected for the second, within the same
    // drop.
    QCOMPARE(dlg->rgformat()->ItemIndex(), int(fmtMP3));
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    QVERIFY(List()->topLevelItemCount() > 0);
    QCOMPARE(List()->topLevelItem(List()->topLevelItemCount() - 1)->text(colOutput), QString("drop2_(new).mp3"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->Queue()->Converting() && List()->topLevelItemCount() == 0, 60000);
    for (const char* f : {"drop1_(new).mp3", "drop2_(new).mp3"}) {
        // Probing the stream shows that the content is really MP3, which the file's extension
        // alone would not.
        const QJsonObject probe = MediaTest::Probe(Path(f));
        QCOMPARE(MediaTest::StreamOf(probe, "audio").value("codec_name").toString(), QString("mp3"));
        QFile::remove(Path(f));
    }
}

QTEST_MAIN(TestConvertAdd)
#include "test_convert_add.moc"
