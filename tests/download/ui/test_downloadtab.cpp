// The Download tab's controller on its real widgets, against nginx and a local stand-in site: saved
// list, notices, drop window, adding, menu commands and the renewal of expired addresses.
#include "app/ui/DropWindow.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "core/TVDFun.h"
#include "core/ui/LanguageUi.h"
#include "download/TaskList.h"
#include "download/ui/DownloadRows.h"
#include "download/ui/DownloadTab.h"
#include "download/ui/NewDownloadDialog.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/DropTarget.h"
#include "platform/ui/NoticeHelper.h"
#include "platform/ui/NoticeLink.h"
#include "platform/ui/NoticeWindow.h"
#include "platform/ui/StateImages.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsFixture.h"
#include "tests/web/WebFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <atomic>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace TestSupport;

// Lets a whole task list be a cell of a data table: addColumn and QFETCH in taskListRoundTrip
// store and fetch it through Qt's metatype system, which has to know the type.
Q_DECLARE_METATYPE(QList<TSavedTask>)

namespace {
// A YouTube-style play page whose download address is url.
QByteArray PlayPage(const QString& title, const QString& url) {
    // The address is percent-encoded so that its own punctuation cannot be taken for that of the
    // map or of the JSON string around it. The title follows "YouTube - ":
    // typedAddressSavedWhileResolving passes "Late Clip" and expects just that as the row's title.
    return "<html><head><title>YouTube - " + title.toUtf8() + "</title></head><body>{\"fmt_url_map\": \"5|" +
           QUrl::toPercentEncoding(url) + "\"}</body></html>";
}
// A partial file of an earlier run: half of its bytes stored, with its part table.
void WritePartial(const QString& file, qint64 size) {
    // The .bkd file has its full final length at once; what counts as stored is told by the part
    // table alone. For a size of 4194304 the table holds one part, Job0, running from 0 to 4194304
    // with RecSize 2097152. The content is a filler, so this helper suits tests that look at
    // whether the files exist, not at the finished bytes.
    QFile f(file + ".bkd");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
    f.close();
    TIniFile cfg(file + ".cfg");
    cfg.WriteInteger("Job0", "Index", 0);
    cfg.WriteInteger("Job0", "RecSize", size / 2);
    cfg.WriteInteger("Job0", "BeginSize", 0);
    cfg.WriteInteger("Job0", "EndSize", size);
    cfg.WriteInteger("Resource", "ContentLength", size);
    QVERIFY(cfg.UpdateFile());
}

// A server that takes requests and never answers them; what it holds closes with it.
class TSilentServer {
public:
    // The handler counts the request and returns without writing or closing, so the client is left
    // waiting. Tests wait for Requests() to reach 1 to know that an address check or a resolution
    // is under way, and can then rely on it staying unfinished.
    TSilentServer() : m_server([this](QTcpSocket*, const QByteArray&) { ++m_requests; }) {}
    QString Url(const QString& path) const { return m_server.Url(path); }
    // Host and port without a scheme, the form in which the tests hand a plain http site to
    // WriteSitesConfig.
    QByteArray Host() const { return "127.0.0.1:" + QByteArray::number(m_server.Port()); }
    int Requests() const { return m_requests; }

private:
    // Declared before m_server, whose handler uses it: members are built in this order and
    // destroyed in reverse, so the counter exists for as long as the server can call the handler.
    std::atomic<int> m_requests{0};
    TestSupport::TFixtureServer m_server;
};

// An event filter that counts the events of one type reaching the object it is installed on. The
// count lives in the caller's variable, which must therefore outlive the filter.
class TEventCounter : public QObject {
public:
    TEventCounter(QEvent::Type type, int& count) : m_type(type), m_count(count) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == m_type)
            ++m_count;
        // False lets the event go on to its receiver, so counting changes nothing in how the
        // watched window behaves.
        return false;
    }

private:
    QEvent::Type m_type;
    int& m_count;
};
}  // namespace

class TestDownloadTab : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void taskListRoundTrip_data();
    void taskListRoundTrip();
    void taskListOldFile();
    void noticeSlots_data();
    void noticeSlots();
    void noticesOnScreen();
    void noticeClicksActOnTheirOwnFile();
    void dropWindowPlace_data();
    void dropWindowPlace();
    void clipboardAddress_data();
    void clipboardAddress();
    void dropTarget();
    void cellTexts_data();
    void cellTexts();
    void searchResultDownloads();
    void typedAddressThroughDialog();
    void resolveFailureSaysWhy();
    void downloadFailureSaysWhy();
    void dropDuringDialogWaits();
    void menuCommands();
    void savedTasksContinue();
    void expiredAddressRenewed_data();
    void expiredAddressRenewed();
    void closeKeepsEveryRow_data();
    void closeKeepsEveryRow();
    void listWrittenAsItChanges();
    void typedAddressSavedWhileResolving();
    void deleteNeverStarted_data();
    void deleteNeverStarted();
    void languageKeys();

private:
    // Counts the rows shown now. A finished download leaves the list but keeps its entry in
    // Items(), so the two indexes drift apart: in searchResultDownloads the failed entry ends up
    // as Row(0) and Items()[1]. An index past the end gives null.
    QTreeWidgetItem* Row(int i) const { return m_tab->lvdown()->topLevelItem(i); }
    // The shortcuts sent by Key() depend on the keyboard focus and on the active window, and the
    // commands act on the selection, so all of these are set before a key is sent. Call it again
    // after rows have been removed, as the indexes shift.
    void Select(int i) {
        QApplication::setActiveWindow(m_window);
        m_tab->lvdown()->setFocus();
        m_tab->lvdown()->setCurrentItem(Row(i));
        Row(i)->setSelected(true);
    }
    // Looks the action up by its object name in the list's context menu; an unknown name gives
    // null.
    QAction* Action(const char* name) const { return m_tab->pmdown()->findChild<QAction*>(QLatin1String(name)); }
    // The menu command through its keyboard shortcut on the list.
    void Key(const QKeySequence& keys) { QTest::keySequence(m_tab->lvdown(), keys); }
    // The question a delete asks when the rows hold downloaded bytes, answered with Delete; a row
    // whose transfer had not written a byte yet goes without one. rowsAfter: the rows left then.
    void AnswerDelete(int rowsAfter) {
        // Waits for whichever comes first, the visible question or the expected row count, since
        // either can be the outcome. A wrong rowsAfter makes the wait for a delete without a
        // question time out.
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((box = m_window->findChild<QMessageBox*>("DeleteBox")) && box->isVisible()) ||
                                     m_tab->RowCount() == rowsAfter,
                                 20000);
        if (box && box->isVisible())
            QTest::mouseClick(box->findChild<QPushButton*>("btnDeleteFiles"), Qt::LeftButton);
        // Waits until the box is destroyed, not just hidden, so that the next call cannot find the
        // old box by its name and click on it.
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->findChild<QMessageBox*>("DeleteBox"), 20000);
        // The list has the focus again, as after a click on it.
        QApplication::setActiveWindow(m_window);
        m_tab->lvdown()->setFocus();
    }
    // The drop window as the main window makes it at its first show, wired to the tab the same way.
    void AttachDropWindow() {
        // Deleting null is harmless, so this serves both the first call from init and the renewal
        // after a restart within a test. The renewal is needed there because the connections below
        // belong to one particular tab object.
        delete m_drop;
        m_drop = new TDropWindow(m_settings, m_window);
        // Queued: the drop or menu handler that emits the address returns first, and the tab takes
        // the address from the event loop afterwards. A test that sends a drop must let events run
        // before the tab can react.
        connect(m_drop, &TDropWindow::AddressGiven, m_tab, &TDownloadTab::QueueAddress, Qt::QueuedConnection);
        connect(m_tab, &TDownloadTab::CompletionNotice, m_drop, &TDropWindow::ShowCompletionNotice);
        m_drop->show();
    }

    TTestHome m_home;
    TNginxServer m_nginx;
    TWebSiteFixture m_site;
    // The tab and the drop window work on this object itself: tests change MaxTask, TimeOut or
    // HintPanel after init has built both and expect the change to count. It must therefore stay
    // alive longer than they do.
    TSettings m_settings;
    TProxyInfo m_proxy;
    // Deleting the window takes the tab with it, and that is how the tests end a "program". m_tab
    // is not deleted separately and is stale until a new one is assigned.
    QWidget* m_window = nullptr;
    TDownloadTab* m_tab = nullptr;
    TDropWindow* m_drop = nullptr;
    QString m_saveDir;
};

