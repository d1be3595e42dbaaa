/*
 * Drives the windows of an X server by running xdotool once per action and reading what it prints.
 * Finding windows, checking for a menu and sending clicks or keys all go through Xdo, which uses
 * the path Init stored, so Init has to run first. Window ids travel as the decimal text xdotool
 * prints; ShowsSomething turns one into a number to grab its pixels through Qt.
 */
#include "tests/support/XDriver.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>

QString TXDriver::Init() {
    m_xdotool = TestSupport::FindTool(QStringLiteral("xdotool"));
    return m_xdotool;
}

QString TXDriver::Xdo(const QStringList& args) const {
    QProcess p;
    p.start(m_xdotool, args);
    // xdotool may wait for one of this process's own windows: the event loop runs meanwhile.
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 30000))
        p.kill();
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

QString TXDriver::WaitWindow(const QString& titlePattern, int ms) const {
    QString id;
    const bool found = QTest::qWaitFor(
        [&] {
            // xdotool prints one id per line, so section keeps the first match; empty output
            // leaves id empty and the wait goes on.
            id = Xdo({"search", "--onlyvisible", "--name", titlePattern}).section('\n', 0, 0);
            return !id.isEmpty();
        },
        ms);
    return found ? id : QString();
}

bool TXDriver::MenuUp() const {
    const QStringList shown = Xdo({"search", "--onlyvisible", "--class", "TovelVideoDownload"}).split('\n');
    for (const QString& w : shown)
        if (!w.isEmpty() && Xdo({"getwindowname", w}) == "TovelVideoDownload")
            return true;
    return false;
}

bool TXDriver::MenuKeys(const QString& window, QPoint at, const QStringList& keys) const {
    // One click of button 3, the right button in X.
    Click(window, at, 1, 3);
    if (!QTest::qWaitFor([&] { return MenuUp(); }, 20000))
        return false;
    Xdo(QStringList{"key"} + keys);
    return true;
}

void TXDriver::Click(const QString& window, QPoint at, int count, int button) const {
    Xdo({"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y())});
    // The pointer's move reaches the widget before the press, as a hand's would.
    QTest::qWait(150);
    Xdo({"click", "--repeat", QString::number(count), "--delay", "80", QString::number(button)});
    QTest::qWait(250);
}

bool TXDriver::ShowsSomething(const QString& window, const QRect& area) {
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(WId(window.toULongLong()), area.x(), area.y(), area.width(), area.height())
                            .toImage();
    // One pixel unlike the top-left one is enough. A failed grab gives an image of height 0 and so
    // false.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != shot.pixel(0, 0))
                return true;
    return false;
}
