// The real program under Xvfb, driven by xdotool: an HLS address handed over by a second start and
// confirmed in the New Download dialog becomes one MP4, which joins the file list and plays.
#include "app/ui/MainWindow.h"
#include "core/AppHome.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// initTestCase() runs first and prepares what the test slot relies on: the tools, the web server
// and a generated HLS clip. The test then watches the program from outside, through its windows,
// files and exit code.
class TestHlsWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void handedOverStreamPlays();

private:
    // Blocks until xdotool ends, for 30 seconds at most. The exit code is not looked at: a failed
    // start or an empty search both come back as an empty string, which callers take as "nothing
    // found".
    QString Xdo(const QStringList& args) {
        QProcess p;
        p.start(m_xdotool, args);
        p.waitForFinished(30000);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    }
    // Repeats the search until a visible window matches or the time is up, then returns an empty
    // string. The name is a regular expression, hence the ^ and $ in the calls.
    QString WaitWindow(const QString& name, int ms = 20000) {
        QString id;
        const bool found = QTest::qWaitFor(
            [&] {
                // The search prints one id per line; the first match is taken.
                id = Xdo({"search", "--onlyvisible", "--name", name}).section('\n', 0, 0);
                return !id.isEmpty();
            },
            ms);
        return found ? id : QString();
    }
    void WriteConfig(const QString& home) {
        // Must be written before the program starts on this home. AutoPlay=1 is what the playing
        // check relies on, and SaveDir is where the test looks for the MP4. A failing QVERIFY here
        // leaves only this helper, not the calling test.
        QFile f(home + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            "[Update]\r\nProductSite=http://127.0.0.1:9\r\n[Settings]\r\nCloseAsk=1\r\nCloseApp=1\r\n"
            "AutoPlay=1\r\nPlaySound=0\r\nSaveDir=" +
            (home + "/Videos").toUtf8() + "\r\n");
    }
    void Start(QProcess& app, const QString& home, const QStringList& args = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Settings stay under the temporary home, and TVD_HOME is removed so that a value
        // inherited from the shell does not reach the program beside --home. The environment has
        // to be set before start() to take effect.
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("TVD_HOME");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(TestSupport::BinPath("TovelVideoDownload"), QStringList{"--home", home} + args);
        QVERIFY(app.waitForStarted());
    }
    // Where the video is drawn, in main-window coordinates, measured on the program's own window.
    QRect VideoPanel() {
        // This window lives in the test process, on a temporary home of its own, and both are gone
        // when the function returns.
        QTemporaryDir home;
        WriteConfig(home.path());
        AppHome::Set(home.path());
        TMainWindow w(QStringList{});
        w.show();
        // The layout is settled only once the window is shown. An empty rectangle reports failure,
        // which the caller's size check catches.
        if (!QTest::qWaitForWindowExposed(&w))
            return {};
        auto* panel = w.findChild<QWidget*>("img1");
        if (!panel)
            return {};
        // The panel may be nested, so its corner is mapped to the window. The result is later
        // applied to the window of the started program, which holds as long as both are laid out
        // alike.
        return QRect(panel->mapTo(&w, QPoint(0, 0)), panel->size());
    }
    QImage Grab(const QString& window, const QRect& r) {
        // The id is xdotool's decimal text, and the rectangle is relative to that window. An empty
        // id would become 0, which grabs the screen instead.
        return QGuiApplication::primaryScreen()
            ->grabWindow(WId(window.toULongLong()), r.x(), r.y(), r.width(), r.height())
            .toImage();
    }

    QString m_xdotool, m_ffprobe;
    TNginxServer m_nginx;
};

void TestHlsWindow::initTestCase() {
    // A missing display fails the run in CI but only skips it elsewhere. Either one in
    // initTestCase() keeps the test slot from running.
    if (!TestSupport::XvfbRunning()) {
        if (TestSupport::InCi())
            QFAIL("Xvfb could not be started");
        QSKIP("Xvfb is not installed; run scripts/setup.sh");
    }
    m_xdotool = TestSupport::FindTool("xdotool");
    TVD_REQUIRE_TOOL(m_xdotool, "xdotool");
    const QString ffmpeg = TestSupport::FindTool("ffmpeg");
    TVD_REQUIRE_TOOL(ffmpeg, "ffmpeg");
    m_ffprobe = TestSupport::FindTool("ffprobe");
    TVD_REQUIRE_TOOL(m_ffprobe, "ffprobe");
    TVD_START_NGINX(m_nginx);
    QDir().mkpath(m_nginx.WwwPath("clip"));
    QProcess p;
    // The segment and playlist names given to ffmpeg are relative, so they land in this served
    // folder. A keyframe every 25 frames at 25 frames a second lets each segment be cut at one
    // second, about 30 in all.
    p.setWorkingDirectory(m_nginx.WwwPath("clip"));
    // Long enough to be seen playing whatever the machine: the test pattern moves every frame.
    p.start(ffmpeg, {"-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     "testsrc=size=320x240:rate=25",
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=frequency=440:sample_rate=44100",
                     "-t",
                     "30",
                     "-c:v",
                     "libx264",
                     "-preset",
                     "veryfast",
                     "-g",
                     "25",
                     "-pix_fmt",
                     "yuv420p",
                     "-c:a",
                     "aac",
                     "-f",
                     "hls",
                     "-hls_time",
                     "1",
                     "-hls_playlist_type",
                     "vod",
                     "-hls_segment_filename",
                     "s%d.ts",
                     "show.m3u8"});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(QFileInfo(TestSupport::BinPath("TovelVideoDownload")).isExecutable());
}

