// The player area and the watch window on a real X server (Xvfb started here) with a window manager
// (openbox): playback without a sound device, full screen by the window's real state, the picture's
// aspect ratio and the keys.
#include "core/AppHome.h"
#include "core/Settings.h"
#include "platform/playback/FFPlayer.h"
#include "player/ui/FileListTab.h"
#include "player/ui/PlayerPanel.h"
#include "player/ui/VideoPanel.h"
#include "player/ui/WatchWindow.h"
#include "tests/player/PlayerClips.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <SDL.h>

#include <memory>

namespace {

QString g_xvfbError;

// The picture of widget as the X server shows it.
QImage Grab(QWidget* widget) {
    QWidget* top = widget->window();
    const QRect at(widget->mapTo(top, QPoint(0, 0)), widget->size());
    const QPixmap shot = top->screen()->grabWindow(top->winId(), at.x(), at.y(), at.width(), at.height());
    return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

bool IsBlack(QRgb c) {
    return qRed(c) < 24 && qGreen(c) < 24 && qBlue(c) < 24;
}

// Waits until the screen shows count changes of widget's picture (a generous bound, not a rate).
bool SeesChanges(QWidget* widget, int count) {
    QImage last = Grab(widget);
    int changes = 0;
    for (int i = 0; i < 600 && changes < count; ++i) {
        QTest::qWait(50);
        const QImage now = Grab(widget);
        if (now != last)
            ++changes;
        last = now;
    }
    return changes >= count;
}

// The bounds of what is not black in picture.
QRect PictureBounds(const QImage& picture) {
    QRect bounds;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (!IsBlack(picture.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Where a picture of display aspect ratio aspect lies in a surface of size, centred.
QRect Fitted(double aspect, const QSize& size) {
    int w = size.width(), h = size.height();
    if (double(w) / h > aspect)
        w = int(h * aspect + 0.5);
    else
        h = int(w / aspect + 0.5);
    return QRect((size.width() - w) / 2, (size.height() - h) / 2, w, h);
}

bool Near(const QRect& a, const QRect& b) {
    return std::abs(a.left() - b.left()) <= 2 && std::abs(a.top() - b.top()) <= 2 &&
           std::abs(a.right() - b.right()) <= 2 && std::abs(a.bottom() - b.bottom()) <= 2;
}

QString Text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool InformationBoxShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (qobject_cast<QMessageBox*>(w) || w->windowTitle() == QLatin1String("Information")))
            return true;
    return false;
}

}  // namespace

class TestPlayerDesk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void playsWithoutSoundDevice_data();
    void playsWithoutSoundDevice();
    void pictureKeepsItsAspectRatio_data();
    void pictureKeepsItsAspectRatio();
    void fullScreenByTheWindowState_data();
    void fullScreenByTheWindowState();
    void keysInTheWatchWindowAndThePanel();

private:
    QString clip(const QString& name) const { return m_home->File(name); }
    void startWindowManager();
    QString Xdo(const QStringList& args) {
        QProcess p;
        p.start(m_xdotool, args);
        p.waitForFinished(30000);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    }
    void DoubleClickAt(const QPoint& global) {
        Xdo({"mousemove", QString::number(global.x()), QString::number(global.y())});
        Xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    }
    void ClickAt(const QPoint& global) {
        Xdo({"mousemove", QString::number(global.x()), QString::number(global.y())});
        Xdo({"click", "1"});
    }
    // Opens the watch window with a double-click on the video panel, playing the long clip; null on
    // a failure (reported).
    TWatchWindow* OpenWatch();
    void openWatch();
    QString xprop(const QWidget* window, const QString& property);

    QString m_xdotool;

    std::unique_ptr<TestSupport::TTestHome> m_home;
    TSettings m_settings;
    QProcess m_openbox;
    std::unique_ptr<QMainWindow> m_window;
    TFileListTab* m_list = nullptr;
    TPlayerPanel* m_panel = nullptr;
};

void TestPlayerDesk::initTestCase() {
    if (!TestSupport::XvfbRunning()) {
        if (TestSupport::InCi())
            QFAIL(qPrintable("Xvfb could not be started " + g_xvfbError));
        QSKIP("Xvfb is not installed; run scripts/setup.sh");
    }
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    m_home = std::make_unique<TestSupport::TTestHome>();
    AppHome::Set(m_home->Path());
    m_settings.SaveDir = m_home->File("Videos");
    QDir().mkpath(m_settings.SaveDir);
    TVD_REQUIRE_TOOL(PlayerClips::Ffmpeg(), "ffmpeg");
    QString err;
    QVERIFY2(PlayerClips::MakeAv(clip("clip.mp4"), 6.0, &err), qPrintable(err));
    QVERIFY2(PlayerClips::MakeAv(clip("long.mp4"), 60.0, &err), qPrintable(err));
    QVERIFY2(PlayerClips::MakeAudioOnly(clip("tone.wav"), 0.5, &err), qPrintable(err));
    m_xdotool = TestSupport::FindTool("xdotool");
    TVD_REQUIRE_TOOL(m_xdotool, "xdotool");
    startWindowManager();
}

void TestPlayerDesk::startWindowManager() {
    const QString openbox = TestSupport::FindTool("openbox");
    TVD_REQUIRE_TOOL(openbox, "openbox");
    const QString xprop = TestSupport::FindTool("xprop");
    TVD_REQUIRE_TOOL(xprop, "xprop");
    m_openbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The shipped configuration: a double-click on a title bar maximises, as on a user's desktop.
    QStringList args{"--sm-disable"};
    if (QFile::exists("/etc/xdg/openbox/rc.xml"))
        args << "--config-file"
             << "/etc/xdg/openbox/rc.xml";
    m_openbox.start(openbox, args);
    QVERIFY2(m_openbox.waitForStarted(30000), qPrintable(m_openbox.errorString()));
    // The manager is ready once it names itself on the root window.
    auto managed = [&] {
        QProcess p;
        p.start(xprop, {"-root", "_NET_SUPPORTING_WM_CHECK"});
        p.waitForFinished(30000);
        return p.readAllStandardOutput().contains("window id");
    };
    QTRY_VERIFY_WITH_TIMEOUT(managed(), 30000);
}

void TestPlayerDesk::cleanupTestCase() {
    if (m_openbox.state() != QProcess::NotRunning) {
        m_openbox.terminate();
        m_openbox.waitForFinished(30000);
    }
}

void TestPlayerDesk::init() {
    m_window = std::make_unique<QMainWindow>();
    m_list = new TFileListTab(m_settings, m_window.get());
    m_panel = new TPlayerPanel(m_settings, *m_list, m_window.get());
    auto* body = new QWidget(m_window.get());  // after the panel, which halts the player before it goes
    auto* layout = new QHBoxLayout(body);
    layout->addWidget(m_panel->Widget());
    layout->addWidget(m_list->Page());
    m_window->setCentralWidget(body);
    m_window->statusBar();
    m_window->resize(640, 360);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestPlayerDesk::cleanup() {
    m_window.reset();  // halts the player and closes its sound device
    m_list = nullptr;
    m_panel = nullptr;
    // The next case starts SDL's audio again with its own driver.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    qputenv("SDL_AUDIODRIVER", "dummy");
    qunsetenv("SDL_DISKAUDIOFILE");
}

void TestPlayerDesk::playsWithoutSoundDevice_data() {
    QTest::addColumn<QByteArray>("driver");
    QTest::addColumn<QString>("deviceFile");  // for SDL's disk driver
    QTest::newRow("no such driver") << QByteArray("no-such-driver") << QString();
    QTest::newRow("device does not open") << QByteArray("disk") << "missing/folder/sound.raw";
    QTest::newRow("device lost while playing") << QByteArray("disk") << "/dev/full";
}

void TestPlayerDesk::playsWithoutSoundDevice() {
    QFETCH(QByteArray, driver);
    QFETCH(QString, deviceFile);
    qputenv("SDL_AUDIODRIVER", driver);
    if (!deviceFile.isEmpty())
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(deviceFile.startsWith('/') ? deviceFile : clip(deviceFile)));
    m_panel->PlayFile(clip("clip.mp4"));
    TFFPlayer* player = m_panel->Player();
    QVERIFY2(player->IsOpen(), qPrintable(player->ErrorText()));
    // One note in the status bar, no box; the picture moves on screen.
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->StatusNotes().size(), 1, 30000);
    QVERIFY2(m_window->statusBar()->currentMessage().startsWith("No sound output: "),
             qPrintable(m_window->statusBar()->currentMessage()));
    QVERIFY(m_window->statusBar()->currentMessage().size() > QString("No sound output: ").size());
    QVERIFY(!player->HasSound());
    QVERIFY(SeesChanges(m_panel->VideoPanel(), 3));
    QVERIFY(!InformationBoxShown());

