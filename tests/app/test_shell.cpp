// The main window's life cycle: close question, tray, exit confirmation, settings moments, language.
#include "app/ui/CloseQuestion.h"
#include "app/ui/DropWindow.h"
#include "app/ui/MainWindow.h"
#include "app/ui/SettingsTab.h"
#include "convert/ui/ConvertTab.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "core/ui/LanguageUi.h"
#include "download/ui/DownloadTab.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/NoticeHelper.h"
#include "platform/ui/NoticeLink.h"
#include "platform/ui/NoticeWindow.h"
#include "platform/ui/RadioGroup.h"
#include "tests/support/TestSupport.h"

#include <QDesktopServices>
#include <QMenu>
#include <QStatusBar>
#include <QUrl>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

namespace {
// Answers the next modal window that opens: the close question with an item, a message box with a button.
void answerNextModal(std::function<void(QWidget*)> fn) {
    // A modal dialog runs its own event loop and holds up its caller, so the answer has to come
    // from a timer that fires inside that loop. Call this before the code that opens the dialog.
    // It polls at 20 ms until a modal widget is active.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            // Stopped before fn runs, so that events handled during the click cannot deliver a
            // second timeout and answer twice. The timer has no parent and frees itself here.
            timer->stop();
            timer->deleteLater();
            fn(w);
        }
    });
    timer->start();
}

// Item 0 sends the window to the tray and item 1 exits the program. Arm it before calling close().
void chooseClose(int item) {
    answerNextModal([item](QWidget* w) {
        auto* ask = qobject_cast<TCloseQuestion*>(w);
        QVERIFY(ask);
        ask->rgclose()->SetItemIndex(item);
        ask->findChild<QPushButton*>("btnOK")->click();
    });
}

// The text is filled in when the box is answered, not when this returns, so the string behind the
// pointer must live until then.
void pressButton(QMessageBox::StandardButton button, QString* text = nullptr) {
    answerNextModal([button, text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        // The text is read before the click, because the click may close the box and end its life.
        if (text)
            *text = box->text();
        box->button(button)->click();
    });
}

// Searches the whole widget tree by object name. The result is null when the name is absent or
// belongs to another type, and the callers use it without a check.
template <class T>
T* child(QWidget* w, const char* name) {
    return w->findChild<T*>(QLatin1String(name));
}
}  // namespace

// Qt Test calls the private slots as test functions, and a slot ending in _data supplies the rows
// for its namesake. Windows are locals of the test functions, so they are gone before init()
// replaces the home folder they worked in.
class TestShell : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again before each data row, so no row sees
    // the files of the one before.
    void init();
    void firstStartDefaults();
    void closeQuestionToTrayThenTrayExit();
    void closeQuestionExitAsksForDownloads();
    void runningDownloadsAskedOnce();
    void exitBeforeCloseButtonKeepsFirstRun();
    void completionNoticesOnDropWindow_data();
    void completionNoticesOnDropWindow();
    void settingsReachFileOnFlaggedTabChange();
    void spinClampAndHandedValue();
    void windowsSaveDirFallsBack();
    void languageSwitchKeepsMissingKeys();
    void newVersionButtonBlinks();
    void noTrayMinimisesAndMenuOnTopBar();
    void mediaTypeClamped_data();
    void mediaTypeClamped();
    void passwordNoticeOnce();
    void helpOpensGuide();
    void shippedLanguagesComplete_data();
    void shippedLanguagesComplete();

private:
    // The update check of the first show stays on loopback (a closed port).
    void writeConfig(const QByteArray& rest) {
        // The text lands after the Update section, so it must open with its own section header or
        // its keys would belong to Update. Tests call this before newWindow() so that the window
        // starts from these values.
        m_home->Write("config.ini", "[Update]\nProductSite=http://127.0.0.1:9\n" + rest);
    }
    std::unique_ptr<TestSupport::TTestHome> m_home;
    // The caller owns the window. Destroying it is part of several tests, because the settings are
    // written at that point.
    std::unique_ptr<TMainWindow> newWindow() {
        auto w = std::make_unique<TMainWindow>(QStringList());
        w->show();
        return w;
    }
};

