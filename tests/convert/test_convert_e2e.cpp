// The real program under Xvfb, driven by xdotool: a clip of the file list converted through
// "&Convert To.." and the output options dialog (the output probed with ffprobe, noticed and listed
// with its own type); pause, resume and stop from the convert list's menu; a finished download
// converted automatically to the Settings tab's format.
#include "app/ui/UnitMain.h"
#include "convert/ui/UnitOutOptions.h"
#include "core/AppHome.h"
#include "download/ui/DownloadTab.h"
#include "platform/ui/RadioGroup.h"
#include "player/ui/FileListTab.h"
#include "tests/convert/MediaTestUtil.h"
#include "tests/support/NginxServer.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>
#include <csignal>

namespace {

// Where a user clicks, measured on the program's own windows built in this process on the same
// display (same style, fonts and layout as the program under test).
struct TClickMap {
    QPoint FilesTab;       // tab "Files Manager | Play List", in main-window coordinates
    QPoint FirstFile;      // first row of the file list, in main-window coordinates
    QPoint ConvertTab;     // tab "Convert", in main-window coordinates
    QPoint FirstTask;      // first row of the convert list, in main-window coordinates
    QPoint Format3GP;      // in dialog coordinates
    QPoint FormatDVD;      // in dialog coordinates
    QPoint OK;             // in dialog coordinates
    QPoint NoticeConvert;  // the "Convert" link of a download's notice, in notice coordinates
};

}  // namespace

// Each test builds its own home folder and starts its own copy of the program, so no test relies
// on what another left behind. They share only the xdotool path, the temporary folder and the
// click map, which initTestCase fills before the first test runs.
class TestConvertE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void convertFromTheFileList();
    void pauseResumeStopFromTheMenu();
    void finishedDownloadConvertsAutomatically();
    void noticeConvertLinkOpensTheDialog();

