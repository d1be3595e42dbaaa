// The Download list says what each row is doing and why a download failed, asks before a delete
// throws downloaded bytes away, and the New Download dialog refuses what cannot be downloaded and
// names duplicates. The real tab and its widgets against nginx and small servers of the test's own.
#include "app/ui/MainWindow.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "download/ui/DownloadRows.h"
#include "download/ui/DownloadTab.h"
#include "download/ui/NewDownloadDialog.h"
#include "download/ui/ProgressDelegate.h"
#include "download/ui/TaskStatusText.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSupport.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <QRegularExpression>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

using namespace TestSupport;

class TestDownloadStatus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void failureInWords_data();
    void failureInWords();
    void progressShown();
    void deleteAsks_data();
    void deleteAsks();
    void deleteAllAsks();
    void dialogRefusesAddress_data();
    void dialogRefusesAddress();
    void dialogNamesDuplicates();
    void percentOfCell_data();
    void percentOfCell();
    void windowShowsTotals();
    void wordsOfTheLanguage_data();
    void wordsOfTheLanguage();

private:
    QTreeWidgetItem* Row(int i) const { return m_tab->lvdown()->topLevelItem(i); }
    QString Status(int i) const { return TDownloadRows::StatusCell(Row(i)); }
    void Select(int i) {
        QApplication::setActiveWindow(m_window);
        m_tab->lvdown()->setFocus();
        m_tab->lvdown()->setCurrentItem(Row(i));
        Row(i)->setSelected(true);
    }
    void Key(const QKeySequence& keys) { QTest::keySequence(m_tab->lvdown(), keys); }
    // The dialog for address, once it is open.
    TNewDownloadDialog* OpenDialog(const QString& address) {
        m_tab->QueueAddress(address);
        TNewDownloadDialog* dlg = nullptr;
        [&] { QTRY_VERIFY_WITH_TIMEOUT((dlg = m_tab->NewDownDialog()) && dlg->isVisible(), 20000); }();
        return dlg;
    }
    void ClickOk(TNewDownloadDialog* dlg) { QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton); }
    // Types address into the dialog and confirms it; the dialog closes.
    void Add(const QString& address) {
        TNewDownloadDialog* dlg = OpenDialog(address);
        QVERIFY(dlg);
        ClickOk(dlg);
        QTRY_VERIFY_WITH_TIMEOUT(!m_tab->NewDownDialog(), 20000);
    }
    QMessageBox* DeleteQuestion() const {
        auto* box = m_window->findChild<QMessageBox*>("DeleteBox");
        return box && box->isVisible() ? box : nullptr;
    }
    void Answer(const char* button) {
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = DeleteQuestion()), 20000);
        QTest::mouseClick(box->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->findChild<QMessageBox*>("DeleteBox"), 20000);
    }
    // A task paused with bytes in its partial file, in row 0.
    QString PausedWithBytes(const QString& name) {
        m_nginx.AddFile(name, 8 * 1024 * 1024);
        Add(m_nginx.Url("/slow/" + name));
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(m_tab->TaskOf(Row(0)) && m_tab->TaskOf(Row(0))->Downloader->BytesWritten() > 0,
                                     30000);
        }();
        Select(0);
        Key(QKeySequence("Ctrl+T"));
        [&] { QTRY_COMPARE_WITH_TIMEOUT(m_tab->TaskOf(Row(0))->Status(), TTaskStatus::Paused, 20000); }();
        return m_tab->TaskOf(Row(0))->FilePath;
    }

    TTestHome m_home;
    TNginxServer m_nginx;
    TSettings m_settings;
    TProxyInfo m_proxy;
    QWidget* m_window = nullptr;
    TDownloadTab* m_tab = nullptr;
    QString m_saveDir;
    int m_dirs = 0;
};

void TestDownloadStatus::initTestCase() {
    // A refused connection is given up after a second instead of minutes.
    qputenv("TVD_UNREACHABLE_LIMIT_MS", "1000");
    AppHome::Set(m_home.Path());
    TVD_START_NGINX(m_nginx);
    SetLanguageFile(SourcePath("resources/Languages/English.ini"));
}

