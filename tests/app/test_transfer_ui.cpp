// The speed and connection fields of the Settings tab, the Download list's "Speed Limit..." item and
// the clipboard watch, on the real main window under Xvfb: values typed and clicked in, kept across a
// restart; addresses put on the real X clipboard by xclip, offered or not.
#include "app/ui/ClipboardWatch.h"
#include "app/ui/MainWindow.h"
#include "app/ui/SettingsTab.h"
#include "core/AppHome.h"
#include "download/RateLimiter.h"
#include "download/ui/DownloadTab.h"
#include "download/ui/NewDownloadDialog.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/NoticeHelper.h"
#include "platform/ui/NoticeLink.h"
#include "platform/ui/NoticeWindow.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

const QString kPlay = QStringLiteral("http://www.youtube.com/watch?v=abc123");
// The upper-case ending also checks that media addresses are recognised whatever the case of their
// extension.
const QString kMedia = QStringLiteral("http://127.0.0.1:9/videos/clip.MP4");

// Finds a child at any depth by its object name, or returns null. Starting from the Settings page
// it therefore also reaches the fields in the Downloads window.
template <class W>
W* Child(QObject* parent, const char* name) {
    return parent->findChild<W*>(QLatin1String(name));
}

}  // namespace

// Runs the main window inside the test process, so widgets, settings and the overall rate limiter
// can be read directly. A restart is played by destroying one TMainWindow and making another on
// the same home folder: what comes back must have gone through a file. Objects shared by the whole
// process outlive that restart, which is why the limiter is reset by hand between the two windows.
class TestTransferUi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void settingsKeptAcrossRestart();
    void speedLimitItem();
    void clipboardOffers_data();
    void clipboardOffers();
    void offerWhileInTray();

private:
    // The caller owns the window, and letting go of it ends that run of the program. The home
    // folder and config.ini must be in place before the call.
    std::unique_ptr<TMainWindow> NewWindow() {
        auto w = std::make_unique<TMainWindow>(QStringList());
        w->show();
        return w;
    }
    // Puts text on the X clipboard with xclip (another program) and waits until the window has
    // seen the change.
    void Copy(const QString& text) {
        QClipboard* clip = QGuiApplication::clipboard();
        // The spy listens before xclip starts, so that a quick change is not missed.
        QSignalSpy changed(clip, &QClipboard::dataChanged);
        QProcess xclip;
        xclip.start(m_xclip, {"-selection", "clipboard"});
        QVERIFY(xclip.waitForStarted());
        xclip.write(text.toUtf8());
        // Closing the channel marks the end of the text; xclip waits for it before it offers
        // anything.
        xclip.closeWriteChannel();
        QVERIFY(xclip.waitForFinished(10000));  // it stays behind as the owner, in the background
        // Both conditions are needed: the signal alone could belong to an earlier change, and the
        // text alone could be left from an earlier copy of the same address.
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0 && clip->text() == text, 20000);
    }
    std::unique_ptr<TestSupport::TTestHome> m_home;
    QString m_xclip;
};

void TestTransferUi::initTestCase() {
    if (!TestSupport::XvfbRunning()) {
        if (TestSupport::InCi())
            QFAIL("Xvfb could not be started");
        QSKIP("Xvfb is not installed; run scripts/setup.sh");
    }
    m_xclip = TestSupport::FindTool(QStringLiteral("xclip"));
    TVD_REQUIRE_TOOL(m_xclip, "xclip");
}

// Runs before every test and every data row, so each of the five rows of clipboardOffers starts
// with its own empty home and nothing offered or listed before.
void TestTransferUi::init() {
    m_home = std::make_unique<TestSupport::TTestHome>();
    AppHome::Set(m_home->Path());
    m_home->Write("config.ini", "[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nCloseAsk=1\nCloseApp=0\n");
}