// The home folder is set before anything else, as the configuration written here is looked for
// there. English.ini is loaded because many tests compare message and caption texts literally.
void TestDownloadTab::initTestCase() {
    AppHome::Set(m_home.Path());
    TVD_START_NGINX(m_nginx);
    m_site.WriteSitesConfig(m_home);
    SetLanguageFile(TestSupport::SourcePath("resources/Languages/English.ini"));
    // The list's state images are built into the program.
    for (int i = 0; i <= 4; ++i) QVERIFY(!DownStateIcon(i).pixmap(16).isNull());
    // Valid indexes are 0 to 4. The tests read the same numbers from a row's UserRole data: 1
    // running, 2 paused, 3 failed, 4 waiting. An index past the last image gives a null icon.
    QVERIFY(DownStateIcon(5).isNull());
}

void TestDownloadTab::init() {
    // The home folder is shared by all tests, so each gets a save folder with a random name: files
    // left by an earlier test can neither be taken for results nor push a new download to another
    // file name.
    m_saveDir = m_home.File(QStringLiteral("Videos%1").arg(QRandomGenerator::global()->generate()));
    QDir().mkpath(m_saveDir);
    // Starts from the defaults again, which undoes what an earlier test set, such as TimeOut 3600,
    // MaxTask 1 or HintPanel off.
    m_settings = TSettings();
    m_settings.SaveDir = m_saveDir;
    m_settings.AutoPlay = false;
    m_settings.PlaySound = false;
    // Enough slots for the three downloads that menuCommands runs side by side; tests that need a
    // waiting row lower it to 1 themselves.
    m_settings.MaxTask = 5;
    m_window = new QWidget;
    m_window->resize(600, 300);
    m_tab = new TDownloadTab(m_settings, m_proxy, m_window);
    auto* lay = new QVBoxLayout(m_window);
    lay->addWidget(m_tab->Page());
    m_window->show();
    m_window->activateWindow();
    // The shortcuts that tests send to the list reach their actions in an active window, so a test
    // does not begin before this one is active.
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    AttachDropWindow();
    // A list saved by an earlier test would otherwise come back with LoadTaskList. The tab made
    // above has not read it, since the tests call LoadTaskList themselves.
    QFile::remove(m_home.File("task.cfg"));
}

// The drop window goes before the window it was made with, and the pointers are cleared so that
// AttachDropWindow in the next init has nothing stale to delete.
void TestDownloadTab::cleanup() {
    delete m_drop;
    m_drop = nullptr;
    delete m_window;
    m_window = nullptr;
    m_tab = nullptr;
    // A message box that a stopped test left open would be found among the top-level widgets by
    // the closeBox helper of a later test, which would then read the wrong text.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w))
            w->deleteLater();
}

// ----------------------------------------------------------------------------------------- task.cfg

void TestDownloadTab::taskListRoundTrip_data() {
    // The section name is the title if it is free and the format can hold it, otherwise "Task"
    // with the lowest free number, not the row's position: for two tasks titled "Clip" the second,
    // at position 2, gets "Task1". The real title comes back from the file all the same, as the
    // test compares the whole records.
    QTest::addColumn<QList<TSavedTask>>("tasks");
    QTest::addColumn<QStringList>("sections");
    auto t = [](const QString& title, const QString& file, const QString& play = {}) {
        TSavedTask s;
        s.Title = title;
        s.SaveDir = "/v/";
        s.FileName = file;
        s.Download = "http://h/" + file;
        s.Size = "1.00 MB";
        s.PlayURL = play;
        return s;
    };
    QTest::newRow("plain titles") << QList<TSavedTask>{t("Cat", "Cat.flv"), t("Dog", "Dog.flv", "http://y/watch?v=1")}
                                  << QStringList{"Cat", "Dog"};
    QTest::newRow("empty title") << QList<TSavedTask>{t("", "a.bin"), t("", "b.bin")} << QStringList{"Task1", "Task2"};
    QTest::newRow("same title") << QList<TSavedTask>{t("Clip", "Clip.flv"), t("Clip", "(1)Clip.flv")}
                                << QStringList{"Clip", "Task1"};
    // Section names are matched without regard to case, so "CLIP" next to "clip" counts as taken
    // and gets a made-up name.
    QTest::newRow("case twins") << QList<TSavedTask>{t("clip", "clip.flv"), t("CLIP", "CLIP.flv")}
                                << QStringList{"clip", "Task1"};
    // The untitled first task has used "Task1" already, so the second, though it is really titled
    // that, is stored under "Task2" and still reads back as "Task1".
    QTest::newRow("title that is a made-up name")
        << QList<TSavedTask>{t("", "x.flv"), t("Task1", "Task1.flv")} << QStringList{"Task1", "Task2"};
    // Brackets and outer blanks force a made-up name, quotes do not.
    QTest::newRow("title the format cannot hold")
        << QList<TSavedTask>{t("[a] b", "ab.flv"), t(" padded ", "p.flv"), t("\"quoted\"", "q.flv")}
        << QStringList{"Task1", "Task2", "\"quoted\""};
}

void TestDownloadTab::taskListRoundTrip() {
    QFETCH(QList<TSavedTask>, tasks);
    QFETCH(QStringList, sections);
    const QString path = m_home.File("roundtrip.cfg");
    QString error;
    QVERIFY2(TaskList::Write(path, tasks, &error), qPrintable(error));
    QCOMPARE(TIniFile(path).ReadSections(), sections);
    // The tasks carry their own folder "/v/", so the default folder must not show up in any of
    // them; it stands in only where a record has no SaveDir, as in taskListOldFile.
    QCOMPARE(TaskList::Read(path, "/default/"), tasks);
    // Saving again replaces the file, nothing of the earlier list stays.
    QVERIFY(TaskList::Write(path, tasks.mid(0, 1)));
    QCOMPARE(TaskList::Read(path, "/default/"), tasks.mid(0, 1));
    // An empty list is stored as no file at all: Write succeeds and removes the earlier one.
    QVERIFY(TaskList::Write(path, {}));
    QVERIFY(!QFile::exists(path));
}

void TestDownloadTab::taskListOldFile() {
    // A file of the earlier format: sections are titles, no "Title" or "PlayURL" keys.
    m_home.Write("old.cfg",
                 "[My Video]\r\nSaveDir=/v/\r\nFileName=My Video.flv\r\nDownload=http://h/a.flv\r\n"
                 "Size=2.00 MB\r\n[Other]\r\nDownload=http://h/b.flv\r\n");
    const QList<TSavedTask> got = TaskList::Read(m_home.File("old.cfg"), "/default/");
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].Title, QString("My Video"));
    QCOMPARE(got[0].Size, QString("2.00 MB"));
    QCOMPARE(got[0].PlayURL, QString());
    QCOMPARE(got[1].Title, QString("Other"));
    // Keys missing from the record fall back one by one: the folder to the default passed to Read,
    // the size to "0" and the file name to empty. The title comes from the section name.
    QCOMPARE(got[1].SaveDir, QString("/default/"));
    QCOMPARE(got[1].Size, QString("0"));
    QCOMPARE(got[1].FileName, QString());
}

// ------------------------------------------------------------------------------------------ notices

void TestDownloadTab::noticeSlots_data() {
    QTest::addColumn<bool>("autoHide");
    QTest::addColumn<int>("workHeight");
    QTest::addColumn<QString>("steps");  // "+" shows a notice, "-N" closes the one in slot N
    QTest::addColumn<QList<int>>("taken");
    QTest::newRow("stack upwards") << true << 1000 << "+++" << QList<int>{0, 1, 2};
    QTest::newRow("gap refilled") << true << 1000 << "+++-1+" << QList<int>{0, 1, 2, 1};
    // Six notices of 116 take 696 of the 700 pixels; a seventh would need 812, so it goes back to
    // slot 0 on top of the first.
    QTest::newRow("six fit in 700") << true << 700 << "+++++++" << QList<int>{0, 1, 2, 3, 4, 5, 0};
    QTest::newRow("AutoHide off") << false << 1000 << "+++" << QList<int>{0, 0, 0};
    // Not even one notice fits into 100 pixels, yet slot 0 is given out, both times, instead of
    // none.
    QTest::newRow("work area lower than a notice") << true << 100 << "++" << QList<int>{0, 0};
}

