// The Settings tab's "Streams" choice on the real widgets: what config.ini says shows, the control
// lies inside the page, and a choice made with the keyboard is saved.
#include "app/ui/MainWindow.h"
#include "app/ui/SettingsTab.h"
#include "core/AppHome.h"
#include "platform/ini/IniFile.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QTabWidget>
#include <QtTest>

class TestStreamSettings : public QObject {
    Q_OBJECT
private slots:
    void choiceShownAndSaved();
};

void TestStreamSettings::choiceShownAndSaved() {
    TestSupport::TTestHome home;
    AppHome::Set(home.Path());
    home.Write("config.ini",
               "[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nStreamVariant=2\nStreamMaxHeight=480\n");
    auto w = std::make_unique<TMainWindow>(QStringList());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QWidget* page = w->SettingsTab()->Page();
    w->pcmain()->setCurrentWidget(page);
    auto* choice = page->findChild<QComboBox*>("cbbstream");
    QVERIFY(choice);
    QCOMPARE(choice->currentText(), QStringLiteral("Up to 480 lines"));
    // Within the page as the window first shows it: a user can reach it.
    QVERIFY(choice->isVisible());
    QVERIFY(page->rect().contains(QRect(choice->mapTo(page, QPoint(0, 0)), choice->size())));
    // One step up with the keyboard: "Lowest quality".
    choice->setFocus();
    QTest::keyClick(choice, Qt::Key_Up);
    QCOMPARE(choice->currentText(), QStringLiteral("Lowest quality"));
    // Leaving the tab saves what changed.
    w->pcmain()->setCurrentIndex(0);
    w.reset();
    const TIniFile ini(home.File("config.ini"));
    QCOMPARE(ini.ReadInteger("Settings", "StreamVariant", -1), 1);
    QCOMPARE(ini.ReadInteger("Settings", "StreamMaxHeight", -1), 480);
}

QTEST_MAIN(TestStreamSettings)
#include "test_streamsettings.moc"
