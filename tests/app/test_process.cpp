// The real program as a process: single instance hand-over, and a start under Xvfb ended by SIGTERM.
#include "platform/os/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
// The program with its own home; TMPDIR isolates the single-instance socket from other tests.
QProcessEnvironment programEnv(const QString& home, const QString& tmp, bool withConfig = true) {
    // The update check of the first show stays on loopback (a closed port).
    if (withConfig) {
        QFile f(home + "/config.ini");
        if (f.open(QIODevice::WriteOnly))
            f.write("[Update]\nProductSite=http://127.0.0.1:9\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TVD_HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("TMPDIR", tmp);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

QStringList filesIn(const QString& dir) {
    QStringList out;
    for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        out << fi.fileName();
    return out;
}
}  // namespace

class TestProcess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStartHandsOver();
    void secondStartOfRealProgramEnds();
    void startsUnderXvfbAndEndsOnSigterm();

private:
    QTemporaryDir m_tmp;
};

void TestProcess::initTestCase() {
    qputenv("TMPDIR", m_tmp.path().toUtf8());
    QVERIFY(QFileInfo(TestSupport::BinPath("TovelVideoDownload")).isExecutable());
}

void TestProcess::secondStartHandsOver() {
    // This process is the first instance; the real program started second hands its address over.
    TSingleInstance first;
    QVERIFY(!first.AlreadyRunning({}));
    QSignalSpy restore(&first, &TSingleInstance::Restore);
    QTemporaryDir home;
    QProcess second;
    second.setProcessEnvironment(programEnv(home.path(), m_tmp.path(), false));
    second.start(TestSupport::BinPath("TovelVideoDownload"), {"http://127.0.0.1/watch?v=abc"});
    QVERIFY(restore.wait(10000));
    QCOMPARE(restore.first().first().toStringList(), QStringList({"http://127.0.0.1/watch?v=abc"}));
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(filesIn(home.path()), QStringList());  // no file written
}

void TestProcess::secondStartOfRealProgramEnds() {
    QTemporaryDir tmp, homeA, homeB;
    QProcess a, b;
    a.setProcessEnvironment(programEnv(homeA.path(), tmp.path()));
    a.start(TestSupport::BinPath("TovelVideoDownload"));
    QVERIFY(a.waitForStarted());
    // Ready once its config.ini-free start has opened the instance socket.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(tmp.path()).entryList({"tvd-*"}, QDir::System | QDir::Files).isEmpty(), 10000);
    b.setProcessEnvironment(programEnv(homeB.path(), tmp.path(), false));
    b.start(TestSupport::BinPath("TovelVideoDownload"));
    QVERIFY(b.waitForFinished(10000));
    QCOMPARE(b.exitCode(), 0);
    QCOMPARE(filesIn(homeB.path()), QStringList());
    QCOMPARE(a.state(), QProcess::Running);
    ::kill(pid_t(a.processId()), SIGTERM);
    QVERIFY(a.waitForFinished(10000));
    QCOMPARE(a.exitCode(), 0);
    QVERIFY(QFile::exists(homeA.path() + "/config.ini"));
}

void TestProcess::startsUnderXvfbAndEndsOnSigterm() {
    const QString xvfb = TestSupport::FindTool("Xvfb");
    const QString xdotool = TestSupport::FindTool("xdotool");
    TVD_REQUIRE_TOOL(xvfb, "Xvfb");
    TVD_REQUIRE_TOOL(xdotool, "xdotool");
    // Xvfb picks a free display and writes its number to the pipe.
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    QVERIFY(server.waitForStarted());
    QVERIFY(server.waitForReadyRead(10000));
    const QString display = ":" + QString::fromLatin1(server.readAllStandardOutput()).trimmed();

    QTemporaryDir home, tmp;
    QProcessEnvironment env = programEnv(home.path(), tmp.path());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(TestSupport::BinPath("TovelVideoDownload"));
    QVERIFY(app.waitForStarted());

    QProcess search;
    search.setProcessEnvironment(env);
    QString window;
    for (int i = 0; i < 100 && window.isEmpty(); ++i) {
        search.start(xdotool, {"search", "--onlyvisible", "--name", "^Tovel Video Download [0-9]"});
        search.waitForFinished(5000);
        window = QString::fromLatin1(search.readAllStandardOutput()).trimmed();
        if (window.isEmpty())
            QTest::qWait(100);
    }
    QVERIFY2(!window.isEmpty(), "the main window did not appear");
    QCOMPARE(app.state(), QProcess::Running);
    // The first-run question may be open by now; SIGTERM ends the program without questions.
    QTest::qWait(800);
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY(QFile::exists(home.path() + "/config.ini"));
    server.terminate();
    server.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestProcess)
#include "test_process.moc"