void TestShell::init() {
    m_home = std::make_unique<TestSupport::TTestHome>();
    // The home must be set before a window is built, since the window looks for its config and
    // languages there.
    AppHome::Set(m_home->Path());
    writeConfig("");
    // The shipped language files, as an installed program finds them beside itself.
    QDir().mkpath(m_home->File("Languages"));
    // QFile::copy does not overwrite, which is fine here because the home folder is new.
    for (const QString& f : QDir(TestSupport::SourcePath("resources/Languages")).entryList(QDir::Files))
        QFile::copy(TestSupport::SourcePath("resources/Languages/") + f, m_home->File("Languages/" + f));
}

// The config holds nothing but the update address, so the values checked here are the program's
// own defaults.
void TestShell::firstStartDefaults() {
    auto w = newWindow();
    // Nothing in the test makes this folder; starting the window does.
    QVERIFY(QFileInfo(m_home->File("Videos")).isDir());
    QWidget* page = w->SettingsTab()->Page();
    QVERIFY(child<QCheckBox>(page, "chkAP")->isChecked());
    QVERIFY(child<QCheckBox>(page, "chkpa")->isChecked());
    QVERIFY(child<QCheckBox>(page, "chkPop")->isChecked());
    QVERIFY(!child<QCheckBox>(page, "chkac")->isChecked());
    // The type group is disabled while chkac is unticked, yet it still shows its first item.
    // Ticking the box further down enables it.
    QVERIFY(!w->SettingsTab()->rgtype()->isEnabled());
    QCOMPARE(w->SettingsTab()->rgtype()->ItemIndex(), 0);
    QCOMPARE(w->SettingsTab()->rgclose()->ItemIndex(), 0);
    QCOMPARE(child<QSpinBox>(page, "edttask")->value(), 5);
    QCOMPARE(child<QSpinBox>(page, "edtpage")->value(), 5);
    // Without a stored proxy the four proxy fields are disabled. The field name is passed along so
    // that a failure tells which one it was.
    for (const char* e : {"edthost", "edtprot", "edtUser", "edtpass"})
        QVERIFY2(!child<QLineEdit>(page, e)->isEnabled(), e);
    // Filling the controls from the config must not count as an edit, or the first tab change
    // would save. This is checked before the test touches a control itself.
    QVERIFY(!w->SettingsChanged);
    // The idle rules follow the controls.
    child<QCheckBox>(page, "chkac")->setChecked(true);
    QVERIFY(w->SettingsTab()->rgtype()->isEnabled());
    QVERIFY(w->windowTitle().startsWith("Tovel Video Download "));
}

void TestShell::closeQuestionToTrayThenTrayExit() {
    auto w = newWindow();
    // Replaces the real tray lookup, so the result does not depend on the desktop the test runs
    // on.
    w->SetTrayAvailableQuery([] { return true; });  // a desktop with a system tray
    chooseClose(0);
    // close() returns false because the window refuses the close event; going to the tray is not a
    // close.
    QVERIFY(!w->close());
    QTRY_VERIFY_WITH_TIMEOUT(w->InTray(), 30000);
    QVERIFY(!w->isVisible());
    // CloseAsk means that the question has been answered, not that it should be asked. Once it is
    // true, close() follows the stored choice in CloseApp.
    QVERIFY(w->Settings.CloseAsk);
    QCOMPARE(w->SettingsTab()->rgclose()->ItemIndex(), 0);
    // The close button now goes straight to the tray without asking.
    w->RestoreFromTray();
    QVERIFY(w->isVisible() && !w->InTray());
    QVERIFY(!w->close());
    // Checked without waiting: with no question to answer, the window is in the tray by the time
    // close() returns.
    QVERIFY(w->InTray());
    // The tray's Exit ends the program; the settings are written at destruction.
    w->RestoreFromTray();
    w->RequestExit();
    QVERIFY(w->ExitRequested);
    QVERIFY(!w->isVisible());
    // The window must be destroyed before the file is opened, or the reader would miss the final
    // save.
    w.reset();
    const TIniFile ini(m_home->File("config.ini"));
    // The defaults are the opposite of the expected values, so a key that was never written fails
    // the test.
    QVERIFY(ini.ReadBool("Settings", "CloseAsk", false));
    QVERIFY(!ini.ReadBool("Settings", "CloseApp", true));
}