private:
    // Runs xdotool to its end, or for at most 10 s, and returns its trimmed output. The exit code
    // is not looked at: a search that finds nothing simply gives an empty string, which WaitWindow
    // takes as "not yet".
    QString Xdo(const QStringList& args) {
        QProcess p;
        p.start(m_xdotool, args);
        p.waitForFinished(10000);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    }
    // Repeats the search until a visible window matches or the time is up, and returns an empty
    // string on timeout. The name is a regular expression, hence the ^ and $ in callers that need
    // the whole title. With several matches the first line of the output wins.
    QString WaitWindow(const QString& name, int ms = 20000) {
        QString id;
        const bool found = QTest::qWaitFor(
            [&] {
                id = Xdo({"search", "--onlyvisible", "--name", name}).section('\n', 0, 0);
                return !id.isEmpty();
            },
            ms);
        return found ? id : QString();
    }
    // The real program with its own home; returns its main window's id.
    QString StartProgram(QProcess& app, const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        // Temporary files of the started programs go into a folder that is deleted with the test
        // object.
        env.insert("TMPDIR", m_tmp.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        // A TVD_HOME inherited from the shell must not reach the program; its home is given by
        // --home alone.
        env.remove("TVD_HOME");
        app.setProcessEnvironment(env);
        // The program's own messages appear in the test's log, which helps when a window fails to
        // show up.
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(TestSupport::BinPath("TovelVideoDownload"), {"--home", home});
        if (!app.waitForStarted())
            return {};
        const QString main = WaitWindow("^Tovel Video Download [0-9]");
        QTest::qWait(1000);  // past the first show's steps
        return main;
    }
    // A home whose file list holds one clip in its Videos folder.
    bool MakeHome(const QString& home, const QString& clip, double seconds, const QString& size) {
        WriteConfig(home);
        const QString videos = home + "/Videos";
        QDir().mkpath(videos);
        // The clip has to be in place before StartProgram, because the list entry written below
        // names it.
        if (!MediaTest::MakeClip(videos + "/" + clip, size, "25", seconds, {"-c:v", "mpeg4", "-c:a", "aac"}))
            return false;
        QFile f(home + "/FileList.cfg");
        return f.open(QIODevice::WriteOnly) &&
               f.write(QString("[%1]\nType=mp4\nSaveDir=%2\n").arg(clip, videos).toUtf8()) > 0;
    }
    // Opens the convert list's menu on its first row and picks an entry by its mnemonic.
    void TaskMenu(const QString& main, const QString& key) {
        // The left click comes first so that the row is selected and its window active; the key
        // press then goes to whatever holds the focus, which should be the menu opened by button
        // 3.
        Click(main, m_map.FirstTask);
        Click(main, m_map.FirstTask, 3);
        Xdo({"key", key});
        QTest::qWait(300);
    }
    // A home with one saved download of a clip that nginx serves.
    void DownloadHome(TNginxServer& nginx, const QString& home, bool autoConvert) {
        // The two-second FLV goes into the folder nginx serves from; the task below fetches it as
        // /files/clip.flv.
        QVERIFY(MediaTest::MakeClip(nginx.WwwPath("clip.flv"), "320x240", "25", 2, {"-c:v", "flv", "-c:a", "mp3"}));
        const QString videos = home + "/Videos";
        QDir().mkpath(videos);
        QFile f(home + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // ProductSite points at a local port, so the program has no outside server to ask.
        // MediaType=12 is the setting under which finishedDownloadConvertsAutomatically expects an
        // MP3, so the two must change together.
        f.write(QString("[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nCloseAsk=1\nCloseApp=1\nAutoPlay=0\n"
                        "PlaySound=0\nAutoConvert=%1\nMediaType=12\nSaveDir=%2/\n")
                    .arg(autoConvert ? 1 : 0)
                    .arg(videos)
                    .toUtf8());
        QFile t(home + "/task.cfg");
        QVERIFY(t.open(QIODevice::WriteOnly));
        // The two-argument form of arg() fills both places in one pass, so a percent sign in the
        // folder or the URL is not taken for a place marker.
        t.write(QString("[A clip]\nSaveDir=%1/\nFileName=clip.flv\nDownload=%2\nSize=0\n")
                    .arg(videos, nginx.Url("/files/clip.flv"))
                    .toUtf8());
    }
    // Returns -1 when there is no partial file, which keeps "gone" apart from 0, a file that
    // exists but is still empty. Callers use > 0 for "writing has begun" and < 0 for "stopped".
    // Hidden is needed to see names that start with a dot.
    static qint64 PartSize(const QString& dir) {
        const QFileInfoList parts = QDir(dir).entryInfoList({"*.part"}, QDir::Files | QDir::Hidden);
        return parts.isEmpty() ? -1 : parts.first().size();
    }
    // Coordinates are relative to the given window, so its place on the screen does not matter.
    // The pause between move and click lets the program handle the pointer's arrival first; the
    // one after lets it react before the next step.
    void Click(const QString& window, QPoint at, int button = 1) {
        Xdo({"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y())});
        QTest::qWait(150);
        Xdo({"click", QString::number(button)});
        QTest::qWait(250);
    }
    static void WriteConfig(const QString& home) {
        QFile f(home + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nCloseAsk=1\nCloseApp=1\nAutoPlay=0\n");
    }
    void Measure(TClickMap& map);

    QString m_xdotool;
    QTemporaryDir m_tmp;
    TClickMap m_map;
};

// A missing Xvfb fails the run in CI, where it is expected, and skips it elsewhere. A skip or
// failure here keeps Qt Test from running any of the tests, so none of them starts with an empty
// click map.
void TestConvertE2E::initTestCase() {
    if (!TestSupport::XvfbRunning()) {
        if (TestSupport::InCi())
            QFAIL("Xvfb could not be started");
        QSKIP("Xvfb is not installed; run scripts/setup.sh");
    }
    m_xdotool = TestSupport::FindTool("xdotool");
    TVD_REQUIRE_TOOL(m_xdotool, "xdotool");
    TVD_REQUIRE_TOOL(MediaTest::Ffmpeg(), "ffmpeg");
    TVD_REQUIRE_TOOL(MediaTest::Ffprobe(), "ffprobe");
    QVERIFY(QFileInfo(TestSupport::BinPath("TovelVideoDownload")).isExecutable());
    Measure(m_map);
}

// Builds the main window, the options dialog and a notice in this process and converts widget
// positions to window coordinates. Each tab is made current before its row is measured, since a
// list on a hidden page has no reliable layout.
void TestConvertE2E::Measure(TClickMap& map) {
    QTemporaryDir home;
    WriteConfig(home.path());
    // The home must be set before the main window is constructed, so that the window works on this
    // temporary folder.
    AppHome::Set(home.path());
    TFrmMain w(QStringList{});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTabBar* bar = w.pcmain()->tabBar();
    // Tab index 3 is the files tab and index 2, used below, the convert tab. A change in the tab
    // order has to be followed here.
    map.FilesTab = bar->mapTo(&w, bar->tabRect(3).center());
    w.pcmain()->setCurrentIndex(3);
    QTreeWidget* list = w.FileListTab()->List();
    auto* row = new QTreeWidgetItem(list, {"clip.mp4", "mp4", "1.00 MB", "/"});
    // Gives the view a turn of the event loop to lay out the new row; its rectangle is read right
    // after.
    QTest::qWait(50);
    const QRect r = list->visualItemRect(row);
    // visualItemRect answers in viewport coordinates, so the mapping starts at the viewport and
    // not at the list, which would miss the header's height. A row at left 0, top 0 and 20 pixels
    // high gives the point (30, 9) in the viewport.
    map.FirstFile = list->viewport()->mapTo(&w, QPoint(r.left() + 30, r.center().y()));
    map.ConvertTab = bar->mapTo(&w, bar->tabRect(2).center());
    w.pcmain()->setCurrentIndex(2);
    auto* tasks = w.findChild<QTreeWidget*>("lvconvert");
    auto* task = new QTreeWidgetItem(tasks, {"clip.mp4", "20"});
    QTest::qWait(50);
    const QRect t = tasks->visualItemRect(task);
    map.FirstTask = tasks->viewport()->mapTo(&w, QPoint(t.left() + 30, t.center().y()));
    // Deleting the item also takes it out of its tree.
    delete task;
    // Declared after its parent window, the dialog is destroyed before it; in the other order the
    // parent would delete an object that lives on the stack.
    TFrmOutPutOptions dlg(&w);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Buttons are found by position in the format group, 2 for 3GP and 6 for DVD. Eight pixels
    // from the left edge hits the round indicator whatever the length of the label; the button's
    // centre could lie beyond its text.
    QRadioButton* b = dlg.rgformat()->Button(2);
    map.Format3GP = b->mapTo(&dlg, QPoint(8, b->height() / 2));
    b = dlg.rgformat()->Button(6);
    map.FormatDVD = b->mapTo(&dlg, QPoint(8, b->height() / 2));
    auto* ok = dlg.findChild<QPushButton*>("btnOK");
    map.OK = ok->mapTo(&dlg, ok->rect().center());
    w.DownloadTab()->ShowCompletionNotice(1, home.path() + "/clip.flv", "clip.flv\rDownload completed.");
    QWidget* notice = nullptr;
    // The notice is a window of its own, so it is looked up among the top-level widgets by object
    // name. The loop's t hides the row rectangle of the same name above.
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t->objectName() == "PopForm0")
            notice = t;
    QVERIFY(notice);
    auto* link = notice->findChild<QWidget*>("lblLink1");
    // isVisibleTo asks whether the link would show once the notice does, so the check does not
    // depend on how far the notice has come on screen.
    QVERIFY(link && link->isVisibleTo(notice));
    map.NoticeConvert = link->mapTo(notice, link->rect().center());
    notice->close();
}

void TestConvertE2E::convertFromTheFileList() {
    QTemporaryDir home;
    QVERIFY(MakeHome(home.path(), "clip.mp4", 2, "320x240"));
    const QString videos = home.path() + "/Videos";
    // Declared after the home folder, so when a check returns early the process is killed first
    // and its folder removed afterwards.
    QProcess app;
    const QString main = StartProgram(app, home.path());
    QVERIFY2(!main.isEmpty(), "the main window did not appear");
    const TClickMap& map = m_map;

    // Files tab, right click on the clip, "&Convert To.." by its mnemonic.
    Click(main, map.FilesTab);
    Click(main, map.FirstFile);
    Click(main, map.FirstFile, 3);
    Xdo({"key", "c"});
    const QString dlg = WaitWindow("^Output Options$");
    QVERIFY2(!dlg.isEmpty(), "the output options dialog did not appear");
    Click(dlg, map.Format3GP);
    Click(dlg, map.OK);

    // The output lands beside its source.
    const QString out = videos + "/clip_(new).3gp";
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(out); }, 60000), "no output was written");
    QVERIFY(QTest::qWaitFor([&] { return QDir(videos).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty(); },
                            30000));
    const QJsonObject probe = MediaTest::Probe(out);
    const QJsonObject v = MediaTest::StreamOf(probe, "video"), a = MediaTest::StreamOf(probe, "audio");
    // The source is mpeg4 at 320x240 with two aac channels at 44100 Hz, so everything checked here
    // except the audio codec has to differ from it. ffprobe gives the sample rate as a string and
    // the channel count as a number.
    QCOMPARE(v.value("codec_name").toString(), QString("h263"));
    QCOMPARE(v.value("width").toInt(), 176);
    QCOMPARE(v.value("height").toInt(), 144);
    QCOMPARE(a.value("codec_name").toString(), QString("aac"));
    QCOMPARE(a.value("channels").toInt(), 1);
    QCOMPARE(a.value("sample_rate").toString(), QString("8000"));

    // After its check the output gets a notice and joins the file list, which the program saves when
    // it ends.
    QVERIFY2(!WaitWindow("^PopForm0$", 15000).isEmpty(), "no notice for the converted file");
    // This check also guards the kill below: processId() is 0 once the program has ended, and
    // kill(0, ...) would signal this test's whole process group.
    QCOMPARE(app.state(), QProcess::Running);
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitCode(), 0);
    QFile list(home.path() + "/FileList.cfg");
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(list.readAll());
    QVERIFY2(saved.contains("[clip_(new).3gp]"), qPrintable(saved));
    // Cuts out one section of the saved list. The text from "[clip_(new).3gp]" on, split at "[",
    // has an empty field 0, and field 1 runs to the next "[", so a Type line of another entry
    // cannot satisfy the check.
    const QString section = saved.mid(saved.indexOf("[clip_(new).3gp]")).section('[', 1, 1);
    QVERIFY2(section.contains("Type=3gp"), qPrintable(section));
    QVERIFY(saved.contains("[clip.mp4]"));
}

