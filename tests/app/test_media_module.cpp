// The media module (FFmpeg and SDL) is loaded on first use: the real program under Xvfb has none of it
// mapped once its window is up and maps it with the first file played; without the module, playing,
// converting and the completion sound say so and the program goes on.
#include "convert/ui/ConvertTab.h"
#include "core/AppHome.h"
#include "core/Settings.h"
#include "platform/media/ConversionQueue.h"
#include "platform/playback/PlayerSound.h"
#include "player/ui/FileListTab.h"
#include "player/ui/PlayerPanel.h"
#include "tests/player/PlayerClips.h"
#include "tests/support/XDriver.h"

#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString kNoModule = QStringLiteral("The media engine cannot be loaded: ");

QByteArray Maps(qint64 pid) {
    return TestSupport::ReadAll(QStringLiteral("/proc/%1/maps").arg(pid));
}

}  // namespace

class TestMediaModule : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void missingModuleIsSaid_data();
    void missingModuleIsSaid();
    void programMapsModuleAtFirstPlay_data();
    void programMapsModuleAtFirstPlay();

private:
    // The real program with its own home; its main window's id, empty when it did not come up.
    QString StartProgram(QProcess& app, const QString& moduleDir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_home->File(".config"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("TVD_HOME");
        env.remove("TVD_MODULE_DIR");
        if (!moduleDir.isEmpty())
            env.insert("TVD_MODULE_DIR", moduleDir);
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(TestSupport::BinPath("TovelVideoDownload"), {"--home", m_home->Path()});
        if (!app.waitForStarted())
            return {};
        const QString main = m_x.WaitWindow("^Tovel Video Download [0-9]");
        // The first show ends with the drop window.
        if (main.isEmpty() || m_x.WaitWindow("^Drag Videos Download$").isEmpty())
            return {};
        return main;
    }
    // A second start hands the clip to the running program, which plays it.
    bool HandOver(const QProcessEnvironment& env) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(TestSupport::BinPath("TovelVideoDownload"), {"--home", m_home->Path(), m_clip});
        return second.waitForFinished(60000) && second.exitCode() == 0;
    }

    std::unique_ptr<TestSupport::TTestHome> m_home;
    QTemporaryDir m_emptyDir;  // a module folder without the module
    QString m_clip;
    TXDriver m_x;
};

void TestMediaModule::initTestCase() {
    m_home = std::make_unique<TestSupport::TTestHome>();
    AppHome::Set(m_home->Path());
    // The update check of the first show stays on loopback; nothing plays by itself.
    m_home->Write("config.ini",
                  "[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nCloseAsk=1\nCloseApp=1\n"
                  "AutoPlay=0\nPlaySound=0\n");
    TVD_REQUIRE_TOOL(PlayerClips::Ffmpeg(), "ffmpeg");
    m_clip = m_home->File("clip.mp4");
    QString error;
    QVERIFY2(PlayerClips::MakeAv(m_clip, 2.0, &error), qPrintable(error));
    // This process never finds the module: its first load looks only in the empty folder.
    QVERIFY(m_emptyDir.isValid());
    qputenv("TVD_MODULE_DIR", m_emptyDir.path().toLocal8Bit());
}

void TestMediaModule::missingModuleIsSaid_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("play") << "play";
    QTest::newRow("convert") << "convert";
    QTest::newRow("completion sound") << "sound";
}

void TestMediaModule::missingModuleIsSaid() {
    QFETCH(QString, action);
    QWidget window;
    TSettings settings;
    settings.SaveDir = m_home->Path();
    auto* list = new TFileListTab(settings, &window);
    auto* panel = new TPlayerPanel(settings, *list, &window);
    QStringList messages;
    panel->SetMessageHandler([&](const QString& text) { messages << text; });
    auto* convert = new TConvertTab(&window);
    QString said;
    if (action == "play") {
        panel->PlayFile(m_clip);
        QCOMPARE(messages.size(), 1);
        said = messages.first();
        QVERIFY(!panel->Player()->IsOpen());
    } else if (action == "convert") {
        convert->ConvertWithDialog({m_clip});
        said = convert->mmoLog()->toPlainText();
        QCOMPARE(convert->Queue()->TaskCount(), 0);
    } else {
        QVERIFY(!TPlayerSound::Play(m_clip, &said));
    }
    QVERIFY2(said.startsWith(kNoModule) && said.contains("libtvd_gui_media.so") && said.contains(m_emptyDir.path()),
             qPrintable(said));
    // The windows go on: a second try says the same, without a crash.
    if (action == "play") {
        panel->PlayFile(m_clip);
        QCOMPARE(messages.size(), 2);
    }
}

void TestMediaModule::programMapsModuleAtFirstPlay_data() {
    QTest::addColumn<bool>("installed");
    QTest::newRow("module installed") << true;
    QTest::newRow("module missing") << false;
}

void TestMediaModule::programMapsModuleAtFirstPlay() {
    QFETCH(bool, installed);
    if (!TestSupport::XvfbRunning()) {
        if (TestSupport::InCi())
            QFAIL("Xvfb could not be started");
        QSKIP("Xvfb is not installed; run scripts/setup.sh");
    }
    TVD_REQUIRE_TOOL(m_x.Init(), "xdotool");
    QProcess app;
    QVERIFY(!StartProgram(app, installed ? QString() : m_emptyDir.path()).isEmpty());
    const QByteArray atStart = Maps(app.processId());
    QVERIFY(atStart.contains("libQt6Widgets"));
    for (const char* lib : {"libtvd_gui_media", "libavcodec", "libavformat", "libSDL2"})
        QVERIFY2(!atStart.contains(lib), lib);

    QVERIFY(HandOver(app.processEnvironment()));
    if (installed) {
        QTRY_VERIFY_WITH_TIMEOUT(Maps(app.processId()).contains("libtvd_gui_media.so"), 60000);
        QVERIFY(Maps(app.processId()).contains("libavcodec"));
    } else {
        // The player says why in a message box, and the program goes on without the engine.
        QVERIFY(!m_x.WaitWindow("^Information$", 60000).isEmpty());
        QCOMPARE(app.state(), QProcess::Running);
        QVERIFY(!Maps(app.processId()).contains("libavcodec"));
    }
    app.terminate();
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

int main(int argc, char** argv) {
    return RunOnXvfb<TestMediaModule>(argc, argv);
}

#include "test_media_module.moc"
