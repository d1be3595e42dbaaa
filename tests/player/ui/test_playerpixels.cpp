// On a real X server (Xvfb started here): a playing clip changes the video panel's pixels, and they
// stop changing at its end.
#include "platform/playback/FFPlayer.h"
#include "player/ui/VideoPanel.h"
#include "tests/player/PlayerClips.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Set in main before the test object exists. It holds the reason for a failed start, so
// initTestCase can add it to the failure text.
QString g_xvfbError;

}  // namespace

class TestPlayerPixels : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pixelsFollowThePlayback();

private:
    // Cuts the panel out of a grab of the whole window. panel->geometry() is relative to the
    // parent, so this holds only for a direct child of window. The fixed format lets two shots be
    // compared pixel by pixel.
    QImage grabPanel(QWidget* window, QWidget* panel) {
        const QPixmap shot = window->screen()->grabWindow(window->winId());
        return shot.toImage().copy(panel->geometry()).convertToFormat(QImage::Format_RGB32);
    }
    std::unique_ptr<TestSupport::TTestHome> m_home;
};

void TestPlayerPixels::initTestCase() {
    if (!TestSupport::XvfbRunning()) {
        if (TestSupport::InCi())
            QFAIL(qPrintable("Xvfb could not be started " + g_xvfbError));
        QSKIP("Xvfb is not installed; run scripts/setup.sh");
    }
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    m_home = std::make_unique<TestSupport::TTestHome>();
    TVD_REQUIRE_TOOL(PlayerClips::Ffmpeg(), "ffmpeg");
    QString err;
    QVERIFY2(PlayerClips::MakeAv(m_home->File("clip.mp4"), 1.5, &err), qPrintable(err));
}

void TestPlayerPixels::pixelsFollowThePlayback() {
    TFFPlayer player;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* panel = new TVideoPanel(&player, &window);
    panel->setFixedSize(160, 120);
    layout->addWidget(panel);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage idle = grabPanel(&window, panel);

    QVERIFY2(player.OpenAndPlay(m_home->File("clip.mp4"), panel), qPrintable(player.ErrorText()));
    QList<QImage> shots;
    // At most 100 shots, 100 ms apart, so the loop ends even if the 1.5 s clip never closes; the
    // wait below then decides.
    while (player.IsOpen() && shots.size() < 100) {
        QTest::qWait(100);
        shots << grabPanel(&window, panel);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!player.IsOpen(), 30000);
    // Compares neighbours only: shots A A B A count as two changes. Three changes rule out a
    // single switch from the idle panel to one still picture.
    int distinct = 0;
    for (int i = 1; i < shots.size(); ++i)
        if (shots[i] != shots[i - 1])
            ++distinct;
    QVERIFY2(distinct >= 3, qPrintable(QString("%1 changes in %2 shots").arg(distinct).arg(shots.size())));
    bool showedPicture = false;
    for (const QImage& s : shots) showedPicture = showedPicture || s != idle;
    QVERIFY(showedPicture);

    // Ended: the panel stays as it is.
    QTest::qWait(200);
    const QImage after = grabPanel(&window, panel);
    QTest::qWait(400);
    QCOMPARE(grabPanel(&window, panel), after);
}

int main(int argc, char** argv) {
    const QString xvfb = TestSupport::FindTool(QStringLiteral("Xvfb"));
    if (!xvfb.isEmpty() && TestSupport::StartXvfb(xvfb, "640x480x24")) {
        // The variable has to be set before the QApplication is constructed, which is when Qt
        // loads its platform plugin.
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        g_xvfbError = xvfb.isEmpty() ? QStringLiteral("(not installed)") : QStringLiteral("(did not start)");
        TestSupport::StopXvfb();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The inner block destroys the test and then the application while the X server still runs;
    // StopXvfb comes only after that.
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestPlayerPixels test;
        rc = QTest::qExec(&test, argc, argv);
    }
    TestSupport::StopXvfb();
    return rc;
}

#include "test_playerpixels.moc"
