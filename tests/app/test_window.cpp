// The main window's texts, questions, drops, folder choosers and colours on the real widgets.
#include "app/ui/AboutBox.h"
#include "app/ui/DropWindow.h"
#include "app/ui/MainWindow.h"
#include "app/ui/SettingsTab.h"
#include "core/AppHome.h"
#include "download/ui/DownloadTab.h"
#include "platform/ini/IniFile.h"
#include "player/ui/FileListTab.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

namespace {
// The shipped file's keys and values of one section, in file order.
QList<QPair<QString, QString>> entries(const QString& file, const QString& section) {
    // A list of pairs keeps the order of the file, which a map would lose; shippedTextsCorrected
    // compares two files position by position.
    const TIniFile ini(file);
    QList<QPair<QString, QString>> out;
    for (const QString& k : ini.ReadSection(section)) out << qMakePair(k, ini.ReadString(section, k, QString()));
    return out;
}

// Drops data on a widget the way a drag from another program ends there.
void dropOn(QWidget* target, QMimeData* data) {
    // The enter event comes first because a widget decides there whether it takes the data. Both
    // events are delivered before sendEvent returns and neither owns the data, so the caller may
    // delete it afterwards.
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// Takes the tutorial's address instead of a web browser.
class TNoBrowser : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices calls this slot by its name, so it must stay a slot with this name and a
    // QUrl parameter. The empty body swallows the address.
    void openUrl(const QUrl&) {}
};

// Hidden windows do not count, so a box that was closed but not yet deleted is taken as gone.
bool topLevelShown(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return true;
    return false;
}
}  // namespace

// Drives the real main window inside the test process. For each test and data row, init lays out a
// fresh home folder with a config.ini and copies of the language files. Tests about kept choices
// let the first window exit, look into config.ini and then make a second window on the same home,
// which stands for the next start.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void trayAndAboutNameTheProgram();
    void shippedTextsCorrected_data();
    void shippedTextsCorrected();
    void firstRunQuestionAskedOnce_data();
    void firstRunQuestionAskedOnce();
    void exitWithoutActiveTasksAsksNothing();
    void dropsOnMainAndDropWindow_data();
    void dropsOnMainAndDropWindow();
    void folderChooserOpensAtField_data();
    void folderChooserOpensAtField();
    void desktopColoursChoiceKept();

