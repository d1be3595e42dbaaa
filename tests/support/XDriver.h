#pragma once
// The test's hands on a real X server: xdotool moves the mouse, clicks and types into the program's
// windows as a user would, and windows are found by their titles.
#include <QApplication>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "tests/support/TestSupport.h"

class TXDriver {
public:
    // Finds xdotool: its path, empty when it is not installed.
    QString Init();
    const QString& Tool() const { return m_xdotool; }
    // xdotool's output for args, trimmed.
    QString Xdo(const QStringList& args) const;
    // The first visible window whose title matches the pattern, once there is one; empty after ms.
    QString WaitWindow(const QString& titlePattern, int ms = 30000) const;
    // Whether one of the program's pop-up menus is up: a window of the program's class that carries
    // the program's name (in _NET_WM_NAME only, so search --name does not find it).
    bool MenuUp() const;
    // A right click at a place of a window, then keys once the menu is up (keys pressed earlier
    // would go to the window below). False when no menu came up.
    bool MenuKeys(const QString& window, QPoint at, const QStringList& keys) const;
    // Clicks a mouse button count times at a place of a window.
    void Click(const QString& window, QPoint at, int count = 1, int button = 1) const;
    // Whether an area of a window shows something other than one flat colour.
    static bool ShowsSomething(const QString& window, const QRect& area);

private:
    QString m_xdotool;
};

// main() of a test of windows: on a private Xvfb when one starts (QT_QPA_PLATFORM=xcb), else
// offscreen, where the test's initTestCase decides to skip or fail.
template <class Test>
int RunOnXvfb(int argc, char** argv, const char* screen = "1280x1024x24") {
    const QString xvfb = TestSupport::FindTool(QStringLiteral("Xvfb"));
    if (!xvfb.isEmpty() && TestSupport::StartXvfb(xvfb, screen)) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        TestSupport::StopXvfb();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        Test test;
        rc = QTest::qExec(&test, argc, argv);
    }
    TestSupport::StopXvfb();
    return rc;
}
