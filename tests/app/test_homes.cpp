// Where the program keeps its files without --home: the desktop's folders for a new user, the home
// of an earlier version where one holds a config.ini, everything beside a portable program. The
// choice as a table, and the real program started with a fresh HOME.
#include "core/AppHome.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
void WriteFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
// The update check of the first show stays on loopback (a closed port).
const QByteArray kConfig = "[Update]\r\nProductSite=http://127.0.0.1:9\r\n";
}  // namespace

class TestHomes : public QObject {
    Q_OBJECT
private slots:
    void choose_data();
    void choose();
    void programOnTheDesktop_data();
    void programOnTheDesktop();
};

void TestHomes::choose_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("tvdHome");
    QTest::addColumn<QStringList>("files");  // made below the fresh folder first (H: home, P: program)
    QTest::addColumn<QString>("xdgConfig");  // XDG_CONFIG_HOME, H/ for below the home
    QTest::addColumn<QString>("home");
    QTest::addColumn<bool>("desktop");
    // clang-format off
    QTest::newRow("new user") << QStringList() << "" << QStringList() << "" << "H/.config/TovelVideoDownload" << true;
    QTest::newRow("XDG_CONFIG_HOME") << QStringList() << "" << QStringList() << "H/cfg" << "H/cfg/TovelVideoDownload" << true;
    QTest::newRow("relative XDG_CONFIG_HOME") << QStringList() << "" << QStringList() << "cfg" << "H/.config/TovelVideoDownload" << true;
    QTest::newRow("--home") << QStringList{"prog", "--home", "/x/h"} << "/y" << QStringList() << "" << "/x/h" << false;
    QTest::newRow("--home=") << QStringList{"prog", "--home=/x/h"} << "" << QStringList() << "" << "/x/h" << false;
    QTest::newRow("TVD_HOME") << QStringList() << "/y/h" << QStringList{"P/portable"} << "" << "/y/h" << false;
    QTest::newRow("portable") << QStringList() << "" << QStringList{"P/portable", "H/.local/share/TovelVideoDownload/config.ini"} << "" << "P" << false;
    QTest::newRow("old home beside the program") << QStringList() << "" << QStringList{"P/config.ini"} << "" << "P" << false;
    QTest::newRow("old data home") << QStringList() << "" << QStringList{"H/.local/share/TovelVideoDownload/config.ini"} << "" << "H/.local/share/TovelVideoDownload" << false;
    QTest::newRow("data folder without config.ini") << QStringList() << "" << QStringList{"H/.local/share/TovelVideoDownload/task.cfg"} << "" << "H/.config/TovelVideoDownload" << true;
    // clang-format on
}

void TestHomes::choose() {
    QFETCH(QStringList, args);
    QFETCH(QString, tvdHome);
    QFETCH(QStringList, files);
    QFETCH(QString, xdgConfig);
    QFETCH(QString, home);
    QFETCH(bool, desktop);
    QTemporaryDir dir;
    const QString h = dir.path() + "/home", p = dir.path() + "/prog";
    QDir().mkpath(h);
    QDir().mkpath(p);
    auto place = [&](QString s) {
        return s.replace(QRegularExpression("^H(?=/|$)"), h).replace(QRegularExpression("^P(?=/|$)"), p);
    };
    for (const QString& f : files) WriteFile(place(f), kConfig);
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", h.toUtf8());
    qputenv("TVD_HOME", tvdHome.toUtf8());
    qputenv("XDG_CONFIG_HOME", place(xdgConfig).toUtf8());
    qunsetenv("XDG_DATA_HOME");
    const AppHome::TChoice got = AppHome::Choose(args.isEmpty() ? QStringList{"prog"} : args, p);
    qputenv("HOME", oldHome);
    qunsetenv("TVD_HOME");
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(QDir::cleanPath(got.Home), QDir::cleanPath(place(home)));
    QCOMPARE(got.Desktop, desktop);
}

void TestHomes::programOnTheDesktop_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("home");    // below HOME
    QTest::addColumn<QString>("videos");  // the save folder, below HOME
    QTest::newRow("new user") << "xdg"
                              << ".config/TovelVideoDownload"
                              << "Videos";
    QTest::newRow("user-dirs.dirs names the Videos folder") << "user-dirs"
                                                            << ".config/TovelVideoDownload"
                                                            << "Filme";
    QTest::newRow("home of an earlier version") << "old"
                                                << ".local/share/TovelVideoDownload"
                                                << ".local/share/TovelVideoDownload/Videos";
}

void TestHomes::programOnTheDesktop() {
    // The real program with a fresh HOME and neither --home nor TVD_HOME: its settings and lists go
    // where the desktop keeps them (or stay in an old home), its downloads to the Videos folder, and
    // nothing is written beside the program.
    QFETCH(QString, setup);
    QFETCH(QString, home);
    QFETCH(QString, videos);
    const QString bin = QFileInfo(TestSupport::BinPath("TovelVideoDownload")).absolutePath();
    QVERIFY2(!QFile::exists(bin + "/config.ini") && !QFile::exists(bin + "/portable"),
             "a config.ini or portable beside the built program makes it a home of its own");
    QTemporaryDir user, tmp;
    const QString h = user.path();
    WriteFile(h + "/" + home + "/config.ini", kConfig);
    if (setup == "user-dirs")
        WriteFile(h + "/.config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", h);
    env.remove("TVD_HOME");
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DATA_HOME");
    env.insert("TMPDIR", tmp.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(TestSupport::BinPath("TovelVideoDownload"), {});
    QVERIFY(app.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(h + "/" + videos).isDir(), 30000);
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitCode(), 0);
    const QString config = QString::fromUtf8(TestSupport::ReadAll(h + "/" + home + "/config.ini"));
    QVERIFY2(config.contains("SaveDir=" + h + "/" + videos), qPrintable(config));
    QVERIFY(!QFile::exists(bin + "/config.ini"));
    if (setup == "old")
        QVERIFY(!QFile::exists(h + "/.config/TovelVideoDownload/config.ini"));
    else
        QVERIFY(!QFile::exists(h + "/.local/share/TovelVideoDownload"));
}

QTEST_MAIN(TestHomes)
#include "test_homes.moc"
