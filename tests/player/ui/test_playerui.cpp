// The player area, the file list and the watch window, offscreen, with real clips.
#include "core/AppHome.h"
#include "core/Settings.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/ListSort.h"
#include "player/FileList.h"
#include "player/PlayList.h"
#include "player/ui/FileListTab.h"
#include "player/ui/PlayerPanel.h"
#include "player/ui/VideoPanel.h"
#include "player/ui/WatchWindow.h"
#include "tests/player/PlayerClips.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

// The home, its clips and m_settings last for the whole run, while window, list and panel are made
// anew for each data row. Files that a test writes therefore remain for the tests after it, unless
// it removes them.
class TestPlayerUi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void timeLabels_data();
    void timeLabels();
    void nextRowRule_data();
    void nextRowRule();
    void playListWalk_data();
    void playListWalk();
    void endOfFilePlaysTheNextRow();
    void openAndPositionUpdateTheControls();
    void stopResetsTimeAndSeekBar();
    void seekBarDragRules();
    void seekBarClickAndDragWithTheMouse();
    void playAfterAFailedFileAsksForAFile();
    void controlsTimerRunsOnlyWhileOpen();
    void fileWithoutDuration();
    void floatWindowKeepsThePosition();
    void watchWindowMenu();
    void fileListAcrossARestart();
    void fileListKeepsRowsOfOneName();
    void deleteQuestion_data();
    void deleteQuestion();
    void playLocalFileAddsARow();
    void idleUpdateOfTheControls();
    void commandLineArguments_data();
    void commandLineArguments();

private:
    QString clip(const QString& name) const { return m_home->File(name); }
    void selectOnly(int row);

    std::unique_ptr<TestSupport::TTestHome> m_home;
    TSettings m_settings;
    std::unique_ptr<QWidget> m_window;
    // The list and the panel get m_window as their parent and are not deleted here. Both pointers
    // are dead once cleanup resets the window, so it clears them.
    TFileListTab* m_list = nullptr;
    TPlayerPanel* m_panel = nullptr;
    // Texts the panel passes to the message handler, in order. Tests read an empty list as
    // "nothing was reported" and a size of 1 as "reported once".
    QStringList m_messages;
};

void TestPlayerUi::initTestCase() {
    // SDL reads this variable when its audio starts, so it has to be set before a player opens its
    // first clip with sound. The dummy driver needs no sound card.
    qputenv("SDL_AUDIODRIVER", "dummy");
    m_home = std::make_unique<TestSupport::TTestHome>();
    AppHome::Set(m_home->Path());
    m_settings.SaveDir = m_home->File("Videos");
    QDir().mkpath(m_settings.SaveDir);
    TVD_REQUIRE_TOOL(PlayerClips::Ffmpeg(), "ffmpeg");
    QString err;
    // The lengths matter to the tests: short.mp4 ends by itself within a second, and clip.mp4
    // gives the total of 0:00:04 that the labels are compared with. raw.m4v is a bare stream
    // without a container.
    QVERIFY2(PlayerClips::MakeVideoOnly(clip("short.mp4"), 0.8, &err), qPrintable(err));
    QVERIFY2(PlayerClips::MakeAv(clip("clip.mp4"), 4.0, &err), qPrintable(err));
    QVERIFY2(
        PlayerClips::Make(
            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1.5", "-f", "m4v", clip("raw.m4v")}, &err),
        qPrintable(err));
    // These three copies are the rows of the play list tests. No gone.mp4 is made, because those
    // tests use that name for a file that has vanished.
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        QVERIFY(QFile::copy(clip("short.mp4"), m_settings.SaveDir + "/" + name));
}

void TestPlayerUi::init() {
    m_window = std::make_unique<QWidget>();
    m_list = new TFileListTab(m_settings, m_window.get());
    // The panel takes a reference to the list, so the list has to be made first.
    m_panel = new TPlayerPanel(m_settings, *m_list, m_window.get());
    m_messages.clear();
    m_panel->SetMessageHandler([this](const QString& text) { m_messages << text; });
}

void TestPlayerUi::cleanup() {
    m_window.reset();  // halts the player
    m_list = nullptr;
    m_panel = nullptr;
}

// Clears first because the list allows several selected rows, where selecting one more would leave
// the others selected.
void TestPlayerUi::selectOnly(int row) {
    m_list->List()->clearSelection();
    m_list->Row(row)->setSelected(true);
}

void TestPlayerUi::timeLabels_data() {
    QTest::addColumn<qint64>("pts");
    QTest::addColumn<QString>("label");  // the label before; empty: only the time is formatted
    QTest::addColumn<QString>("expected");
    // Times are in microseconds. 3723 s is 3600 + 120 + 3, hence 1:02:03: hours without padding,
    // minutes and seconds with two digits.
    QTest::newRow("1 h 2 min 3 s") << qint64(3723) * 1000000 << QString() << "1:02:03";
    // 61.999999 s still reads 0:01:01, so the fraction is cut off and not rounded up.
    QTest::newRow("two-digit minutes and seconds") << qint64(61) * 1000000 + 999999 << QString() << "0:01:01";
    QTest::newRow("zero") << qint64(0) << QString() << "0:00:00";
    QTest::newRow("ten hours") << qint64(36000) * 1000000 << QString() << "10:00:00";
    QTest::newRow("two minutes") << qint64(120) * 1000000 << QString() << "0:02:00";
    // A label without a slash is taken as the total, and the position is put in front of it.
    QTest::newRow("first position") << qint64(5) * 1000000 << "1:02:03"
                                    << "0:00:05 / 1:02:03";
    // Only the part after the slash survives. The old position 0:00:05 is replaced, so repeated
    // updates do not make the label grow.
    QTest::newRow("later position") << qint64(6) * 1000000 << "0:00:05 / 0:02:00"
                                    << "0:00:06 / 0:02:00";
}

void TestPlayerUi::timeLabels() {
    QFETCH(qint64, pts);
    QFETCH(QString, label);
    QFETCH(QString, expected);
    // An empty label picks the plain formatter; any other label is the text shown so far, from
    // which PositionLabel takes the total.
    QCOMPARE(label.isEmpty() ? FormatPlayTime(pts) : PositionLabel(pts, label), expected);
}

void TestPlayerUi::nextRowRule_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("shuffle");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("previous");
    // -1 stands for "no row", both as input and as result. Next then starts at row 0, while
    // Previous has nowhere to go.
    QTest::newRow("no current row") << 3 << -1 << false << false << 0 << -1;
    QTest::newRow("middle") << 3 << 1 << false << false << 2 << 0;
    QTest::newRow("last row") << 3 << 2 << false << false << -1 << 1;
    QTest::newRow("last row, loop") << 3 << 2 << false << true << 0 << 1;
    QTest::newRow("first row") << 3 << 0 << false << false << 1 << -1;
    // With no rows the result has to stay -1 even with loop or shuffle on, since row 0 does not
    // exist.
    QTest::newRow("empty") << 0 << -1 << false << true << -1 << -1;
    QTest::newRow("empty, shuffle") << 0 << -1 << true << false << -1 << -1;
    QTest::newRow("shuffle picks the random row") << 3 << 2 << true << false << 1 << 1;
}

