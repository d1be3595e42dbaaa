// The download list as a user meets it, under Xvfb with openbox, driven by xdotool: New Download
// opened from the drop window's menu refuses words and takes an address, whose failure the row
// names; a throttled download paused from the list's menu and deleted with Delete, keeping its
// partial file. The main window lives in this process, so the test reads its widgets; the input
// comes through the X server, as a user's would.
#include "app/ui/DropWindow.h"
#include "app/ui/MainWindow.h"
#include "core/AppHome.h"
#include "download/ui/DownloadRows.h"
#include "download/ui/DownloadTab.h"
#include "download/ui/NewDownloadDialog.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XDriver.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

class TestDownloadListE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void newDownloadRefusesWordsAndNamesFailure();
    void pausedDeleteKeepsPartialFile();

private:
    // A click of button at p of widget c, through the X server into c's top-level window.
    void Click(QWidget* c, QPoint p, int button = 1) {
        QWidget* top = c->window();
        m_x.Click(QString::number(top->winId()), c->mapTo(top, p), 1, button);
    }
    QTreeWidgetItem* Row(int i) const { return m_window->DownloadTab()->lvdown()->topLevelItem(i); }
    QPoint RowCentre(int i) const { return m_window->DownloadTab()->lvdown()->visualItemRect(Row(i)).center(); }
    // The New Download dialog, opened with the drop window's menu ("New Download..."), once it is up.
    TNewDownloadDialog* OpenDialog();
    // Types text into the dialog's address box (replacing what it holds) and presses Enter.
    void TypeAddress(TNewDownloadDialog* dlg, const QString& text);
    void ShowDownloadTab();

    TXDriver m_x;
    QProcess m_openbox;
    TNginxServer m_nginx;
    std::unique_ptr<TestSupport::TTestHome> m_home;
    std::unique_ptr<TMainWindow> m_window;
};

void TestDownloadListE2E::initTestCase() {
    if (!TestSupport::XvfbRunning()) {
        if (TestSupport::InCi())
            QFAIL("Xvfb could not be started");
        QSKIP("Xvfb is not installed; run scripts/setup.sh");
    }
    TVD_REQUIRE_TOOL(m_x.Init(), "xdotool");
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
    TVD_START_NGINX(m_nginx);
}

void TestDownloadListE2E::init() {
    m_home = std::make_unique<TestSupport::TTestHome>();
    m_home->Write("config.ini",
                  "[Update]\r\nProductSite=http://127.0.0.1:9\r\n[Settings]\r\nCloseAsk=1\r\nAutoPlay=0\r\n"
                  "PlaySound=0\r\nHintPanel=0\r\nSaveDir=" +
                      m_home->File("Videos").toUtf8() + "\r\n");
    QDir().mkpath(m_home->File("Videos"));
    AppHome::Set(m_home->Path());
    m_window = std::make_unique<TMainWindow>(QStringList());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestDownloadListE2E::cleanup() {
    if (m_window)
        m_window->RequestExit();
    m_window.reset();
    m_home.reset();
}

TNewDownloadDialog* TestDownloadListE2E::OpenDialog() {
    TDropWindow* drop = nullptr;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT((drop = m_window->DropWindow()) && drop->isVisible(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(drop));
    }();
    if (QTest::currentTestFailed())
        return nullptr;
    QWidget* picture = drop->Picture();
    Click(picture, picture->rect().center(), 3);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == drop->Menu(), 30000); }();
    if (QTest::currentTestFailed())
        return nullptr;
    m_x.Xdo({"key", "Down", "Return"});
    TNewDownloadDialog* dlg = nullptr;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT((dlg = m_window->DownloadTab()->NewDownDialog()) && dlg->isVisible(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(dlg));
    }();
    return QTest::currentTestFailed() ? nullptr : dlg;
}

void TestDownloadListE2E::TypeAddress(TNewDownloadDialog* dlg, const QString& text) {
    QLineEdit* url = dlg->edturl();
    Click(url, url->rect().center());
    QTRY_VERIFY_WITH_TIMEOUT(url->hasFocus(), 30000);
    m_x.Xdo({"key", "ctrl+a", "BackSpace"});
    QTRY_COMPARE_WITH_TIMEOUT(url->text(), QString(), 30000);
    m_x.Xdo({"type", "--delay", "20", text});
    QTRY_COMPARE_WITH_TIMEOUT(url->text(), text, 30000);
    m_x.Xdo({"key", "Return"});
}

