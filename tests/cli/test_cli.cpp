// tvd's option rules for every command: the parser as a table of cases, then the built program for
// --help without the network, one-line errors, --version, and which commands load the media module.
#include "cli/CliOptions.h"
#include "convert/OutputPresets.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QAtomicInt>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

using namespace TestSupport;

namespace {

// Checks tvd's command lines at two levels. In-process, Render passes a word list to the matching
// Parse function and flattens the result into one string, which parsing compares with a table. Out
// of process, Tvd starts the built program, and the tests look at its exit code, standard output
// and standard error. Both server helpers run inside the test: a connection counter whose total
// shows network use, and an nginx that serves one file. initTestCase has to run first, since it
// writes the settings that lead to the counter and adds the file that later tests download.
QString SiteText(TWebSite site) {
    switch (site) {
        case TWebSite::YouTube:
            return QStringLiteral("youtube");
        case TWebSite::Google:
            return QStringLiteral("google");
        case TWebSite::MyVideo:
            return QStringLiteral("myvideo");
        default:
            return QStringLiteral("other");
    }
}

// Adds the home folder only when one was set, so table rows without --home need not mention it.
QString Common(const TCommandOptions& o) {
    return o.Home.isEmpty() ? QString() : QStringLiteral(" home=") + o.Home;
}

// Parses a command line (command first) and renders what came out: "help", "error: TEXT" or the
// command's fields.
QString Render(const QStringList& line) {
    // value(0) and mid(1) both accept an empty list. A first word that matches none of the
    // commands below falls through to ParseProgram, which gets the words after it.
    const QString cmd = line.value(0);
    const QStringList args = line.mid(1);
    QString error;
    // Captures error by reference because the parser fills it in after this lambda is created. The
    // fields text is built by the caller even when parsing failed, and is then dropped in favour
    // of the error.
    auto done = [&error](bool ok, const TCommandOptions& o, const QString& fields) {
        if (!ok)
            return QStringLiteral("error: ") + error;
        // Help hides the fields and the home folder, so a row that asks for help expects just
        // "help", whatever else was on the line.
        return o.Help ? QStringLiteral("help") : fields + Common(o);
    };
    if (cmd == QLatin1String("search")) {
        TSearchOptions o;
        const bool ok = ParseSearch(args, o, &error);
        // The keyword goes in last: each arg call replaces the lowest marker still present, so a
        // "%1" typed in a keyword is not taken for one.
        return done(ok, o,
                    QStringLiteral("site=%1 pages=%2 keyword=%3").arg(SiteText(o.Site)).arg(o.Pages).arg(o.Keyword));
    }
    if (cmd == QLatin1String("resolve")) {
        TResolveOptions o;
        const bool ok = ParseResolve(args, o, &error);
        return done(ok, o, QStringLiteral("url=") + o.Url);
    }
    if (cmd == QLatin1String("hex")) {
        THexOptions o;
        const bool ok = ParseHex(args, o, &error);
        return done(ok, o, QStringLiteral("text=%1 selector=%2").arg(o.Text).arg(o.Selector));
    }
    if (cmd == QLatin1String("get")) {
        TGetOptions o;
        const bool ok = ParseGet(args, o, &error);
        // Joining with '|' keeps the argument boundaries visible: u1 and u2 give "u1|u2", while a
        // single argument "u1 u2" would keep its space.
        return done(ok, o,
                    QStringLiteral("dir=%1 verbose=%2 urls=%3").arg(o.Dir).arg(int(o.Verbose)).arg(o.Urls.join('|')));
    }
    if (cmd == QLatin1String("probe")) {
        TProbeOptions o;
        const bool ok = ParseProbe(args, o, &error);
        return done(ok, o, QStringLiteral("file=") + o.File);
    }
    if (cmd == QLatin1String("convert")) {
        TConvertOptions o;
        const bool ok = ParseConvert(args, o, &error);
        // The three-argument form of arg fills all markers in one pass, so a '%' sequence in a
        // format, folder or file name is not replaced by a later value.
        return done(ok, o, QStringLiteral("to=%1 out=%2 files=%3").arg(o.Format, o.OutDir, o.Files.join('|')));
    }
    TProgramOptions o;  // "tvd" before the command
    const bool ok = ParseProgram(args, o, &error);
    return done(
        ok, o,
        QStringLiteral("version=%1 command=%2 args=%3").arg(int(o.Version)).arg(o.Command, o.CommandArgs.join('|')));
}

// A listener that only counts who connects: the sites, the proxy and the update check point at it.
class TConnectionCounter {
public:
    // Each connection is counted and then closed without a reply, so a program that does connect
    // gets no answer from it. The handler holds this, so the object must stay where it was built.
    TConnectionCounter()
        : m_server([this](QTcpSocket* s) {
              m_count.fetchAndAddRelaxed(1);
              s->close();
          }) {}
    quint16 Port() const { return m_server.Port(); }
    int Count() const { return m_count.loadRelaxed(); }

private:
    // Declared before m_server so that it is built first and destroyed last; the server's handler
    // then finds a live count for as long as the server exists. Being atomic, it can be read while
    // a handler raises it.
    QAtomicInt m_count;
    TThreadedTcpServer m_server;
};

// What one run of tvd left behind. A code of -1 means the run did not start or did not end in
// time, and -2 means it crashed; neither can pass for the codes 0, 1 and 2 that the tests expect.
struct TRun {
    int code = -1;
    QByteArray out, err;
};

}  // namespace