void TestHlsWindow::handedOverStreamPlays() {
    // Measured before the program starts, so the measuring window is already gone when windows are
    // searched by title.
    const QRect panel = VideoPanel();
    QVERIFY(panel.width() > 20 && panel.height() > 20);
    // Both starts share this home, and it must outlive them: the folder is deleted when the object
    // goes out of scope.
    QTemporaryDir homeDir;
    const QString home = homeDir.path();
    WriteConfig(home);
    QProcess app;
    Start(app, home);
    const QString main = WaitWindow("^Tovel Video Download [0-9]");
    QVERIFY2(!main.isEmpty(), "the main window did not appear");
    QVERIFY2(!WaitWindow("^Drag Videos Download$").isEmpty(), "the first show did not end");

    // A second start hands the address over; the first instance asks with the New Download dialog.
    QProcess second;
    Start(second, home, {m_nginx.Url("/files/clip/show.m3u8")});
    // The second process has to end by itself with code 0, while the first one goes on and shows
    // the dialog.
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    const QString dlg = WaitWindow("^New Download$");
    QVERIFY2(!dlg.isEmpty(), "the New Download dialog did not appear");
    // The point is relative to the dialog: 141 across and 172 down. If the OK button moves, these
    // numbers must follow.
    Xdo({"mousemove", "--window", dlg, QString::number(104 + 37), QString::number(160 + 12)});
    // The click goes to whatever is under the pointer, so the move is given time to arrive.
    QTest::qWait(150);
    Xdo({"click", "1"});  // OK

    const QString mp4 = home + "/Videos/show.mp4";
    // The side files go one after the other once the MP4 is complete: wait for the last of them.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     // The list must be exactly this one file, so any side file still present
                     // keeps the wait going.
                     return QFile::exists(mp4) &&
                            QDir(home + "/Videos").entryList(QDir::Files) == QStringList{"show.mp4"};
                 },
                 90000),
             qPrintable("the stream was not downloaded: " +
                        QDir(home + "/Videos").entryList(QDir::Files).join(QLatin1Char(' '))));
    // Played at once (AutoPlay): the video panel changes from one look to the next.
    QImage before = Grab(main, panel);
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QImage now = Grab(main, panel);
                     // A change alone is not enough: a panel going from one plain colour to
                     // another also changes. The corner must differ from the centre too, which a
                     // plain fill never meets.
                     const bool moved =
                         now != before && now.pixel(0, 0) != now.pixel(now.width() / 2, now.height() / 2);
                     // The next look is compared with this one, not with the first.
                     before = now;
                     return moved;
                 },
                 30000),
             "the MP4 is not playing");
    ::kill(pid_t(app.processId()), SIGTERM);
    // Code 0 after SIGTERM shows that the program closed in order rather than being cut off. The
    // file list is read only after that.
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitCode(), 0);
    const QString files = QString::fromUtf8(TestSupport::ReadAll(home + "/FileList.cfg"));
    QVERIFY2(files.contains("[show.mp4]"), qPrintable(files));
    QProcess probe;
    // Prints one codec name per line in stream order, so the comparison also fixes video before
    // audio and no third stream.
    probe.start(m_ffprobe, {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", mp4});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
             (QStringList{"h264", "aac"}));
}

// The display is chosen before QApplication is built, because the platform is read then. Without
// Xvfb the offscreen platform still lets the test object run and report the skip or failure
// itself.
int main(int argc, char** argv) {
    const QString xvfb = TestSupport::FindTool(QStringLiteral("Xvfb"));
    if (!xvfb.isEmpty() && TestSupport::StartXvfb(xvfb)) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        TestSupport::StopXvfb();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int rc = 0;
    {
        // The inner block destroys the test and then the application before Xvfb is stopped, so no
        // X client is left connected to a server that goes away.
        QApplication app(argc, argv);
        TestHlsWindow test;
        rc = QTest::qExec(&test, argc, argv);
    }
    TestSupport::StopXvfb();
    return rc;
}

#include "test_hls_window.moc"