private:
    // Replaces the whole config.ini. The text in rest follows the [Update] section, so it has to
    // begin with its own section heading.
    void writeConfig(const QByteArray& rest) {
        m_home->Write("config.ini", "[Update]\nProductSite=http://127.0.0.1:9\n" + rest);
    }
    std::unique_ptr<TMainWindow> newWindow() {
        auto w = std::make_unique<TMainWindow>(QStringList());
        w->show();
        return w;
    }
    // A clip made by the ffmpeg tool, or empty when the tool is missing.
    QString makeClip(const QString& name) {
        // The clip is a one-second tone written into the home folder. The result is also empty
        // when ffmpeg ends with an error, so callers need only one check before using the path.
        const QString ffmpeg = TestSupport::FindTool("ffmpeg");
        if (ffmpeg.isEmpty())
            return {};
        QProcess p;
        p.start(ffmpeg,
                {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", m_home->File(name)});
        p.waitForFinished(60000);
        return p.exitCode() == 0 ? m_home->File(name) : QString();
    }
    std::unique_ptr<TestSupport::TTestHome> m_home;
};

void TestWindow::init() {
    m_home = std::make_unique<TestSupport::TTestHome>();
    AppHome::Set(m_home->Path());
    // CloseAsk is set here so that the first-run question does not get in the way of the other
    // tests.
    writeConfig("[Settings]\nCloseAsk=1\nCloseApp=1\nAutoPlay=0\nPlaySound=0\n");
    // The texts are read from the home folder, so the language files are copied there before a
    // window is made. The shipped originals stay untouched.
    QDir().mkpath(m_home->File("Languages"));
    for (const QString& f : QDir(TestSupport::SourcePath("resources/Languages")).entryList(QDir::Files))
        QFile::copy(TestSupport::SourcePath("resources/Languages/") + f, m_home->File("Languages/" + f));
}

void TestWindow::trayAndAboutNameTheProgram() {
    auto w = newWindow();
    QCOMPARE(w->TrayIcon()->toolTip(), QString("Tovel Video Download"));
    QCOMPARE(w->TrayMenu()->actions().first()->text(), QString("&Show Tovel Video Download..."));
    // About says the version as tvd --version does.
    QProcess tvd;
    tvd.start(TestSupport::BinPath("tvd"), {"--version"});
    QVERIFY(tvd.waitForFinished(30000));
    const QString number = QString::fromUtf8(tvd.readAllStandardOutput()).trimmed().section(' ', 1);
    // Three dots mean four numbers. This stops the test on an empty or odd output before it is
    // compared with the About box.
    QVERIFY(number.count('.') == 3);
    w->ShowAbout();
    auto* about = w->findChild<TAboutBox*>();
    QVERIFY(about && about->isVisible());
    QCOMPARE(about->VersionText(), "Version: " + number);
    about->close();
}

void TestWindow::shippedTextsCorrected_data() {
    QTest::addColumn<QString>("language");
    // The English file is compared with itself, so for this row only the search for faulty texts
    // can fail; the German row also checks the keys.
    QTest::newRow("English") << "English";
    QTest::newRow("German") << "German";
}

void TestWindow::shippedTextsCorrected() {
    // The shipped files keep the keys of the English file, and none of the faulty texts.
    QFETCH(QString, language);
    const QString file = m_home->File("Languages/" + language + ".ini");
    const QString english = m_home->File("Languages/English.ini");
    static const QStringList faults{"Quillon",
                                    "Downlad",
                                    "Downad",
                                    "you running",
                                    "How to do",
                                    "Prot:",
                                    "program still running",
                                    "downloads are running"};
    for (const QString& section : {QString("Translation"), QString("Message")}) {
        const auto have = entries(file, section);
        const auto want = entries(english, section);
        // Equal sizes are checked first, since the loop uses one index for both lists.
        QCOMPARE(have.size(), want.size());
        for (int i = 0; i < have.size(); ++i) {
            QCOMPARE(have[i].first, want[i].first);
            // Only the values are searched, with case taken into account. The keys may contain
            // such a word: FrmMain.ShowFreeQuillonUtility1.caption keeps its name while its text
            // is corrected.
            for (const QString& f : faults)
                QVERIFY2(!have[i].second.contains(f), qPrintable(have[i].first + "=" + have[i].second));
        }
    }
    if (language == "German") {
        // What was still English in the German file.
        const TIniFile ini(file);
        QCOMPARE(ini.ReadString("Translation", "FrmMain.ShowFreeQuillonUtility1.caption", ""),
                 QString("Tovel Video Download &anzeigen..."));
        QCOMPARE(ini.ReadString("Translation", "FrmMain.rbhttp.caption", ""), QString("HTTP"));
    }
}

void TestWindow::firstRunQuestionAskedOnce_data() {
    QTest::addColumn<int>("answer");
    // The button is carried as an int in the table and turned back into a StandardButton for the
    // click.
    QTest::newRow("No") << int(QMessageBox::No);
    QTest::newRow("Yes") << int(QMessageBox::Yes);
}

void TestWindow::firstRunQuestionAskedOnce() {
    // Without CloseAsk the first start asks; whatever the answer, the next start does not.
    QFETCH(int, answer);
    // Overwrites the file from init, so that CloseAsk is missing as on a first start.
    writeConfig("");
    TNoBrowser noBrowser;
    // Registered before the window exists, so that no answer can open a real browser during the
    // test.
    QDesktopServices::setUrlHandler("http", &noBrowser, "openUrl");
    {
        auto w = newWindow();
        // The question comes from a later start-up step and not from show itself, so it has to be
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(topLevelShown("FirstRunBox"), 30000);
        auto* box = w->findChild<QMessageBox*>("FirstRunBox");
        QVERIFY(box);
        box->button(QMessageBox::StandardButton(answer))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!topLevelShown("FirstRunBox"), 30000);
        w->RequestExit();
    }
    // The default is true, so a missing key fails here too: the answer must have been written to
    // the file as false.
    QVERIFY(!TIniFile(m_home->File("config.ini")).ReadBool("Settings", "CloseAsk", true));
    auto w = newWindow();
    // A question that has not come yet looks like one that never comes. The test therefore waits
    // until this timer has stopped, and then handles what is still queued, before it looks for the
    // box.
    auto* tmr1 = w->findChild<QTimer*>("tmr1");
    QVERIFY(tmr1);
    QTRY_VERIFY_WITH_TIMEOUT(!tmr1->isActive(), 30000);  // the start-up step has run
    QApplication::processEvents();
    QVERIFY(!topLevelShown("FirstRunBox"));
    // The handler is a local object, so its registration is withdrawn before it goes away.
    QDesktopServices::unsetUrlHandler("http");
}

