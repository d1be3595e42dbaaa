// What the program cannot open it says in a message, and a notice's folder link shows the file
// selected where a file manager answers on the session bus. The real drop window and main window,
// a file manager service of the test's own on a private session bus, and a PATH without an opener.
#include "app/ui/DropWindow.h"
#include "app/ui/MainWindow.h"
#include "app/ui/TopBar.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "download/ui/DownloadTab.h"
#include "download/ui/NewDownloadDialog.h"
#include "platform/playback/FFPlayer.h"
#include "platform/ui/NoticeHelper.h"
#include "platform/ui/NoticeLink.h"
#include "platform/ui/NoticeWindow.h"
#include "player/ui/PlayerPanel.h"
#include "tests/player/PlayerClips.h"
#include "tests/support/NginxServer.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace TestSupport;

namespace {
// The file manager's interface as the desktop offers it; it notes what it was asked to show.
class TFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList Shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { Shown += uris; }
};

// A notification server as the desktop runs one: it notes each notification and can report a
// click on one of its actions, as the desktop does.
class TNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct TNote {
        uint Id;
        QString App, Icon, Summary, Body;
        QStringList Actions;
    };
    explicit TNotificationServer(const QDBusConnection& bus) : m_bus(bus) {}
    QList<TNote> Notes;
    void Invoke(uint id, const QString& action) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", "ActionInvoked");
        signal << id << action;
        m_bus.send(signal);
    }
public slots:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        Notes.append({uint(Notes.size() + 1), app, icon, summary, body, actions});
        return uint(Notes.size());
    }
    QStringList GetCapabilities() { return {"actions", "body"}; }

private:
    QDBusConnection m_bus;
};

// The text of a warning that is up, or empty.
QString WarningShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box->text();
    return QString();
}

void CloseWarnings() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->close();
}
}  // namespace

class TestDesktopOpen : public QObject {
    Q_OBJECT
public:
    bool BusStarted = false;
private slots:
    void initTestCase();
    void cleanup() { CloseWarnings(); }
    void folderLinkSelectsTheFile();
    void folderOpensWithoutAFileManager();
    void helpThatCannotOpenSaysSo();
    void downloadNotifiesTheDesktop();

private:
    // The completion notice for file, and a click on its folder link.
    void ClickFolderLink(TDropWindow& drop, const QString& file) {
        drop.ShowCompletionNotice(1, file, QFileInfo(file).fileName() + "\rDownload completed.");
        QVERIFY(!drop.NoticeHelper()->Notices().isEmpty());
        QTest::mouseClick(drop.NoticeHelper()->Notices().last()->SecondLink(), Qt::LeftButton);
    }

    TTestHome m_home;
    QTemporaryDir m_emptyPath;
    QByteArray m_path;
    TSettings m_settings;
};

void TestDesktopOpen::initTestCase() {
    if (!BusStarted) {
        if (InCi())
            QFAIL("dbus-daemon could not be started");
        QSKIP("dbus-daemon is not installed; run scripts/setup.sh");
    }
    AppHome::Set(m_home.Path());
    SetLanguageFile(SourcePath("resources/Languages/English.ini"));
    // No program to open anything: the desktop services can only fail.
    m_path = qgetenv("PATH");
    qputenv("PATH", m_emptyPath.path().toUtf8());
    m_settings.HintPanel = true;
}

void TestDesktopOpen::folderLinkSelectsTheFile() {
    // The file manager on the bus is asked to show the file itself; nothing fails.
    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "filemanager");
    TFileManager fm;
    QVERIFY(service.registerObject("/org/freedesktop/FileManager1", &fm, QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService("org.freedesktop.FileManager1"));
    const QString file = m_home.File("shown clip.flv");
    m_home.Write("shown clip.flv", "x");
    TDropWindow drop(m_settings);
    ClickFolderLink(drop, file);
    QTRY_COMPARE_WITH_TIMEOUT(fm.Shown, QStringList{QUrl::fromLocalFile(file).toString()}, 20000);
    QTest::qWait(0);
    QCOMPARE(WarningShown(), QString());
    service.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus("filemanager");
}