void TestDownloadStatus::init() {
    m_saveDir = m_home.File(QStringLiteral("Videos%1").arg(++m_dirs));
    QDir().mkpath(m_saveDir);
    m_settings = TSettings();
    m_settings.SaveDir = m_saveDir;
    m_settings.AutoPlay = false;
    m_settings.PlaySound = false;
    m_settings.MaxTask = 5;
    m_window = new QWidget;
    m_window->resize(700, 300);
    m_tab = new TDownloadTab(m_settings, m_proxy, m_window);
    auto* lay = new QVBoxLayout(m_window);
    lay->addWidget(m_tab->Page());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestDownloadStatus::cleanup() {
    delete m_window;
    m_window = nullptr;
    m_tab = nullptr;
}

void TestDownloadStatus::failureInWords_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("404") << "404"
                         << "The video is gone (HTTP 404)";
    QTest::newRow("403") << "403"
                         << "The server refuses access (HTTP 403)";
    QTest::newRow("refused") << "refused"
                             << "The server cannot be reached (connection refused)";
    QTest::newRow("web page") << "page"
                              << "The address gives a web page, not a video or file (\"Sign in\")";
}

void TestDownloadStatus::failureInWords() {
    // The failed row says why in its Status cell and tooltip; the task log keeps its own lines; Start
    // tries again, and once the server has the file the download completes.
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    std::atomic<bool> serve{false};
    const QByteArray data = m_nginx.AddFile("there.bin", 200000);
    TFixtureServer server([&](QTcpSocket* s, const QByteArray& head) {
        if (serve) {
            s->write("HTTP/1.1 302 Found\r\nLocation: " + m_nginx.Url("/files/there.bin").toUtf8() +
                     "\r\nContent-Length: 0\r\n\r\n");
        } else if (kind == "page") {
            const QByteArray page = "<html><head><title>Sign in</title></head><body>log in first</body></html>";
            s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                     QByteArray::number(page.size()) + "\r\n\r\n" + (head.startsWith("HEAD") ? QByteArray() : page));
        } else {
            s->write("HTTP/1.1 " + kind.toUtf8() + " No\r\nContent-Length: 0\r\n\r\n");
        }
        s->flush();
    });
    const TClosedPort closed;
    const QString address =
        kind == "refused" ? QStringLiteral("http://127.0.0.1:%1/clip.bin").arg(closed.Port()) : server.Url("/clip.bin");
    Add(address);
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->RowCount(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(Row(0)->data(0, Qt::UserRole).toInt(), 3, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(Status(0), reason, 20000);
    QCOMPARE(Row(0)->toolTip(m_tab->lvdown()->columnCount() - 2), reason);
    QVERIFY(!m_tab->Items().last().Info.Log->isEmpty());
    if (kind == "refused")
        return;  // no server on that port to come back
    serve = true;
    QSignalSpy done(m_tab, &TDownloadTab::FileCompleted);
    Select(0);
    Key(QKeySequence("Ctrl+S"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);
    QCOMPARE(ReadAll(done.first().first().toString()), data);
}

void TestDownloadStatus::progressShown() {
    // A throttled download: the per-cent cell fills, the speed and the time left show while it runs
    // and go blank when it is paused; the totals count the running download.
    m_nginx.AddFile("long.bin", 8 * 1024 * 1024);
    QSignalSpy totals(m_tab, &TDownloadTab::TotalsChanged);
    Add(m_nginx.Url("/slow/long.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->RowCount(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(Status(0), QString("Downloading"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!TDownloadRows::TimeLeftCell(Row(0)).isEmpty(), 30000);
    QVERIFY2(TDownloadRows::SpeedCell(Row(0)).endsWith(" KB/Sec"), qPrintable(TDownloadRows::SpeedCell(Row(0))));
    QTRY_VERIFY_WITH_TIMEOUT(
        !totals.isEmpty() && totals.last().at(0).toInt() == 1 && totals.last().at(1).toDouble() > 0, 30000);
    Select(0);
    Key(QKeySequence("Ctrl+T"));
    QTRY_COMPARE_WITH_TIMEOUT(Status(0), QString("Paused"), 20000);
    QCOMPARE(TDownloadRows::SpeedCell(Row(0)), QString());
    QCOMPARE(TDownloadRows::TimeLeftCell(Row(0)), QString());
    QTRY_VERIFY_WITH_TIMEOUT(totals.last().at(0).toInt() == 0, 20000);
    // The header: Status right after the file, Time left right after Speed.
    QHeaderView* header = m_tab->lvdown()->header();
    const int status = m_tab->lvdown()->columnCount() - 2, left = status + 1;
    QCOMPARE(header->visualIndex(status), 1);
    QCOMPARE(header->visualIndex(left), header->visualIndex(4) + 1);
    QCOMPARE(m_tab->lvdown()->headerItem()->text(status), QString("Status"));
    QCOMPARE(m_tab->lvdown()->headerItem()->text(left), QString("Time left"));
}

void TestDownloadStatus::deleteAsks_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("cancel") << "btnCancel";
    QTest::newRow("delete") << "btnDeleteFiles";
    QTest::newRow("keep the partial file") << "btnKeepPartial";
}

void TestDownloadStatus::deleteAsks() {
    // Delete on a task with downloaded bytes asks; the answer decides what stays.
    QFETCH(QString, answer);
    const QString file = PausedWithBytes(QStringLiteral("asked%1.bin").arg(m_dirs));
    QVERIFY(QFile::exists(file + ".bkd"));
    Select(0);
    Key(QKeySequence(Qt::Key_Delete));
    QTRY_VERIFY_WITH_TIMEOUT(DeleteQuestion(), 20000);
    QCOMPARE(DeleteQuestion()->text(), QString("Remove the task and delete its partial file?"));
    QCOMPARE(m_tab->RowCount(), 1);
    Answer(answer.toLatin1().constData());
    QCOMPARE(m_tab->RowCount(), answer == "btnCancel" ? 1 : 0);
    const bool filesStay = answer != "btnDeleteFiles";
    QTRY_COMPARE_WITH_TIMEOUT(QFile::exists(file + ".bkd"), filesStay, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(QFile::exists(file + ".cfg"), filesStay, 20000);
    if (answer == "btnKeepPartial") {
        // A later run goes on with what was kept: the part table counts the bytes.
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(file + ".cfg").contains("RecSize="), 20000);
    }
}

void TestDownloadStatus::deleteAllAsks() {
    // A row without bytes goes without a question; Delete All asks for the whole list.
    const TClosedPort closed;
    Add(QStringLiteral("http://127.0.0.1:%1/none.bin").arg(closed.Port()));
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->RowCount(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(Row(0)->data(0, Qt::UserRole).toInt(), 3, 30000);
    Select(0);
    Key(QKeySequence(Qt::Key_Delete));
    QCOMPARE(m_tab->RowCount(), 0);
    QVERIFY(!DeleteQuestion());
    const QString file = PausedWithBytes(QStringLiteral("all%1.bin").arg(m_dirs));
    Key(QKeySequence("Ctrl+Del"));
    QTRY_VERIFY_WITH_TIMEOUT(DeleteQuestion(), 20000);
    QCOMPARE(DeleteQuestion()->text(), QString("Remove all 1 tasks and delete their partial files?"));
    Answer("btnDeleteFiles");
    QCOMPARE(m_tab->RowCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(file + ".bkd"), 20000);
}

void TestDownloadStatus::dialogRefusesAddress_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("words") << "hello world";
    QTest::newRow("ftp") << "ftp://127.0.0.1/clip.bin";
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("no host") << "http:///clip.bin";
}

void TestDownloadStatus::dialogRefusesAddress() {
    // OK on an address that is not http(s) says so in the dialog, which stays open; a corrected
    // address, with spaces around it, is taken trimmed.
    QFETCH(QString, address);
    TNewDownloadDialog* dlg = OpenDialog(address);
    QVERIFY(dlg);
    ClickOk(dlg);
    QVERIFY(dlg->lblWarning()->isVisible());
    QCOMPARE(dlg->lblWarning()->text(), QString("Only http:// and https:// addresses can be downloaded."));
    QCOMPARE(m_tab->NewDownDialog(), dlg);
    QCOMPARE(m_tab->RowCount(), 0);
    m_nginx.AddFile("ok.bin", 1000);
    dlg->edturl()->setText("  " + m_nginx.Url("/files/ok.bin") + " ");
    QSignalSpy done(m_tab, &TDownloadTab::FileCompleted);
    ClickOk(dlg);
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->NewDownDialog(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);
    QCOMPARE(done.first().first().toString(), m_saveDir + "/ok.bin");
}

void TestDownloadStatus::dialogNamesDuplicates() {
    // The same address as a listed task, and a file that is already there: the dialog names the
    // duplicate, and a second OK goes on.
    m_nginx.AddFile("twice.bin", 8 * 1024 * 1024);
    const QString listed = m_nginx.Url("/slow/twice.bin");
    Add(listed);
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->RowCount(), 1, 20000);
    TNewDownloadDialog* dlg = OpenDialog(listed);
    QVERIFY(dlg);
    ClickOk(dlg);
    QVERIFY(dlg->lblWarning()->isVisible());
    QVERIFY2(dlg->lblWarning()->text().startsWith("Already in the list as \""), qPrintable(dlg->lblWarning()->text()));
    QCOMPARE(m_tab->RowCount(), 1);
    ClickOk(dlg);
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->NewDownDialog(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_tab->RowCount(), 2, 20000);
    // Already downloaded: a file of that name is in the folder.
    const QByteArray old = m_nginx.AddFile("had.bin", 1000);
    QFile f(m_saveDir + "/had.bin");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(old);
    f.close();
    dlg = OpenDialog(m_nginx.Url("/files/had.bin"));
    QVERIFY(dlg);
    ClickOk(dlg);
    QCOMPARE(dlg->lblWarning()->text(), "Already downloaded: \"" + m_saveDir + "/had.bin\". Download again? Press OK.");
    QCOMPARE(m_tab->RowCount(), 2);
    // Cancel: nothing is added.
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->NewDownDialog(), 20000);
    QCOMPARE(m_tab->RowCount(), 2);
}

void TestDownloadStatus::percentOfCell_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("percent");  // -1: no bar
    QTest::newRow("start") << "0%" << 0.0;
    QTest::newRow("half") << "50.25%" << 50.25;
    QTest::newRow("over") << "100.40%" << 100.0;
    QTest::newRow("plain zero") << "0" << -1.0;
    QTest::newRow("empty") << "" << -1.0;
    QTest::newRow("not a number") << "nan%" << -1.0;
}

