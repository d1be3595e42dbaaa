// The player on a private session bus (a dbus-daemon started here), driven as the desktop does it:
// dbus-send for the methods, busctl for the properties.
#include "core/AppHome.h"
#include "core/Settings.h"
#include "platform/playback/FFPlayer.h"
#include "player/ui/FileListTab.h"
#include "player/ui/MprisService.h"
#include "player/ui/PlayerPanel.h"
#include "tests/player/PlayerClips.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

// Drives the player through its MPRIS service from outside processes and compares what the bus
// reports with the panel's own state. One dbus-daemon and two clips are set up for the whole run;
// each test gets a new window with a play list and a panel, and registers the service itself.
// Commands travel from dbus-send or busctl over the daemon to the service, which answers on the
// test's own thread, so waiting for a tool must keep the event loop running. The bus is found
// through DBUS_SESSION_BUS_ADDRESS, which has to be right before registering and before a tool
// starts.
class TestMpris : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void absentWithoutASessionBus();
    void methodsAndProperties();
    void playListAndSeeking();

private:
    // Runs a tool without blocking the event loop, which answers the bus on this thread.
    QString Run(const QString& tool, const QStringList& args, bool* ok = nullptr) {
        QProcess p;
        p.start(tool, args);
        // waitForFinished() would stop the event loop here: the tool would wait for a reply that
        // this thread could not send.
        const bool done = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 30000);
        const bool good = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (ok)
            *ok = good;
        // A failure only warns; the caller sees it through ok or through output that doesn't
        // match, with the tool's error text in the log.
        if (!good)
            qWarning("%s %s: %s", qPrintable(tool), qPrintable(args.join(' ')), p.readAllStandardError().constData());
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // With --print-reply dbus-send waits for the answer, so the method has been handled when this
    // returns, and an error reply gives false. That is why many checks follow a call without
    // waiting.
    bool Call(const QString& method, const QStringList& args = {}) {
        bool ok = false;
        Run(m_dbusSend,
            QStringList{"--session", "--print-reply", "--type=method_call",
                        QStringLiteral("--dest=%1").arg(TMprisService::kServiceName), TMprisService::kObjectPath,
                        method} +
                args,
            &ok);
        return ok;
    }
    // A property as busctl prints it ("s \"Playing\"", "x 4000000", ...).
    QString Get(const QString& interface, const QString& name) {
        // --user makes busctl take the bus from DBUS_SESSION_BUS_ADDRESS, which it inherits from
        // this process.
        return Run(m_busctl, {"--user", "get-property", TMprisService::kServiceName, TMprisService::kObjectPath,
                              interface, name});
    }
    QString Status() { return Get("org.mpris.MediaPlayer2.Player", "PlaybackStatus"); }
    QString clip(const QString& name) const { return m_home->File(name); }

    // Holds the clips and the bus socket, so it lasts for all tests. Being declared before
    // m_daemon, it is destroyed after it.
    std::unique_ptr<TestSupport::TTestHome> m_home;
    TSettings m_settings;
    QProcess m_daemon;
    QByteArray m_address;
    QString m_dbusSend, m_busctl;
    std::unique_ptr<QWidget> m_window;
    // The list and the panel are children of m_window, which deletes them; these pointers don't
    // own anything.
    TFileListTab* m_list = nullptr;
    TPlayerPanel* m_panel = nullptr;
};

void TestMpris::initTestCase() {
    // SDL's dummy driver lets sound play without a sound device; it must be set before SDL opens
    // its audio.
    qputenv("SDL_AUDIODRIVER", "dummy");
    m_home = std::make_unique<TestSupport::TTestHome>();
    AppHome::Set(m_home->Path());
    m_settings.SaveDir = m_home->File("Videos");
    QDir().mkpath(m_settings.SaveDir);
    TVD_REQUIRE_TOOL(PlayerClips::Ffmpeg(), "ffmpeg");
    const QString daemon = TestSupport::FindTool("dbus-daemon");
    TVD_REQUIRE_TOOL(daemon, "dbus-daemon");
    m_dbusSend = TestSupport::FindTool("dbus-send");
    TVD_REQUIRE_TOOL(m_dbusSend, "dbus-send");
    m_busctl = TestSupport::FindTool("busctl");
    TVD_REQUIRE_TOOL(m_busctl, "busctl");
    QString err;
    // Twenty seconds leave room for the seeks in playListAndSeeking, which go as far as 12 s.
    for (const char* name : {"a.mp4", "b.mp4"})
        QVERIFY2(PlayerClips::MakeAv(m_settings.SaveDir + "/" + name, 20.0, &err), qPrintable(err));
    // A bus of this test's own, on a socket in its home.
    m_daemon.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1",
                            "--address=unix:path=" + m_home->File("bus")});
    QVERIFY2(m_daemon.waitForStarted(30000), qPrintable(m_daemon.errorString()));
    // Waits for a whole line, because the daemon prints its address only after starting and a
    // readLine() before that would give an empty or cut address.
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 30000);
    m_address = m_daemon.readLine().trimmed();
    QVERIFY(m_address.startsWith("unix:"));
}

