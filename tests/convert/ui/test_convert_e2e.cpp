// The real program under Xvfb, driven by xdotool: a clip of the file list converted through
// "&Convert To.." and the output options dialog (the output probed with ffprobe, noticed and listed
// with its own type); pause, resume and stop from the convert list's menu; a finished download
// converted automatically to the Settings tab's format.
#include "app/ui/MainWindow.h"
#include "convert/ui/OutputOptionsDialog.h"
#include "core/AppHome.h"
#include "download/ui/DownloadTab.h"
#include "platform/ui/RadioGroup.h"
#include "player/ui/FileListTab.h"
#include "tests/convert/MediaTestUtil.h"
#include "tests/support/NginxServer.h"
#include "tests/support/XDriver.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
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
    QSize Notice;          // a notice's size once it has slid in
};

}  // namespace

class TestConvertE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void convertFromTheFileList();
    void pauseResumeStopFromTheMenu();
    void finishedDownloadConvertsAutomatically();
    void noticeConvertLinkOpensTheDialog();

private:
    // The real program with its own home; returns its main window's id.
    QString StartProgram(QProcess& app, const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("TMPDIR", m_tmp.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("TVD_HOME");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(TestSupport::BinPath("TovelVideoDownload"), {"--home", home});
        if (!app.waitForStarted())
            return {};
        const QString main = m_x.WaitWindow("^Tovel Video Download [0-9]");
        // The first show ends with the drop window.
        if (main.isEmpty() || m_x.WaitWindow("^Drag Videos Download$").isEmpty())
            return {};
        return main;
    }
    // A home whose file list holds one clip in its Videos folder.
    bool MakeHome(const QString& home, const QString& clip, double seconds, const QString& size) {
        WriteConfig(home);
        const QString videos = home + "/Videos";
        QDir().mkpath(videos);
        return MediaTest::MakeClip(videos + "/" + clip, size, "25", seconds, {"-c:v", "mpeg4", "-c:a", "aac"}) &&
               ListClip(home, clip);
    }
    // A home whose clip lasts ten hours: no machine converts it while a test pauses, resumes and
    // stops it.
    bool MakeLongHome(const QString& home, const QString& clip) {
        WriteConfig(home);
        const QString videos = home + "/Videos";
        QDir().mkpath(videos);
        return MediaTest::MakeLongClip(videos + "/" + clip, 36000) && ListClip(home, clip);
    }
    static bool ListClip(const QString& home, const QString& clip) {
        const QString videos = home + "/Videos";
        QFile f(home + "/FileList.cfg");
        return f.open(QIODevice::WriteOnly) &&
               f.write(QString("[%1]\nType=mp4\nSaveDir=%2\n").arg(clip, videos).toUtf8()) > 0;
    }
    // Opens the convert list's menu on its first row and picks an entry by its mnemonic.
    bool TaskMenu(const QString& main, const QString& key) {
        m_x.Click(main, m_map.FirstTask);
        return MenuKey(main, m_map.FirstTask, key);
    }
    // A right click at a place, then a key once the menu is up (a key pressed earlier would go to the
    // window below); true once the menu has closed.
    bool MenuKey(const QString& window, QPoint at, const QString& key) {
        m_x.Click(window, at, 1, 3);
        if (!QTest::qWaitFor([&] { return m_x.MenuUp(); }, 20000))
            return false;
        m_x.Xdo({"key", key});
        return QTest::qWaitFor([&] { return !m_x.MenuUp(); }, 20000);
    }
    // The part's size once it has held still for a second: what a paused worker wrote before it saw
    // the pause. -1 when it kept growing (or vanished) for the whole timeout.
    static qint64 SettledPartSize(const QString& dir) {
        return TestSupport::HoldsStill([&] { return PartSize(dir); }, 1000) ? PartSize(dir) : -1;
    }
    // A home with one saved download of a clip that nginx serves.
    void DownloadHome(TNginxServer& nginx, const QString& home, bool autoConvert) {
        QVERIFY(MediaTest::MakeClip(nginx.WwwPath("clip.flv"), "320x240", "25", 2, {"-c:v", "flv", "-c:a", "mp3"}));
        const QString videos = home + "/Videos";
        QDir().mkpath(videos);
        QFile f(home + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString("[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nCloseAsk=1\nCloseApp=1\nAutoPlay=0\n"
                        "PlaySound=0\nAutoConvert=%1\nMediaType=12\nSaveDir=%2/\n")
                    .arg(autoConvert ? 1 : 0)
                    .arg(videos)
                    .toUtf8());
        QFile t(home + "/task.cfg");
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write(QString("[A clip]\nSaveDir=%1/\nFileName=clip.flv\nDownload=%2\nSize=0\n")
                    .arg(videos, nginx.Url("/files/clip.flv"))
                    .toUtf8());
    }
    static qint64 PartSize(const QString& dir) {
        const QFileInfoList parts = QDir(dir).entryInfoList({"*.part"}, QDir::Files | QDir::Hidden);
        return parts.isEmpty() ? -1 : parts.first().size();
    }
    // Adds the notices on screen to seen. A notice's name tells only its slot, which a notice that
    // has gone (after its few seconds) leaves to the next, so notices are told apart by window.
    void SeeNotices(QSet<QString>& seen) {
        for (const QString& w : m_x.Xdo({"search", "--onlyvisible", "--name", "^PopForm[0-9]+$"}).split('\n'))
            if (!w.isEmpty())
                seen.insert(w);
    }
    QSize WindowSize(const QString& window) {
        const QString shape = m_x.Xdo({"getwindowgeometry", window}).section("Geometry:", 1).trimmed();
        return QSize(shape.section('x', 0, 0).toInt(), shape.section('x', 1, 1).toInt());
    }
    static void WriteConfig(const QString& home) {
        QFile f(home + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nCloseAsk=1\nCloseApp=1\nAutoPlay=0\n");
    }
    void Measure(TClickMap& map);

    TXDriver m_x;
    QTemporaryDir m_tmp;
    TClickMap m_map;
};

void TestConvertE2E::initTestCase() {
    if (!TestSupport::XvfbRunning()) {
        if (TestSupport::InCi())
            QFAIL("Xvfb could not be started");
        QSKIP("Xvfb is not installed; run scripts/setup.sh");
    }
    TVD_REQUIRE_TOOL(m_x.Init(), "xdotool");
    TVD_REQUIRE_TOOL(MediaTest::Ffmpeg(), "ffmpeg");
    TVD_REQUIRE_TOOL(MediaTest::Ffprobe(), "ffprobe");
    QVERIFY(QFileInfo(TestSupport::BinPath("TovelVideoDownload")).isExecutable());
    Measure(m_map);
}

void TestConvertE2E::Measure(TClickMap& map) {
    QTemporaryDir home;
    WriteConfig(home.path());
    AppHome::Set(home.path());
    TMainWindow w(QStringList{});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTabBar* bar = w.pcmain()->tabBar();
    map.FilesTab = bar->mapTo(&w, bar->tabRect(3).center());
    w.pcmain()->setCurrentIndex(3);
    QTreeWidget* list = w.FileListTab()->List();
    auto* row = new QTreeWidgetItem(list, {"clip.mp4", "mp4", "1.00 MB", "/"});
    QTest::qWait(50);
    const QRect r = list->visualItemRect(row);
    map.FirstFile = list->viewport()->mapTo(&w, QPoint(r.left() + 30, r.center().y()));
    map.ConvertTab = bar->mapTo(&w, bar->tabRect(2).center());
    w.pcmain()->setCurrentIndex(2);
    auto* tasks = w.findChild<QTreeWidget*>("lvconvert");
    auto* task = new QTreeWidgetItem(tasks, {"clip.mp4", "20"});
    QTest::qWait(50);
    const QRect t = tasks->visualItemRect(task);
    map.FirstTask = tasks->viewport()->mapTo(&w, QPoint(t.left() + 30, t.center().y()));
    delete task;
    TOutputOptionsDialog dlg(&w);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QRadioButton* b = dlg.rgformat()->Button(2);
    map.Format3GP = b->mapTo(&dlg, QPoint(8, b->height() / 2));
    b = dlg.rgformat()->Button(6);
    map.FormatDVD = b->mapTo(&dlg, QPoint(8, b->height() / 2));
    auto* ok = dlg.findChild<QPushButton*>("btnOK");
    map.OK = ok->mapTo(&dlg, ok->rect().center());
    emit w.DownloadTab()->CompletionNotice(1, home.path() + "/clip.flv", "clip.flv\rDownload completed.");
    QWidget* notice = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t->objectName() == "PopForm0")
            notice = t;
    QVERIFY(notice);
    auto* link = notice->findChild<QWidget*>("lblLink1");
    QVERIFY(link && link->isVisibleTo(notice));
    map.NoticeConvert = link->mapTo(notice, link->rect().center());
    QVERIFY(QTest::qWaitFor([&] { return notice->maximumSize() == notice->size(); }, 30000));
    map.Notice = notice->size();
    notice->close();
}