void TestPlayerUi::nextRowRule() {
    QFETCH(int, count);
    QFETCH(int, current);
    QFETCH(bool, shuffle);
    QFETCH(bool, loop);
    QFETCH(int, next);
    QFETCH(int, previous);
    // The picker is passed in, which makes shuffle predictable: called with n = 3 it returns 3 / 2
    // = 1, the row the shuffle case expects. Previous takes neither flag, so from row 2 it gives 1
    // as well.
    QCOMPARE(NextPlayRow(count, current, shuffle, loop, [](int n) { return n / 2; }), next);
    QCOMPARE(PreviousPlayRow(count, current), previous);
}

void TestPlayerUi::playListWalk_data() {
    QTest::addColumn<QStringList>("rows");  // files in the save folder; "gone" does not exist
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("shuffle");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<bool>("next");  // else Previous
    QTest::addColumn<int>("expectedCurrent");
    // One digit per row, from the top: 2 marks the row being played, 0 is no mark. "020" means
    // that the second of three rows carries the mark.
    QTest::addColumn<QString>("states");  // state images of the rows afterwards
    QTest::addColumn<bool>("playing");
    const QStringList ab{"a.mp4", "b.mp4"};
    QTest::newRow("next without a current row") << ab << -1 << false << false << true << 0 << "20" << true;
    QTest::newRow("next") << QStringList{"a.mp4", "b.mp4", "c.mp4"} << 0 << false << false << true << 1 << "020"
                          << true;
    // Running off the end without loop leaves no current row and also takes the mark off the row
    // that had it.
    QTest::newRow("next past the last row") << ab << 1 << false << false << true << -1 << "00" << false;
    QTest::newRow("next past the last row, loop") << ab << 1 << false << true << true << 0 << "20" << true;
    QTest::newRow("next on an empty list") << QStringList{} << -1 << false << false << true << -1 << "" << false;
    QTest::newRow("shuffle on an empty list") << QStringList{} << -1 << true << false << true << -1 << "" << false;
    QTest::newRow("shuffle with one row") << QStringList{"a.mp4"} << 0 << true << false << true << 0 << "2" << true;
    // The vanished file's row still becomes the current one and gets the mark, although nothing
    // plays. The next case needs this: a further Next starts from row 1 and reaches b.mp4 instead
    // of trying the same row again.
    QTest::newRow("next onto a vanished file")
        << QStringList{"a.mp4", "gone.mp4", "b.mp4"} << 0 << false << false << true << 1 << "020" << false;
    QTest::newRow("next goes on from the vanished file")
        << QStringList{"a.mp4", "gone.mp4", "b.mp4"} << 1 << false << false << true << 2 << "002" << true;
    QTest::newRow("previous") << ab << 1 << false << false << false << 0 << "20" << true;
    // The row stays current but loses its mark, and nothing plays. This differs from Next past the
    // last row, which leaves no current row at all.
    QTest::newRow("previous on the first row") << ab << 0 << false << false << false << 0 << "00" << false;
    QTest::newRow("previous without a current row") << ab << -1 << false << false << false << -1 << "00" << false;
    // Unlike Next, Previous leaves the vanished file's row without a mark: the row is current, yet
    // the states are "00".
    QTest::newRow("previous onto a vanished file")
        << QStringList{"gone.mp4", "a.mp4"} << 1 << false << false << false << 0 << "00" << false;
    QTest::newRow("previous ignores loop and shuffle") << ab << 1 << true << false << false << 0 << "20" << true;
}