// Plays the steps against a bare table of notices per slot, without any window. 116 is the height
// of a notice, as in the positions checked below.
void TestDownloadTab::noticeSlots() {
    QFETCH(bool, autoHide);
    QFETCH(int, workHeight);
    QFETCH(QString, steps);
    QFETCH(QList<int>, taken);
    QList<int> table, got;
    for (int i = 0; i < steps.size(); ++i) {
        if (steps[i] == '+') {
            got << TNoticeHelper::TakeSlot(table, autoHide, workHeight, 116);
        } else {
            // Closing is played by lowering the slot's count, and ++i also steps over the digit.
            // In "+++-1+" the counts go from 1,1,1 to 1,0,1, so the last notice finds slot 1 free
            // and takes it.
            --table[steps[++i].digitValue()];
        }
    }
    QCOMPARE(got, taken);
    // Slots are counted from the bottom. Slot 2 has its top at three heights above the lower edge,
    // 700 - 3 * 116 = 352, and its left at 1280 - 201 - 18 = 1061.
    QCOMPARE(TNoticeHelper::SlotPosition(QRect(0, 0, 1280, 700), QSize(201, 116), 2),
             QPoint(1280 - 201 - 18, 700 - 348));
}

void TestDownloadTab::noticesOnScreen() {
    TNoticeHelper helper;
    // A quick slide keeps the test short, and the long stay keeps the notices open while they are
    // checked, so that one closes only when the test closes it.
    helper.AnimateTime = 50;
    helper.StayTime = 60000;
    QSignalSpy closed(&helper, &TNoticeHelper::NoticeClosed);
    const QRect wa = helper.WorkArea();
    for (int i = 0; i < 3; ++i) helper.ShowNotice(QString("Message %1").arg(i), "Play", "Open Folder");
    QCOMPARE(helper.Notices().size(), 3);
    for (int i = 0; i < 3; ++i) {
        TNoticeWindow* f = helper.Notices()[i];
        QCOMPARE(f->Slot(), i);
        QCOMPARE(f->objectName(), QString("PopForm%1").arg(i));
        // QRect::right() and bottom() are one less than the true edge, hence the + 1. The geometry
        // is polled because a notice slides to its place and has it only at the end.
        QTRY_COMPARE_WITH_TIMEOUT(f->geometry(),
                                  QRect(wa.right() + 1 - 201 - 18, wa.bottom() + 1 - (i + 1) * 116, 201, 116), 30000);
        QVERIFY(f->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
    // The close box closes the middle one at once; the next notice takes its slot.
    TNoticeWindow* middle = helper.Notices()[1];
    // The close is reported at the click, while the window itself is destroyed later from the
    // event loop; the QPointer turns null at that moment.
    QPointer<TNoticeWindow> gone(middle);
    QTest::mouseClick(middle, Qt::LeftButton, {}, TNoticeWindow::CloseBox().center());
    QCOMPARE(closed.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!gone, 30000);
    helper.ShowNotice("Fourth", "", " ");
    TNoticeWindow* fourth = helper.Notices().last();
    // Slots 0 and 2 are still held by the outer two, so the gap in the middle is filled before a
    // fourth place is opened.
    QCOMPARE(fourth->Slot(), 1);
    // Blank link texts show no link.
    QVERIFY(!fourth->FirstLink()->isVisible());
    QVERIFY(!fourth->SecondLink()->isVisible());
    // While its timer runs, a notice cannot be dragged by its title strip.
    QVERIFY(fourth->TimerRunning());
    QVERIFY(!fourth->TitleStripPress(QPoint(50, 10)));
    // Without AutoHide a notice stays and can be moved.
    helper.AutoHide = false;
    helper.ShowNotice("Stays", "a", "b");
    TNoticeWindow* stays = helper.Notices().last();
    // Without AutoHide slots are not shared out: this notice gets slot 0 although "Message 0" is
    // still there.
    QCOMPARE(stays->Slot(), 0);
    QVERIFY(!stays->TimerRunning());
    QVERIFY(stays->TitleStripPress(QPoint(50, 10)));
    // At x 190 of the 201 pixels, a press no longer counts as one on the strip that moves the
    // notice.
    QVERIFY(!stays->TitleStripPress(QPoint(190, 10)));
    // A short stay closes by itself, sliding out.
    helper.AutoHide = true;
    helper.StayTime = 200;
    helper.ShowNotice("Short", "", "");
    QPointer<TNoticeWindow> shortOne(helper.Notices().last());
    QTRY_VERIFY_WITH_TIMEOUT(!shortOne, 30000);
}

void TestDownloadTab::noticeClicksActOnTheirOwnFile() {
    // Two completion notices; a click on the older one's link acts on the older file.
    const QString older = m_saveDir + "/older.flv", newer = m_saveDir + "/newer.flv";
    // The files may be empty but have to exist, because a click on a notice does nothing once its
    // file is gone.
    for (const QString& f : {older, newer}) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QSignalSpy convert(m_drop, &TDropWindow::ConvertRequested);
    QSignalSpy play(m_drop, &TDropWindow::PlayRequested);
    // The first argument decides what the first link does: 1 gives "Convert" and ConvertRequested,
    // 2 gives PlayRequested. The "\r" in the message is shown as a line break.
    m_drop->ShowCompletionNotice(1, older, "older.flv\rDownload completed.");
    m_drop->ShowCompletionNotice(2, newer, "newer.flv\rDownload completed.");
    TNoticeHelper* helper = m_drop->NoticeHelper();
    QCOMPARE(helper->Notices().size(), 2);
    TNoticeWindow* first = helper->Notices()[0];
    QCOMPARE(first->FirstLink()->text(), QString("Convert"));
    QCOMPARE(first->MessageLabel()->text(), QString("older.flv\nDownload completed."));
    QTest::mouseClick(first->FirstLink(), Qt::LeftButton);
    QCOMPARE(convert.size(), 1);
    QCOMPARE(convert.first().first().toString(), older);
    QCOMPARE(play.size(), 0);
    // ClickHide closes the clicked notice.
    QTRY_COMPARE_WITH_TIMEOUT(helper->Notices().size(), 1, 30000);
    // The older notice has closed by now, so index 0 is the newer one, and its click must carry
    // the newer path although both came from the same helper.
    QTest::mouseClick(helper->Notices()[0]->FirstLink(), Qt::LeftButton);
    QCOMPARE(play.size(), 1);
    QCOMPARE(play.first().first().toString(), newer);
    // A notice for a file that is gone does nothing.
    QFile::remove(older);
    m_drop->ShowCompletionNotice(1, older, "x");
    QTest::mouseClick(helper->Notices().last()->FirstLink(), Qt::LeftButton);
    QCOMPARE(convert.size(), 1);
    // With the HintPanel setting off no notice is shown.
    m_settings.HintPanel = false;
    // Earlier notices can still be listed while they slide out, so the count is compared with the
    // one just before and not with a fixed number.
    const int before = int(helper->Notices().size());
    m_drop->ShowCompletionNotice(2, newer, "y");
    QCOMPARE(int(helper->Notices().size()), before);
}

// -------------------------------------------------------------------------------------- drop window

void TestDownloadTab::dropWindowPlace_data() {
    // The place is seven eighths of the screen's width from its left edge: 1280 * 7 / 8 = 1120,
    // 1920 * 7 / 8 = 1680, and on the second screen 1280 + 800 * 7 / 8 = 1980. The height is 30 on
    // these screens, whose top is 0.
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("1280 wide") << QRect(0, 0, 1280, 1024) << QPoint(1120, 30);
    QTest::newRow("1920 wide") << QRect(0, 0, 1920, 1080) << QPoint(1680, 30);
    QTest::newRow("second screen") << QRect(1280, 0, 800, 600) << QPoint(1280 + 700, 30);
}

void TestDownloadTab::dropWindowPlace() {
    QFETCH(QRect, screen);
    QFETCH(QPoint, place);
    QCOMPARE(TDropWindow::HomePosition(screen), place);
    TDropWindow* d = m_drop;
    QVERIFY(d->isVisible());
    QCOMPARE(d->size(), QSize(32, 32));
    QCOMPARE(d->pos(), TDropWindow::HomePosition(d->screen()->geometry()));
    QVERIFY(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(d->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The opacity is a fraction, about 0.745 for 190 of 255; scaling and rounding keep small
    // floating-point differences out of the comparison.
    QCOMPARE(qRound(d->windowOpacity() * 255), 190);
}

// The address is the first line that holds text, without its outer blanks. The scheme is
// recognised in capitals too, and the spelling is kept as it was. Anything but http and https
// gives an empty string, which stands for "no address".
void TestDownloadTab::clipboardAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::newRow("http") << "http://a/watch?v=1"
                          << "http://a/watch?v=1";
    QTest::newRow("https, capitals, spaces") << "  HTTPS://A/x \n"
                                             << "HTTPS://A/x";
    QTest::newRow("first line") << "\nhttp://one/\nhttp://two/"
                                << "http://one/";
    QTest::newRow("no address") << "just words"
                                << "";
    QTest::newRow("ftp") << "ftp://a/b"
                         << "";
}

void TestDownloadTab::clipboardAddress() {
    QFETCH(QString, text);
    QFETCH(QString, address);
    QCOMPARE(TDropWindow::ClipboardAddress(text), address);
}

void TestDownloadTab::dropTarget() {
    TDropWindow* d = m_drop;
    QSignalSpy add(d, &TDropWindow::AddressGiven);
    // Sends the enter and the drop straight to the panel, as a drag from another program would
    // deliver them. The source offers copy and move, and the panel must settle on copy, since a
    // source told "move" may remove its own data. The events only point to the data, so the lambda
    // deletes it after the drop.
    auto drop = [&](QMimeData* data) {
        const QPoint at(10, 10);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(d->DropPanel(), &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDropEvent ev(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(d->DropPanel(), &ev);
        delete data;
    };
    auto* links = new QMimeData;
    links->setUrls({QUrl("http://site/watch?v=1"), QUrl("http://site/watch?v=2")});
    drop(links);
    auto* text = new QMimeData;
    text->setText("http://site/watch?v=3\nsecond line");
    drop(text);
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile("/tmp/x.flv")});
    drop(files);
    // Three drops give two addresses: of several links only the first is used, of a text only its
    // first line, and a link to a local file gives none.
    QCOMPARE(add.size(), 2);
    QCOMPARE(add[0].first().toString(), QString("http://site/watch?v=1"));
    QCOMPARE(add[1].first().toString(), QString("http://site/watch?v=3"));
    QCOMPARE(d->DropAddress, QString("http://site/watch?v=3"));
    // "New Downlad..." takes an address from the clipboard, else offers the last one again.
    QAction* fromClipboard = d->Menu()->findChild<QAction*>("NewDownlad1");
    QVERIFY(fromClipboard);
    QGuiApplication::clipboard()->setText(" https://Site/watch?v=4 \nmore");
    fromClipboard->trigger();
    QGuiApplication::clipboard()->setText("no address here");
    // The clipboard holds no address now, so the one remembered from the trigger before is offered
    // once more.
    fromClipboard->trigger();
    QCOMPARE(add.size(), 4);
    QCOMPARE(add[2].first().toString(), QString("https://Site/watch?v=4"));
    QCOMPARE(add[3].first().toString(), QString("https://Site/watch?v=4"));
}

// ------------------------------------------------------------------------------------ list and tasks

void TestDownloadTab::cellTexts_data() {
    // Elapsed times are fractions of a day, so 65 seconds are 65 / 86400. Hours run on past 24
    // instead of turning into days: 26 / 24 + 3 / 1440 shows as 26:03:00.
    QTest::addColumn<double>("days");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "00:00:00";
    QTest::newRow("minutes") << (65.0 / 86400) << "00:01:05";
    QTest::newRow("over a day") << (26.0 / 24 + 3.0 / 1440) << "26:03:00";
}

void TestDownloadTab::cellTexts() {
    QFETCH(double, days);
    QFETCH(QString, text);
    QCOMPARE(TDownloadRows::ElapsedText(days), text);
    // 12345678 / 1048576 is about 11.774, shown with two decimals.
    QCOMPARE(TDownloadRows::SizeText(12345678), QString("11.77 MB"));
}

void TestDownloadTab::searchResultDownloads() {
    // The length is no multiple of a round block size, so a last short piece has to be stored
    // correctly as well.
    const QByteArray data = m_nginx.AddFile("result.flv", 3 * 1024 * 1024 + 17);
    m_site.Set("/watch?v=res1", PlayPage("ignored", m_nginx.Url("/files/result.flv")));
    // The page answers but holds no address map, so the resolution fails without any network
    // error.
    m_site.Set("/watch?v=gone", "<html>no map here</html>");
    QSignalSpy done(m_tab, &TDownloadTab::FileCompleted);
    TParseData ok, bad;
    ok.Title = "Result - One (1)";
    ok.PlayURL = m_site.Url("/watch?v=res1");
    bad.Title = "Broken";
    bad.PlayURL = m_site.Url("/watch?v=gone");
    // Both are added in one call, and the failure of the second must not hold up the first.
    m_tab->AddFromSearch({ok, bad}, TWebSite::YouTube);
    QCOMPARE(m_tab->RowCount(), 2);
    QCOMPARE(Row(0)->text(1), QString("Result - One (1)"));
    QCOMPARE(Row(0)->text(2), QString("UnKnow"));
    QCOMPARE(Row(0)->text(6), m_saveDir);
    QVERIFY(done.wait(20000));
    // The file name is the title with "-", "(" and ")" left out. The blanks on both sides of the
    // dash stay, which gives the two in "Result  One 1".
    const QString path = m_saveDir + "/Result  One 1.flv";
    QCOMPARE(done.first().first().toString(), path);
    QCOMPARE(ReadAll(path), data);
    // The finished row is gone; the failed one stays, marked failed, with its log.
    QCOMPARE(m_tab->RowCount(), 1);
    QCOMPARE(Row(0)->text(1), QString("Broken"));
    QTRY_COMPARE_WITH_TIMEOUT(Row(0)->data(0, Qt::UserRole).toInt(), 3, 30000);
    // Items() still lists the finished download, so its log can be read here at index 0 although
    // its row is gone.
    const auto& items = m_tab->Items();
    QCOMPARE(*items[1].Info.Log, QStringList({"Getting download URL...", "Can not get download URL."}));
    QVERIFY(items[0].Info.Log->contains("Got download URL."));
    QVERIFY(items[0].Info.Log->contains("Start download."));
    QVERIFY(!QFile::exists(path + ".bkd"));
    QVERIFY(!QFile::exists(path + ".cfg"));
    // The notice offers "Convert" for the finished file.
    TNoticeHelper* helper = m_drop->NoticeHelper();
    QCOMPARE(helper->Notices().size(), 1);
    QCOMPARE(helper->Notices()[0]->FileName, path);
    QCOMPARE(helper->Notices()[0]->FirstLink()->text(), QString("Convert"));
}

void TestDownloadTab::typedAddressThroughDialog() {
    // A direct file address typed into the dialog, with a save folder and a file name of the user's.
    const QByteArray data = m_nginx.AddFile("typed.bin", 700000);
    const QString other = m_saveDir + "/other";
    QDir().mkpath(other);
    QSignalSpy done(m_tab, &TDownloadTab::FileCompleted);
    QSignalSpy page(m_tab, &TDownloadTab::ShowDownloadPage);
    QString seenUrl, seenDir, seenName;
    // The answer is scheduled before the address is queued, so that it runs from the event loop
    // while the dialog is open. Checks inside the lambda leave the lambda only; the values it saw
    // are compared after the download.
    QTimer::singleShot(200, this, [&] {
        TNewDownloadDialog* dlg = m_tab->NewDownDialog();
        QVERIFY(dlg && dlg->isVisible());
        seenUrl = dlg->edturl()->text();
        seenDir = dlg->edtdir()->text();
        seenName = dlg->edtname()->text();
        dlg->edtdir()->clear();
        QTest::keyClicks(dlg->edtdir(), other);
        dlg->edtname()->selectAll();
        QTest::keyClicks(dlg->edtname(), "mine.bin");
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    m_tab->QueueAddress(m_nginx.Url("/files/typed.bin"));
    QVERIFY(done.wait(20000));
    QCOMPARE(seenUrl, m_nginx.Url("/files/typed.bin"));
    QCOMPARE(seenDir, m_saveDir);
    // The name field is prefilled with this word instead of being empty, so the answer above
    // selects all of it before typing the user's own name.
    QCOMPARE(seenName, QString("<Automatic>"));
    QCOMPARE(done.first().first().toString(), other + "/mine.bin");
    QCOMPARE(ReadAll(other + "/mine.bin"), data);
    QVERIFY(page.size() >= 1);
    QVERIFY(!m_tab->NewDownDialog());

    // Cancel adds nothing; an empty address is refused with a message and adds nothing.
    QString refusal;
    int answered = 0;
    QTimer::singleShot(200, this, [&] {
        m_tab->NewDownDialog()->reject();
        ++answered;
    });
    m_tab->QueueAddress("http://127.0.0.1:9/x");
    QTRY_COMPARE_WITH_TIMEOUT(answered, 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->NewDownDialog(), 30000);
    // The refusal is a message box; it is answered once it shows.
    std::function<void()> closeBox = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                refusal = box->text();
                box->accept();
                return;
            }
        QTimer::singleShot(50, this, closeBox);
    };
    QTimer::singleShot(200, this, [&] {
        // Started before accept(), so the box is answered even when accept() does not return until
        // the box is closed.
        QTimer::singleShot(50, this, closeBox);
        m_tab->NewDownDialog()->edturl()->clear();
        m_tab->NewDownDialog()->accept();
    });
    m_tab->QueueAddress("http://127.0.0.1:9/y");
    QTRY_COMPARE_WITH_TIMEOUT(refusal, QString("Invalid play URL!"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->NewDownDialog(), 30000);
    // The first download finished and left the list; the cancelled and the refused address never
    // made a row.
    QCOMPARE(m_tab->RowCount(), 0);
}

void TestDownloadTab::resolveFailureSaysWhy() {
    // A play page behind a certificate that nobody vouches for: the row fails, and both its log and
    // the message say why.
    TTestCa ca;
    TTestCa::Cert cert;
    QString error;
    QVERIFY2(ca.SelfSigned(QStringLiteral("site"), {QStringLiteral("IP:127.0.0.1")}, &cert, &error), qPrintable(error));
    TNginxServer tls;
    tls.AddTls(cert.cert, cert.key);
    TVD_START_NGINX(tls);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(tls.TlsPort());
    // Makes this TLS server the configured video site, so that its /watch address is taken for a
    // play page to be resolved and not for a file to be fetched.
    TWebSiteFixture::WriteSitesConfig(m_home, "https://" + host, host, {});
    const QString reason = QStringLiteral("the certificate of 127.0.0.1 is not trusted: self-signed");
    QString text, informative;
    std::function<void()> closeBox = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                text = box->text();
                informative = box->informativeText();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                return;
            }
        QTimer::singleShot(50, this, closeBox);
    };
    QTimer::singleShot(200, this, [&] {
        QTest::mouseClick(m_tab->NewDownDialog()->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        QTimer::singleShot(50, this, closeBox);
    });
    m_tab->QueueAddress(tls.TlsUrl(QStringLiteral("/watch?v=x")));
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 20000);
    // Put back before the checks: a failing check leaves the function at once, and the next tests
    // would find the sites still pointing at this server.
    m_site.WriteSitesConfig(m_home);
    QVERIFY2(text.startsWith("Can not get download URL, please check your internet connection,"), qPrintable(text));
    QCOMPARE(informative, reason);
    QCOMPARE(m_tab->RowCount(), 1);
    QCOMPARE(Row(0)->data(0, Qt::UserRole).toInt(), 3);
    QCOMPARE(*m_tab->Items().last().Info.Log,
             QStringList({"Getting download URL...", QStringLiteral("Can not get download URL: ") + reason}));
}

void TestDownloadTab::downloadFailureSaysWhy() {
    // A file address behind a certificate that nobody vouches for, typed into the dialog: the row
    // ends in the error state, and its task log names the host and the reason.
    TTestCa ca;
    TTestCa::Cert cert;
    QString error;
    QVERIFY2(ca.SelfSigned(QStringLiteral("files"), {QStringLiteral("IP:127.0.0.1")}, &cert, &error),
             qPrintable(error));
    TNginxServer tls;
    tls.AddTls(cert.cert, cert.key);
    TVD_START_NGINX(tls);
    tls.AddFile(QStringLiteral("clip.bin"), 100000);
    QTimer::singleShot(200, this, [&] {
        QTest::mouseClick(m_tab->NewDownDialog()->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    // The address is that of a file and not a play page, so nothing is resolved and the failure
    // comes from the transfer itself.
    m_tab->QueueAddress(tls.TlsUrl(QStringLiteral("/files/clip.bin")));
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->RowCount(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(Row(0)->data(0, Qt::UserRole).toInt(), 3, 20000);
    const QString reason = QStringLiteral("the certificate of 127.0.0.1 is not trusted: self-signed");
    const QStringList log = *m_tab->Items().last().Info.Log;
    // The log keeps both steps: the probe that was refused first, then the failure of the whole
    // download as its last line.
    QVERIFY2(log.contains(QStringLiteral("Range probe failed: ") + reason), qPrintable(log.join('|')));
    QCOMPARE(log.last(), QStringLiteral("Download failed: ") + reason);
    QVERIFY(!QFile::exists(m_saveDir + QStringLiteral("/clip.bin")));
}

void TestDownloadTab::dropDuringDialogWaits() {
    // Addresses dropped while the dialog is open are offered next, one dialog at a time, in order.
    QStringList offered;
    int dialogsAtOnce = 0;
    QPointer<TNewDownloadDialog> last;
    std::function<void()> answer = [&] {
        TNewDownloadDialog* dlg = m_tab->NewDownDialog();
        // A dialog that was handled already stays open for a moment and must not be counted twice.
        // The QPointer turns null when that dialog is destroyed, so a new one that happens to get
        // the same memory address is still seen as new.
        if (!dlg || dlg == last) {
            QTimer::singleShot(50, this, answer);
            return;
        }
        last = dlg;
        dialogsAtOnce = qMax(dialogsAtOnce, int(m_window->findChildren<TNewDownloadDialog*>().size()));
        offered << dlg->edturl()->text();
        if (offered.size() == 1) {
            // Two drops while the first dialog is open.
            for (const char* url : {"http://127.0.0.1:9/second", "http://127.0.0.1:9/third"}) {
                QMimeData data;
                data.setText(url);
                QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
                QApplication::sendEvent(m_drop->DropPanel(), &enter);
                QDropEvent ev(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
                QApplication::sendEvent(m_drop->DropPanel(), &ev);
            }
            // The first dialog stays open long enough for both drops, which arrive through queued
            // connections, to reach the tab while it is busy. Its timer has the dialog as context
            // and dies with it.
            QTimer::singleShot(300, dlg, &QDialog::reject);
        } else {
            QTimer::singleShot(50, dlg, &QDialog::reject);
        }
        if (offered.size() < 3)
            QTimer::singleShot(50, this, answer);
    };
    // The drop window is never blocked by the dialog.
    int blocked = 0;
    // Qt sends WindowBlocked to a window that a modal dialog shuts out. None may reach the drop
    // window, or drops would stop working while a dialog is open.
    TEventCounter counter(QEvent::WindowBlocked, blocked);
    m_drop->installEventFilter(&counter);
    QTimer::singleShot(100, this, answer);
    m_tab->QueueAddress("http://127.0.0.1:9/first");
    QTRY_COMPARE_WITH_TIMEOUT(offered.size(), 3, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->NewDownDialog(), 30000);
    QCOMPARE(offered,
             QStringList({"http://127.0.0.1:9/first", "http://127.0.0.1:9/second", "http://127.0.0.1:9/third"}));
    QCOMPARE(dialogsAtOnce, 1);
    QCOMPARE(blocked, 0);
}

void TestDownloadTab::menuCommands() {
    // Three slow downloads: pause, start, start all with a running top row, information, delete.
    for (const char* n : {"m1.bin", "m2.bin", "m3.bin"}) m_nginx.AddFile(n, 8 * 1024 * 1024);
    // With neither file name nor title the name comes from the address, as "s1.bin" does in
    // savedTasksContinue. No play address is passed, and the tasks start directly.
    for (const char* n : {"m1.bin", "m2.bin", "m3.bin"})
        m_tab->AddSavedTask("", "", m_saveDir, m_nginx.Url(QString("/slow/") + n), "0");
    auto state = [&](int i) { return m_tab->TaskOf(Row(i))->Status(); };
    QTRY_VERIFY_WITH_TIMEOUT(
        state(0) == TTaskStatus::Running && state(1) == TTaskStatus::Running && state(2) == TTaskStatus::Running,
        30000);
    // Row 2 is deleted later together with its partial file, so its transfer has to be past the
    // server's answer before it is paused.
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->TaskOf(Row(2))->Downloader->ContentLength() > 0, 30000);
    // Stop on rows 1 and 2 (Ctrl+T), then Start All (Ctrl+Alt+A) while row 0 runs: both run again.
    for (int i : {1, 2}) {
        Select(i);
        Key(QKeySequence("Ctrl+T"));
        QCOMPARE(state(i), TTaskStatus::Paused);
        QCOMPARE(Row(i)->data(0, Qt::UserRole).toInt(), 2);
    }
    Select(0);
    // The running top row must be passed over without ending the command, so that the paused rows
    // below it start too.
    Key(QKeySequence("Ctrl+Alt+A"));
    QCOMPARE(state(0), TTaskStatus::Running);
    QCOMPARE(state(1), TTaskStatus::Running);
    QCOMPARE(state(2), TTaskStatus::Running);
    QCOMPARE(Row(2)->data(0, Qt::UserRole).toInt(), 1);
    // Stop All, then Start on one row.
    Key(QKeySequence("Ctrl+Alt+T"));
    QCOMPARE(state(0), TTaskStatus::Paused);
    QCOMPARE(state(2), TTaskStatus::Paused);
    Select(2);
    Key(QKeySequence("Ctrl+S"));
    QCOMPARE(state(2), TTaskStatus::Running);
    QCOMPARE(state(1), TTaskStatus::Paused);
    // Task information shows the task's log.
    QSignalSpy info(m_tab, &TDownloadTab::TaskInfoRequested);
    Action("pmtaskinfo")->trigger();
    QCOMPARE(info.size(), 1);
    QVERIFY(info.first().first().toStringList().contains("User pause."));
    // Delete removes the row and the task's files.
    TDownloadTask* t2 = m_tab->TaskOf(Row(2));
    const QString partial = t2->FilePath + ".bkd";
    QVERIFY(QFile::exists(partial));
    Select(2);
    Key(QKeySequence(Qt::Key_Delete));
    AnswerDelete(2);
    QCOMPARE(m_tab->RowCount(), 2);
    QCOMPARE(t2->Status(), TTaskStatus::Removed);
    QVERIFY(!QFile::exists(partial));
    // Delete All leaves nothing; nothing is saved then.
    Key(QKeySequence("Ctrl+Del"));
    AnswerDelete(0);
    QCOMPARE(m_tab->RowCount(), 0);
    QCOMPARE(m_tab->Scheduler()->ActiveCount(), 0);
    QVERIFY(m_tab->SaveTaskList());
    QVERIFY(!QFile::exists(m_home.File("task.cfg")));
}

void TestDownloadTab::savedTasksContinue() {
    // With MaxTask 1 the first saved task starts and the second waits; task.cfg keeps both, also
    // one without a title, and a later start continues the first from its part table.
    m_settings.MaxTask = 1;
    const QByteArray a = m_nginx.AddFile("s1.bin", 6 * 1024 * 1024), b = m_nginx.AddFile("s2.bin", 100000);
    m_tab->AddSavedTask("", "", m_saveDir, m_nginx.Url("/slow/s1.bin"), "0");
    // With a title but no file name the file is named after the title, here "Same.flv", whatever
    // the name in the address.
    m_tab->AddSavedTask("", "Same", m_saveDir, m_nginx.Url("/files/s2.bin"), "0", m_site.Url("/watch?v=s2"));
    // More than 300000 bytes have to be on disk before the "program" ends; the last check of the
    // test counts on that amount not being fetched again.
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->TaskOf(Row(0))->Downloader->BytesPresent() > 300000, 15000);
    QCOMPARE(m_tab->TaskOf(Row(1))->Status(), TTaskStatus::Waiting);
    QCOMPARE(Row(1)->data(0, Qt::UserRole).toInt(), 4);
    QVERIFY(m_tab->SaveTaskList());
    const QList<TSavedTask> saved = TaskList::Read(m_home.File("task.cfg"), "");
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved[0].Title, QString());
    QCOMPARE(saved[0].FileName, QString("s1.bin"));
    // The task was added with the size "0"; the saved size is the length the server reported,
    // 6291456 bytes.
    QCOMPARE(saved[0].Size, QString("6.00 MB"));
    QCOMPARE(saved[1].Title, QString("Same"));
    QCOMPARE(saved[1].PlayURL, m_site.Url("/watch?v=s2"));
    // The end of the program: the tasks save their part tables.
    delete m_window;
    // Raised before the list is loaded, so both tasks can run this time.
    m_settings.MaxTask = 5;
    m_window = new QWidget;
    m_tab = new TDownloadTab(m_settings, m_proxy, m_window);
    AttachDropWindow();
    QSignalSpy done(m_tab, &TDownloadTab::FileCompleted);
    m_tab->LoadTaskList();
    QCOMPARE(m_tab->RowCount(), 2);
    QCOMPARE(Row(0)->text(2), QString("6.00 MB"));
    QCOMPARE(Row(0)->text(0), QString("s1.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 60000);
    QCOMPARE(ReadAll(m_saveDir + "/s1.bin"), a);
    QCOMPARE(ReadAll(m_saveDir + "/Same.flv"), b);
    // The first task fetched only what it lacked.
    QVERIFY(m_tab->Scheduler()->Tasks().first()->Downloader->RcvdCount() < a.size() - 300000);
}

void TestDownloadTab::expiredAddressRenewed_data() {
    QTest::addColumn<int>("refusal");  // HTTP status of the old address
    QTest::addColumn<bool>("sameFile");
    QTest::addColumn<bool>("tableNamesAddress");  // the part table names the old download address
    QTest::newRow("404, same file") << 404 << true << false;
    QTest::newRow("403, same file") << 403 << true << false;
    QTest::newRow("410, another length") << 410 << false << false;
    QTest::newRow("404, same file, table of the old address") << 404 << true << true;
}

void TestDownloadTab::expiredAddressRenewed() {
    QFETCH(int, refusal);
    QFETCH(bool, sameFile);
    QFETCH(bool, tableNamesAddress);
    // A saved task half done; its download address now refused; its play page gives a new one.
    const QString tag = QString::number(refusal) + (tableNamesAddress ? "a" : "");
    const QByteArray data = m_nginx.AddFile("renew" + tag + ".flv", 4 * 1024 * 1024);
    const qint64 half = data.size() / 2;
    // For the row with another length the same name is filled anew with 1000 bytes more, while
    // data still holds the old content, which the partial file below is made from.
    const QByteArray served = sameFile ? data : m_nginx.AddFile("renew" + tag + ".flv", data.size() + 1000);
    m_site.Set(("/old/" + tag).toLatin1(), "refused", refusal);
    m_site.Set(("/watch?v=renew" + tag).toLatin1(), PlayPage("x", m_nginx.Url("/slow/renew" + tag + ".flv")));
    const QString file = m_saveDir + "/renew" + tag + ".flv";
    {
        QFile f(file + ".bkd");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Real bytes for the first half and zeros for the rest, unlike in WritePartial: the
        // finished file is compared byte by byte, so a kept half has to be genuine, and a second
        // half that was not fetched would show.
        f.write(data.left(half));
        f.write(QByteArray(data.size() - half, '\0'));
    }
    TIniFile cfg(file + ".cfg");
    cfg.WriteInteger("Job0", "Index", 0);
    cfg.WriteInteger("Job0", "RecSize", half);
    cfg.WriteInteger("Job0", "BeginSize", 0);
    cfg.WriteInteger("Job0", "EndSize", data.size());
    cfg.WriteInteger("Resource", "ContentLength", data.size());
    if (tableNamesAddress) {
        // A table of this version: the renewed address continues it as the old one would.
        cfg.WriteInteger("Resource", "PartTable", 1);
        cfg.WriteString("Resource", "URL", m_site.Url("/old/" + tag));
        cfg.WriteString("Resource", "FinalURL", m_site.Url("/old/" + tag));
    }
    QVERIFY(cfg.UpdateFile());
    QString error;
    QVERIFY(TaskList::Write(m_home.File("task.cfg"),
                            {TSavedTask{"Renew", WithTrailingSlash(m_saveDir), "renew" + tag + ".flv",
                                        m_site.Url("/old/" + tag), "4.00 MB", m_site.Url("/watch?v=renew" + tag)}},
                            &error));
    QSignalSpy done(m_tab, &TDownloadTab::FileCompleted);
    m_tab->LoadTaskList();
    QVERIFY(done.wait(60000));
    QCOMPARE(ReadAll(file), served);
    const QStringList log = *m_tab->Items().first().Info.Log;
    // The refusal is logged exactly once: the old address is not tried again after the new one is
    // known.
    QVERIFY2(log.filter(QString("refused (HTTP %1)").arg(refusal)).size() == 1, qPrintable(log.join('\n')));
    QVERIFY(log.contains("Got a new download URL from the play page."));
    // Continued from the kept half, or started again from byte 0 for a file of another length.
    const qint64 fetched = m_tab->Scheduler()->Tasks().first()->Downloader->RcvdCount();
    // The same file continues at 2097152, leaving at most 2097152 of its 4194304 bytes to fetch.
    // With another length the stored half is worthless, and all 4195304 bytes are fetched.
    if (sameFile)
        QVERIFY2(fetched <= data.size() - half, qPrintable(QString::number(fetched)));
    else
        QCOMPARE(fetched, served.size());
}

// ------------------------------------------------------------------------------- task.cfg kept

void TestDownloadTab::closeKeepsEveryRow_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("saved address being checked") << "checking";
    QTest::newRow("address being resolved") << "resolving";
    QTest::newRow("refused address being resolved again") << "reresolving";
    QTest::newRow("waiting for a slot") << "waiting";
    QTest::newRow("paused") << "paused";
    QTest::newRow("failed") << "failed";
    QTest::newRow("running") << "running";
}

void TestDownloadTab::closeKeepsEveryRow() {
    // The program ends while a row is in the state; its record comes back at the next start with
    // what was known of it, and its partial file is still there to go on from.
    QFETCH(QString, state);
    TSilentServer silent;
    // The sites' play pages on the silent server: a resolution never ends.
    TWebSiteFixture::WriteSitesConfig(m_home, silent.Host(), silent.Host(), {});
    m_settings.TimeOut = 3600;  // the address check waits as long as the server is silent
    const QString dir = WithTrailingSlash(m_saveDir);
    // The record expected back, in the order title, folder, file name, download address, size,
    // play address. Each branch below corrects the fields that its state cannot know yet or learns
    // differently.
    TSavedTask want{"Kept " + state, dir, state + ".flv", QString(), "4.00 MB", QString()};
    bool partial = false;
    if (state == "checking" || state == "reresolving") {
        WritePartial(m_saveDir + "/" + want.FileName, 4 * 1024 * 1024);
        partial = true;
        // For "checking" the file address itself hangs on the silent server. For "reresolving"
        // nginx answers 404, and it is the play page asked for next that hangs, so in both cases
        // the silent server sees one request.
        want.Download = state == "checking" ? silent.Url("/file/" + state) : m_nginx.Url("/files/expired.flv");
        want.PlayURL = silent.Url("/watch?v=" + state);
        QVERIFY(TaskList::Write(m_home.File("task.cfg"), {want}));
        m_tab->LoadTaskList();
        // The check (or the resolution after the refusal) has reached the silent server.
        QTRY_COMPARE_WITH_TIMEOUT(silent.Requests(), 1, 20000);
        if (state == "reresolving")
            QVERIFY(m_tab->Items().first().Info.Log->filter("refused (HTTP 404)").size() == 1);
        // There is no task object until an address has proved usable; the row has to be saved from
        // what the list itself knows.
        QVERIFY(!m_tab->TaskOf(Row(0)));
    } else if (state == "resolving") {
        TParseData d;
        d.Title = want.Title;
        d.PlayURL = silent.Url("/watch?v=r");
        m_tab->AddFromSearch({d}, TWebSite::YouTube);
        QTRY_COMPARE_WITH_TIMEOUT(silent.Requests(), 1, 20000);
        // Before the page answers there is neither a file name nor a download address, and the
        // size is still the placeholder. Title and play address are enough to take the row up
        // again.
        want.FileName.clear();
        want.Size = "UnKnow";
        want.PlayURL = d.PlayURL;
    } else {
        // Slow files, so the transfers cannot end before the list is saved.
        const qint64 size = 8 * 1024 * 1024;
        m_nginx.AddFile(state + ".flv", size);
        // The file exists under /slow/ but not below /files/absent/, so the failed state comes
        // from the server's refusal.
        want.Download = m_nginx.Url((state == "failed" ? "/files/absent/" : "/slow/") + state + ".flv");
        want.Size = TDownloadRows::SizeText(size);
        if (state == "waiting") {
            m_settings.MaxTask = 1;
            m_nginx.AddFile("first.flv", size);
            m_tab->AddSavedTask("first.flv", "First", m_saveDir, m_nginx.Url("/slow/first.flv"), "0");
            // Paused, it keeps the only slot.
            QTRY_COMPARE_WITH_TIMEOUT(m_tab->TaskOf(Row(0))->Status(), TTaskStatus::Running, 20000);
            Select(0);
            Key(QKeySequence("Ctrl+T"));
            // A waiting task has not asked the server yet, so its size stays as it was added.
            want.Size = "0";
        }
        m_tab->AddSavedTask(want.FileName, want.Title, m_saveDir, want.Download, want.Size);
        TDownloadTask* task = m_tab->TaskOf(Row(m_tab->RowCount() - 1));
        QVERIFY(task);
        if (state == "waiting") {
            QCOMPARE(task->Status(), TTaskStatus::Waiting);
        } else if (state == "failed") {
            QTRY_COMPARE_WITH_TIMEOUT(task->Status(), TTaskStatus::Failed, 20000);
            want.Size = Row(0)->text(2);  // what the failed transfer showed
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(task->Status() == TTaskStatus::Running && task->Downloader->BytesPresent() > 0,
                                     20000);
            QTRY_COMPARE(Row(0)->text(2), want.Size);
            partial = true;
            if (state == "paused") {
                Select(0);
                Key(QKeySequence("Ctrl+T"));
                QCOMPARE(task->Status(), TTaskStatus::Paused);
            }
        }
    }
    QVERIFY(m_tab->SaveTaskList());
    // Written back before the comparisons, so that a failed one does not leave the silent server
    // configured for the next tests.
    m_site.WriteSitesConfig(m_home);
    const QList<TSavedTask> saved = TaskList::Read(m_home.File("task.cfg"), QString());
    QCOMPARE(saved.size(), state == "waiting" ? 2 : 1);
    QCOMPARE(saved.last().Title, want.Title);
    QCOMPARE(saved.last().FileName, want.FileName);
    QCOMPARE(saved.last().Download, want.Download);
    QCOMPARE(saved.last().Size, want.Size);
    QCOMPARE(saved.last().SaveDir, want.SaveDir);
    QCOMPARE(saved.last().PlayURL, want.PlayURL);
    // The end of the program, and the next start: the row is back.
    delete m_window;
    m_window = new QWidget;
    m_tab = new TDownloadTab(m_settings, m_proxy, m_window);
    m_settings.MaxTask = 0;  // nothing starts: the rows are only listed
    m_tab->LoadTaskList();
    QCOMPARE(m_tab->RowCount(), saved.size());
    const QTreeWidgetItem* row = Row(m_tab->RowCount() - 1);
    QCOMPARE(row->text(1), want.Title);
    QCOMPARE(row->text(2), want.Size);
    if (partial)
        QVERIFY(QFile::exists(m_saveDir + "/" + want.FileName + ".bkd"));
}

void TestDownloadTab::listWrittenAsItChanges() {
    // Once the saved list is read, each change of the list reaches task.cfg without a close.
    TSilentServer silent;
    m_home.Write("task.cfg", "[Old]\r\nSaveDir=" + WithTrailingSlash(m_saveDir).toUtf8() +
                                 "\r\nFileName=old.flv\r\nDownload=" + m_nginx.Url("/files/absent/old.flv").toUtf8() +
                                 "\r\nSize=0\r\n");
    // Saving on change begins with this call, so it has to come before the first change that the
    // test expects in the file.
    m_tab->LoadTaskList();
    auto titles = [&] {
        QStringList t;
        for (const TSavedTask& s : TaskList::Read(m_home.File("task.cfg"), QString())) t << s.Title;
        return t;
    };
    TParseData d;
    d.Title = "Added";
    d.PlayURL = silent.Url("/watch?v=added");
    m_tab->AddFromSearch({d}, TWebSite::YouTube);
    QTRY_COMPARE_WITH_TIMEOUT(titles(), QStringList({"Old", "Added"}), 20000);
    // The failed one keeps its place; Delete takes the first row out.
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->TaskOf(Row(0))->Status(), TTaskStatus::Failed, 20000);
    Select(0);
    // No AnswerDelete here: neither row has stored a byte, so the delete asks no question.
    Key(QKeySequence(Qt::Key_Delete));
    QTRY_COMPARE_WITH_TIMEOUT(titles(), QStringList({"Added"}), 20000);
    Select(0);
    Key(QKeySequence(Qt::Key_Delete));
    // With the last row gone the file is removed instead of being left empty.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_home.File("task.cfg")), 20000);
}

void TestDownloadTab::typedAddressSavedWhileResolving() {
    // A play address typed into the dialog; the program ends before its page answered. At the next
    // start the page answers: the row gets its title and the file its name.
    const QByteArray data = m_nginx.AddFile("late.flv", 300000);
    std::atomic<bool> answer{false};
    std::atomic<int> requests{0};
    const QString fileUrl = m_nginx.Url("/files/late.flv");
    TestSupport::TFixtureServer site([&](QTcpSocket* s, const QByteArray&) {
        ++requests;
        // The request is counted but left open, so the first run ends with the address still
        // unresolved.
        if (!answer)
            return;
        const QByteArray body = PlayPage("Late Clip", fileUrl);
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    });
    const QByteArray host = "127.0.0.1:" + QByteArray::number(site.Port());
    TWebSiteFixture::WriteSitesConfig(m_home, host, host, {});
    m_tab->LoadTaskList();
    QTimer::singleShot(200, this, [&] {
        QTest::mouseClick(m_tab->NewDownDialog()->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    m_tab->QueueAddress(site.Url("/watch?v=late"));
    QTRY_COMPARE_WITH_TIMEOUT(requests.load(), 1, 20000);
    // Written while it is being resolved, and again at the end.
    const TSavedTask want{"", WithTrailingSlash(m_saveDir), "", "", "UnKnow", site.Url("/watch?v=late")};
    QTRY_COMPARE_WITH_TIMEOUT(TaskList::Read(m_home.File("task.cfg"), QString()), QList<TSavedTask>{want}, 20000);
    QVERIFY(m_tab->SaveTaskList());
    QCOMPARE(TaskList::Read(m_home.File("task.cfg"), QString()), QList<TSavedTask>{want});
    delete m_window;
    // Switched only after the old tab is gone, so that the answer reaches the resolution started
    // by the new one.
    answer = true;
    m_window = new QWidget;
    m_tab = new TDownloadTab(m_settings, m_proxy, m_window);
    QSignalSpy done(m_tab, &TDownloadTab::FileCompleted);
    m_tab->LoadTaskList();
    QCOMPARE(m_tab->RowCount(), 1);
    QVERIFY(done.wait(20000));
    QCOMPARE(m_tab->Items().first().Info.Title, QString("Late Clip"));
    QCOMPARE(done.first().first().toString(), m_saveDir + "/Late Clip.flv");
    QCOMPARE(ReadAll(m_saveDir + "/Late Clip.flv"), data);
    // Comes last here, because the new tab still needs the test's own site to resolve the address.
    m_site.WriteSitesConfig(m_home);
}

void TestDownloadTab::deleteNeverStarted_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("heldElsewhere");
    QTest::addColumn<bool>("twin");  // another waiting row of the same file
    QTest::newRow("waiting") << "waiting" << false << false;
    QTest::newRow("address being checked") << "checking" << false << false;
    QTest::newRow("waiting, held by another program") << "waiting" << true << false;
    QTest::newRow("being checked, held by another program") << "checking" << true << false;
    QTest::newRow("waiting, a twin waits too") << "waiting" << false << true;
    QTest::newRow("being checked, a twin waits") << "checking" << false << true;
}

void TestDownloadTab::deleteNeverStarted() {
    // A saved task that never started in this run: Delete removes its partial file and part table,
    // unless another program holds them.
    QFETCH(QString, state);
    QFETCH(bool, heldElsewhere);
    QFETCH(bool, twin);
    TSilentServer silent;
    TWebSiteFixture::WriteSitesConfig(m_home, silent.Host(), silent.Host(), {});
    m_settings.TimeOut = 3600;
    m_settings.MaxTask = 1;
    const QString file = m_saveDir + "/never.flv";
    WritePartial(file, 1024 * 1024);
    int lock = -1;
    if (heldElsewhere) {
        // flock locks belong to the open file, not to the process, so this separate descriptor
        // shuts out the program's own attempt just as another program would. LOCK_NB makes the
        // call fail instead of hanging if the lock is taken.
        lock = ::open(QFile::encodeName(file + ".bkd").constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0);
    }
    m_nginx.AddFile("busy.flv", 8 * 1024 * 1024);
    m_tab->AddSavedTask("busy.flv", "Busy", m_saveDir, m_nginx.Url("/slow/busy.flv"), "0");
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->TaskOf(Row(0))->Status(), TTaskStatus::Running, 20000);
    // Paused, it keeps the only slot: the others wait whatever the time taken.
    Select(0);
    Key(QKeySequence("Ctrl+T"));
    if (twin)
        m_tab->AddSavedTask("never.flv", "Twin", m_saveDir, m_nginx.Url("/files/never.flv"), "1.00 MB");
    // The index that the next row will get, 1 or 2 with a twin, and at the same time the number of
    // rows left once it is deleted.
    const int row = m_tab->RowCount();
    if (state == "checking") {
        // With a play address the download address is checked first; the silent server holds that
        // check open, so the row has no task yet.
        m_tab->AddSavedTask("never.flv", "Never", m_saveDir, silent.Url("/never.flv"), "1.00 MB",
                            silent.Url("/watch?v=never"));
        QTRY_COMPARE_WITH_TIMEOUT(silent.Requests(), 1, 20000);
        QVERIFY(!m_tab->TaskOf(Row(row)));
    } else {
        m_tab->AddSavedTask("never.flv", "Never", m_saveDir, m_nginx.Url("/files/never.flv"), "1.00 MB");
        QCOMPARE(m_tab->TaskOf(Row(row))->Status(), TTaskStatus::Waiting);
    }
    Select(row);
    Key(QKeySequence(Qt::Key_Delete));
    AnswerDelete(row);
    QCOMPARE(m_tab->RowCount(), row);
    // Both files go or stay together. They stay while another holder has the partial file locked
    // or a second row still needs it to continue.
    for (const char* ext : {".bkd", ".cfg"}) QVERIFY2(QFile::exists(file + ext) == (heldElsewhere || twin), ext);
    if (twin) {
        // ... until the twin goes too.
        Select(1);
        Key(QKeySequence(Qt::Key_Delete));
        AnswerDelete(row - 1);
        QVERIFY(!QFile::exists(file + ".bkd"));
    }
    // The started one is untouched.
    QCOMPARE(m_tab->TaskOf(Row(0))->Status(), TTaskStatus::Paused);
    QVERIFY(QFile::exists(m_saveDir + "/busy.flv.bkd"));
    // Closing the descriptor gives up the lock.
    if (lock >= 0)
        ::close(lock);
    m_site.WriteSitesConfig(m_home);
}

void TestDownloadTab::languageKeys() {
    // The new windows' texts are in the shipped language files.
    TNewDownloadDialog dlg;
    // Collects entries of the form "key=text" from the dialog; the names passed are the widgets
    // left out of the check.
    QStringList keys = LanguageKeys(&dlg, "FrmNewDown", {"edturl", "edtdir", "edtname", "btnbr"});
    for (QAction* a : m_drop->Menu()->actions())
        if (!a->isSeparator())
            keys << "FrmDrag." + a->objectName() + ".caption=" + a->text();
    // Guards against an empty collection, with which the loops below would pass without checking
    // anything.
    QVERIFY(keys.size() >= 8);
    for (const char* lang : {"English", "German"}) {
        const TIniFile ini(TestSupport::SourcePath(QString("resources/Languages/%1.ini").arg(lang)));
        QVERIFY(ini.FileExists());
        for (const QString& k : keys)
            QVERIFY2(k.section('=', 1).isEmpty() || ini.ValueExists("Translation", k.section('=', 0, 0)),
                     qPrintable(k));
        QVERIFY(ini.ValueExists("Message", "InvalidURL"));
    }
}

QTEST_MAIN(TestDownloadTab)
#include "test_downloadtab.moc"