void TestDownloadStatus::percentOfCell() {
    QFETCH(QString, text);
    QFETCH(double, percent);
    const std::optional<double> p = TProgressDelegate::PercentOf(text);
    QCOMPARE(p.has_value(), percent >= 0);
    if (p)
        QCOMPARE(*p, percent);
}

void TestDownloadStatus::wordsOfTheLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("gone");
    QTest::addColumn<QString>("running");
    QTest::newRow("English") << "English"
                             << "The video is gone (HTTP 410)"
                             << "Downloading";
    QTest::newRow("German") << "German"
                            << "Das Video ist nicht mehr da (HTTP 410)"
                            << "Wird geladen";
}

void TestDownloadStatus::wordsOfTheLanguage() {
    // The row's words come from the language file's Message section.
    QFETCH(QString, language);
    QFETCH(QString, gone);
    QFETCH(QString, running);
    SetLanguageFile(SourcePath(QStringLiteral("resources/Languages/%1.ini").arg(language)));
    QCOMPARE(TaskStatusText::Failure(TTransferResult::TKind::HttpError, 410, "Gone"), gone);
    QCOMPARE(TaskStatusText::For(TTaskStatus::Running, nullptr), running);
    SetLanguageFile(SourcePath("resources/Languages/English.ini"));
}