void TestPlayerUi::playListWalk() {
    QFETCH(QStringList, rows);
    QFETCH(int, current);
    QFETCH(bool, shuffle);
    QFETCH(bool, loop);
    QFETCH(bool, next);
    QFETCH(int, expectedCurrent);
    QFETCH(QString, states);
    QFETCH(bool, playing);
    // AddFile also has to accept gone.mp4, which is not on disk, or the row numbers of the cases
    // would shift.
    for (const QString& r : rows) m_list->AddFile(m_settings.SaveDir + "/" + r, "FLV");
    // Marks the row by hand without playing it. A file that is open afterwards was therefore
    // opened by the step under test.
    if (current >= 0) {
        m_list->SetCurrentRow(m_list->Row(current));
        TFileListTab::SetStateImage(m_list->Row(current), 2);
    }
    m_panel->Button("btnrandom")->setChecked(shuffle);
    m_panel->Button("btnloop")->setChecked(loop);
    if (next)
        m_panel->PlayNext();
    else
        m_panel->PlayPrevious();
    // The cases write a missing current row as -1, so RowIndex has to give -1 for the null pointer
    // that CurrentRow returns then.
    QCOMPARE(m_list->RowIndex(m_list->CurrentRow()), expectedCurrent);
    QString got;
    for (int i = 0; i < m_list->RowCount(); ++i) got += QString::number(TFileListTab::StateImage(m_list->Row(i)));
    QCOMPARE(got, states);
    QCOMPARE(m_panel->IsOpen(), playing);
    if (playing)
        QCOMPARE(m_panel->Player()->PlayingFile(), TFileListTab::RowFile(m_list->CurrentRow()));
    // Called directly so that the button is up to date at once, without waiting for the idle
    // timer.
    m_panel->UpdatePlayControls();
    QCOMPARE(m_panel->Button("btnPlay")->toolTip() == "Pause", playing);
    QVERIFY(m_messages.isEmpty());  // a vanished file plays nothing and says nothing
}

void TestPlayerUi::endOfFilePlaysTheNextRow() {
    m_list->AddFile(m_settings.SaveDir + "/a.mp4", "FLV");
    m_list->AddFile(m_settings.SaveDir + "/b.mp4", "FLV");
    selectOnly(0);
    // Emits the list's own signal in place of a real double-click, so the connected handler starts
    // row 0 as it would for a user.
    emit m_list->List()->itemDoubleClicked(m_list->Row(0), 0);
    QVERIFY(m_panel->IsOpen());
    QCOMPARE(m_list->CurrentRow(), m_list->Row(0));
    // Nothing here asks for the next row. The 0.8 s file has to end by itself and the panel has to
    // move on, while QTRY keeps the event loop running for it.
    QTRY_COMPARE_WITH_TIMEOUT(m_list->CurrentRow(), m_list->Row(1), 15000);
    QCOMPARE(m_panel->Player()->PlayingFile(), TFileListTab::RowFile(m_list->Row(1)));
    QCOMPARE(TFileListTab::StateImage(m_list->Row(0)), 0);
    QCOMPARE(TFileListTab::StateImage(m_list->Row(1)), 2);
    // The last row ends: no current row, nothing open, the play image.
    QTRY_VERIFY_WITH_TIMEOUT(m_list->CurrentRow() == nullptr, 15000);
    QVERIFY(!m_panel->IsOpen());
    QCOMPARE(TFileListTab::StateImage(m_list->Row(1)), 0);
    m_panel->UpdatePlayControls();
    QCOMPARE(m_panel->Button("btnPlay")->property("image").toInt(), 0);
}

void TestPlayerUi::openAndPositionUpdateTheControls() {
    m_window->show();
    m_panel->PlayFile(clip("clip.mp4"));
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
    // Right after opening, the label holds only the total. The position joins it in front later,
    // as the pattern below expects.
    QCOMPARE(m_panel->TimeLabel()->text(), QString("0:00:04"));
    QVERIFY(m_panel->SeekBar()->isVisibleTo(m_window.get()));
    // The slider has one step per pixel of its width, so its maximum depends on the layout and not
    // on the length of the file. Seek tests must scale by maximum().
    QCOMPARE(m_panel->SeekBar()->maximum(), m_panel->SeekBar()->width());
    QCOMPARE(m_panel->SeekBar()->value(), 0);
    // Second 1 or, on a busy machine that looked late, a later one.
    const QRegularExpression playing("^0:00:0[1-4] / 0:00:04$");
    QTRY_VERIFY_WITH_TIMEOUT(playing.match(m_panel->TimeLabel()->text()).hasMatch(), 30000);
    QVERIFY(m_panel->SeekBar()->value() > 0);
    // The picture fills the video panel.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->Player()->HasFrame(), 30000);
    // VideoSurface() returns the base type, and QCOMPARE needs the same type on both sides, hence
    // the cast.
    QCOMPARE(m_panel->VideoSurface(), static_cast<TVideoSurface*>(m_panel->VideoPanel()));
    // The volume bar drives the player.
    QCOMPARE(m_panel->VolumeBar()->value(), 128);
    m_panel->VolumeBar()->setValue(40);
    QCOMPARE(m_panel->Player()->AudioVolume(), 40);
    m_panel->Halt();
    QVERIFY(!m_panel->IsOpen());
    // A file that cannot be played shows the player's reason.
    m_home->Write("bad.flv", "not a video");
    m_panel->PlayFile(clip("bad.flv"));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(!m_messages.first().isEmpty());
}