void TestShell::closeQuestionExitAsksForDownloads() {
    // Three downloads whose server never answers (two probing, one waiting for a slot) and a row
    // without a task: the question counts the three.
    writeConfig("[Task]\nMaxTask=2\n");
    // The handler sends nothing, so the downloads stay unfinished. The server is declared before
    // the window and therefore outlives it.
    TestSupport::TFixtureServer silent([](QTcpSocket*, const QByteArray&) {});
    auto w = newWindow();
    for (int i = 0; i < 3; ++i)
        w->DownloadTab()->AddSavedTask(QStringLiteral("f%1.flv").arg(i), "f", m_home->File("Videos"),
                                       silent.Url(QStringLiteral("/f%1.flv").arg(i)), "UnKnow");
    // The list owns the new row. It makes four rows in all, while the question must still say 3.
    new QTreeWidgetItem(w->DownloadTab()->lvdown(), QStringList{"no task"});
    QString question;
    chooseClose(1);
    // The zero delay holds back the second poller until events are processed, which gives the
    // first one a head start. Armed together, this one could meet the close question, and its cast
    // to QMessageBox would fail.
    QTimer::singleShot(0, [&] { pressButton(QMessageBox::No, &question); });
    QVERIFY(!w->close());  // refused: still running, nothing changed
    QTRY_COMPARE_WITH_TIMEOUT(question, QString("Downloads still running: 3. Do you want to exit now?"), 30000);
    QVERIFY(w->isVisible());
    // The choice to exit is kept even though the exit itself was refused.
    QVERIFY(w->Settings.CloseApp);
    QCOMPARE(w->SettingsTab()->rgclose()->ItemIndex(), 1);
    // Second close: no close question, the download question again; Yes exits.
    pressButton(QMessageBox::Yes);
    QVERIFY(!w->close());  // the question opens; the answer closes the window
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 30000);
}

void TestShell::runningDownloadsAskedOnce() {
    // Exit was chosen before; an exit request while the question is open (the drop window's Exit)
    // asks nothing more.
    writeConfig("[Settings]\nCloseAsk=1\nCloseApp=1\n");
    TestSupport::TFixtureServer silent([](QTcpSocket*, const QByteArray&) {});
    auto w = newWindow();
    w->DownloadTab()->AddSavedTask("f.flv", "f", m_home->File("Videos"), silent.Url("/f.flv"), "UnKnow");
    // Counts the visible question boxes; each match adds 1. Visibility is tested because a closed
    // box may exist for a while before it is deleted.
    auto questions = [] {
        int n = 0;
        for (QWidget* t : QApplication::topLevelWidgets()) n += t->objectName() == "TaskRunningBox" && t->isVisible();
        return n;
    };
    // No answer is armed here, so close() has to return while the question is still open instead
    // of waiting in a nested loop.
    QVERIFY(!w->close());
    QTRY_COMPARE_WITH_TIMEOUT(questions(), 1, 30000);
    w->RequestExit();
    QCOMPARE(questions(), 1);
    QVERIFY(w->isVisible());
    // The box is already open, so the poller finds it on its first timeouts.
    pressButton(QMessageBox::Yes);
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 30000);
    QCOMPARE(questions(), 0);
}

// The last character of a download source is the notice kind: "download1" gives 1 and offers
// Convert, "download2" gives 2 and offers Play.
void TestShell::completionNoticesOnDropWindow_data() {
    QTest::addColumn<QString>("source");  // the download tab with a notice kind, or the convert tab
    QTest::addColumn<bool>("hintPanel");
    QTest::addColumn<QString>("firstLink");  // empty: no notice
    QTest::newRow("download, Convert offered") << "download1" << true << "Convert";
    QTest::newRow("download, Play offered") << "download2" << true << "Play";
    QTest::newRow("conversion") << "convert" << true << "Play";
    QTest::newRow("conversion, HintPanel off") << "convert" << false << "";
    QTest::newRow("download, HintPanel off") << "download1" << false << "";
}

