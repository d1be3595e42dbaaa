// The real program under Xvfb, driven by xdotool: the overall speed limit and the connections typed
// into the Settings tab reach config.ini and come back at the next start; an address copied by
// another program (xclip) opens the New Download dialog while clipboard watching is on.
#include "app/ui/MainWindow.h"
#include "app/ui/SettingsTab.h"
#include "core/AppHome.h"
#include "platform/ini/IniFile.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XDriver.h"

#include <QProcess>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Runs the real program as a child process on a temporary home folder and judges it from outside,
// by its window titles, its exit code and config.ini. Widgets of another process cannot be asked
// for their positions, so Measure first builds the same main window inside the test and notes
// where the tabs, button and fields lie. A test then writes config.ini, starts the program, waits
// for its main window, acts through xdotool or xclip, and stops it. The xdotool driver and the
// path of xclip are set once in initTestCase.
class TestTransferE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void settingsTypedAndKept();
    void copiedAddressOffered();

private:
    // Each point counts from the top left corner of the window named beside it, as mapTo gives it,
    // and is passed to Click together with that window's id.
    struct TPlaces {
        QPoint SettingsTab, SearchTab, Open;  // in the main window
        QPoint Speed, Connections;            // in the window "Downloads"
    };
    void Measure(TPlaces& at) {
        QTemporaryDir home;
        WriteConfig(home.path(), "");
        AppHome::Set(home.path());
        TMainWindow w(QStringList{});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTabBar* bar = w.pcmain()->tabBar();
        // tabRect counts from the tab bar, so the centre is mapped to the whole window. Index 4 is
        // the Settings tab, index 0 the Search tab.
        at.SettingsTab = bar->mapTo(&w, bar->tabRect(4).center());
        at.SearchTab = bar->mapTo(&w, bar->tabRect(0).center());
        // Making the page current first gets it laid out, so that the button is measured where a
        // user would see it.
        w.pcmain()->setCurrentIndex(4);
        auto* open = w.SettingsTab()->Page()->findChild<QWidget*>("btntransfer");
        QVERIFY(open);
        at.Open = open->mapTo(&w, open->rect().center());
        QWidget* box = w.SettingsTab()->TransferBox();
        auto* speed = box->findChild<QSpinBox*>("edtspeed");
        auto* conn = box->findChild<QSpinBox*>("edtconn");
        QVERIFY(speed && conn);
        // Ten pixels from the left edge at half height hits the number itself and not the arrows
        // on the right: a field 24 high gives the point (10, 12).
        at.Speed = speed->mapTo(box, QPoint(10, speed->height() / 2));
        at.Connections = conn->mapTo(box, QPoint(10, conn->height() / 2));
    }
    static void WriteConfig(const QString& home, const QByteArray& rest) {
        QFile f(home + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The text in rest follows SaveDir directly, so a bare key such as WatchClipboard=1 lands
        // in [Settings]; another section needs its own heading.
        f.write(
            "[Update]\r\nProductSite=http://127.0.0.1:9\r\n[Settings]\r\nCloseAsk=1\r\nCloseApp=1\r\n"
            "AutoPlay=0\r\nPlaySound=0\r\nSaveDir=" +
            (home + "/Videos").toUtf8() + "\r\n" + rest);
    }
    // Forces the xcb platform, since xdotool only finds X11 windows, and removes TVD_HOME so that
    // --home alone names the folder. The program's output goes to the test's own log.
    void Start(QProcess& app, const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("TVD_HOME");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(TestSupport::BinPath("TovelVideoDownload"), {"--home", home});
        QVERIFY(app.waitForStarted());
    }
    void Stop(QProcess& app) {
        ::kill(pid_t(app.processId()), SIGTERM);
        // The exit code has a meaning only after the process has ended. Zero shows that the
        // program handled SIGTERM with a regular exit.
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitCode(), 0);
    }
    // The digit in the pattern is the start of the version in the title. An empty result means
    // that no main window came in time.
    QString MainWindow() const {
        const QString main = m_x.WaitWindow("^Tovel Video Download [0-9]");
        if (!main.isEmpty())
            m_x.WaitWindow("^Drag Videos Download$");  // the last step of the first show
        return main;
    }
    // The click gives the field the focus, and ctrl+a selects its old number so that typing
    // replaces it; otherwise 12 typed beside a 5 could become 125 or 512.
    void TypeInto(const QString& window, QPoint at, const QString& text) {
        m_x.Click(window, at);
        m_x.Xdo({"key", "ctrl+a"});
        m_x.Xdo({"type", "--delay", "30", text});
    }

    TXDriver m_x;
    QString m_xclip;
};

