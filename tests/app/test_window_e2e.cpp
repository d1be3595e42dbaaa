// The main window as a user meets it, under Xvfb with openbox as window manager, driven by xdotool:
// resized, moved, maximised and started again; a search started from another tab, a dead site's
// error, a click on Search while the completion list is open; drops from another program; and the
// command line's --help and --version.
#include "app/ui/MainWindow.h"
#include "core/AppHome.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XDriver.h"
#include "tests/web/WebFixture.h"
#include "web/ui/SearchTab.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <csignal>
#include <memory>

namespace {
const char kMainTitle[] = "^Tovel Video Download [0-9]";

// A window on the screen as the X server has it: the client area, frame excluded.
QRect ClientRect(const QString& window) {
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {"-id", window});
    p.waitForFinished(30000);
    const QString out = QString::fromLatin1(p.readAllStandardOutput());
    auto field = [&out](const char* name) {
        const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name)));
        return re.match(out).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

// The source of a drag from another program: a press on it drags its data.
class TDragSource : public QWidget {
public:
    explicit TDragSource(QMimeData* (*make)()) : m_make(make) {
        setWindowTitle(QStringLiteral("drag source"));
        resize(120, 80);
    }
    std::function<void(QDrag*)> Started;
    std::function<void()> Finished;

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        drag->setMimeData(m_make());
        if (Started)
            Started(drag);
        drag->exec(Qt::CopyAction);
        if (Finished)
            Finished();
    }

private:
    QMimeData* (*m_make)();
};

QString g_dropText;
QString g_dropFile;
}  // namespace

class TestWindowE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void helpAndVersionWithoutDisplay_data();
    void helpAndVersionWithoutDisplay();
    void resizedMaximisedAndRestored();
    void placeOffTheScreenComesBack();
    void searchFromFilesTabErrorsAndCompletion();
    void dropsFromAnotherProgram();

private:
    void WriteConfig(const QString& home, const QByteArray& rest) {
        QFile f(home + "/config.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            "[Update]\r\nProductSite=http://127.0.0.1:9\r\n[Settings]\r\nCloseAsk=1\r\nCloseApp=1\r\nAutoPlay=0\r\n"
            "PlaySound=0\r\n" +
            rest);
    }
    void Start(QProcess& app, const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("TMPDIR", m_tmp.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("TVD_HOME");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(TestSupport::BinPath("TovelVideoDownload"), {"--home", home});
        QVERIFY(app.waitForStarted());
    }
    void Stop(QProcess& app) {
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitCode(), 0);
    }
    static QString WindowKeys(const QString& home) {
        QString out;
        bool in = false;
        for (const QString& line : QString::fromUtf8(TestSupport::ReadAll(home + "/config.ini")).split("\r\n")) {
            if (line.startsWith('['))
                in = line == "[Window]";
            else if (in)
                out += line + ';';
        }
        return out;
    }
    // Double-clicks the title bar above a window's client area: openbox maximises or restores it.
    void ToggleMaximised(const QString& window) {
        const QRect r = ClientRect(window);
        m_x.Xdo({"mousemove", QString::number(r.x() + 200), QString::number(std::max(2, r.y() - 8))});
        m_x.Xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    }

    // Drags an address (or the clip) from this process onto target and lets go once it is taken.
    void DragOnto(const QRect& target, bool file);

    TXDriver m_x;
    QString m_clip;
    std::unique_ptr<TDragSource> m_source;
    bool m_accepted = false;  // the program said it takes the drag
    bool m_done = false;      // the drag ended
    QTemporaryDir m_tmp;
    QProcess m_openbox;
};

void TestWindowE2E::initTestCase() {
    if (!TestSupport::XvfbRunning()) {
        if (TestSupport::InCi())
            QFAIL("Xvfb could not be started");
        QSKIP("Xvfb is not installed; run scripts/setup.sh");
    }
    TVD_REQUIRE_TOOL(m_x.Init(), "xdotool");
    TVD_REQUIRE_TOOL(TestSupport::FindTool("xwininfo"), "xwininfo");
    const QString openbox = TestSupport::FindTool("openbox");
    TVD_REQUIRE_TOOL(openbox, "openbox");
    m_openbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_openbox.start(openbox, {"--sm-disable"});
    QVERIFY(m_openbox.waitForStarted());
    // The window manager is ready once it names itself on the root window.
    QVERIFY2(QTest::qWaitFor(
                 [] {
                     QProcess p;
                     p.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
                     p.waitForFinished(30000);
                     return p.readAllStandardOutput().contains("window id");
                 },
                 30000),
             "openbox did not start");
    QVERIFY(QFileInfo(TestSupport::BinPath("TovelVideoDownload")).isExecutable());
}