void TestDownloadStatus::windowShowsTotals() {
    // The main window's status bar and its tray icon's tooltip say how many downloads run and how
    // fast, and go back when none does.
    TTestHome home;
    AppHome::Set(home.Path());
    home.Write("config.ini",
               "[Update]\r\nProductSite=http://127.0.0.1:9\r\n[Settings]\r\nAutoPlay=0\r\nPlaySound=0\r\n"
               "HintPanel=0\r\nSaveDir=" +
                   home.File("Videos").toUtf8() + "\r\n");
    m_nginx.AddFile("window.bin", 8 * 1024 * 1024);
    auto w = std::make_unique<TMainWindow>(QStringList());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QString tip = w->TrayIcon()->toolTip();
    w->DownloadTab()->QueueAddress(m_nginx.Url("/slow/window.bin"));
    TNewDownloadDialog* dlg = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dlg = w->DownloadTab()->NewDownDialog()) && dlg->isVisible(), 20000);
    ClickOk(dlg);
    const QRegularExpression running("^1 downloading, [0-9]+\\.[0-9] KB/s$");
    QTRY_VERIFY_WITH_TIMEOUT(running.match(w->DownloadTotals()->text()).hasMatch(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(w->TrayIcon()->toolTip(), tip + "\n" + w->DownloadTotals()->text(), 20000);
    TDownloadTask* task = w->DownloadTab()->TaskOf(w->DownloadTab()->lvdown()->topLevelItem(0));
    QVERIFY(task);
    task->Pause();
    QTRY_COMPARE_WITH_TIMEOUT(w->DownloadTotals()->text(), QString(), 20000);
    QCOMPARE(w->TrayIcon()->toolTip(), tip);
    AppHome::Set(m_home.Path());
}

QTEST_MAIN(TestDownloadStatus)
#include "test_dltab_status.moc"