void TestPlayerUi::stopResetsTimeAndSeekBar() {
    m_window->show();
    m_panel->PlayFile(clip("clip.mp4"));
    // Waits until the clip is well under way. Otherwise the slider could still be at 0 and the
    // reset below would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->TimeLabel()->text().startsWith("0:00:01 / "), 30000);
    QVERIFY(m_panel->SeekBar()->value() > 0);
    QTest::mouseClick(m_panel->Button("btnstop"), Qt::LeftButton);
    QVERIFY(!m_panel->IsOpen());
    QCOMPARE(m_panel->TimeLabel()->text(), QString("0:00:00"));
    QCOMPARE(m_panel->SeekBar()->value(), 0);
    // Play starts the file again from its start.
    QTest::mouseClick(m_panel->Button("btnPlay"), Qt::LeftButton);
    QVERIFY(m_panel->IsOpen());
    // The total is back in the label, so the file was opened anew and not resumed at the place
    // where Stop was pressed.
    QCOMPARE(m_panel->TimeLabel()->text(), QString("0:00:04"));
}

void TestPlayerUi::seekBarDragRules() {
    m_window->show();
    bool primary = false;
    // Replaces the question "is the left button held?" with a local flag, because the slider is
    // moved here by calls and not by a mouse.
    m_panel->SetPrimaryButtonQuery([&] { return primary; });
    m_panel->PlayFile(clip("clip.mp4"));
    QVERIFY(m_panel->IsOpen());
    m_panel->Player()->TogglePause();  // keeps the position still
    QSlider* bar = m_panel->SeekBar();
    // Keyboard moves do not seek.
    const qint64 before = m_panel->Player()->LastPosition();
    // Changes the value without a BeginSeekDrag before it, so the EndSeekDrag that follows has
    // nothing to seek to.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    m_panel->EndSeekDrag();
    QCOMPARE(m_panel->Player()->LastPosition(), before);
    // Released at the middle after a drag: the middle of the file.
    m_panel->BeginSeekDrag();
    // The order matters: the drag has begun and the button counts as held while the value changes,
    // then it is let go, and only EndSeekDrag seeks.
    primary = true;
    bar->setValue(bar->maximum() / 2);
    primary = false;
    m_panel->EndSeekDrag();
    // Multiplies before it divides, to keep the precision, and has to match the player's position
    // exactly. With a duration of 4000000 and a maximum of 301, value 150 gives 1993355.
    const qint64 expected = m_panel->Duration() * (bar->maximum() / 2) / bar->maximum();
    QCOMPARE(m_panel->Player()->LastPosition(), expected);
    // An odd maximum has no exact middle, so the result may miss half the duration. In the example
    // above it is off by 6645, well inside the fiftieth of 80000.
    QVERIFY(qAbs(expected - m_panel->Duration() / 2) < m_panel->Duration() / 50);
    // A move while dragging without the button held does not seek either.
    m_panel->BeginSeekDrag();
    // The flag is false by now, so this change must not count as part of the drag and the position
    // stays where the last seek put it.
    bar->setValue(bar->maximum() / 4);
    m_panel->EndSeekDrag();
    QCOMPARE(m_panel->Player()->LastPosition(), expected);
}

void TestPlayerUi::seekBarClickAndDragWithTheMouse() {
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_panel->PlayFile(clip("clip.mp4"));
    QVERIFY(m_panel->IsOpen());
    m_panel->Player()->TogglePause();  // keeps the position still
    QSlider* bar = m_panel->SeekBar();
    const int y = bar->height() / 2;
    // A click on the track, away from the knob: the knob goes there and the player seeks there.
    const QPoint at(bar->width() * 3 / 4, y);
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    // A twentieth of the range is allowed, since the pixel clicked and the slider value need not
    // match exactly.
    QVERIFY2(qAbs(bar->value() - bar->maximum() * 3 / 4) <= bar->maximum() / 20,
             qPrintable(QString::number(bar->value())));
    // Read while the button is still down, because the seek at release is worked out from this
    // value. Afterwards the slider may follow the player's position and differ by one.
    const int pressed = bar->value();
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
    QCOMPARE(m_panel->Player()->LastPosition(), m_panel->Duration() * pressed / bar->maximum());
    QVERIFY(qAbs(bar->value() - pressed) <= 1);  // no snapping back (the reported position may round down)
    // Pressing the knob and dragging it seeks where it is let go.
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    const QPoint to(bar->width() / 4, y);
    // Goes through the middle first, so that a seek to any place but the last one would show up in
    // the final position.
    QTest::mouseMove(bar, QPoint(bar->width() / 2, y));
    QTest::mouseMove(bar, to);
    const int dragged = bar->value();
    QVERIFY2(qAbs(dragged - bar->maximum() / 4) <= bar->maximum() / 20, qPrintable(QString::number(dragged)));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
    QCOMPARE(m_panel->Player()->LastPosition(), m_panel->Duration() * dragged / bar->maximum());
    // The keyboard moves the knob but does not seek.
    const qint64 before = m_panel->Player()->LastPosition();
    // Without the focus the key presses would not stand for a user who moves the slider by
    // keyboard.
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_PageUp);
    QTest::keyClick(bar, Qt::Key_Right);
    QCOMPARE(m_panel->Player()->LastPosition(), before);
}