void TestMpris::cleanupTestCase() {
    m_daemon.terminate();
    // The daemon must have ended before m_daemon and the folder with its socket are destroyed.
    m_daemon.waitForFinished(30000);
}

void TestMpris::init() {
    // Set anew for each test, since absentWithoutASessionBus points it at a socket that isn't
    // there.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    m_window = std::make_unique<QWidget>();
    m_list = new TFileListTab(m_settings, m_window.get());
    m_panel = new TPlayerPanel(m_settings, *m_list, m_window.get());
    m_panel->SetMessageHandler([](const QString& text) { qWarning("message: %s", qPrintable(text)); });
    // The order of adding is the play order: Play and the first Next start a.mp4, the second Next
    // goes to b.mp4.
    m_list->AddFile(m_settings.SaveDir + "/a.mp4");
    m_list->AddFile(m_settings.SaveDir + "/b.mp4");
}

void TestMpris::cleanup() {
    m_window.reset();
    m_list = nullptr;
    m_panel = nullptr;
}

void TestMpris::absentWithoutASessionBus() {
    // The panel already exists at this point; the address matters only when RegisterMpris
    // connects.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_home->File("no-bus-here")));
    QString why;
    QVERIFY(!m_panel->RegisterMpris(&why));
    QVERIFY(!why.isEmpty());
    // The player goes on as ever.
    m_panel->PlayFile(clip("Videos/a.mp4"));
    QVERIFY(m_panel->IsOpen());
    // Once the bus is there, the next try succeeds.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    // Passes only if this try connects with the address set now instead of holding on to the
    // connection that failed.
    QVERIFY2(m_panel->RegisterMpris(&why), qPrintable(why));
}

void TestMpris::methodsAndProperties() {
    QString why;
    QVERIFY2(m_panel->RegisterMpris(&why), qPrintable(why));
    const QString root = "org.mpris.MediaPlayer2";
    const QString player = "org.mpris.MediaPlayer2.Player";
    QCOMPARE(Get(root, "Identity"), QString("s \"Tovel Video Download\""));
    QCOMPARE(Get(root, "CanQuit"), QString("b false"));
    QCOMPARE(Status(), QString("s \"Stopped\""));
    QCOMPARE(Get(player, "CanPlay"), QString("b true"));  // the play list has rows
    QCOMPARE(Get(player, "CanPause"), QString("b false"));

    // Play starts the play list; PlayPause and Pause pause; Play resumes; Stop stops.
    QVERIFY(Call(player + ".Play"));
    // The clip may open after Play has been answered, so this waits; the checks below need an open
    // player.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->IsOpen(), 30000);
    QCOMPARE(QFileInfo(m_panel->Player()->PlayingFile()).fileName(), QString("a.mp4"));
    QCOMPARE(Status(), QString("s \"Playing\""));
    QCOMPARE(Get(player, "CanPause"), QString("b true"));
    QCOMPARE(Get(player, "CanSeek"), QString("b true"));
    const QString meta = Get(player, "Metadata");
    QVERIFY2(meta.contains("\"xesam:title\" s \"a.mp4\""), qPrintable(meta));
    // MPRIS gives lengths in microseconds, and Duration() is compared unconverted, so it must use
    // the same unit: about 20000000 for these clips.
    QVERIFY2(meta.contains(QStringLiteral("\"mpris:length\" x %1").arg(m_panel->Player()->Duration())),
             qPrintable(meta));
    QVERIFY2(meta.contains("\"mpris:trackid\" o \"/"), qPrintable(meta));
    // A desktop applet hears of the change without asking.
    QProcess monitor;
    monitor.start(TestSupport::FindTool("dbus-monitor"),
                  {"--address", QString::fromUtf8(m_address),
                   "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'"});
    QVERIFY(monitor.waitForStarted(30000));
    // Each read empties the monitor's output, so the pieces are gathered here; a searched word may
    // be split over two reads.
    QByteArray heard;
    // The monitor listens once the bus has taken its name (a monitor keeps none) and told it so.
    QTRY_VERIFY_WITH_TIMEOUT((heard += monitor.readAllStandardOutput()).contains("member=NameLost"), 30000);
    QVERIFY(Call(player + ".PlayPause"));
    QVERIFY(m_panel->Player()->Paused());
    QCOMPARE(Status(), QString("s \"Paused\""));
    // The signal comes through another process and can arrive after the reply to PlayPause, so
    // this one needs a wait.
    QTRY_VERIFY_WITH_TIMEOUT((heard += monitor.readAllStandardOutput()).contains("\"Paused\""), 30000);
    QVERIFY(heard.contains("\"PlaybackStatus\""));
    monitor.terminate();
    monitor.waitForFinished(30000);
    QVERIFY(Call(player + ".Play"));
    QVERIFY(!m_panel->Player()->Paused());
    QVERIFY(Call(player + ".Pause"));
    QVERIFY(m_panel->Player()->Paused());
    QVERIFY(Call(player + ".Pause"));  // stays paused
    QVERIFY(m_panel->Player()->Paused());
    QVERIFY(Call(player + ".PlayPause"));
    QVERIFY(!m_panel->Player()->Paused());
    // Volume follows the volume bar both ways.
    QVERIFY(Run(m_busctl, {"--user", "set-property", TMprisService::kServiceName, TMprisService::kObjectPath, player,
                           "Volume", "d", "0.5"})
                .isEmpty());
    // 0.5 on the bus must become 64, half of 128, on the bar and in the player alike.
    QCOMPARE(m_panel->VolumeBar()->value(), 64);
    QCOMPARE(m_panel->Player()->AudioVolume(), 64);
    QVERIFY(Call(player + ".Stop"));
    QVERIFY(!m_panel->IsOpen());
    QCOMPARE(Status(), QString("s \"Stopped\""));
}