void TestConvertE2E::convertFromTheFileList() {
    QTemporaryDir home;
    QVERIFY(MakeHome(home.path(), "clip.mp4", 2, "320x240"));
    const QString videos = home.path() + "/Videos";
    QProcess app;
    const QString main = StartProgram(app, home.path());
    QVERIFY2(!main.isEmpty(), "the main window did not appear");
    const TClickMap& map = m_map;

    // Files tab, right click on the clip, "&Convert To.." by its mnemonic.
    m_x.Click(main, map.FilesTab);
    m_x.Click(main, map.FirstFile);
    QVERIFY2(MenuKey(main, map.FirstFile, "c"), "the file list's menu did not work");
    const QString dlg = m_x.WaitWindow("^Output Options$");
    QVERIFY2(!dlg.isEmpty(), "the output options dialog did not appear");
    m_x.Click(dlg, map.Format3GP);
    m_x.Click(dlg, map.OK);

    // The output lands beside its source.
    const QString out = videos + "/clip_(new).3gp";
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(out); }, 60000), "no output was written");
    QVERIFY(QTest::qWaitFor([&] { return QDir(videos).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty(); },
                            30000));
    const QJsonObject probe = MediaTest::Probe(out);
    const QJsonObject v = MediaTest::StreamOf(probe, "video"), a = MediaTest::StreamOf(probe, "audio");
    QCOMPARE(v.value("codec_name").toString(), QString("h263"));
    QCOMPARE(v.value("width").toInt(), 176);
    QCOMPARE(v.value("height").toInt(), 144);
    QCOMPARE(a.value("codec_name").toString(), QString("aac"));
    QCOMPARE(a.value("channels").toInt(), 1);
    QCOMPARE(a.value("sample_rate").toString(), QString("8000"));

    // After its check the output gets a notice and joins the file list, which the program saves when
    // it ends.
    QVERIFY2(!m_x.WaitWindow("^PopForm0$", 30000).isEmpty(), "no notice for the converted file");
    QCOMPARE(app.state(), QProcess::Running);
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitCode(), 0);
    QFile list(home.path() + "/FileList.cfg");
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(list.readAll());
    QVERIFY2(saved.contains("[clip_(new).3gp]"), qPrintable(saved));
    const QString section = saved.mid(saved.indexOf("[clip_(new).3gp]")).section('[', 1, 1);
    QVERIFY2(section.contains("Type=3gp"), qPrintable(section));
    QVERIFY(saved.contains("[clip.mp4]"));
}