void TestPlayerUi::playAfterAFailedFileAsksForAFile() {
    m_window->show();
    m_home->Write("broken.mp4", "not a video");
    m_panel->PlayFile(clip("broken.mp4"));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(!m_panel->IsOpen());
    // Play does not try the broken file again: it offers the file chooser.
    bool chooser = false;
    // Scheduled before the click, because the click opens a modal dialog and does not return until
    // that is closed. The timer fires inside the dialog's own event loop, finds the dialog and
    // closes it, which lets the click return.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()), 30000);
        chooser = true;
        QApplication::activeModalWidget()->close();
    });
    QTest::mouseClick(m_panel->Button("btnPlay"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(chooser, 30000);
    // Still the one message from the first attempt: a second try of the broken file would have
    // added another.
    QCOMPARE(m_messages.size(), 1);
}

void TestPlayerUi::controlsTimerRunsOnlyWhileOpen() {
    m_window->show();
    QVERIFY(!m_panel->IdleTimer()->isActive());  // at rest nothing polls
    m_panel->PlayFile(clip("short.mp4"));
    QVERIFY(m_panel->IsOpen());
    QVERIFY(m_panel->IdleTimer()->isActive());
    m_panel->Halt();
    QVERIFY(!m_panel->IdleTimer()->isActive());
    QCOMPARE(m_panel->Button("btnPlay")->property("image").toInt(), 0);
    // Also when the file ends by itself, and after a file that failed to open.
    m_panel->PlayFile(clip("short.mp4"));
    QVERIFY(m_panel->IdleTimer()->isActive());
    // The timer is checked as soon as the file is seen closed, so the panel has to stop it while
    // handling the end and not at some later tick.
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->IsOpen(), 30000);
    QVERIFY(!m_panel->IdleTimer()->isActive());
    m_home->Write("broken.mp4", "not a video");
    m_panel->PlayFile(clip("broken.mp4"));
    QVERIFY(!m_panel->IdleTimer()->isActive());
}

