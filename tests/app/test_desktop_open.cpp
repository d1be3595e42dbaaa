// What the program cannot open it says in a message, and a notice's folder link shows the file
// selected where a file manager answers on the session bus. The real drop window and main window,
// a file manager service of the test's own on a private session bus, and a PATH without an opener.
#include "app/ui/DropWindow.h"
#include "app/ui/MainWindow.h"
#include "app/ui/TopBar.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "platform/ui/NoticeHelper.h"
#include "platform/ui/NoticeLink.h"
#include "platform/ui/NoticeWindow.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMessageBox>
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

private:
    // The completion notice for file, and a click on its folder link.
    void ClickFolderLink(TDropWindow& drop, const QString& file) {
        drop.ShowCompletionNotice(1, file, QFileInfo(file).fileName() + "\rDownload completed.");
        QVERIFY(!drop.NoticeHelper()->Notices().isEmpty());
        QTest::mouseClick(drop.NoticeHelper()->Notices().last()->SecondLink(), Qt::LeftButton);
    }

    TTestHome m_home;
    QTemporaryDir m_emptyPath;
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