    // Pause with the Play button: the position stands still while paused.
    QTest::mouseClick(m_panel->Button("btnPlay"), Qt::LeftButton);
    QVERIFY(player->Paused());
    const qint64 paused = player->LastPosition();
    QTest::qWait(300);
    QCOMPARE(player->LastPosition(), paused);
    // Seek while paused shows the picture there, and playing goes on from it.
    const QImage before = Grab(m_panel->VideoPanel());
    player->SeekTo(4000000);
    QTRY_VERIFY_WITH_TIMEOUT(Grab(m_panel->VideoPanel()) != before, 30000);
    QTest::mouseClick(m_panel->Button("btnPlay"), Qt::LeftButton);
    QVERIFY(!player->Paused());
    QTRY_VERIFY_WITH_TIMEOUT(player->LastPosition() > 4300000, 30000);
    // The clip plays to its end on the wall clock.
    QTRY_VERIFY_WITH_TIMEOUT(!player->IsOpen(), 60000);

    // Playing again says nothing more; the completion sound fails without a word.
    m_panel->PlayFile(clip("clip.mp4"));
    QVERIFY(player->IsOpen());
    m_settings.SoundFile = clip("tone.wav");
    m_panel->PlayCompletionSound();
    QTest::qWait(200);
    QCOMPARE(m_panel->StatusNotes().size(), 1);
    QVERIFY(!InformationBoxShown());
}