void TestDownloadListE2E::ShowDownloadTab() {
    QTabWidget* tabs = m_window->pcmain();
    const int index = tabs->indexOf(m_window->DownloadTab()->Page());
    QVERIFY(index >= 0);
    Click(tabs->tabBar(), tabs->tabBar()->tabRect(index).center());
    QTRY_COMPARE_WITH_TIMEOUT(tabs->currentIndex(), index, 30000);
}

void TestDownloadListE2E::newDownloadRefusesWordsAndNamesFailure() {
    // Words are refused in the dialog, which stays open with its warning; an address of a missing
    // file is taken, and its row says why it failed.
    TNewDownloadDialog* dlg = OpenDialog();
    QVERIFY(dlg);
    TypeAddress(dlg, "hello world");
    QTRY_VERIFY_WITH_TIMEOUT(dlg->lblWarning()->isVisible(), 30000);
    QCOMPARE(dlg->lblWarning()->text(), QString("Only http:// and https:// addresses can be downloaded."));
    QVERIFY(dlg->isVisible());
    QCOMPARE(m_window->DownloadTab()->NewDownDialog(), dlg);
    QCOMPARE(m_window->DownloadTab()->RowCount(), 0);
    TypeAddress(dlg, m_nginx.Url("/files/missing.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->DownloadTab()->NewDownDialog(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->DownloadTab()->RowCount(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(TDownloadRows::StatusCell(Row(0)), QString("The video is gone (HTTP 404)"), 30000);
}

void TestDownloadListE2E::pausedDeleteKeepsPartialFile() {
    // A throttled download paused with the list's menu ("S&top"); Delete on its row asks, and
    // "Keep the partial file" removes the row and leaves the partial file and its part table.
    m_nginx.AddFile("held.bin", 8 * 1024 * 1024);
    TNewDownloadDialog* dlg = OpenDialog();
    QVERIFY(dlg);
    TypeAddress(dlg, m_nginx.Url("/slow/held.bin"));
    TDownloadTab* tab = m_window->DownloadTab();
    QTRY_VERIFY_WITH_TIMEOUT(!tab->NewDownDialog(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(tab->RowCount(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(tab->TaskOf(Row(0)) && tab->TaskOf(Row(0))->Downloader->BytesWritten() > 0, 30000);
    const QString file = tab->TaskOf(Row(0))->FilePath;
    ShowDownloadTab();
    QWidget* rows = tab->lvdown()->viewport();
    Click(rows, RowCentre(0));
    QTRY_VERIFY_WITH_TIMEOUT(Row(0)->isSelected(), 30000);
    Click(rows, RowCentre(0), 3);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == tab->pmdown(), 30000);
    m_x.Xdo({"key", "t"});
    QTRY_COMPARE_WITH_TIMEOUT(TDownloadRows::StatusCell(Row(0)), QString("Paused"), 30000);
    QVERIFY(QFile::exists(file + ".bkd"));

    Click(rows, RowCentre(0));
    QTRY_VERIFY_WITH_TIMEOUT(tab->lvdown()->hasFocus(), 30000);
    m_x.Xdo({"key", "Delete"});
    QMessageBox* box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = m_window->findChild<QMessageBox*>("DeleteBox")) && box->isVisible(), 30000);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QCOMPARE(box->text(), QString("Remove the task and delete its partial file?"));
    QCOMPARE(tab->RowCount(), 1);
    auto* keep = box->findChild<QPushButton*>("btnKeepPartial");
    QVERIFY(keep);
    QCOMPARE(keep->text(), QString("Keep the partial file"));
    Click(keep, keep->rect().center());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->findChild<QMessageBox*>("DeleteBox"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(tab->RowCount(), 0, 30000);
    QVERIFY(QFile::exists(file + ".bkd"));
    QVERIFY(QFile::exists(file + ".cfg"));
    // A later run goes on with what was kept: the part table counts the bytes.
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::ReadAll(file + ".cfg").contains("RecSize="), 30000);
}

int main(int argc, char** argv) {
    return RunOnXvfb<TestDownloadListE2E>(argc, argv);
}

#include "test_downloadlist_e2e.moc"