// Qt Test calls the private slots in the order declared here, and fills each table from the slot
// with the same name plus _data. The order matters: usageErrors wants a total of zero connections,
// so a test whose program may reach m_counter, such as windowsSaveDir, has to stay below it.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parsing_data();
    void parsing();
    void convertHelpListsFormats();
    void helpWithoutNetwork_data();
    void helpWithoutNetwork();
    void usageErrors_data();
    void usageErrors();
    void version();
    void mediaModuleOnDemand_data();
    void mediaModuleOnDemand();
    void windowsSaveDir_data();
    void windowsSaveDir();

private:
    TRun Tvd(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    TTestHome m_home;       // every address of the settings points at m_counter
    TTestHome m_plainHome;  // no settings
    // One count for the whole test program, never reset between rows or tests.
    TConnectionCounter m_counter;
    TNginxServer m_nginx;
    // The content of one.bin as nginx serves it, kept to compare with what get saves.
    QByteArray m_file;
};

void TestCli::initTestCase() {
    // A failure in initTestCase makes Qt Test skip the other tests, so a missing program is
    // reported once and not once for each row.
    QVERIFY2(QFile::exists(BinPath(QStringLiteral("tvd"))), "tvd is not built");
    const QByteArray hostPort = "127.0.0.1:" + QByteArray::number(m_counter.Port());
    m_home.Write(
        QStringLiteral("config.ini"),
        "[Sites]\r\nYouTubeHost=" + hostPort + "\r\nYouTubeDomain=" + hostPort + "\r\nGoogleVideoHost=" + hostPort +
            "\r\nGoogleVideoDomain=" + hostPort + "\r\nMyVideoHost=" + hostPort + "\r\nMyVideoDomain=" + hostPort +
            "\r\n[Update]\r\nProductSite=http://" + hostPort +
            "\r\n[Proxy]\r\nType=1\r\nHost=127.0.0.1\r\nProt=" + QByteArray::number(m_counter.Port()) + "\r\n");
    // The server has to be up before the later _data slots and windowsSaveDir ask it for the URL
    // of one.bin.
    TVD_START_NGINX(m_nginx);
    m_file = m_nginx.AddFile(QStringLiteral("one.bin"), 1000);
}