void TestWindow::exitWithoutActiveTasksAsksNothing() {
    // Rows whose downloads do not run (here: rows without a task) are no reason to ask before exiting.
    auto w = newWindow();
    // Each item is added to the list by its constructor and belongs to it from then on, so nothing
    // here has to delete it.
    for (int i = 0; i < 4; ++i) new QTreeWidgetItem(w->DownloadTab()->lvdown(), QStringList{"failed"});
    // close returns true only if the window accepted it; a question answered with a refusal would
    // give false.
    QVERIFY(w->close());
    QVERIFY(!topLevelShown("TaskRunningBox"));
}

void TestWindow::dropsOnMainAndDropWindow_data() {
    QTest::addColumn<bool>("onMain");
    QTest::addColumn<bool>("media");
    QTest::newRow("address on the main window") << true << false;
    QTest::newRow("media file on the main window") << true << true;
    QTest::newRow("media file on the drop window") << false << true;
    QTest::newRow("address on the drop window") << false << false;
}

void TestWindow::dropsOnMainAndDropWindow() {
    QFETCH(bool, onMain);
    QFETCH(bool, media);
    auto w = newWindow();
    QVERIFY(w->DropWindow());
    // The two branches have different pointer types, so one is cast to QWidget to give the choice
    // a common type. In the drop window the panel is the target, not the window around it.
    QWidget* target = onMain ? static_cast<QWidget*>(w.get()) : w->DropWindow()->DropPanel();
    auto* data = new QMimeData;
    QString clip;
    if (media) {
        clip = makeClip("dropped.wav");
        TVD_REQUIRE_TOOL(clip, "ffmpeg");
        data->setUrls({QUrl::fromLocalFile(clip)});
    } else {
        data->setText("http://127.0.0.1:9/watch?v=dropped");
    }
    dropOn(target, data);
    // The data is gone before the program has finished its work on the drop, which is waited for
    // below; the program must have taken the address or path during the event.
    delete data;
    if (media) {
        QTRY_VERIFY_WITH_TIMEOUT(w->FileListTab()->FindFile(clip) != nullptr, 30000);
        // A null pointer shows that the dialog was never made: a media file goes to the file list
        // and must not be treated as an address to download.
        QVERIFY(!w->DownloadTab()->NewDownDialog());
        w->RequestExit();  // the exit halts the player, as the program's end does
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(w->DownloadTab()->NewDownDialog() != nullptr, 30000);
        QCOMPARE(w->DownloadTab()->NewDownDialog()->edturl()->text(), QString("http://127.0.0.1:9/watch?v=dropped"));
        w->DownloadTab()->NewDownDialog()->reject();
    }
}