void TestShell::completionNoticesOnDropWindow() {
    // Each tab's notice about a finished file reaches the drop window's notices directly.
    QFETCH(QString, source);
    QFETCH(bool, hintPanel);
    QFETCH(QString, firstLink);
    // An empty text leaves HintPanel out of the config, so the true rows also prove that notices
    // are on by default.
    writeConfig(hintPanel ? "" : "[Settings]\nHintPanel=0\n");
    auto w = newWindow();
    QVERIFY(w->DropWindow() && w->DropWindow()->isVisible());
    const TNoticeHelper* notices = w->DropWindow()->NoticeHelper();
    const QString file = m_home->File("clip.flv");
    // The tabs' signals are emitted directly, so no download or conversion has to run and clip.flv
    // need not exist.
    if (source == "convert")
        emit w->findChild<TConvertTab*>()->ShowPlayNotice(file, "clip.flv\rDone");
    else
        emit w->DownloadTab()->CompletionNotice(source.back().digitValue(), file, "clip.flv\rDone");
    // Returns early because first() must not be called on an empty list.
    if (firstLink.isEmpty()) {
        QCOMPARE(notices->Notices().size(), 0);
        return;
    }
    QCOMPARE(notices->Notices().size(), 1);
    const TNoticeWindow* n = notices->Notices().first();
    QCOMPARE(n->FileName, file);
    QCOMPARE(n->FirstLink()->text(), firstLink);
    // The carriage return in the notice text becomes a line break in the label.
    QCOMPARE(n->MessageLabel()->text(), QString("clip.flv\nDone"));
}

void TestShell::exitBeforeCloseButtonKeepsFirstRun() {
    {
        // The inner scope destroys the window, which writes the config that is read below.
        auto w = newWindow();
        w->RequestExit();
        QVERIFY(!w->isVisible());
    }
    const TIniFile ini(m_home->File("config.ini"));
    QVERIFY(ini.FileExists());
    // Leaving through RequestExit() does not count as answering the close question, so the next
    // start can still ask it. The default of true makes a missing key fail.
    QVERIFY(!ini.ReadBool("Settings", "CloseAsk", true));
}

void TestShell::settingsReachFileOnFlaggedTabChange() {
    auto w = newWindow();
    QWidget* page = w->SettingsTab()->Page();
    // Proxy buttons set no flag: a tab change saves nothing yet.
    child<QRadioButton>(page, "rbhttp")->setChecked(true);
    QVERIFY(!w->SettingsChanged);
    // A tab change is the moment of saving, but it saves only if SettingsChanged is set. The index
    // must differ from the current one, as QTabWidget signals real changes only.
    w->pcmain()->setCurrentIndex(1);
    QVERIFY(!TIniFile(m_home->File("config.ini")).SectionExists("Proxy"));
    child<QLineEdit>(page, "edthost")->setText("127.0.0.1");
    child<QLineEdit>(page, "edtpass")->setText("s3cret");
    QVERIFY(w->SettingsChanged);
    w->pcmain()->setCurrentIndex(4);
    const TIniFile ini(m_home->File("config.ini"));
    QCOMPARE(ini.ReadInteger("Proxy", "Type", -1), 1);
    QCOMPARE(ini.ReadString("Proxy", "Host", ""), QString("127.0.0.1"));
    // The stored password must not contain the typed text.
    QVERIFY(!ini.ReadString("Proxy", "Password", "").contains("s3cret"));
    // The file starts with Settings, then Task and Proxy; SoundFile joins Settings.
    QCOMPARE(ini.ReadSections(), QStringList({"Update", "Settings", "Task", "Proxy"}));
    QCOMPARE(ini.ReadSection("Settings").last(), QString("SoundFile"));
    QVERIFY(w->SettingsChanged);  // not cleared by a save
}