// Runs tvd to its end and collects both output streams separately. It adds no --home itself;
// callers that want their own settings must pass it, ahead of the command.
TRun TestCli::Tvd(const QStringList& args, const QProcessEnvironment& env) {
    TRun r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(BinPath(QStringLiteral("tvd")), args);
    // False after 30 seconds or when the program could not start. The result then keeps its code
    // of -1 and empty output, and destroying p kills a child that is still running.
    if (!p.waitForFinished(30000))
        return r;
    // exitCode means something only after a normal exit, so a crash gets its own value.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void TestCli::parsing_data() {
    // The first word of line picks the parser in Render, and expected is the complete rendered
    // text. For example, search --site=google --pages 2 x goes to ParseSearch and comes back as
    // "site=google pages=2 keyword=x". Without --pages the same field reads -1, a value that is
    // refused when typed. The rows also fix that "--" ends the options and that the last of two
    // --dir options wins.
    QTest::addColumn<QStringList>("line");
    QTest::addColumn<QString>("expected");
    // clang-format off
    const std::pair<QStringList, QString> rows[] = {
        // before the command: only the program's options; the command's line is left whole
        {{"", "--home", "/h", "get", "--dir", "x", "u"}, "version=0 command=get args=--dir|x|u home=/h"},
        {{"", "--home=/h", "search", "--", "k"}, "version=0 command=search args=--|k home=/h"},
        {{"", "get", "--home", "/h"}, "version=0 command=get args=--home|/h"},
        {{"", "--version"}, "version=1 command= args="},
        {{"", "--help"}, "help"},
        {{"", "-h", "get"}, "help"},
        {{""}, "version=0 command= args="},
        {{"", "--dir", "x", "get"}, "error: unknown option '--dir'"},
        {{"", "--home"}, "error: option '--home' needs a value (DIR)"},
        // search
        {{"search", "a", "b"}, "site=youtube pages=-1 keyword=a b"},
        {{"search", "--site=google", "--pages", "2", "x"}, "site=google pages=2 keyword=x"},
        {{"search", "x", "--site", "MyVideo", "--pages=0"}, "site=myvideo pages=0 keyword=x"},
        {{"search", "--", "--foo", "-h"}, "site=youtube pages=-1 keyword=--foo -h"},
        {{"search", "--foo"}, "error: unknown option '--foo'"},
        {{"search", "--foo=1", "x"}, "error: unknown option '--foo'"},
        {{"search", "-x", "k"}, "error: unknown option '-x'"},
        {{"search", "--help"}, "help"},
        {{"search", "k", "-h"}, "help"},
        {{"search", "--site=nowhere", "k"}, "error: unknown site 'nowhere' (youtube, google or myvideo)"},
        {{"search", "--pages", "x", "k"}, "error: --pages needs a number of pages (0 or more)"},
        {{"search", "--pages=-1", "k"}, "error: --pages needs a number of pages (0 or more)"},
        {{"search", "k", "--pages"}, "error: option '--pages' needs a value (N)"},
        {{"search", " \t"}, "error: missing KEYWORD"},
        {{"search"}, "error: missing KEYWORD"},
        {{"search", "--home", "/h", "k"}, "site=youtube pages=-1 keyword=k home=/h"},
        // resolve
        {{"resolve", " http://a/b "}, "url=http://a/b"},
        {{"resolve", "--help"}, "help"},
        {{"resolve"}, "error: missing URL"},
        {{"resolve", " "}, "error: missing URL"},
        {{"resolve", "a", "b"}, "error: unexpected argument 'b'"},
        {{"resolve", "--x=1", "u"}, "error: unknown option '--x'"},
        // hex
        {{"hex", "a", "5"}, "text=a selector=5"},
        {{"hex", ""}, "text= selector=3"},
        {{"hex", "--", "-a"}, "text=-a selector=3"},
        {{"hex", "-"}, "text=- selector=3"},
        {{"hex", "-a"}, "error: unknown option '-a'"},
        {{"hex", "a", "x"}, "error: SELECTOR must be an integer"},
        {{"hex", "a", "1", "2"}, "error: unexpected argument '2'"},
        {{"hex"}, "error: missing TEXT"},
        {{"hex", "--help"}, "help"},
        // get
        {{"get", "--dir=/x", "u1", "u2"}, "dir=/x verbose=0 urls=u1|u2"},
        {{"get", "--dir", "/x", "--verbose", "u"}, "dir=/x verbose=1 urls=u"},
        {{"get", "u", "--dir", "/a", "--dir=/b"}, "dir=/b verbose=0 urls=u"},
        {{"get", "--", "--dir=/x"}, "dir= verbose=0 urls=--dir=/x"},
        {{"get", "--verbose=1", "u"}, "error: option '--verbose' takes no value"},
        {{"get", "u", "--dir"}, "error: option '--dir' needs a value (DIR)"},
        {{"get", "--dir=", "u"}, "error: --dir needs a folder"},
        {{"get", "--dirx=/x", "u"}, "error: unknown option '--dirx'"},
        {{"get"}, "error: missing URL"},
        {{"get", "--help"}, "help"},
        {{"get", "--home=/h", "u"}, "dir= verbose=0 urls=u home=/h"},
        // probe
        {{"probe", "f"}, "file=f"},
        {{"probe", "--", "--f"}, "file=--f"},
        {{"probe", "a", "b"}, "error: unexpected argument 'b'"},
        {{"probe", "--to", "x", "f"}, "error: unknown option '--to'"},
        {{"probe"}, "error: missing FILE"},
        {{"probe", "-h"}, "help"},
        // convert
        {{"convert", "--to=psp", "--out", "/o", "a", "b"}, "to=psp out=/o files=a|b"},
        {{"convert", "a", "--to", "MP3"}, "to=MP3 out= files=a"},
        {{"convert", "--to", "mp3", "--", "-a"}, "to=mp3 out= files=-a"},
        {{"convert", "a"}, "error: missing --to FORMAT"},
        {{"convert", "--to=", "a"}, "error: --to needs a format"},
        {{"convert", "--to", "psp"}, "error: missing FILE"},
        {{"convert", "a", "--to"}, "error: option '--to' needs a value (FORMAT)"},
        {{"convert", "--dir", "x", "a"}, "error: unknown option '--dir'"},
        {{"convert", "--help"}, "help"},
    };
    // clang-format on
    for (const auto& [line, expected] : rows) QTest::newRow(qPrintable(line.join(' '))) << line << expected;
    // Every command has rows above.
    for (const TCommandSpec& c : CommandSpecs()) {
        bool seen = false;
        // Compares the first word of each row with the command's name. A command added to
        // CommandSpecs() without a row here fails the test, with its name as the message.
        for (const auto& row : rows) seen = seen || row.first.first() == QLatin1String(c.Name);
        QVERIFY2(seen, c.Name);
    }
}