void TestWindow::folderChooserOpensAtField_data() {
    QTest::addColumn<bool>("newDownload");  // the New Download dialog's Browse, else the Settings tab's
    QTest::addColumn<QString>("field");     // below the home folder
    QTest::addColumn<QString>("opensAt");
    QTest::newRow("save folder") << false << "Videos"
                                 << "Videos";
    // Neither new nor deeper exists, so the chooser has to climb two levels to reach Videos; the
    // download row below climbs one.
    QTest::newRow("save folder not made yet") << false << "Videos/new/deeper"
                                              << "Videos";
    QTest::newRow("download folder not made yet") << true << "Videos/new"
                                                  << "Videos";
}

void TestWindow::folderChooserOpensAtField() {
    // Browse opens the chooser at the field's folder, or the nearest one above it.
    QFETCH(bool, newDownload);
    QFETCH(QString, field);
    QFETCH(QString, opensAt);
    auto w = newWindow();
    QLineEdit* path = nullptr;
    if (newDownload) {
        // The address is only a means to open the New Download dialog, whose folder field is
        // tested; the dialog appears some time after the call.
        w->DownloadTab()->QueueAddress("http://127.0.0.1:9/clip.flv");
        QTRY_VERIFY_WITH_TIMEOUT(w->DownloadTab()->NewDownDialog() != nullptr, 30000);
        path = w->DownloadTab()->NewDownDialog()->edtdir();
    } else {
        path = w->SettingsTab()->Page()->findChild<QLineEdit*>("edtPath");
    }
    QVERIFY(path);
    path->setText(m_home->File(field));
    QString seen;
    // Browse runs the chooser as a modal dialog, so the click further down does not return until
    // the chooser is closed. The timer is started before it and ticks inside the chooser's own
    // event loop, where it reads the folder and cancels.
    auto* timer = new QTimer(this);
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, timer, [timer, &seen] {
        // The cast lets the timer pass over ticks with no modal window and over any other modal
        // dialog, such as New Download itself.
        if (auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // The folder is noted before the chooser is rejected. Deleting the timer ends the
            // polling after this first hit.
            seen = dlg->directory().absolutePath();
            timer->deleteLater();
            dlg->reject();
        }
    });
    timer->start();
    if (newDownload)
        w->DownloadTab()->NewDownDialog()->findChild<QToolButton*>("btnbr")->click();
    else
        w->findChild<QAction*>("actBr")->trigger();
    // Both sides go through absolutePath, so that only the folder counts and not the way its path
    // is written.
    QTRY_COMPARE_WITH_TIMEOUT(seen, QDir(m_home->File(opensAt)).absolutePath(), 30000);
    QCOMPARE(path->text(), m_home->File(field));  // nothing chosen, nothing changed
    if (newDownload)
        w->DownloadTab()->NewDownDialog()->reject();
}

void TestWindow::desktopColoursChoiceKept() {
    // Off by default: the program's own palette. On: the platform's palette, kept for the next start.
    const QColor ownWindow(0xE4, 0xEC, 0xF7);
    {
        auto w = newWindow();
        // The palette belongs to the application and not to one window, so it is read from
        // QApplication after the window has set it.
        QCOMPARE(QApplication::palette().color(QPalette::Window), ownWindow);
        auto* choice = w->SettingsTab()->chkDesktopColors();
        QVERIFY(!choice->isChecked());
        // The click must change the colours at once, without a restart; only the kept choice needs
        // the exit below.
        choice->click();
        QVERIFY(QApplication::palette().color(QPalette::Window) != ownWindow);
        w->RequestExit();
    }
    QVERIFY(TIniFile(m_home->File("config.ini")).ReadBool("Window", "DesktopColors", false));
    auto w = newWindow();
    QVERIFY(w->SettingsTab()->chkDesktopColors()->isChecked());
    QVERIFY(QApplication::palette().color(QPalette::Window) != ownWindow);
    // Switching the choice off must bring back exactly the program's own colour, even when the
    // window started with the platform's palette.
    w->SettingsTab()->chkDesktopColors()->click();
    QCOMPARE(QApplication::palette().color(QPalette::Window), ownWindow);
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