void TestDesktopOpen::folderOpensWithoutAFileManager() {
    // No file manager on the bus: the folder is opened instead, and since nothing can open it here,
    // a message says which folder.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.FileManager1"));
    m_home.Write("other.flv", "x");
    TDropWindow drop(m_settings);
    ClickFolderLink(drop, m_home.File("other.flv"));
    const QString folder = QFileInfo(m_home.File("other.flv")).absolutePath();
    QTRY_COMPARE_WITH_TIMEOUT(WarningShown(), "Nothing on this desktop could open \"" + folder + "\".", 20000);
}

void TestDesktopOpen::helpThatCannotOpenSaysSo() {
    // The Help button of the main window with no browser to show the guide.
    m_home.Write("config.ini", "[Update]\r\nProductSite=http://127.0.0.1:9\r\n[Settings]\r\nHintPanel=0\r\n");
    auto w = std::make_unique<TMainWindow>(QStringList());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    auto* top = qobject_cast<TTopBar*>(w->TopBar());
    QVERIFY(top);
    QTest::mouseClick(top->HelpButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(WarningShown().startsWith("Nothing on this desktop could open \""), 20000);
    QVERIFY2(WarningShown().endsWith("Help.html\"."), qPrintable(WarningShown()));
}

void TestDesktopOpen::downloadNotifiesTheDesktop() {
    // A download completes while a notification server runs: the desktop gets the notice, with the
    // file's name and the notice's actions; its Play plays the file. Without the server the own
    // notice shows again.
    qputenv("PATH", m_path);  // the tools of the test
    TVD_REQUIRE_TOOL(PlayerClips::Ffmpeg(), "ffmpeg");
    TNginxServer nginx;
    TVD_START_NGINX(nginx);
    QString error;
    QVERIFY2(PlayerClips::MakeAv(nginx.WwwPath("notified.avi"), 3, &error), qPrintable(error));
    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notifications");
    TNotificationServer server(service);
    QVERIFY(service.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService("org.freedesktop.Notifications"));
    const QString videos = m_home.File("Notified");
    m_home.Write("config.ini",
                 "[Update]\r\nProductSite=http://127.0.0.1:9\r\n[Settings]\r\nAutoPlay=0\r\nPlaySound=0\r\n"
                 "HintPanel=1\r\nAutoConvert=1\r\nSaveDir=" +
                     videos.toUtf8() + "\r\n");
    auto w = std::make_unique<TMainWindow>(QStringList());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTRY_VERIFY_WITH_TIMEOUT(w->DropWindow(), 20000);
    auto add = [&](const QString& url) {
        w->DownloadTab()->QueueAddress(url);
        TNewDownloadDialog* dlg = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dlg = w->DownloadTab()->NewDownDialog()) && dlg->isVisible(), 20000);
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    };
    add(nginx.Url("/files/notified.avi"));
    QTRY_VERIFY_WITH_TIMEOUT(!server.Notes.isEmpty(), 30000);
    const TNotificationServer::TNote note = server.Notes.first();
    QCOMPARE(note.App, QString("TovelVideoDownload"));
    QCOMPARE(note.Icon, QString("TovelVideoDownload"));
    QCOMPARE(note.Summary, QString("notified.avi"));
    QCOMPARE(note.Body, QString("Download completed."));
    QCOMPARE(note.Actions, QStringList({"play", "Play", "folder", "Open Folder"}));
    QCOMPARE(w->DropWindow()->NoticeHelper()->Notices().size(), 0);  // not shown twice
    server.Invoke(note.Id, "play");
    QTRY_COMPARE_WITH_TIMEOUT(w->PlayerPanel()->Player()->PlayingFile(), videos + "/notified.avi", 30000);
    // The conversion that followed notifies as well, with Play for its output.
    QTRY_VERIFY_WITH_TIMEOUT(server.Notes.size() >= 2, 120000);
    QCOMPARE(server.Notes[1].Actions.first(), QString("play"));
    // The notification server gone: the own notice.
    service.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("notifications");
    QVERIFY2(PlayerClips::MakeAv(nginx.WwwPath("own.avi"), 1, &error), qPrintable(error));
    add(nginx.Url("/files/own.avi"));
    QTRY_VERIFY_WITH_TIMEOUT(!w->DropWindow()->NoticeHelper()->Notices().isEmpty(), 30000);
}

int main(int argc, char** argv) {
    // The bus comes first: the session bus is the one named when it is first used.
    TSessionBus bus;
    const bool started = bus.Start();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestDesktopOpen test;
    test.BusStarted = started;
    return QTest::qExec(&test, argc, argv);
}

#include "test_desktop_open.moc"