void TestPlayerDesk::pictureKeepsItsAspectRatio_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("sar");
    QTest::addColumn<double>("aspect");  // as shown
    QTest::addColumn<bool>("watch");     // in the watch window, else in the main window's video panel
    QTest::newRow("16:9 in the watch window") << "320x180"
                                              << "1/1" << 16.0 / 9 << true;
    QTest::newRow("anamorphic 16:9 in the watch window") << "240x180"
                                                         << "4/3" << 16.0 / 9 << true;
    QTest::newRow("4:3 in the watch window") << "160x120"
                                             << "1/1" << 4.0 / 3 << true;
    QTest::newRow("16:9 in the video panel") << "320x180"
                                             << "1/1" << 16.0 / 9 << false;
    QTest::newRow("anamorphic 16:9 in the video panel") << "240x180"
                                                        << "4/3" << 16.0 / 9 << false;
}

void TestPlayerDesk::pictureKeepsItsAspectRatio() {
    QFETCH(QString, size);
    QFETCH(QString, sar);
    QFETCH(double, aspect);
    QFETCH(bool, watch);
    // A bright picture without black in it, so its bounds are the picture's.
    const QString file = clip(QStringLiteral("flat_%1_%2.mp4").arg(size, QString(sar).replace('/', '-')));
    QString err;
    if (!QFile::exists(file))
        QVERIFY2(PlayerClips::Make({"-f", "lavfi", "-i", "color=c=0x60A0E0:size=" + size + ":rate=25:duration=20",
                                    "-vf", "setsar=" + sar, "-c:v", "mpeg4", "-q:v", "3", file},
                                   &err),
                 qPrintable(err));
    m_panel->PlayFile(file);
    QVERIFY2(m_panel->IsOpen(), qPrintable(m_panel->Player()->ErrorText()));
    QWidget* surface = m_panel->VideoPanel();
    if (watch) {
        QTest::mouseDClick(m_panel->VideoPanel(), Qt::LeftButton);
        QVERIFY(m_panel->WatchWindow());
        QVERIFY(QTest::qWaitForWindowExposed(m_panel->WatchWindow()));
        surface = m_panel->WatchWindow()->Panel();
        QCOMPARE(surface->size(), QSize(408, 276));
    }
    const QRect expected = Fitted(aspect, surface->size());
    QRect shown;
    QTRY_VERIFY2_WITH_TIMEOUT(Near(shown = PictureBounds(Grab(surface)), expected), qPrintable(Text(shown)), 30000);
    if (aspect > double(surface->width()) / surface->height())
        QVERIFY(expected.top() > 10);  // bands above and below
    else
        QVERIFY(expected.left() > 10);  // bands left and right
    m_panel->Halt();
}