void TestConvertE2E::pauseResumeStopFromTheMenu() {
    QTemporaryDir home;
    // Two minutes at 640x480 give the conversion enough work to be still running when the menu
    // entries are picked.
    QVERIFY(MakeHome(home.path(), "long.mp4", 120, "640x480"));
    const QString videos = home.path() + "/Videos";
    QProcess app;
    const QString main = StartProgram(app, home.path());
    QVERIFY2(!main.isEmpty(), "the main window did not appear");
    Click(main, m_map.FilesTab);
    Click(main, m_map.FirstFile);
    Click(main, m_map.FirstFile, 3);
    Xdo({"key", "c"});
    const QString dlg = WaitWindow("^Output Options$");
    QVERIFY2(!dlg.isEmpty(), "the output options dialog did not appear");
    Click(dlg, m_map.FormatDVD);
    Click(dlg, m_map.OK);
    Click(main, m_map.ConvertTab);
    // Waits for content and not just for the file, because a partial file may exist while still
    // empty.
    QVERIFY2(QTest::qWaitFor([&] { return PartSize(videos) > 0; }, 30000), "the conversion did not start");

    // "&Pause": the partial output stops growing.
    TaskMenu(main, "p");
    QTest::qWait(500);  // what the worker wrote before it saw the pause
    const qint64 paused = PartSize(videos);
    QTest::qWait(1000);
    // Two equal readings a second apart show the pause; a running conversion would have added data
    // in between.
    QCOMPARE(PartSize(videos), paused);
    // "Res&ume": it grows again.
    TaskMenu(main, "u");
    QVERIFY2(QTest::qWaitFor([&] { return PartSize(videos) > paused; }, 10000), "the conversion did not resume");
    // "&Stop": the task ends without an output.
    TaskMenu(main, "s");
    QVERIFY2(QTest::qWaitFor([&] { return PartSize(videos) < 0; }, 10000), "the conversion did not stop");
    // Leaves time for a wrongly made output to appear. The pattern "long_*" below matches outputs
    // such as "long_(new)" with any extension but not the source, long.mp4.
    QTest::qWait(500);
    // On a loaded machine the stopped task may still be removing its output.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(videos).entryList({"long_*"}, QDir::Files), QStringList(), 20000);
    QCOMPARE(app.state(), QProcess::Running);
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitCode(), 0);
}

