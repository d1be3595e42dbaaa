// The Download tab's row of a task that waits for a server that cannot be reached.
#include "core/AppHome.h"
#include "core/Languages.h"
#include "download/ui/DownloadTab.h"
#include "download/ui/NewDownloadDialog.h"
#include "tests/support/TestSupport.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

using namespace TestSupport;

class TestDownloadTabRetry : public QObject {
    Q_OBJECT
private slots:
    void rowSaysRetrying_data();
    void rowSaysRetrying();

private:
    TTestHome m_home;
};

void TestDownloadTabRetry::rowSaysRetrying_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("English") << "English"
                             << "Retrying in ";
    QTest::newRow("German") << "German"
                            << "Neuer Versuch in ";
}

void TestDownloadTabRetry::rowSaysRetrying() {
    // An address typed into the dialog whose server refuses: the row's Speed cell counts down to the
    // next try and says why, in the language of the window.
    QFETCH(QString, language);
    QFETCH(QString, prefix);
    AppHome::Set(m_home.Path());
    SetLanguageFile(SourcePath(QStringLiteral("resources/Languages/%1.ini").arg(language)));
    const QString saveDir = m_home.File(QStringLiteral("Videos") + language);
    QDir().mkpath(saveDir);
    TSettings settings;
    settings.SaveDir = saveDir;
    settings.AutoPlay = false;
    settings.PlaySound = false;
    settings.MaxTask = 5;
    TProxyInfo proxy;
    QWidget window;
    auto* tab = new TDownloadTab(settings, proxy, &window);
    auto* lay = new QVBoxLayout(&window);
    lay->addWidget(tab->Page());
    window.show();
    QTimer::singleShot(200, this, [tab] {
        QTest::mouseClick(tab->NewDownDialog()->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    const TClosedPort closed;
    tab->QueueAddress(QStringLiteral("http://127.0.0.1:%1/clip.bin").arg(closed.Port()));
    QTRY_COMPARE_WITH_TIMEOUT(tab->RowCount(), 1, 10000);
    QTreeWidgetItem* row = tab->lvdown()->topLevelItem(0);
    const int speed = 4;
    QTRY_VERIFY2_WITH_TIMEOUT(row->text(speed).startsWith(prefix), qPrintable(row->text(speed)), 20000);
    QVERIFY2(row->text(speed).endsWith(QStringLiteral(" s: Connection refused")), qPrintable(row->text(speed)));
    QCOMPARE(row->toolTip(speed), row->text(speed));
    QCOMPARE(row->data(0, Qt::UserRole).toInt(), 0);  // still probing, not failed
    const QStringList log = *tab->Items().last().Info.Log;
    QVERIFY2(log.contains(QStringLiteral("Retrying in 1 s: Connection refused")), qPrintable(log.join('|')));
}

QTEST_MAIN(TestDownloadTabRetry)
#include "test_dltab_retry.moc"