void TestMpris::playListAndSeeking() {
    QString why;
    QVERIFY2(m_panel->RegisterMpris(&why), qPrintable(why));
    const QString player = "org.mpris.MediaPlayer2.Player";
    QVERIFY(Call(player + ".Next"));
    // With nothing playing, Next starts the first row instead of skipping it.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_panel->Player()->PlayingFile()).fileName(), QString("a.mp4"), 30000);
    QVERIFY(Call(player + ".Next"));
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_panel->Player()->PlayingFile()).fileName(), QString("b.mp4"), 30000);
    QVERIFY(Get(player, "Metadata").contains("\"xesam:title\" s \"b.mp4\""));
    QVERIFY(Call(player + ".Previous"));
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_panel->Player()->PlayingFile()).fileName(), QString("a.mp4"), 30000);
    QVERIFY(m_panel->IsOpen());
    // Seek by an offset, and SetPosition on the track playing now.
    QVERIFY(Call(player + ".Pause"));
    // Read while paused, so the position stands still and the comparisons below don't race with
    // playback.
    const qint64 at = m_panel->Player()->LastPosition();
    QVERIFY(Call(player + ".Seek", {"int64:5000000"}));
    // The seek may land up to 100 ms short of the 5 s asked for, to allow for frame positions:
    // from 1000000 at least 5900000 is needed.
    QVERIFY(m_panel->Player()->LastPosition() >= at + 4900000);
    QCOMPARE(Get(player, "Position"), QStringLiteral("x %1").arg(m_panel->Player()->LastPosition()));
    const QString meta = Get(player, "Metadata");
    // 19 is the length of the searched text, so from is the first character of the path; the next
    // line cuts it at the closing quote.
    const int from = meta.indexOf("\"mpris:trackid\" o \"") + 19;
    const QString track = meta.mid(from, meta.indexOf('"', from) - from);
    QVERIFY2(track.startsWith('/'), qPrintable(meta));
    QVERIFY(Call(player + ".SetPosition", {"objpath:" + track, "int64:12000000"}));
    // An exact match is possible because 12 s falls on a frame: at 25 fps it is frame 300.
    QCOMPARE(m_panel->Player()->LastPosition(), qint64(12000000));
    // Another track's id changes nothing.
    QVERIFY(Call(player + ".SetPosition", {"objpath:/org/other/track", "int64:3000000"}));
    // SetPosition names the track it is meant for, so a request for another one must leave the
    // position at 12 s, not move it to 3 s.
    QCOMPARE(m_panel->Player()->LastPosition(), qint64(12000000));
}

int main(int argc, char** argv) {
    // The panel and list are widgets and need a QApplication. It is declared before test, so it
    // outlives the test object and its members.
    QApplication app(argc, argv);
    TestMpris test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mpris.moc"