void TestConvertE2E::finishedDownloadConvertsAutomatically() {
    // A saved download served by nginx; the Settings tab says: convert when downloaded, to MP3.
    TNginxServer nginx;
    TVD_START_NGINX(nginx);
    QTemporaryDir home;
    const QString videos = home.path() + "/Videos";
    DownloadHome(nginx, home.path(), true);
    // A failed QVERIFY inside DownloadHome returns only from that helper, so the test has to ask
    // for the failure and stop by itself.
    if (QTest::currentTestFailed())
        return;
    QProcess app;
    const QString main = StartProgram(app, home.path());
    QVERIFY2(!main.isEmpty(), "the main window did not appear");

    QString out;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QStringList done = QDir(videos).entryList({"*_(new).mp3"}, QDir::Files);
                     out = done.isEmpty() ? QString() : videos + "/" + done.first();
                     return !out.isEmpty();
                 },
                 60000),
             qPrintable("no converted file in " + QDir(videos).entryList().join(", ")));
    // Works back from the output to the downloaded file: "clip_(new).mp3" less the 10 characters
    // of "_(new).mp3" is "clip", and with ".flv" added "clip.flv".
    const QString downloaded = out.left(out.size() - QString("_(new).mp3").size()) + ".flv";
    QCOMPARE(QFile(downloaded).size(), QFile(nginx.WwwPath("clip.flv")).size());
    const QJsonObject probe = MediaTest::Probe(out);
    QCOMPARE(MediaTest::StreamOf(probe, "audio").value("codec_name").toString(), QString("mp3"));
    // StreamOf gives an empty object when no stream of the type exists, so this shows that the
    // picture was left out.
    QVERIFY(MediaTest::StreamOf(probe, "video").isEmpty());
    // The download's notice, then the conversion's.
    QVERIFY2(!WaitWindow("^PopForm1$", 15000).isEmpty(), "no notice for the converted file");

    QCOMPARE(app.state(), QProcess::Running);
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QFile list(home.path() + "/FileList.cfg");
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(list.readAll());
    const QString outName = QFileInfo(out).fileName(), inName = QFileInfo(downloaded).fileName();
    QVERIFY2(saved.contains("[" + outName + "]"), qPrintable(saved));
    QVERIFY2(saved.mid(saved.indexOf("[" + outName + "]")).section('[', 1, 1).contains("Type=mp3"), qPrintable(saved));
    QVERIFY2(saved.contains("[" + inName + "]"), qPrintable(saved));
}