void TestPlayerDesk::openWatch() {
    m_panel->PlayFile(clip("long.mp4"));
    QVERIFY2(m_panel->IsOpen(), qPrintable(m_panel->Player()->ErrorText()));
    TVideoPanel* video = m_panel->VideoPanel();
    DoubleClickAt(video->mapToGlobal(video->rect().center()));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->WatchWindow() && m_panel->WatchWindow()->isVisible(), 30000);
    QVERIFY(QTest::qWaitForWindowExposed(m_panel->WatchWindow()));
}

TWatchWindow* TestPlayerDesk::OpenWatch() {
    openWatch();
    return QTest::currentTestFailed() ? nullptr : m_panel->WatchWindow();
}

QString TestPlayerDesk::xprop(const QWidget* window, const QString& property) {
    QProcess p;
    p.start(TestSupport::FindTool("xprop"), {"-id", QString::number(window->winId()), property});
    p.waitForFinished(30000);
    return QString::fromLatin1(p.readAllStandardOutput());
}

void TestPlayerDesk::fullScreenByTheWindowState_data() {
    QTest::addColumn<bool>("maximised");
    QTest::newRow("from the normal window") << false;
    QTest::newRow("from the maximised window") << true;
}

void TestPlayerDesk::fullScreenByTheWindowState() {
    QFETCH(bool, maximised);
    TWatchWindow* watch = OpenWatch();
    QVERIFY(watch);
    QTRY_VERIFY_WITH_TIMEOUT(watch->NormalGeometry().isValid(), 30000);
    const QRect normal = watch->NormalGeometry();
    const QRect screen = watch->screen()->geometry();
    if (maximised) {
        // A double-click on the title bar, which the window manager answers by maximising.
        const QRect frame = watch->frameGeometry();
        const int titleHeight = watch->geometry().top() - frame.top();
        QVERIFY2(titleHeight > 4, qPrintable(Text(frame) + " / " + Text(watch->geometry())));
        DoubleClickAt(QPoint(frame.left() + 40, frame.top() + titleHeight / 2));
        QTRY_VERIFY_WITH_TIMEOUT(watch->isMaximized(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(watch->width() > normal.width(), 30000);
    }
    const QRect before = watch->geometry();
    // Double-click on the picture: full screen, the whole screen.
    DoubleClickAt(watch->Panel()->mapToGlobal(watch->Panel()->rect().center()));
    QTRY_VERIFY_WITH_TIMEOUT(watch->isFullScreen(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(watch->geometry(), screen, 30000);
    QVERIFY(xprop(watch, "_NET_WM_STATE").contains("_NET_WM_STATE_FULLSCREEN"));
    QCOMPARE(watch->FullScreenItem()->text(), QString("E&xit Full Screen"));
    // Again: back to the window it was, never a tiny one.
    DoubleClickAt(watch->Panel()->mapToGlobal(watch->Panel()->rect().center()));
    QTRY_VERIFY_WITH_TIMEOUT(!watch->isFullScreen(), 30000);
    // The window manager tells the maximised state in an event of its own, after the full screen's end.
    QTRY_COMPARE_WITH_TIMEOUT(watch->isMaximized(), maximised, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(watch->geometry(), before, 30000);
    QCOMPARE(watch->FullScreenItem()->text(), QString("&Full Screen"));
    QVERIFY(m_panel->IsOpen());
    if (maximised) {
        // Un-maximised by the title bar again: the last normal place and size.
        const QRect frame = watch->frameGeometry();
        DoubleClickAt(QPoint(frame.left() + 40, frame.top() + (watch->geometry().top() - frame.top()) / 2));
        QTRY_VERIFY_WITH_TIMEOUT(!watch->isMaximized(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(watch->geometry().size(), normal.size(), 30000);
    }
    watch->close();
}

void TestPlayerDesk::keysInTheWatchWindowAndThePanel() {
    QPixmap logo(32, 32);
    logo.fill(Qt::red);
    const QIcon icon(logo);
    m_window->setWindowIcon(icon);
    TWatchWindow* watch = OpenWatch();
    QVERIFY(watch);
    // A window of its own on the task bar, with the program's icon.
    const QString type = xprop(watch, "_NET_WM_WINDOW_TYPE");
    QVERIFY2(type.contains("_NET_WM_WINDOW_TYPE_NORMAL"), qPrintable(type));
    QVERIFY(!xprop(watch, "_NET_WM_STATE").contains("SKIP_TASKBAR"));
    QCOMPARE(watch->windowIcon().cacheKey(), icon.cacheKey());
    QVERIFY(xprop(watch, "_NET_WM_ICON").contains("_NET_WM_ICON(CARDINAL)"));
    TFFPlayer* player = m_panel->Player();
    watch->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(watch->isActiveWindow(), 30000);
    Xdo({"key", "space"});
    QTRY_VERIFY_WITH_TIMEOUT(player->Paused(), 30000);
    QCOMPARE(watch->PauseItem()->text(), QString("Play"));
    const qint64 at = player->LastPosition();
    Xdo({"key", "Right"});
    QTRY_VERIFY_WITH_TIMEOUT(player->LastPosition() >= at + 4900000, 30000);
    Xdo({"key", "Left"});
    QTRY_VERIFY_WITH_TIMEOUT(player->LastPosition() <= at + 100000, 30000);
    Xdo({"key", "space"});
    QTRY_VERIFY_WITH_TIMEOUT(!player->Paused(), 30000);
    m_panel->VolumeBar()->setValue(100);
    Xdo({"key", "Down"});
    QTRY_COMPARE_WITH_TIMEOUT(player->AudioVolume(), 90, 30000);
    Xdo({"key", "Up"});
    QTRY_COMPARE_WITH_TIMEOUT(player->AudioVolume(), 100, 30000);
    Xdo({"key", "f"});
    QTRY_VERIFY_WITH_TIMEOUT(watch->isFullScreen(), 30000);
    Xdo({"key", "Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!watch->isFullScreen(), 30000);
    Xdo({"key", "Escape"});  // not full screen: nothing happens
    QVERIFY(watch->isVisible());
    watch->close();
    QVERIFY(m_panel->IsOpen());

    // The panel, once a click on the picture has given it the focus.
    m_window->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isActiveWindow(), 30000);
    ClickAt(m_panel->VideoPanel()->mapToGlobal(m_panel->VideoPanel()->rect().center()));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->VideoPanel()->hasFocus(), 30000);
    Xdo({"key", "space"});
    QTRY_VERIFY_WITH_TIMEOUT(player->Paused(), 30000);
    const qint64 here = player->LastPosition();
    Xdo({"key", "Right"});
    QTRY_VERIFY_WITH_TIMEOUT(player->LastPosition() >= here + 4900000, 30000);
    Xdo({"key", "Up"});
    QTRY_COMPARE_WITH_TIMEOUT(player->AudioVolume(), 110, 30000);
    Xdo({"key", "space"});
    QTRY_VERIFY_WITH_TIMEOUT(!player->Paused(), 30000);
    // F: the watch window, full screen.
    Xdo({"key", "f"});
    QTRY_VERIFY_WITH_TIMEOUT(watch->isVisible() && watch->isFullScreen(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(watch->geometry(), watch->screen()->geometry(), 30000);
    Xdo({"key", "Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!watch->isFullScreen(), 30000);
    watch->close();
}

int main(int argc, char** argv) {
    const QString xvfb = TestSupport::FindTool(QStringLiteral("Xvfb"));
    if (!xvfb.isEmpty() && TestSupport::StartXvfb(xvfb, "1024x768x24")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        g_xvfbError = xvfb.isEmpty() ? QStringLiteral("(not installed)") : QStringLiteral("(did not start)");
        TestSupport::StopXvfb();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestPlayerDesk test;
        rc = QTest::qExec(&test, argc, argv);
    }
    TestSupport::StopXvfb();
    return rc;
}

#include "test_playerdesk.moc"
