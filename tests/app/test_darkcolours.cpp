// On a dark desktop the choice of the desktop's colours keeps its palette, and the program's icons
// stay legible on it. A process of its own: the desktop's palette is the one the program starts with.
#include "app/ui/MainWindow.h"
#include "core/AppHome.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QStyle>
#include <QTest>
#include <QToolButton>

class TestDarkColours : public QObject {
    Q_OBJECT
private slots:
    void iconsLegibleOnDarkDesktop();
};

void TestDarkColours::iconsLegibleOnDarkDesktop() {
    const QColor dark(0x30, 0x30, 0x30);
    QPalette desktop;
    desktop.setColor(QPalette::Window, dark);
    desktop.setColor(QPalette::Button, dark);
    desktop.setColor(QPalette::WindowText, Qt::white);
    desktop.setColor(QPalette::ButtonText, Qt::white);
    QApplication::setPalette(desktop);
    TestSupport::TTestHome home;
    home.Write("config.ini",
               "[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nCloseAsk=1\n[Window]\nDesktopColors=1\n");
    AppHome::Set(home.Path());
    TMainWindow w(QStringList{});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(QApplication::palette().color(QPalette::Window), dark);
    // The play button's mid-blue triangle sits on a light backdrop: most of its icon area is light.
    auto* play = w.findChild<QToolButton*>("btnPlay");
    QVERIFY(play);
    const QImage shot = play->grab().toImage();
    const QRect icon(QPoint(0, 0), play->iconSize());
    const QRect area = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, icon.size(), shot.rect());
    int light = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) light += QColor(shot.pixel(x, y)).lightness() > 180 ? 1 : 0;
    QVERIFY2(light > area.width() * area.height() / 3, qPrintable(QString::number(light)));
    w.RequestExit();
}

QTEST_MAIN(TestDarkColours)
#include "test_darkcolours.moc"