void TestPlayerUi::fileWithoutDuration() {
    // A raw stream carries no duration: the slider is hidden and the label is never updated.
    m_window->show();
    int frames = 0;
    // Counts the pictures delivered. Without a duration neither the label nor the slider shows
    // progress, so this is the sign that the clip plays.
    connect(m_panel->Player(), &TFFPlayer::OnFrame, this, [&] { ++frames; });
    m_panel->PlayFile(clip("raw.m4v"));
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
    QCOMPARE(m_panel->Duration(), qint64(0));
    QVERIFY(!m_panel->SeekBar()->isVisibleTo(m_window.get()));
    QCOMPARE(m_panel->TimeLabel()->text(), QString("0:00:00"));
    // Lets more than ten frames pass before the label is read again, so an update that came with
    // the playback would have had time to appear.
    QTRY_VERIFY_WITH_TIMEOUT(frames > 10, 30000);
    QCOMPARE(m_panel->TimeLabel()->text(), QString("0:00:00"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->IsOpen(), 30000);  // it still ends
}

void TestPlayerUi::floatWindowKeepsThePosition() {
    m_window->show();
    m_panel->PlayFile(clip("clip.mp4"));
    m_panel->Player()->SeekTo(1500000);
    // Moves on from the seek target first. The position is then far from 0, and a restart from the
    // beginning in the watch window could not go unnoticed.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->Player()->LastPosition() > 1600000, 30000);
    const qint64 before = m_panel->Player()->LastPosition();
    QElapsedTimer sinceBefore;  // playing goes no faster than the clock
    sinceBefore.start();
    emit m_panel->VideoPanel()->DoubleClicked();
    TWatchWindow* watch = m_panel->WatchWindow();
    QVERIFY(watch);
    QVERIFY(watch->isVisible());
    QCOMPARE(watch->windowTitle(), QString("clip.mp4"));
    QVERIFY(watch->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!watch->windowFlags().testFlag(Qt::Tool));  // a task-bar entry of its own
    QVERIFY(m_panel->IsOpen());
    QCOMPARE(m_panel->VideoSurface(), static_cast<TVideoSurface*>(watch->Panel()));
    const qint64 inWatch = m_panel->Player()->LastPosition();
    // The elapsed milliseconds become microseconds, plus 0.3 s of slack. With before at 1620000
    // and 40 ms elapsed, inWatch has to lie from 1620000 up to but not including 1960000.
    QVERIFY2(inWatch >= before && inWatch < before + sinceBefore.elapsed() * 1000 + 300000,
             qPrintable(QString::number(inWatch)));
    // Another 0.2 s has to be played, which shows that the clip runs on in the new window and is
    // not just standing at the right place.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->Player()->LastPosition() > inWatch + 200000, 30000);
    // Closing continues in the video panel at the position reached.
    const qint64 reached = m_panel->Player()->LastPosition();
    watch->close();
    QVERIFY(!watch->isVisible());
    QVERIFY(m_panel->IsOpen());
    QCOMPARE(m_panel->VideoSurface(), static_cast<TVideoSurface*>(m_panel->VideoPanel()));
    const qint64 back = m_panel->Player()->LastPosition();
    QVERIFY2(back >= reached && back < reached + 300000, qPrintable(QString::number(back)));
    // Closing while nothing is open leaves the video panel as the surface.
    emit m_panel->VideoPanel()->DoubleClicked();
    // Halted while the watch window still shows the clip, so closing it has no playback to carry
    // on but must still hand the surface back.
    m_panel->Halt();
    watch->close();
    QCOMPARE(m_panel->VideoSurface(), static_cast<TVideoSurface*>(m_panel->VideoPanel()));
}

void TestPlayerUi::watchWindowMenu() {
    TWatchWindow* watch = nullptr;
    m_panel->PlayFile(clip("clip.mp4"));
    emit m_panel->VideoPanel()->DoubleClicked();
    watch = m_panel->WatchWindow();
    QVERIFY(watch);
    QCOMPARE(watch->Panel()->size(), QSize(408, 276));
    // Taken before full screen, because leaving it has to restore exactly this rectangle.
    const QRect normal = watch->geometry();
    const QRect screen = watch->screen()->geometry();
    watch->ToggleFullScreen();
    // The window may get its new size only after some events, so the test waits for the width
    // before it checks the state.
    QTRY_COMPARE_WITH_TIMEOUT(watch->width(), screen.width(), 30000);
    QVERIFY(watch->isFullScreen());
    QCOMPARE(watch->FullScreenItem()->text(), QString("E&xit Full Screen"));
    watch->ToggleFullScreen();
    QTRY_COMPARE_WITH_TIMEOUT(watch->geometry(), normal, 30000);
    QVERIFY(!watch->isFullScreen());
    QCOMPARE(watch->FullScreenItem()->text(), QString("&Full Screen"));
    // Pause from the menu, then resume.
    watch->TogglePause();
    QVERIFY(m_panel->Player()->Paused());
    // The menu item names what it will do next, so it reads "Play" while paused and "Pause" while
    // playing.
    QCOMPARE(watch->PauseItem()->text(), QString("Play"));
    watch->TogglePause();
    QVERIFY(!m_panel->Player()->Paused());
    QCOMPARE(watch->PauseItem()->text(), QString("Pause"));
    // Dragging the panel with the left button moves the window; with a modifier it does not.
    watch->show();
    const QPoint start = watch->pos();
    QTest::mousePress(watch->Panel(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(watch->Panel(), QPoint(60, 40));
    QTest::mouseRelease(watch->Panel(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 40));
    // The pointer goes from (10,10) to (60,40), so the window has to move by the difference,
    // (50,30).
    QTRY_COMPARE_WITH_TIMEOUT(watch->pos(), start + QPoint(50, 30), 30000);
    const QPoint moved = watch->pos();
    QTest::mousePress(watch->Panel(), Qt::LeftButton, Qt::ControlModifier, QPoint(10, 10));
    // Built by hand because QTest::mouseMove takes no modifier keys. In a move event the button is
    // NoButton, and the held left button is given in the buttons argument.
    QMouseEvent ctrlMove(QEvent::MouseMove, QPointF(70, 70), watch->Panel()->mapToGlobal(QPointF(70, 70)), Qt::NoButton,
                         Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(watch->Panel(), &ctrlMove);
    QTest::mouseRelease(watch->Panel(), Qt::LeftButton, Qt::ControlModifier, QPoint(70, 70));
    QCOMPARE(watch->pos(), moved);
    // Full screen does nothing while nothing is open.
    m_panel->Halt();
    const QRect placed = watch->geometry();
    watch->ToggleFullScreen();
    QCOMPARE(watch->geometry(), placed);
}

void TestPlayerUi::fileListAcrossARestart() {
    const QString other = m_home->File("Converted");
    QDir().mkpath(other);
    QVERIFY(QFile::copy(clip("short.mp4"), other + "/out.mp4"));
    QVERIFY(QFile::copy(clip("short.mp4"), m_settings.SaveDir + "/vanish.flv"));
    m_list->AddFile(m_settings.SaveDir + "/a.mp4", "FLV");
    m_list->AddFile(m_settings.SaveDir + "/vanish.flv", "FLV");
    // Added without a type: the reloaded row below shows "mp4", taken from the extension.
    m_list->AddFile(other + "/out.mp4");
    m_list->SaveFileList();
    // Removed only after saving, so the list on disk names a file that is gone, and loading has to
    // drop that row.
    QVERIFY(QFile::remove(m_settings.SaveDir + "/vanish.flv"));
    // A section without SaveDir lies in the settings' save folder.
    {
        // The surrounding block closes the file, which writes out the added text before the second
        // list reads it.
        QFile f(FileListPath());
        QVERIFY(f.open(QIODevice::Append));
        f.write("[b.mp4]\nType=FLV\n[../escape.mp4]\nSaveDir=" + m_settings.SaveDir.toUtf8() + "\n");
    }
    // A second list on the same settings plays the part of the restarted program; it knows only
    // what was saved.
    TFileListTab reloaded(m_settings, m_window.get());
    reloaded.LoadFileList();
    // The file holds five sections and three become rows: vanish.flv no longer exists, and
    // ../escape.mp4, whose name contains a path, gives none.
    QCOMPARE(reloaded.RowCount(), 3);
    auto row = [&](int i) {
        QTreeWidgetItem* it = reloaded.Row(i);
        return QStringList{it->text(0), it->text(1), it->text(2), it->text(3)};
    };
    const QString size = FileSizeText(clip("short.mp4"));
    QVERIFY(size.endsWith(" MB"));
    QCOMPARE(row(0), (QStringList{"a.mp4", "FLV", size, m_settings.SaveDir}));
    QCOMPARE(row(1), (QStringList{"out.mp4", "mp4", size, other}));
    QCOMPARE(row(2), (QStringList{"b.mp4", "FLV", size, m_settings.SaveDir}));
    // Sorted by "File Size" ascending, 9.50 MB comes before 10.00 MB; the sorted order is saved.
    reloaded.Row(0)->setText(2, "10.00 MB");
    // As text "10.00 MB" would come before "9.50 MB", so this pair tells a comparison by number
    // from one by letters. The order becomes out.mp4, a.mp4, b.mp4.
    reloaded.Row(1)->setText(2, "9.50 MB");
    reloaded.Row(2)->setText(2, "12.00 MB");
    SortListColumn(reloaded.List(), 2, skNumber);
    QCOMPARE(reloaded.Row(0)->text(2), QString("9.50 MB"));
    reloaded.SaveFileList();
    // Reads the file with the free function and not through a tab, so it checks the saved order
    // itself.
    QCOMPARE(LoadFileList(FileListPath(), m_settings.SaveDir).first().Name, QString("out.mp4"));
    // A missing file gives an empty list.
    QFile::remove(FileListPath());
    TFileListTab empty(m_settings, m_window.get());
    empty.LoadFileList();
    QCOMPARE(empty.RowCount(), 0);
}

void TestPlayerUi::fileListKeepsRowsOfOneName() {
    // Names that differ only in case, one name in two folders, and a real name that looks like the
    // section name made up for a taken one.
    const QString one = m_home->File("One"), two = m_home->File("Two");
    QDir().mkpath(one);
    QDir().mkpath(two);
    // Needs a file system that tells upper from lower case: QFile::copy does not overwrite, so
    // elsewhere copying to a.mp4 after A.mp4 would fail.
    const QStringList files = {one + "/A.mp4", one + "/a.mp4", one + "/clip.mp4", two + "/clip.mp4",
                               two + "/clip.mp4#2"};
    for (const QString& f : files) QVERIFY(QFile::copy(clip("short.mp4"), f));
    for (const QString& f : files) m_list->AddFile(f);
    m_list->SaveFileList();
    TFileListTab reloaded(m_settings, m_window.get());
    reloaded.LoadFileList();
    QStringList got;
    for (int i = 0; i < reloaded.RowCount(); ++i) got << TFileListTab::RowFile(reloaded.Row(i));
    // Compares full paths in order, so a lost row, a swapped folder or a changed letter case would
    // each fail here.
    QCOMPARE(got, files);
    // Readable both ways: a free name stays the section name, without a "Name" key.
    const TIniFile ini(FileListPath());
    QCOMPARE(ini.ReadSections().first(), QString("A.mp4"));
    // The first row found its name free, so the section name alone identifies it. A "Name" key
    // here would mean that a made-up section name was used without need.
    QVERIFY(!ini.ValueExists("A.mp4", "Name"));
    QCOMPARE(ini.ReadSections().size(), 5);
    QFile::remove(FileListPath());
}

void TestPlayerUi::deleteQuestion_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("rowsLeft");
    QTest::addColumn<QString>("filesLeft");  // of d0..d2, the playing one is d1
    // Cancel changes nothing, No removes the rows but leaves the files, and Yes removes both,
    // except for the file that is playing.
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << "d0 d1 d2"
                            << "d0 d1 d2";
    QTest::newRow("no") << int(QMessageBox::No) << ""
                        << "d0 d1 d2";
    QTest::newRow("yes keeps the playing file") << int(QMessageBox::Yes) << ""
                                                << "d1";
}

void TestPlayerUi::deleteQuestion() {
    QFETCH(int, answer);
    QFETCH(QString, rowsLeft);
    QFETCH(QString, filesLeft);
    // One folder per answer, because the copies would fail on files left over from an earlier
    // case.
    const QString dir = m_home->File(QString("del-%1").arg(answer));
    QDir().mkpath(dir);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(QFile::copy(clip("short.mp4"), dir + QString("/d%1").arg(i)));
        m_list->AddFile(dir + QString("/d%1").arg(i), "FLV");
    }
    m_list->List()->selectAll();
    selectOnly(1);
    emit m_list->List()->itemDoubleClicked(m_list->Row(1), 0);  // plays d1, the current row
    QVERIFY(m_panel->IsOpen());
    // Selects all rows again, since selectOnly(1) narrowed the selection to the one that was
    // started.
    m_list->List()->selectAll();
    int asked = 0;
    // Answers in place of the dialog and counts the calls, so the test also sees that three
    // selected rows lead to one question and not three.
    m_list->SetDeleteQuestion([&] {
        ++asked;
        return QMessageBox::StandardButton(answer);
    });
    m_list->List()->findChild<QAction*>("pmdelete1")->trigger();
    QCOMPARE(asked, 1);
    QStringList rows, files;
    for (int i = 0; i < m_list->RowCount(); ++i) rows << m_list->Row(i)->text(0);
    for (int i = 0; i < 3; ++i)
        if (QFile::exists(dir + QString("/d%1").arg(i)))
            files << QString("d%1").arg(i);
    QCOMPARE(rows.join(' '), rowsLeft);
    QCOMPARE(files.join(' '), filesLeft);
    // The current row was among those removed, so the list has to forget it and not keep a pointer
    // to a deleted item.
    if (rowsLeft.isEmpty())
        QVERIFY(m_list->CurrentRow() == nullptr);
    // Without a selection nothing is asked.
    m_list->List()->clearSelection();
    m_list->List()->findChild<QAction*>("pmdelete1")->trigger();
    QCOMPARE(asked, 1);
}

void TestPlayerUi::playLocalFileAddsARow() {
    m_panel->PlayLocalFile(clip("clip.mp4"));
    QVERIFY(m_panel->IsOpen());
    QCOMPARE(m_panel->Player()->PlayingFile(), clip("clip.mp4"));
    QCOMPARE(m_list->RowCount(), 1);
    QCOMPARE(m_list->CurrentRow(), m_list->Row(0));
    QCOMPARE(TFileListTab::StateImage(m_list->Row(0)), 2);
    QCOMPARE(m_list->Row(0)->text(0), QString("clip.mp4"));
    // Handed over again: the same row plays again.
    m_panel->PlayLocalFile(clip("clip.mp4"));
    // The file already has a row, which is found and used again; a second row would make the count
    // 2.
    QCOMPARE(m_list->RowCount(), 1);
    QVERIFY(m_panel->IsOpen());
}

void TestPlayerUi::idleUpdateOfTheControls() {
    // The state of a toggle button with the image number and hint expected for it. The hint names
    // what the next click does, so btnsound held down, which mutes, reads "Enable Sound".
    struct Case {
        const char* button;
        bool down;
        int image;
        const char* hint;
    };
    const Case cases[] = {
        {"btnsound", true, 10, "Enable Sound"},     {"btnsound", false, 9, "Mute"},
        {"btnloop", true, 5, "Disable Loop Play."}, {"btnloop", false, 6, "Enable Loop Play."},
        {"btnrandom", true, 8, "Sequence Play."},   {"btnrandom", false, 7, "Shuffle Play"},
    };
    for (const Case& c : cases) {
        m_panel->Button(c.button)->setChecked(c.down);
        m_panel->UpdatePlayControls();
        QCOMPARE(m_panel->Button(c.button)->property("image").toInt(), c.image);
        QCOMPARE(m_panel->Button(c.button)->toolTip(), QString(c.hint));
    }
    // Shuffle and Loop: at most one down.
    m_panel->Button("btnloop")->setChecked(true);
    // Checking one has to release the other, even when the change comes from code and not from a
    // click.
    m_panel->Button("btnrandom")->setChecked(true);
    QVERIFY(!m_panel->Button("btnloop")->isChecked());
    m_panel->Button("btnsound")->setChecked(true);
    m_panel->UpdatePlayControls();
    QVERIFY(m_panel->Player()->Mute());
    // Play: pause image while playing, play image when paused.
    m_panel->PlayFile(clip("clip.mp4"));
    m_panel->UpdatePlayControls();
    QCOMPARE(m_panel->Button("btnPlay")->toolTip(), QString("Pause"));
    m_panel->PlayOrPause();
    QVERIFY(m_panel->Player()->Paused());
    // No UpdatePlayControls call in between: PlayOrPause has to refresh the button itself.
    QCOMPARE(m_panel->Button("btnPlay")->toolTip(), QString("Play"));
    QCOMPARE(m_panel->Button("btnPlay")->property("image").toInt(), 0);
    // Stop, then Play plays the last file again.
    m_panel->findChild<QAction*>("actstop")->trigger();
    QVERIFY(!m_panel->IsOpen());
    // The same call that paused before now starts playback, because nothing is open and the panel
    // still knows the last file.
    m_panel->PlayOrPause();
    QVERIFY(m_panel->IsOpen());
    QCOMPARE(m_panel->Button("btnPlay")->property("image").toInt(), 1);
}

// Qt Test runs this before init, so it may use only what initTestCase has set up, here m_home and
// m_settings. m_list and m_panel are null at this point.
void TestPlayerUi::commandLineArguments_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("local");
    QTest::newRow("path") << clip("clip.mp4") << true;
    QTest::newRow("file URL") << QUrl::fromLocalFile(clip("clip.mp4")).toString() << true;
    QTest::newRow("upper-case extension") << m_settings.SaveDir + "/UP.FLV" << true;
    QTest::newRow("missing file") << clip("missing.mp4") << false;
    QTest::newRow("not media") << FileListPath() << false;
    QTest::newRow("folder") << m_settings.SaveDir << false;
    // Ends in .mp4 but is a web address, so the extension alone must not be enough to count as a
    // local file.
    QTest::newRow("play address") << "http://127.0.0.1/watch?v=abc.mp4" << false;
}

void TestPlayerUi::commandLineArguments() {
    QFETCH(QString, argument);
    QFETCH(bool, local);
    // The result is ignored on purpose: this runs for each case, and from the second one on the
    // copy already exists and QFile::copy refuses.
    QFile::copy(clip("short.mp4"), m_settings.SaveDir + "/UP.FLV");
    m_home->Write("FileList.cfg", "[x]\n");
    // An empty result means "not a local media file", so only that is compared and not the path
    // returned.
    QCOMPARE(!TPlayerPanel::LocalMediaFile(argument).isEmpty(), local);
}

// The main made by this macro creates the QApplication. The code here picks no platform plugin, so
// that is left to the environment or the -platform option.
QTEST_MAIN(TestPlayerUi)
#include "test_playerui.moc"