void TestTransferUi::settingsKeptAcrossRestart() {
    {
        auto w = NewWindow();
        w->pcmain()->setCurrentIndex(4);
        QWidget* page = w->SettingsTab()->Page();
        // "Downloads..." opens the window of the three fields.
        QTest::mouseClick(Child<QPushButton>(page, "btntransfer"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w->SettingsTab()->TransferBox()->isVisible(), 10000);
        auto* speed = Child<QSpinBox>(page, "edtspeed");
        auto* conn = Child<QSpinBox>(page, "edtconn");
        auto* clip = Child<QCheckBox>(page, "chkclip");
        QVERIFY(speed && conn && clip);
        // The config.ini from init has none of these keys, so these are the defaults: no limit,
        // five connections, no clipboard watch.
        QCOMPARE(speed->value(), 0);
        QCOMPARE(conn->value(), 5);
        QVERIFY(!clip->isChecked());
        auto* label = Child<QLabel>(w.get(), "lblspeedlimit");
        QVERIFY(label && !label->isVisible());
        speed->setFocus();
        // The old 0 is selected so that the typed digits replace it instead of joining it as 3000
        // or 0300.
        speed->selectAll();
        QTest::keyClicks(speed, "300");
        // Running downloads follow at once, before any save; the status bar tells.
        QCOMPARE(TRateLimiter::Overall().Rate(), qint64(300) * 1024);
        QVERIFY(label->isVisible());
        QVERIFY(label->text().contains("300 KB/s"));
        conn->setFocus();
        conn->selectAll();
        QTest::keyClicks(conn, "12");
        // A click in the middle of a wide check box can miss both the box and its text, so the
        // click goes to the small square at the left.
        QTest::mouseClick(clip, Qt::LeftButton, {}, QPoint(6, clip->height() / 2));
        QVERIFY(clip->isChecked());
        w->pcmain()->setCurrentIndex(0);  // the settings are saved when the tab changes
        // The save runs in this process and is over when setCurrentIndex returns, so the file can
        // be read at once without retries.
        const TIniFile ini(m_home->File("config.ini"));
        QCOMPARE(ini.ReadInteger("Task", "SpeedLimit", -1), 300);
        QCOMPARE(ini.ReadInteger("Task", "Connections", -1), 12);
        QVERIFY(ini.ReadBool("Settings", "WatchClipboard", false));
    }
    // The limiter still holds 307200 from the first window. Setting it to 0 proves that the later
    // value was read from config.ini.
    TRateLimiter::Overall().SetRate(0);
    auto w = NewWindow();
    QWidget* page = w->SettingsTab()->Page();
    QCOMPARE(Child<QSpinBox>(page, "edtspeed")->value(), 300);
    QCOMPARE(Child<QSpinBox>(page, "edtconn")->value(), 12);
    QVERIFY(Child<QCheckBox>(page, "chkclip")->isChecked());
    QCOMPARE(TRateLimiter::Overall().Rate(), qint64(300) * 1024);
    QCOMPARE(w->Settings.Connections, 12);
    QVERIFY(Child<QLabel>(w.get(), "lblspeedlimit")->isVisible());
    // Going back to 0 must lift the limit at once; it also leaves the shared limiter unlimited for
    // the tests that follow.
    Child<QSpinBox>(page, "edtspeed")->setValue(0);
    QCOMPARE(TRateLimiter::Overall().Rate(), qint64(0));
}

// Follows one limit along its whole way: from the menu to the input box, into the task and the
// row's tooltip, out to task.cfg and back into a new window.
void TestTransferUi::speedLimitItem() {
    // A download that runs (slowly) all through: its row shows the limit, not a retry.
    TNginxServer nginx;
    TVD_START_NGINX(nginx);
    nginx.AddFile(QStringLiteral("limited.flv"), 8 * 1024 * 1024);
    const QString url = nginx.Url(QStringLiteral("/slow/limited.flv"));
    {
        auto w = NewWindow();
        w->pcmain()->setCurrentIndex(1);
        TDownloadTab* tab = w->DownloadTab();
        tab->AddSavedTask("limited.flv", "Limited", m_home->File("Videos"), url, "1.00 MB");
        QTreeWidget* list = tab->lvdown();
        QTreeWidgetItem* row = list->topLevelItem(0);
        QVERIFY(row);
        // visualItemRect counts from the viewport, so the mouse and menu events below are sent to
        // the viewport and not to the list around it.
        const QRect at = list->visualItemRect(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
        QVERIFY(row->isSelected());
        // A right click opens pmdown; the item is clicked where the menu shows it.
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at.center(), list->viewport()->mapToGlobal(at.center()));
        QApplication::sendEvent(list->viewport(), &menuEvent);
        QMenu* menu = tab->pmdown();
        // The menu must be on the screen before the click, because actionGeometry is only reliable
        // once the menu has been laid out.
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
        QAction* item = Child<QAction>(menu, "pmspeedlimit");
        QVERIFY(item);
        QCOMPARE(item->text(), QString("Speed Limit..."));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        QInputDialog* box = nullptr;
        // The box does not exist until the menu item has been handled, so each retry looks for it
        // again and keeps the pointer for the lines below.
        QTRY_VERIFY_WITH_TIMEOUT((box = Child<QInputDialog>(w.get(), "SpeedLimitBox")) && box->isVisible(), 10000);
        auto* spin = box->findChild<QSpinBox*>();
        QVERIFY(spin);
        spin->selectAll();
        QTest::keyClicks(spin, "48");
        QTest::keyClick(spin, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(row->toolTip(4).contains("48 KB/s"), 10000);
        QCOMPARE(tab->Items().first().Info.SpeedLimit, 48);
        QVERIFY(tab->SaveTaskList());
    }
    // The section in task.cfg is named after the task's title, Limited, and not after its file
    // name. The default of 0 would show a limit that was not saved.
    QCOMPARE(TIniFile(m_home->File("task.cfg")).ReadInteger("Limited", "SpeedLimit", 0), 48);
    auto w = NewWindow();
    TDownloadTab* tab = w->DownloadTab();
    QTRY_COMPARE_WITH_TIMEOUT(tab->RowCount(), 1, 20000);  // task.cfg is read once the window is up
    QCOMPARE(tab->Items().first().Info.SpeedLimit, 48);
    QTRY_VERIFY2_WITH_TIMEOUT(tab->lvdown()->topLevelItem(0)->toolTip(4).contains("48 KB/s"),
                              qPrintable(tab->lvdown()->topLevelItem(0)->toolTip(4)), 5000);
}

void TestTransferUi::clipboardOffers_data() {
    // The texts copied by another program, one after the other, and the addresses offered.
    QTest::addColumn<QStringList>("copies");
    QTest::addColumn<QStringList>("offered");
    const QString listed = QStringLiteral("http://127.0.0.1:9/files/listed.flv");
    QTest::newRow("play address") << QStringList{kPlay} << QStringList{kPlay};
    QTest::newRow("media address") << QStringList{kMedia} << QStringList{kMedia};
    // Three texts that must all be passed over: words without an address, a web address without a
    // media ending, and a media ending behind ftp.
    QTest::newRow("plain text") << QStringList{"some words to paste", "http://127.0.0.1:9/page.html",
                                               "ftp://127.0.0.1/x.mp4"}
                                << QStringList{};
    // Remembering only the latest text would not be enough here: another text comes between the
    // two copies, and the three copies must still give one offer.
    QTest::newRow("the same address twice") << QStringList{kMedia, "between", kMedia} << QStringList{kMedia};
    QTest::newRow("an address already listed") << QStringList{listed} << QStringList{};
}

void TestTransferUi::clipboardOffers() {
    QFETCH(QStringList, copies);
    QFETCH(QStringList, offered);
    m_home->Write("config.ini", "[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nCloseAsk=1\nWatchClipboard=1\n");
    auto w = NewWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The task is in the list before anything is copied. Only the last data row copies its
    // address; for the other rows it is an unrelated entry.
    w->DownloadTab()->AddSavedTask("listed.flv", "Listed", m_home->File("Videos"),
                                   "http://127.0.0.1:9/files/listed.flv", "1.00 MB");
    auto* watch = w->findChild<TClipboardWatch*>();
    QVERIFY(watch && watch->Enabled());
    QSignalSpy offers(watch, &TClipboardWatch::Offered);
    // Copy returns only after the change has arrived, so two texts in a row cannot merge into one
    // change.
    for (const QString& text : copies) Copy(text);
    QStringList got;
    for (const auto& args : offers) got << args.at(0).toString();
    // Comparing the whole list catches a missing offer as well as one too many or one in the wrong
    // order.
    QCOMPARE(got, offered);
    TNewDownloadDialog* dialog = w->DownloadTab()->NewDownDialog();
    if (offered.isEmpty()) {
        // The dialog is made on first use, so without an offer it may be null; a hidden one is
        // just as good.
        QVERIFY(!dialog || !dialog->isVisible());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT((dialog = w->DownloadTab()->NewDownDialog()) && dialog->isVisible(), 10000);
    QCOMPARE(dialog->edturl()->text(), offered.first());
    dialog->reject();
}

// With the main window hidden, an offer becomes a notice instead of a dialog. Its link must first
// bring the window back and then open New Download with the copied address.
void TestTransferUi::offerWhileInTray() {
    m_home->Write("config.ini", "[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nCloseAsk=1\nWatchClipboard=1\n");
    auto w = NewWindow();
    w->hide();
    auto* watch = w->findChild<TClipboardWatch*>();
    QVERIFY(watch);
    Copy(kMedia);
    // The notice is created while the clipboard change is handled, so it is counted right after
    // Copy; only its appearance on the screen is waited for below.
    QCOMPARE(watch->Notices()->Notices().size(), 1);
    QVERIFY(!w->DownloadTab()->NewDownDialog() || !w->DownloadTab()->NewDownDialog()->isVisible());
    TNoticeWindow* notice = watch->Notices()->Notices().first();
    QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 10000);
    TNoticeLink* link = notice->FirstLink();
    QVERIFY(link->isVisible());
    QCOMPARE(link->text(), QString("Download"));
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 10000);
    TNewDownloadDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = w->DownloadTab()->NewDownDialog()) && dialog->isVisible(), 10000);
    QCOMPARE(dialog->edturl()->text(), kMedia);
    dialog->reject();
}

int main(int argc, char** argv) {
    return RunOnXvfb<TestTransferUi>(argc, argv);
}
#include "test_transfer_ui.moc"