void TestWindowE2E::helpAndVersionWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");  // how standard output begins
    QTest::addColumn<QString>("err");  // how standard error begins
    const QString version = QStringLiteral("TovelVideoDownload %1.%2.%3.%4\n")
                                .arg(TVD_VERSION_MAJOR)
                                .arg(TVD_VERSION_MINOR)
                                .arg(TVD_VERSION_RELEASE)
                                .arg(TVD_VERSION_BUILD);
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: TovelVideoDownload"
                            << "";
    QTest::newRow("-h after --home") << QStringList{"--home", "/nonexistent", "-h"} << 0 << "Usage: TovelVideoDownload"
                                     << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "";
    QTest::newRow("unknown long option") << QStringList{"--frobnicate"} << 2 << ""
                                         << "TovelVideoDownload: unknown option --frobnicate";
    QTest::newRow("unknown short option") << QStringList{"-q"} << 2 << ""
                                          << "TovelVideoDownload: unknown option -q";
}

void TestWindowE2E::helpAndVersionWithoutDisplay() {
    // Answered before any window: no display is needed and nothing is written.
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.insert("TVD_HOME", home.path());
    env.insert("TMPDIR", m_tmp.path());
    // Qt takes its own options only once it has a platform; the short option needs one to be refused.
    env.insert("QT_QPA_PLATFORM", args == QStringList{"-q"} ? "offscreen" : "xcb");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(TestSupport::BinPath("TovelVideoDownload"), args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), qPrintable(stdOut));
    if (!err.isEmpty()) {
        // One line of the program's own (Qt may add its notes about the environment).
        const QStringList own = stdErr.split('\n').filter(QRegularExpression("^TovelVideoDownload"));
        QCOMPARE(own.size(), 1);
        QVERIFY2(own.first().startsWith(err), qPrintable(stdErr));
    }
    QVERIFY(QDir(home.path()).isEmpty());
}