void TestTransferE2E::initTestCase() {
    if (!TestSupport::XvfbRunning()) {
        if (TestSupport::InCi())
            QFAIL("Xvfb could not be started");
        QSKIP("Xvfb is not installed; run scripts/setup.sh");
    }
    TVD_REQUIRE_TOOL(m_x.Init(), "xdotool");
    m_xclip = TestSupport::FindTool("xclip");
    TVD_REQUIRE_TOOL(m_xclip, "xclip");
    QVERIFY(QFileInfo(TestSupport::BinPath("TovelVideoDownload")).isExecutable());
}

void TestTransferE2E::settingsTypedAndKept() {
    TPlaces at;
    Measure(at);
    QTemporaryDir homeDir;
    const QString home = homeDir.path();
    WriteConfig(home, "");
    {
        QProcess app;
        Start(app, home);
        const QString main = MainWindow();
        QVERIFY2(!main.isEmpty(), "the main window did not appear");
        m_x.Click(main, at.SettingsTab);
        m_x.Click(main, at.Open);
        const QString box = m_x.WaitWindow("^Downloads$");
        QVERIFY2(!box.isEmpty(), "the Downloads window did not open");
        TypeInto(box, at.Speed, "300");
        TypeInto(box, at.Connections, "12");
        m_x.Click(main, at.SearchTab);  // a tab change saves the settings
        // The program writes the file at its own pace, so each retry reads it afresh. The default
        // of -1 tells a missing key from a saved value.
        QTRY_COMPARE_WITH_TIMEOUT(TIniFile(home + "/config.ini").ReadInteger("Task", "SpeedLimit", -1), 300, 20000);
        QCOMPARE(TIniFile(home + "/config.ini").ReadInteger("Task", "Connections", -1), 12);
        Stop(app);
    }
    // The next start shows them again and keeps them through its own save at the end.
    QProcess app;
    Start(app, home);
    QVERIFY(!MainWindow().isEmpty());
    Stop(app);
    const TIniFile ini(home + "/config.ini");
    QCOMPARE(ini.ReadInteger("Task", "SpeedLimit", -1), 300);
    QCOMPARE(ini.ReadInteger("Task", "Connections", -1), 12);
}

void TestTransferE2E::copiedAddressOffered() {
    QTemporaryDir homeDir;
    const QString home = homeDir.path();
    WriteConfig(home, "WatchClipboard=1\r\n");
    QProcess app;
    Start(app, home);
    QVERIFY(!MainWindow().isEmpty());
    QProcess xclip;
    xclip.start(m_xclip, {"-selection", "clipboard"});
    QVERIFY(xclip.waitForStarted());
    xclip.write("http://127.0.0.1:9/videos/offered.mp4");
    // xclip reads until its input ends; only then does it take the clipboard, leave a copy of
    // itself in the background and let the started process finish.
    xclip.closeWriteChannel();
    QVERIFY(xclip.waitForFinished(10000));
    const QString dlg = m_x.WaitWindow("^New Download$", 30000);
    QVERIFY2(!dlg.isEmpty(), "the New Download dialog did not appear");
    m_x.Xdo({"key", "--window", dlg, "Escape"});
    Stop(app);
}

int main(int argc, char** argv) {
    return RunOnXvfb<TestTransferE2E>(argc, argv);
}
#include "test_transfer_e2e.moc"