void TestConvertE2E::noticeConvertLinkOpensTheDialog() {
    // Without automatic conversion the download's notice offers "Convert".
    TNginxServer nginx;
    TVD_START_NGINX(nginx);
    QTemporaryDir home;
    const QString videos = home.path() + "/Videos";
    DownloadHome(nginx, home.path(), false);
    if (QTest::currentTestFailed())
        return;
    QProcess app;
    const QString main = StartProgram(app, home.path());
    QVERIFY2(!main.isEmpty(), "the main window did not appear");
    // The minute covers the download as well as the notice, since the notice appears only when the
    // file is complete.
    const QString notice = WaitWindow("^PopForm0$", 60000);
    QVERIFY2(!notice.isEmpty(), "no notice for the download");
    QTest::qWait(800);  // slid in
    Click(notice, m_map.NoticeConvert);
    const QString dlg = WaitWindow("^Output Options$");
    QVERIFY2(!dlg.isEmpty(), "the output options dialog did not appear");
    Click(dlg, m_map.OK);  // iPod, the first format
    QString out;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QStringList done = QDir(videos).entryList({"*_(new)_ipod.mp4"}, QDir::Files);
                     out = done.isEmpty() ? QString() : videos + "/" + done.first();
                     // The name alone is not enough: the probe below waits until no partial file
                     // is left either.
                     return !out.isEmpty() && QDir(videos).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty();
                 },
                 60000),
             qPrintable("no converted file in " + QDir(videos).entryList().join(", ")));
    const QJsonObject probe = MediaTest::Probe(out);
    const QJsonObject v = MediaTest::StreamOf(probe, "video");
    QCOMPARE(v.value("codec_name").toString(), QString("mpeg4"));
    QCOMPARE(v.value("width").toInt(), 320);
    QCOMPARE(v.value("height").toInt(), 240);
    QCOMPARE(MediaTest::StreamOf(probe, "audio").value("codec_name").toString(), QString("aac"));
    QVERIFY2(!WaitWindow("^PopForm1$", 15000).isEmpty(), "no notice for the converted file");
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitCode(), 0);
}

// A main of its own, because the display and QT_QPA_PLATFORM must be ready before QApplication is
// constructed, which is when Qt picks its platform plugin.
int main(int argc, char** argv) {
    const QString xvfb = TestSupport::FindTool(QStringLiteral("Xvfb"));
    if (!xvfb.isEmpty() && TestSupport::StartXvfb(xvfb)) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        TestSupport::StopXvfb();
        // Without an X server the application can still be built offscreen, so initTestCase gets
        // to run and reports the skip or the failure.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The block below ends the life of the test and the application before Xvfb is stopped;
    // otherwise Qt would lose its X connection while still using it. The result is therefore kept
    // outside.
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestConvertE2E test;
        rc = QTest::qExec(&test, argc, argv);
    }
    TestSupport::StopXvfb();
    return rc;
}

#include "test_convert_e2e.moc"