// The spin boxes pull stored values into their range: 20 tasks show as 10 and 0 pages as 1. A
// language without a file falls back to English.
void TestShell::spinClampAndHandedValue() {
    writeConfig("[Task]\nMaxTask=20\n[Settings]\nMaxPage=0\nLanguage=Klingon\n");
    auto w = newWindow();
    QCOMPARE(child<QSpinBox>(w->SettingsTab()->Page(), "edttask")->value(), 10);
    QCOMPARE(child<QSpinBox>(w->SettingsTab()->Page(), "edtpage")->value(), 1);
    QCOMPARE(w->Settings.MaxTask, 20);  // handed to the scheduler until the first save
    QCOMPARE(w->Settings.Language, QString("English"));
    QCOMPARE(w->SettingsTab()->cbblang()->currentText(), QString("English"));
    // Saving reads the controls back into Settings, which is where 20 turns into the 10 on
    // display.
    w->SaveSettings();
    QCOMPARE(w->Settings.MaxTask, 10);
    QCOMPARE(TIniFile(m_home->File("config.ini")).ReadInteger("Task", "MaxTask", 0), 10);
    QCOMPARE(TIniFile(m_home->File("config.ini")).ReadString("Settings", "Language", ""), QString("English"));
}

void TestShell::windowsSaveDirFallsBack() {
    // A config.ini from the Windows program: its folder means nothing here.
    writeConfig("[Settings]\r\nSaveDir=C:\\Program Files\\Tovel\\Videos\\\r\n");
    // Outside Windows, a path such as C:\Program Files is a relative name, so creating it would
    // leave an entry in the current folder. An empty current folder makes such an entry visible.
    TestSupport::TTestHome cwd;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.Path()));
    auto w = newWindow();
    // Restored before the checks, since a failing check leaves the function and later tests would
    // inherit the folder.
    QDir::setCurrent(before);
    QCOMPARE(QDir(cwd.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(w->Settings.SaveDir, m_home->File("Videos"));
    QVERIFY(QFileInfo(m_home->File("Videos")).isDir());
    QCOMPARE(child<QLineEdit>(w->SettingsTab()->Page(), "edtPath")->text(), m_home->File("Videos"));
    QCOMPARE(w->statusBar()->currentMessage(),
             QString("The save folder \"C:\\Program Files\\Tovel\\Videos\\\" is not a folder of this system; using "
                     "\"%1\".")
                 .arg(m_home->File("Videos")));
}

void TestShell::languageSwitchKeepsMissingKeys() {
    m_home->Write("Languages/A.ini",
                  "[Translation]\nFrmMain.btnSearch.caption=A-Search\nFrmMain.tsSettings.caption=A-Set\n"
                  "FrmMain.rgclose.items1=A-Exit\nFrmMain.lvdown.Columns[6]=A-Path\n");
    // B translates a single key, so the other texts show what happens to keys it lacks.
    m_home->Write("Languages/B.ini", "[Translation]\nFrmMain.tsSettings.caption=B-Set\n");
    auto w = newWindow();
    w->SelectLanguage("A");
    QCOMPARE(w->pcmain()->tabText(4), QString("A-Set"));
    QCOMPARE(w->SettingsTab()->rgclose()->Item(1), QString("A-Exit"));
    QCOMPARE(w->DownloadTab()->lvdown()->headerItem()->text(6), QString("A-Path"));
    w->SelectLanguage("B");
    QCOMPARE(w->pcmain()->tabText(4), QString("B-Set"));
    // B has no text for this item, so the one from A stays instead of going back to the default.
    QCOMPARE(w->SettingsTab()->rgclose()->Item(1), QString("A-Exit"));
    // A language without a window text leaves the fonts at their defaults.
    QCOMPARE(w->font().family(), QString("Arial"));
    QCOMPARE(w->font().pointSize(), 8);
}

void TestShell::newVersionButtonBlinks() {
    auto w = newWindow();
    // isHidden() reports the button's own state and does not depend on whether its parents are on
    // screen.
    QVERIFY(w->btnnewver()->isHidden());
    // The result of the check is handed in directly, so no server has to answer.
    w->OnUpdateChecked(143, 1);
    QVERIFY(w->btnnewver()->isHidden());
    QVERIFY(!w->tmrnew()->isActive());
    w->OnUpdateChecked(144, 0);
    QVERIFY(!w->btnnewver()->isHidden());
    QCOMPARE(w->btnnewver()->toolTip(), QString("Find new version."));
    QVERIFY(w->tmrnew()->isActive());
    // The blink may be in either phase, so the test compares with the starting state. No events
    // run between the calls, so the timer cannot add a flip of its own.
    const bool before = w->btnnewver()->icon().isNull();
    w->BlinkNewVersionButton();
    QCOMPARE(w->btnnewver()->icon().isNull(), !before);
    w->BlinkNewVersionButton();
    QCOMPARE(w->btnnewver()->icon().isNull(), before);
}

void TestShell::shippedLanguagesComplete_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("German") << "German";
}