void TestWindowE2E::resizedMaximisedAndRestored() {
    QTemporaryDir homeDir;
    const QString home = homeDir.path();
    WriteConfig(home, "[Window]\r\nlvsearch=150,120,70,80,70,200\r\n");
    QRect placed;
    {
        // First start: the designed size, which is also the smallest.
        QProcess app;
        Start(app, home);
        const QString w = m_x.WaitWindow(kMainTitle);
        QVERIFY2(!w.isEmpty(), "no main window");
        QTRY_COMPARE_WITH_TIMEOUT(ClientRect(w).size(), QSize(694, 414), 30000);
        m_x.Xdo({"windowsize", w, "300", "200"});
        m_x.Xdo({"windowsize", w, "1000", "700"});
        m_x.Xdo({"windowmove", w, "60", "40"});
        QTRY_COMPARE_WITH_TIMEOUT(ClientRect(w).size(), QSize(1000, 700), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(ClientRect(w).topLeft().x() >= 60, 30000);
        placed = ClientRect(w);
        Stop(app);
        const QString keys = WindowKeys(home);
        QVERIFY2(keys.contains("Width=1000;Height=700;Maximized=0;"), qPrintable(keys));
        // The saved column widths came back and were saved again (the last column fills the list).
        QVERIFY2(keys.contains("lvsearch=150,120,70,80,70,"), qPrintable(keys));
    }
    {
        // Second start: the same place and size; a double click on the title bar maximises.
        QProcess app;
        Start(app, home);
        const QString w = m_x.WaitWindow(kMainTitle);
        QVERIFY2(!w.isEmpty(), "no main window");
        QTRY_COMPARE_WITH_TIMEOUT(ClientRect(w), placed, 30000);
        ToggleMaximised(w);
        QTRY_VERIFY_WITH_TIMEOUT(ClientRect(w).width() > 1200, 30000);
        Stop(app);
        QVERIFY2(WindowKeys(home).contains("Width=1000;Height=700;Maximized=1;"), qPrintable(WindowKeys(home)));
    }
    {
        // Third start: maximised; restoring goes back to the size and place before.
        QProcess app;
        Start(app, home);
        const QString w = m_x.WaitWindow(kMainTitle);
        QVERIFY2(!w.isEmpty(), "no main window");
        QTRY_VERIFY_WITH_TIMEOUT(ClientRect(w).width() > 1200, 30000);
        ToggleMaximised(w);
        QTRY_COMPARE_WITH_TIMEOUT(ClientRect(w), placed, 30000);
        Stop(app);
        QVERIFY2(WindowKeys(home).contains("Maximized=0;"), qPrintable(WindowKeys(home)));
    }
}

void TestWindowE2E::placeOffTheScreenComesBack() {
    // A place saved on a screen that is gone (or a damaged one) is brought onto the screen there is.
    QTemporaryDir homeDir;
    WriteConfig(homeDir.path(), "[Window]\r\nLeft=5000\r\nTop=-3000\r\nWidth=4000\r\nHeight=800\r\n");
    QProcess app;
    Start(app, homeDir.path());
    const QString w = m_x.WaitWindow(kMainTitle);
    QVERIFY2(!w.isEmpty(), "no main window");
    const QRect screen(0, 0, 1280, 1024);
    QTRY_VERIFY_WITH_TIMEOUT(ClientRect(w).height() == 800, 30000);
    const QRect r = ClientRect(w);
    QVERIFY2(screen.contains(r),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
    Stop(app);
}

void TestWindowE2E::searchFromFilesTabErrorsAndCompletion() {
    // The program's window in this process, so the test reads its widgets; the input comes from
    // xdotool through the X server, as a user's would.
    TWebSiteFixture site;
    site.Set("/results?search_query=", WebPages::Html(WebPages::YouTubeResult("dogs", "Dogs: a story")));
    TestSupport::TTestHome home;
    const TestSupport::TClosedPort closed;
    const quint16 dead = closed.Port();
    site.WriteSitesConfig(home, "[Update]\r\nProductSite=http://127.0.0.1:9\r\n[Settings]\r\nCloseAsk=1\r\n");
    {
        // MyVideo points at a port where nothing listens.
        QByteArray cfg = TestSupport::ReadAll(home.File("config.ini"));
        cfg.replace("MyVideoHost=" + site.Host().toLatin1(), "MyVideoHost=127.0.0.1:" + QByteArray::number(dead));
        home.Write("config.ini", cfg);
    }
    AppHome::Set(home.Path());
    TMainWindow w(QStringList{});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString win = QString::number(w.winId());
    auto at = [&w](QWidget* c, QPoint p) { return c->mapTo(&w, p); };
    auto click = [&](QWidget* c, QPoint p) {
        const QPoint q = at(c, p);
        m_x.Xdo({"mousemove", "--window", win, QString::number(q.x()), QString::number(q.y())});
        m_x.Xdo({"click", "1"});
    };
    auto* key = w.findChild<QLineEdit*>("edtKey");
    auto* search = w.findChild<QPushButton*>("btnSearch");
    auto* panel = w.findChild<QLabel*>("sbar1Panel1");
    QVERIFY(key && search && panel);
    QTabBar* tabs = w.pcmain()->tabBar();

    // From the Files tab: Enter in the keyword box shows the Search tab with the result.
    click(tabs, tabs->tabRect(3).center());
    QTRY_COMPARE_WITH_TIMEOUT(w.pcmain()->currentIndex(), 3, 30000);
    click(key, key->rect().center());
    QTRY_VERIFY_WITH_TIMEOUT(key->hasFocus(), 30000);
    m_x.Xdo({"key", "ctrl+a"});
    m_x.Xdo({"type", "--delay", "20", "dogs"});
    QTRY_COMPARE_WITH_TIMEOUT(key->text(), QString("dogs"), 30000);
    m_x.Xdo({"key", "Return"});
    QTRY_COMPARE_WITH_TIMEOUT(w.pcmain()->currentIndex(), 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(w.SearchTab()->lvsearch()->topLevelItemCount(), 1, 30000);
    QCOMPARE(w.SearchTab()->lvsearch()->topLevelItem(0)->text(0), QString("Dogs: a story"));  // as the site wrote it

    // A dead site from the Settings tab: the whole error text can be read in the status bar.
    auto* sites = w.findChild<QComboBox*>("cbbsite");
    QVERIFY(sites);
    sites->setCurrentIndex(2);
    click(tabs, tabs->tabRect(4).center());
    QTRY_COMPARE_WITH_TIMEOUT(w.pcmain()->currentIndex(), 4, 30000);
    click(search, search->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(w.pcmain()->currentIndex(), 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(panel->text().startsWith("Can not get search result, error message:"), 60000);
    QVERIFY2(panel->text().size() > 50, qPrintable(panel->text()));
    QVERIFY2(panel->fontMetrics().horizontalAdvance(panel->text()) <= panel->contentsRect().width(),
             qPrintable(panel->text()));
    QCOMPARE(panel->toolTip(), panel->text());

    // The completion list open under the keyword box: one click on Search closes it and searches.
    sites->setCurrentIndex(0);
    const int before = site.Requests().size();
    click(key, key->rect().center());
    m_x.Xdo({"key", "ctrl+a"});
    m_x.Xdo({"type", "--delay", "20", "d"});
    QAbstractItemView* popup = key->completer()->popup();
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 30000);
    // The list covers the top of the button; the user clicks the part still in view.
    const QPoint onButton(search->width() / 2, search->height() - 4);
    QVERIFY(!popup->geometry().contains(search->mapToGlobal(onButton)));
    click(search, onButton);
    QTRY_VERIFY_WITH_TIMEOUT(site.Requests().size() > before, 30000);
    QVERIFY(!popup->isVisible());
    QVERIFY(site.Requests().last().path.contains("search_query=d"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.SearchTab()->Busy(), 30000);
    w.RequestExit();
}

void TestWindowE2E::DragOnto(const QRect& target, bool file) {
    // This process drags; the program's window takes the drop. While the drag runs (its own loop),
    // the pointer moves over the window's list area a little at a time until the program says it
    // takes the drop; then the button is let go.
    g_dropFile = file ? m_clip : QString();
    // The source outlives the drag: the program asks it for the data after the button is let go.
    if (!m_source)
        m_source = std::make_unique<TDragSource>([]() -> QMimeData* {
            auto* data = new QMimeData;
            if (g_dropFile.isEmpty())
                data->setText(g_dropText);
            else
                data->setUrls({QUrl::fromLocalFile(g_dropFile)});
            return data;
        });
    m_accepted = false;
    m_done = false;
    const QPoint over = target.center();
    TDragSource& source = *m_source;
    source.Started = [this, over](QDrag* drag) {
        QObject::connect(drag, &QDrag::actionChanged, drag,
                         [this](Qt::DropAction a) { m_accepted = a == Qt::CopyAction; });
        auto* tick = new QTimer(drag);
        int step = 0;
        QObject::connect(tick, &QTimer::timeout, drag, [this, tick, over, step]() mutable {
            if (m_accepted) {
                tick->stop();
                QProcess::startDetached(m_x.Tool(), {"mouseup", "1"});
                return;
            }
            step = (step + 1) % 8;
            QProcess::startDetached(m_x.Tool(),
                                    {"mousemove", QString::number(over.x() + step), QString::number(over.y())});
        });
        tick->start(100);
    };
    source.Finished = [this] { m_done = true; };
    source.move(target.x() + 20, target.bottom() + 60);
    source.show();
    QVERIFY(QTest::qWaitForWindowExposed(&source));
    m_x.Xdo({"mousemove", "--window", QString::number(source.winId()), "60", "40"});
    m_x.Xdo({"mousedown", "1"});
    QVERIFY2(QTest::qWaitFor([&] { return m_done; }, 60000), "the drag did not end");
    QVERIFY2(m_accepted, "the window did not take the drag");
}

void TestWindowE2E::dropsFromAnotherProgram() {
    // A media file dropped on the main window joins the file list; an address dropped after it
    // opens New Download. The program handles drops in order, so once the dialog is up the file's
    // drop was handled too.
    const QString ffmpeg = TestSupport::FindTool("ffmpeg");
    TVD_REQUIRE_TOOL(ffmpeg, "ffmpeg");
    QTemporaryDir homeDir;
    const QString home = homeDir.path();
    WriteConfig(home, "");
    g_dropText = QStringLiteral("http://127.0.0.1:9/watch?v=dropped");
    m_clip = home + "/dropped clip.wav";
    QProcess ff;
    ff.start(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", m_clip});
    QVERIFY(ff.waitForFinished(60000));
    QCOMPARE(ff.exitCode(), 0);
    QProcess app;
    Start(app, home);
    const QString w = m_x.WaitWindow(kMainTitle);
    QVERIFY2(!w.isEmpty(), "no main window");
    QVERIFY2(!m_x.WaitWindow("^Drag Videos Download$").isEmpty(), "the first show did not end");
    const QRect target = ClientRect(w);
    DragOnto(target, true);
    if (QTest::currentTestFailed())
        return;
    DragOnto(target, false);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!m_x.WaitWindow("^New Download$").isEmpty(), "the dropped address did not open New Download");
    Stop(app);
    const QString files = QString::fromUtf8(TestSupport::ReadAll(home + "/FileList.cfg"));
    QVERIFY2(files.contains("[dropped clip.wav]"), qPrintable(files));
}

int main(int argc, char** argv) {
    return RunOnXvfb<TestWindowE2E>(argc, argv);
}

#include "test_window_e2e.moc"
