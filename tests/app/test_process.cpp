// The real program as a process: single instance per home with hand-over, simultaneous starts, and a
// start under Xvfb (its real window title) ended by SIGTERM.
#include "platform/os/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <memory>
#include <vector>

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

// Instance sockets in the runtime folder (their lock files aside).
QStringList instanceSockets(const QString& tmp) {
    return QDir(tmp).entryList({"tvd-*"}, QDir::System | QDir::Files).filter(QRegularExpression("^(?!.*\\.lock$)"));
}

// An Xvfb on a free display, stopped with the object.
class TXvfb {
public:
    bool Start(const QString& xvfb) {
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        if (!m_server.waitForStarted() || !m_server.waitForReadyRead(30000))
            return false;
        m_display = ":" + QString::fromLatin1(m_server.readAllStandardOutput()).trimmed();
        return true;
    }
    ~TXvfb() {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    QString Display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

// Runs xdotool with args; its output.
QString xdotool(const QString& tool, const QProcessEnvironment& env, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(tool, args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The first visible window whose name matches, waiting up to timeoutMs; empty if none.
QString waitForWindow(const QString& tool, const QProcessEnvironment& env, const QString& name, int timeoutMs) {
    QString window;
    for (int waited = 0; waited < timeoutMs && window.isEmpty(); waited += 100) {
        window = xdotool(tool, env, {"search", "--onlyvisible", "--name", name}).section('\n', 0, 0);
        if (window.isEmpty())
            QTest::qWait(100);
    }
    return window;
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
    void handOverIntoModalHandler();
    void handOverMessagesBounded_data();
    void handOverMessagesBounded();
    void secondStartOfRealProgramEnds();
    void twoHomesRunSideBySide();
    void simultaneousStartsLeaveOne();
    void startsUnderXvfbAndEndsOnSigterm();
    void handOverOfABrokenFileUnderXvfb();

private:
    QTemporaryDir m_tmp;
};

void TestProcess::initTestCase() {
    qputenv("TMPDIR", m_tmp.path().toUtf8());
    QVERIFY(QFileInfo(TestSupport::BinPath("TovelVideoDownload")).isExecutable());
}

void TestProcess::secondStartHandsOver() {
    // This process is the first instance; the real program started second hands its address over.
    QTemporaryDir home;
    TSingleInstance first(home.path());
    QVERIFY(!first.AlreadyRunning({}));
    QSignalSpy restore(&first, &TSingleInstance::Restore);
    QProcess second;
    second.setProcessEnvironment(programEnv(home.path(), m_tmp.path(), false));
    second.start(TestSupport::BinPath("TovelVideoDownload"), {"http://127.0.0.1/watch?v=abc"});
    QVERIFY(restore.wait(30000));
    QCOMPARE(restore.first().first().toStringList(), QStringList({"http://127.0.0.1/watch?v=abc"}));
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(filesIn(home.path()), QStringList());  // no file written
}

void TestProcess::handOverIntoModalHandler() {
    // The receiver runs a modal loop, as the player's message box for a broken file does; meanwhile the
    // second start ends and its socket goes away. Nothing may touch that socket afterwards.
    QTemporaryDir home;
    TSingleInstance first(home.path());
    QVERIFY(!first.AlreadyRunning({}));
    QStringList received;
    connect(&first, &TSingleInstance::Restore, this, [&received](const QStringList& args) {
        received << args;
        QEventLoop modal;
        QTimer::singleShot(700, &modal, &QEventLoop::quit);
        modal.exec();
    });
    for (int i = 0; i < 4; ++i) {
        QProcess second;
        second.setProcessEnvironment(programEnv(home.path(), m_tmp.path(), false));
        second.start(TestSupport::BinPath("TovelVideoDownload"), {QStringLiteral("broken%1.mp4").arg(i)});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), i + 1, 30000);
        QTest::qWait(800);  // the modal loop ends after the socket has gone
    }
    QCOMPARE(received, QStringList({"broken0.mp4", "broken1.mp4", "broken2.mp4", "broken3.mp4"}));
}

void TestProcess::handOverMessagesBounded_data() {
    QTest::addColumn<QByteArray>("head");  // what the client sends before streaming filler
    QTest::addColumn<bool>("taken");
    QByteArray longForm;  // 0xFFFFFFFE, then the 64-bit length: 4 GiB
    {
        QDataStream ds(&longForm, QIODevice::WriteOnly);
        ds << quint32(0xFFFFFFFEu) << quint64(4) * 1024 * 1024 * 1024;
    }
    QByteArray overLimit, lyingCount, nearLimit;
    {
        QDataStream ds(&overLimit, QIODevice::WriteOnly);
        ds << quint32(TSingleInstance::kMaxHandOver + 1);
    }
    {
        // Eight bytes that claim four billion texts.
        QDataStream ds(&lyingCount, QIODevice::WriteOnly);
        ds << quint32(8) << quint32(0xFFFFFFF0u) << quint32(0);
    }
    {
        QByteArray payload;
        QDataStream ps(&payload, QIODevice::WriteOnly);
        ps << QStringList{QString(int(TSingleInstance::kMaxHandOver / 2 - 16), QLatin1Char('a'))};
        QDataStream ds(&nearLimit, QIODevice::WriteOnly);
        ds << payload;
    }
    QTest::newRow("4 GiB announced") << longForm << false;
    QTest::newRow("one byte over the limit") << overLimit << false;
    QTest::newRow("a count the bytes cannot hold") << lyingCount << false;
    QTest::newRow("just under the limit") << nearLimit << true;
}

void TestProcess::handOverMessagesBounded() {
    QFETCH(QByteArray, head);
    QFETCH(bool, taken);
    QTemporaryDir home;
    TSingleInstance first(home.path());
    QVERIFY(!first.AlreadyRunning({}));
    QSignalSpy restore(&first, &TSingleInstance::Restore);
    QLocalSocket client;
    client.connectToServer(first.ServerName());
    QVERIFY(client.waitForConnected(10000));
    client.write(head);
    if (taken) {
        QTRY_COMPARE_WITH_TIMEOUT(restore.size(), 1, 30000);
        QCOMPARE(restore.first().first().toStringList().value(0).size(), TSingleInstance::kMaxHandOver / 2 - 16);
        QTRY_VERIFY_WITH_TIMEOUT(client.bytesAvailable() > 0, 30000);
        QCOMPARE(client.readAll(), QByteArray("1"));
    } else {
        // Filler after the head, as long as the connection stays: a bound reader closes it at the head.
        const QByteArray chunk(64 * 1024, 'x');
        const qint64 cap = 256LL * 1024 * 1024;
        qint64 sent = 0;
        const QDeadlineTimer deadline(120000);
        while (client.state() == QLocalSocket::ConnectedState && sent < cap && !deadline.hasExpired()) {
            if (client.bytesToWrite() < 4 * chunk.size()) {
                client.write(chunk);
                sent += chunk.size();
            }
            QTest::qWait(1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 30000);
        QVERIFY2(sent < 64 * 1024 * 1024, qPrintable(QString::number(sent)));
        QCOMPARE(restore.size(), 0);
    }
    // The instance goes on answering: the real program started second hands its address over.
    QProcess second;
    second.setProcessEnvironment(programEnv(home.path(), m_tmp.path(), false));
    second.start(TestSupport::BinPath("TovelVideoDownload"), {"http://127.0.0.1/watch?v=after"});
    QTRY_COMPARE_WITH_TIMEOUT(restore.size(), taken ? 2 : 1, 30000);
    QCOMPARE(restore.last().first().toStringList(), QStringList({"http://127.0.0.1/watch?v=after"}));
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
    QCOMPARE(second.exitCode(), 0);
}

void TestProcess::secondStartOfRealProgramEnds() {
    QTemporaryDir tmp, home;
    QProcess a, b;
    a.setProcessEnvironment(programEnv(home.path(), tmp.path()));
    a.start(TestSupport::BinPath("TovelVideoDownload"));
    QVERIFY(a.waitForStarted());
    // Ready once it has opened the instance socket and made its save folder.
    QTRY_VERIFY_WITH_TIMEOUT(!instanceSockets(tmp.path()).isEmpty() && QFileInfo(home.path() + "/Videos").isDir(),
                             30000);
    const QStringList before = filesIn(home.path());
    b.setProcessEnvironment(programEnv(home.path(), tmp.path(), false));
    b.start(TestSupport::BinPath("TovelVideoDownload"));
    QVERIFY(b.waitForFinished(30000));
    QCOMPARE(b.exitCode(), 0);
    QCOMPARE(filesIn(home.path()), before);  // the second start wrote nothing
    QCOMPARE(a.state(), QProcess::Running);
    ::kill(pid_t(a.processId()), SIGTERM);
    QVERIFY(a.waitForFinished(30000));
    QCOMPARE(a.exitCode(), 0);
    QVERIFY(QFile::exists(home.path() + "/config.ini"));
}

void TestProcess::twoHomesRunSideBySide() {
    QTemporaryDir tmp, homeA, homeB;
    QProcess a, b;
    a.setProcessEnvironment(programEnv(homeA.path(), tmp.path()));
    b.setProcessEnvironment(programEnv(homeB.path(), tmp.path()));
    a.start(TestSupport::BinPath("TovelVideoDownload"));
    QVERIFY(a.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(instanceSockets(tmp.path()).size(), 1, 30000);
    b.start(TestSupport::BinPath("TovelVideoDownload"));
    QVERIFY(b.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(instanceSockets(tmp.path()).size(), 2, 30000);
    QTest::qWait(500);
    QCOMPARE(a.state(), QProcess::Running);
    QCOMPARE(b.state(), QProcess::Running);
    for (QProcess* p : {&a, &b}) {
        ::kill(pid_t(p->processId()), SIGTERM);
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitCode(), 0);
    }
    QVERIFY(QFile::exists(homeA.path() + "/config.ini"));
    QVERIFY(QFile::exists(homeB.path() + "/config.ini"));
}

void TestProcess::simultaneousStartsLeaveOne() {
    // Several starts with one home at the same moment: exactly one stays, the others hand over.
    for (int round = 0; round < 4; ++round) {
        QTemporaryDir tmp, home;
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < 3; ++i) {
            starts.push_back(std::make_unique<QProcess>());
            starts.back()->setProcessEnvironment(programEnv(home.path(), tmp.path(), i == 0));
        }
        for (auto& p : starts) p->start(TestSupport::BinPath("TovelVideoDownload"));
        auto running = [&starts] {
            int n = 0;
            for (auto& p : starts) n += p->state() != QProcess::NotRunning ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 15000);
        QTest::qWait(1000);
        QCOMPARE(running(), 1);
        for (auto& p : starts) {
            if (p->state() == QProcess::NotRunning) {
                QCOMPARE(p->exitStatus(), QProcess::NormalExit);
                QCOMPARE(p->exitCode(), 0);
                continue;
            }
            ::kill(pid_t(p->processId()), SIGTERM);
            QVERIFY(p->waitForFinished(30000));
        }
    }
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
    QVERIFY(server.waitForReadyRead(30000));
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
    // The title the window manager shows is the caption and version, nothing appended.
    search.start(xdotool, {"getwindowname", window.section('\n', 0, 0)});
    QVERIFY(search.waitForFinished(5000));
    QCOMPARE(QString::fromUtf8(search.readAllStandardOutput()).trimmed(), QStringLiteral("Tovel Video Download %1.%2%3")
                                                                              .arg(TVD_VERSION_MAJOR)
                                                                              .arg(TVD_VERSION_MINOR)
                                                                              .arg(TVD_VERSION_RELEASE));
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

void TestProcess::handOverOfABrokenFileUnderXvfb() {
    // A second start hands a file that cannot be played to the running program, whose player then
    // says so in a message box; Return closes it. The hand-over must not be handled inside the
    // socket's own handler, which the message box's loop would pull away from under it.
    const QString xvfbTool = TestSupport::FindTool("Xvfb");
    const QString tool = TestSupport::FindTool("xdotool");
    TVD_REQUIRE_TOOL(xvfbTool, "Xvfb");
    TVD_REQUIRE_TOOL(tool, "xdotool");
    TXvfb xvfb;
    QVERIFY(xvfb.Start(xvfbTool));
    QTemporaryDir home, tmp;
    QProcessEnvironment env = programEnv(home.path(), tmp.path(), false);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", xvfb.Display());
    env.insert("SDL_AUDIODRIVER", "dummy");
    {
        QFile f(home.path() + "/config.ini");  // no first-run question in the way
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nCloseAsk=1\n");
        QFile broken(home.path() + "/broken.mp4");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a video");
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(TestSupport::BinPath("TovelVideoDownload"));
    QVERIFY(app.waitForStarted());
    QVERIFY2(!waitForWindow(tool, env, "^Tovel Video Download [0-9]", 30000).isEmpty(), "no main window");
    for (int i = 0; i < 4; ++i) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(TestSupport::BinPath("TovelVideoDownload"), {home.path() + "/broken.mp4"});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        const QString box = waitForWindow(tool, env, "^Information$", 30000);
        QVERIFY2(!box.isEmpty(), "the player's message box did not appear");
        QTest::qWait(300);
        xdotool(tool, env, {"windowfocus", "--sync", box});
        xdotool(tool, env, {"key", "--clearmodifiers", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(xdotool(tool, env, {"search", "--onlyvisible", "--name", "^Information$"}).isEmpty(),
                                 30000);
        QTest::qWait(300);
        QCOMPARE(app.state(), QProcess::Running);
    }
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestProcess)
#include "test_process.moc"