void TestShell::shippedLanguagesComplete() {
    // Every text of the main window and every message has a translation in the shipped files.
    QFETCH(QString, language);
    auto w = newWindow();
    const TIniFile ini(m_home->File("Languages/" + language + ".ini"));
    QVERIFY(ini.FileExists());
    // Gaps are collected instead of failing at the first one, so a single run lists them all.
    QStringList missing;
    // The entries have the form key=default text and are gathered from the live window, so a new
    // widget is covered without a change here.
    const QStringList keys = LanguageKeys(w.get(), "FrmMain", TMainWindow::UntranslatedNames());
    for (const QString& k : keys) {
        // Splits at the first equals sign: "a=b=c" gives the key "a" and the text "b=c".
        const QString key = k.section('=', 0, 0);
        const bool emptyDefault = k.section('=', 1).isEmpty();  // nothing to translate
        if (!ini.ValueExists("Translation", key) && !emptyDefault)
            missing << k;
    }
    // Message keys do not come from the window and are listed by hand, so a new message has to be
    // added here. The spelling must match the language files exactly, FialDownURL included.
    for (const char* m :
         {"TaskRunning", "StillRun",  "FirstRun1", "FirstRun2", "FirstRun3", "NewVer",     "TaskInfo",
          "KeyWord",     "Searching", "GetPage",   "Completed", "GetError",  "GetDownURL", "FialDownURL",
          "GetURLFail",  "DownDone",  "Convert",   "Play",      "OpenDir",   "Drag",       "PasswordKept"})
        if (!ini.ValueExists("Message", m))
            missing << QStringLiteral("[Message] ") + m;
    for (const char* t : {"DefaultFont", "DefaultFontSize", "DefaultCharSet", "Information", "OK", "FrmAsk.caption"})
        if (!ini.ValueExists("Translation", t))
            missing << QStringLiteral("[Translation] ") + t;
    if (!missing.isEmpty())
        qWarning().noquote() << "missing:\n" + missing.join('\n');
    QVERIFY(missing.isEmpty());
}

void TestShell::noTrayMinimisesAndMenuOnTopBar() {
    // CloseAsk without CloseApp stands for the tray choice already made, so close() asks nothing.
    // With no tray to go to, the window is minimised instead.
    writeConfig("[Settings]\nCloseAsk=1\n");
    auto w = newWindow();
    w->SetTrayAvailableQuery([] { return false; });
    QVERIFY(!w->close());
    QVERIFY(w->isMinimized());
    QVERIFY(!w->InTray());
    // The tray menu opens from the top bar; its Exit ends the program.
    w->RestoreFromTray();
    QVERIFY(!w->isMinimized());
    // Through the window system, which turns the right button into a context menu request.
    QTest::mouseClick(w->windowHandle(), Qt::RightButton, {}, w->TopBar()->mapTo(w.get(), QPoint(300, 20)));
    QMenu* menu = w->TrayMenu();
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 30000);
    // findChild() sees only actions owned by the menu. An action owned by another object is found
    // through the menu's action list.
    QAction* exit = menu->findChild<QAction*>("Exit1");
    if (!exit)
        for (QAction* a : menu->actions())
            if (a->objectName() == "Exit1")
                exit = a;
    QVERIFY(exit);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(exit).center());
    QTRY_VERIFY_WITH_TIMEOUT(w->ExitRequested, 30000);
    QVERIFY(!w->isVisible());
}