void TestCli::parsing() {
    QFETCH(QStringList, line);
    QFETCH(QString, expected);
    QCOMPARE(Render(line), expected);
}

void TestCli::convertHelpListsFormats() {
    // The result of FindCommandSpec is dereferenced directly, so "convert" must remain a known
    // command.
    const QString usage = CommandUsage(*FindCommandSpec(QStringLiteral("convert")));
    // A name counts only when a comma or " or" follows it, so one that is merely the start of a
    // longer name does not pass. The last name in the usage text needs such a follower too.
    for (const QString& name : OutputFormatNames())
        QVERIFY2(usage.contains(name + QLatin1Char(','), Qt::CaseInsensitive) ||
                     usage.contains(name + QLatin1String(" or"), Qt::CaseInsensitive),
                 qPrintable(name));
}

void TestCli::helpWithoutNetwork_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("usage");
    // An address on the counter: if a command acted on its argument before noticing -h, the
    // connection would be counted.
    const QString url = QStringLiteral("http://127.0.0.1:%1/watch?v=abc").arg(m_counter.Port());
    QTest::newRow("tvd --help") << QStringList{"--help"} << "Usage: tvd [--home DIR] COMMAND";
    QTest::newRow("tvd help get") << QStringList{"help", "get"} << "Usage: tvd get";
    for (const TCommandSpec& c : CommandSpecs()) {
        const QString name = QLatin1String(c.Name);
        QTest::newRow(qPrintable(name + " --help")) << QStringList{name, "--help"} << "Usage: tvd " + name;
        // Puts -h after an argument, since help has to win even when the line already holds
        // something to work on.
        QTest::newRow(qPrintable(name + " ARG -h")) << QStringList{name, url, "-h"} << "Usage: tvd " + name;
    }
}

void TestCli::helpWithoutNetwork() {
    QFETCH(QStringList, args);
    QFETCH(QString, usage);
    // Only the difference matters here, because the count runs on across rows.
    const int before = m_counter.Count();
    // --home must come before the command's words: in "tvd --home DIR help get" it belongs to the
    // program. These settings send the sites, the proxy and the update check to the counter.
    const TRun r = Tvd(QStringList{"--home", m_home.Path()} + args);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith(usage.toUtf8()), r.out.constData());
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QTest::qWait(100);  // a connection on its way would be counted by now
    QCOMPARE(m_counter.Count(), before);
}

void TestCli::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("hint");
    QTest::newRow("program") << QStringList{"--bogus"} << "(see 'tvd --help')";
    QTest::newRow("command") << QStringList{"nosuch"} << "(see 'tvd --help')";
    for (const TCommandSpec& c : CommandSpecs()) {
        const QString name = QLatin1String(c.Name);
        const QString hint = "(see 'tvd " + name + " --help')";
        QTest::newRow(qPrintable(name + " --bogus")) << QStringList{name, "--bogus", "x"} << hint;
        // Expects each command to refuse an empty line. A new command that is valid without
        // arguments would fail this row.
        QTest::newRow(qPrintable(name + " no arguments")) << QStringList{name} << hint;
    }
}

void TestCli::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, hint);
    const TRun r = Tvd(QStringList{"--home", m_home.Path()} + args);
    // 2 is the code for a wrong command line, distinct from the 1 that probe returns for a missing
    // file.
    QCOMPARE(r.code, 2);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err.count('\n'), 1);  // one line
    QVERIFY2(r.err.trimmed().endsWith(hint.toUtf8()), r.err.constData());
    // Compares the total and not a difference, so a connection made by any earlier test would fail
    // here as well.
    QCOMPARE(m_counter.Count(), 0);
}