void TestConvertE2E::pauseResumeStopFromTheMenu() {
    QTemporaryDir home;
    QVERIFY(MakeLongHome(home.path(), "long.mp4"));
    const QString videos = home.path() + "/Videos";
    QProcess app;
    const QString main = StartProgram(app, home.path());
    QVERIFY2(!main.isEmpty(), "the main window did not appear");
    m_x.Click(main, m_map.FilesTab);
    m_x.Click(main, m_map.FirstFile);
    QVERIFY2(MenuKey(main, m_map.FirstFile, "c"), "the file list's menu did not work");
    const QString dlg = m_x.WaitWindow("^Output Options$");
    QVERIFY2(!dlg.isEmpty(), "the output options dialog did not appear");
    m_x.Click(dlg, m_map.FormatDVD);
    m_x.Click(dlg, m_map.OK);
    m_x.Click(main, m_map.ConvertTab);
    QVERIFY2(QTest::qWaitFor([&] { return PartSize(videos) > 0; }, 60000), "the conversion did not start");

    // "&Pause": the partial output stops growing.
    QVERIFY2(TaskMenu(main, "p"), "the convert list's menu did not work");
    const qint64 paused = SettledPartSize(videos);
    QVERIFY2(paused > 0, "the conversion did not pause");
    QTest::qWait(2000);
    QCOMPARE(PartSize(videos), paused);
    // "Res&ume": it grows again.
    QVERIFY2(TaskMenu(main, "u"), "the convert list's menu did not work");
    QVERIFY2(QTest::qWaitFor([&] { return PartSize(videos) > paused; }, 30000), "the conversion did not resume");
    // "&Stop": the task ends without an output.
    QVERIFY2(TaskMenu(main, "s"), "the convert list's menu did not work");
    QVERIFY2(QTest::qWaitFor([&] { return PartSize(videos) < 0; }, 30000), "the conversion did not stop");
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
    if (QTest::currentTestFailed())
        return;
    QProcess app;
    const QString main = StartProgram(app, home.path());
    QVERIFY2(!main.isEmpty(), "the main window did not appear");

    QString out;
    QSet<QString> notices;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     SeeNotices(notices);
                     const QStringList done = QDir(videos).entryList({"*_(new).mp3"}, QDir::Files);
                     out = done.isEmpty() ? QString() : videos + "/" + done.first();
                     return !out.isEmpty();
                 },
                 60000),
             qPrintable("no converted file in " + QDir(videos).entryList().join(", ")));
    const QString downloaded = out.left(out.size() - QString("_(new).mp3").size()) + ".flv";
    QCOMPARE(QFile(downloaded).size(), QFile(nginx.WwwPath("clip.flv")).size());
    const QJsonObject probe = MediaTest::Probe(out);
    QCOMPARE(MediaTest::StreamOf(probe, "audio").value("codec_name").toString(), QString("mp3"));
    QVERIFY(MediaTest::StreamOf(probe, "video").isEmpty());
    // The download's notice, then the conversion's.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     SeeNotices(notices);
                     return notices.size() >= 2;
                 },
                 30000),
             "no notice for the converted file");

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
    const QString notice = m_x.WaitWindow("^PopForm0$", 60000);
    QVERIFY2(!notice.isEmpty(), "no notice for the download");
    QVERIFY2(QTest::qWaitFor([&] { return WindowSize(notice) == m_map.Notice; }, 30000), "the notice did not slide in");
    m_x.Click(notice, m_map.NoticeConvert);
    const QString dlg = m_x.WaitWindow("^Output Options$");
    QVERIFY2(!dlg.isEmpty(), "the output options dialog did not appear");
    m_x.Click(dlg, m_map.OK);  // iPod, the first format
    QString out;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QStringList done = QDir(videos).entryList({"*_(new)_ipod.mp4"}, QDir::Files);
                     out = done.isEmpty() ? QString() : videos + "/" + done.first();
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
    QSet<QString> notices{notice};
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     SeeNotices(notices);
                     return notices.size() >= 2;
                 },
                 30000),
             "no notice for the converted file");
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitCode(), 0);
}

int main(int argc, char** argv) {
    return RunOnXvfb<TestConvertE2E>(argc, argv);
}

#include "test_convert_e2e.moc"