void TestShell::mediaTypeClamped_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("shown");
    QTest::newRow("above") << QByteArray("20") << 15;
    QTest::newRow("below") << QByteArray("-1") << 0;
    QTest::newRow("inside") << QByteArray("7") << 7;
}

void TestShell::mediaTypeClamped() {
    QFETCH(QByteArray, stored);
    QFETCH(int, shown);
    writeConfig("[Settings]\nMediaType=" + stored + "\n");
    auto w = newWindow();
    QCOMPARE(w->SettingsTab()->rgtype()->ItemIndex(), shown);
    // Pulling the value into range sets no flag, so another edit is needed to trigger the save.
    // The box is ticked by default, so unticking it is a real change.
    child<QCheckBox>(w->SettingsTab()->Page(), "chkpa")->setChecked(false);  // a flagged edit
    w->pcmain()->setCurrentIndex(2);
    // The default of -99 differs from the stored and expected values, so a missing key cannot
    // pass.
    QCOMPARE(TIniFile(m_home->File("config.ini")).ReadInteger("Settings", "MediaType", -99), shown);
}

void TestShell::passwordNoticeOnce() {
    // No key can be made: the typed password is not stored, and the user is told once.
    m_home->Write("blocker", "");
    // The blocker is a plain file, so no folder can be created beneath it and the key has no place
    // to go.
    qputenv("XDG_CONFIG_HOME", m_home->File("blocker/config").toUtf8());
    auto w = newWindow();
    QWidget* page = w->SettingsTab()->Page();
    child<QRadioButton>(page, "rbhttp")->setChecked(true);
    child<QLineEdit>(page, "edtpass")->setText("s3cret");
    w->pcmain()->setCurrentIndex(1);
    QCOMPARE(w->statusBar()->currentMessage(),
             QString("The proxy password could not be protected; the saved one was kept."));
    QVERIFY(!TIniFile(m_home->File("config.ini")).ValueExists("Proxy", "Password"));
    w->statusBar()->clearMessage();
    // The changed flag survives a save, so this tab change saves again and meets the same
    // obstacle. The message was cleared first, so a repeated notice would show.
    w->pcmain()->setCurrentIndex(2);
    QCOMPARE(w->statusBar()->currentMessage(), QString());
    // The variable belongs to the whole process, so it is moved off the blocker before later tests
    // run.
    qputenv("XDG_CONFIG_HOME", m_home->File(".config").toUtf8());
}

namespace {
// Stands in for the desktop's file opener and records what it is asked to open.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Qt calls this slot by name, so the name must match the string given to setUrlHandler().
    void openUrl(const QUrl& url) { urls << url; }
};
}  // namespace

void TestShell::helpOpensGuide() {
    TUrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "openUrl");
    auto w = newWindow();
    auto* help = w->findChild<QToolButton*>("btnhelp");
    QVERIFY(help);
    QTest::mouseClick(help, Qt::LeftButton);
    // Removed before the checks, because a failing check leaves the function and the catcher is a
    // local object that Qt would still point to.
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(catcher.urls.size(), 1);
    QFile guide(catcher.urls.first().toLocalFile());
    QVERIFY2(guide.open(QIODevice::ReadOnly), qPrintable(guide.fileName()));
    // The search text includes the closing quote, so the id "files-on-disk" cannot pass for
    // "files".
    const QByteArray html = guide.readAll();
    // What each tab does, the drop window, the command line, where files live, proxies.
    for (const char* id : {"search", "download", "convert", "files", "settings", "player", "tray", "drop",
                           "commandline", "files-on-disk", "proxy"})
        QVERIFY2(html.contains(QByteArray("id=\"") + id + "\""), id);
}

// Creates the QApplication that the widgets need and runs the slots. The moc file is included
// below because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(TestShell)
#include "test_shell.moc"