void TestCli::version() {
    const TRun r = Tvd({"--version"});
    QCOMPARE(r.code, 0);
    QVERIFY2(QRegularExpression("^tvd \\d+\\.\\d+\\.\\d+\\.\\d+\\n$").match(QString::fromUtf8(r.out)).hasMatch(),
             r.out.constData());
}

// The dynamic loader's trace shows which libraries a run maps: FFmpeg only for probe and convert.
void TestCli::mediaModuleOnDemand_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("ffmpeg");
    const QString out = m_plainHome.File(QStringLiteral("got"));
    QTest::newRow("--help") << QStringList{"--help"} << 0 << false;
    QTest::newRow("convert --help") << QStringList{"convert", "--help"} << 0 << false;
    QTest::newRow("get --dir=") << QStringList{"get", "--dir=" + out, m_nginx.Url("/files/one.bin")} << 0 << false;
    // The file does not exist, so no real media is needed: the run fails with 1, but the media
    // module must have been loaded by then.
    QTest::newRow("probe") << QStringList{"probe", m_plainHome.File("missing.mp4")} << 1 << true;
}

void TestCli::mediaModuleOnDemand() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(bool, ffmpeg);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Makes the dynamic loader write its trace to standard error. That stream is therefore only
    // searched for library names here, while standard output stays free for the path that get
    // prints.
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    const TRun r = Tvd(QStringList{"--home", m_plainHome.Path()} + args, env);
    QCOMPARE(r.code, code);
    // Works both ways: the name must appear when ffmpeg is true and must be absent when it is
    // false.
    QCOMPARE(r.err.contains("libavformat"), ffmpeg);
    QCOMPARE(r.err.contains("libtvd_media_commands"), ffmpeg);
    if (args.first() == QLatin1String("get")) {
        const QString file = m_plainHome.File(QStringLiteral("got/one.bin"));
        QCOMPARE(QString::fromUtf8(r.out).trimmed(), file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == m_file);
    }
}

// A save folder that is not absolute here is never made below the folder tvd was started in.
void TestCli::windowsSaveDir_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("saveDir");
    QTest::newRow("get, windows path") << "get" << QByteArray("C:\\Program Files\\Tovel\\Videos\\");
    QTest::newRow("get, relative") << "get" << QByteArray("downloads");
    QTest::newRow("search, windows path") << "search" << QByteArray("C:\\Program Files\\Tovel\\Videos\\");
}

void TestCli::windowsSaveDir() {
    QFETCH(QString, command);
    QFETCH(QByteArray, saveDir);
    // New folders for each row, so a Videos folder made by an earlier row cannot satisfy the
    // checks below.
    TTestHome home, cwd;
    const QByteArray hostPort = "127.0.0.1:" + QByteArray::number(m_counter.Port());
    // Unlike the settings in m_home, these name no proxy, as get has to reach nginx and finish its
    // download.
    home.Write(QStringLiteral("config.ini"),
               "[Settings]\r\nSaveDir=" + saveDir + "\r\n[Sites]\r\nYouTubeHost=" + hostPort +
                   "\r\nYouTubeDomain=" + hostPort + "\r\n[Update]\r\nProductSite=http://" + hostPort + "\r\n");
    QProcess p;
    // Starts tvd in an empty folder, where anything created from a relative path will show up.
    p.setWorkingDirectory(cwd.Path());
    const QStringList args = command == QLatin1String("get") ? QStringList{"get", m_nginx.Url("/files/one.bin")}
                                                             : QStringList{"search", "--pages", "1", "cats"};
    p.start(BinPath(QStringLiteral("tvd")), QStringList{"--home", home.Path()} + args);
    QVERIFY(p.waitForFinished(30000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Hidden entries are listed too. If "downloads" were used as it stands, it would appear here;
    // so would the Windows path, which on this system is just a relative name with backslashes in
    // it.
    QCOMPARE(QDir(cwd.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    const QString videos = home.File(QStringLiteral("Videos"));
    QVERIFY2(err.contains(QStringLiteral("tvd: The save folder \"%1\" is not a folder of this system; using \"%2\".\n")
                              .arg(QString::fromUtf8(saveDir), videos)),
             qPrintable(err));
    // Checked for search as well, so the replacement folder must exist even when nothing was saved
    // in it.
    QVERIFY(QFileInfo(videos).isDir());
    // Only get has a file to show. The exit code of search is left unchecked, since its site is
    // the counter, which hangs up without an answer.
    if (command == QLatin1String("get")) {
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(out.trimmed(), videos + QStringLiteral("/one.bin"));
        QFile f(videos + QStringLiteral("/one.bin"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == m_file);
    }
}

// Creates a QCoreApplication and no GUI application, so the tests run without a display. The moc
// file included below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
