// The Convert tab with the real converter: rows and log of a batch, files added while converting,
// pause, resume and stop, the menu's enabling rules, failed tasks and outputs, slow sources, the
// dialog route, and the file list's size text of a large output.
#include "convert/ui/ConvertTab.h"
#include "convert/ui/OutputOptionsDialog.h"
#include "core/AppHome.h"
#include "core/Languages.h"
#include "core/Settings.h"
#include "platform/media/ConversionQueue.h"
#include "platform/ui/RadioGroup.h"
#include "player/ui/FileListTab.h"
#include "tests/convert/MediaTestUtil.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Drives a live TConvertTab through its queue with real clips and checks what the user would see:
// rows, log, menu state, warning boxes and output files. initTestCase makes the source clips once;
// init then builds a fresh window and tab for each test, and cleanup tears them down. Tests start
// work with ConvertAutomatically or ConvertWithDialog and step in from lambdas on the queue's
// signals, because the rows are gone once a batch has ended. A negative index in OnTerminate marks
// that end and raises m_batchEnds, which WaitBatchEnd polls. OutputReady is awaited separately, as
// it may come later than the batch end.
enum { colInput, colTotal, colSize, colOutput, colProgress, colFPS, colTime, colOutSize };
// Positions in the "Output Formats" list.
enum { fmtIPod = 0, fmt3GP = 2, fmtDVD = 6, fmtAVI = 7, fmtMP3 = 12 };

// Finds the action by its object name among the menu's children. The result is null when no action
// has that name, and callers use it without a check, so renaming an action breaks these tests.
QAction* MenuItem(TConvertTab& tab, const char* name) {
    return tab.pmconvert()->findChild<QAction*>(name);
}

// Matches on object name and visibility, so a box that has been closed no longer counts even if
// its object still exists.
QList<QMessageBox*> WarningBoxes() {
    QList<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->objectName() == "ConvertWarningBox" && b->isVisible())
            out << b;
    return out;
}

}  // namespace

// Qt Test calls the private slots in the order they are declared, apart from initTestCase, init
// and cleanup, which it recognises by name. The clips and the media folder are shared by the whole
// run; the window, tab, spies and counter belong to a single test.
class TestConvertTab : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void secondFileJoinsTheRunningBatch();
    void pauseAndResume();
    void stopDuringFirstOfThree();
    void menuEnabling();
    void unknownDurations();
    void failedTaskDoesNotHoldTheQueue();
    void damagedOutputIsNotOffered();
    void unreadableSource();
    void slowSourceKeepsTheWindowResponsive();
    void throughTheDialog();
    void fileListSizeText_data();
    void fileListSizeText();

private:
    QString Path(const QString& name) const { return m_dir + "/" + name; }
    // A fresh copy of a clip, so every case names its own outputs.
    QString Copy(const QString& clip, const QString& name) {
        // QFile::copy refuses to overwrite an existing file, so an old copy has to go first.
        QFile::remove(Path(name));
        QFile::copy(clip, Path(name));
        return Path(name);
    }
    // Runs the event loop until the counter is above zero. A test that starts a second batch must
    // set m_batchEnds back to 0 first, or this returns at once on the earlier end.
    bool WaitBatchEnd(int ms = 120000) {
        return QTest::qWaitFor([&] { return m_batchEnds > 0; }, ms);
    }
    // An empty log gives a list holding one empty string, not an empty list, so a size of 1 alone
    // does not prove that something was logged.
    QStringList LogLines() const { return m_tab->mmoLog()->toPlainText().split('\n'); }
    QTreeWidget* List() const { return m_tab->lvconvert(); }

    std::unique_ptr<TestSupport::TTestHome> m_home;
    QString m_dir;
    QString m_short;       // 1 s 160x120
    QString m_twoMinutes;  // made cheaply: long enough that a pause or a second task lands before it ends
    QString m_tenHours;    // no machine converts it before a stop
    QString m_raw;         // raw MPEG-4 video: the file tells no duration
    std::unique_ptr<QWidget> m_window;
    // A child of m_window, which deletes it; valid only between init and cleanup.
    TConvertTab* m_tab = nullptr;
    // Format index handed to the tab on request; the fmt constants name the positions used here.
    int m_format = fmtAVI;
    int m_batchEnds = 0;
    std::unique_ptr<QSignalSpy> m_ready, m_notice;
};

void TestConvertTab::initTestCase() {
    av_log_set_level(AV_LOG_ERROR);
    TVD_REQUIRE_TOOL(MediaTest::Ffmpeg(), "ffmpeg");
    TVD_REQUIRE_TOOL(MediaTest::Ffprobe(), "ffprobe");
    m_home = std::make_unique<TestSupport::TTestHome>();
    AppHome::Set(m_home->Path());
    m_dir = m_home->File("media");
    QDir().mkpath(m_dir);
    m_short = Path("short.mp4");
    m_raw = Path("raw.m4v");
    QVERIFY(MediaTest::MakeClip(m_short, "160x120", "25", 1, {"-c:v", "mpeg4", "-c:a", "aac"}));
    m_twoMinutes = Path("minutes.mp4");
    m_tenHours = Path("hours.mp4");
    QVERIFY(MediaTest::MakeLongClip(m_twoMinutes, 120));
    // 36000 seconds are ten hours.
    QVERIFY(MediaTest::MakeLongClip(m_tenHours, 36000));
    QVERIFY(MediaTest::MakeClip(m_raw, "160x120", "25", 2, {"-an", "-c:v", "mpeg4", "-f", "m4v"}));
}

void TestConvertTab::init() {
    m_window = std::make_unique<QWidget>();
    auto* tabs = new QTabWidget(m_window.get());
    tabs->addTab(new QWidget, "Download");
    m_tab = new TConvertTab(m_window.get());
    tabs->addTab(m_tab->Page(), "Convert");
    m_window->resize(694, 414);
    m_window->show();
    m_format = fmtAVI;
    // The tab gets a callback and not a value, so a test can change m_format between batches and
    // the tab reads the current one.
    m_tab->SetFormatIndexQuery([this] { return m_format; });
    // Many tests act from inside a progress report, so reports have to come often enough to catch
    // a conversion under way.
    m_tab->Queue()->SetProgressInterval(50);
    m_batchEnds = 0;
    // Indexes from 0 up report the end of a single task; only the negative one ends the batch and
    // is counted.
    connect(m_tab->Queue(), &TConversionQueue::OnTerminate, this, [this](int index) {
        if (index < 0)
            ++m_batchEnds;
    });
    m_ready = std::make_unique<QSignalSpy>(m_tab, &TConvertTab::OutputReady);
    m_notice = std::make_unique<QSignalSpy>(m_tab, &TConvertTab::ShowPlayNotice);
}

// The boxes are closed while their tab still exists, and the spies go before the object they
// watch. Resetting the window deletes the tab, so the pointer is cleared after it.
void TestConvertTab::cleanup() {
    for (QMessageBox* b : WarningBoxes()) b->close();
    m_ready.reset();
    m_notice.reset();
    m_window.reset();
    m_tab = nullptr;
}

// The first clip is two minutes long so that the short second one can be added, probed and shown
// while the first still converts.
void TestConvertTab::secondFileJoinsTheRunningBatch() {
    const QString first = Copy(m_twoMinutes, "join1.mp4"), second = Copy(m_short, "join2.mp4");
    QList<int> progressRows;
    int rowsAtSecondStart = 0;
    // The order inside matters: both conditions look at progressRows before the current index is
    // appended. The first report therefore adds the second file exactly once, and the row count is
    // taken at the first report of task 1.
    connect(m_tab->Queue(), &TConversionQueue::OnProgress, this, [&](int index) {
        if (progressRows.isEmpty())
            m_tab->ConvertAutomatically(second);
        if (index == 1 && !progressRows.contains(1))
            rowsAtSecondStart = List()->topLevelItemCount();
        progressRows << index;
    });
    m_format = fmtDVD;
    m_tab->ConvertAutomatically(first);
    // The second row shows at once, unstarted, while the first converts.
    QVERIFY(QTest::qWaitFor([&] { return List()->topLevelItemCount() == 2; }, 30000));
    QVERIFY(m_tab->Queue()->Converting());
    QTreeWidgetItem* row1 = List()->topLevelItem(1);
    QCOMPARE(row1->text(colInput), QString("join2.mp4"));
    QCOMPARE(row1->text(colTotal), QString("0:00:01"));
    QCOMPARE(row1->text(colSize), QString::asprintf("%.2f MB", QFileInfo(second).size() / 1048576.0));
    QCOMPARE(row1->text(colOutput), QString("join2_(new)_dvd_auto.mpg"));
    QCOMPARE(row1->text(colProgress), QString());
    // -1 means that the row has no state image yet, as its task has not started.
    QCOMPARE(TConvertTab::StateImage(row1), -1);
    QCOMPARE(TConvertTab::StateImage(List()->topLevelItem(0)), int(TConvertTab::TRowImage::Converting));
    QCOMPARE(List()->topLevelItem(0)->text(colTotal), QString("0:02:00"));

    QVERIFY(WaitBatchEnd());
    QVERIFY(QTest::qWaitFor([&] { return m_ready->size() == 2; }, 30000));
    // Task 1 started after task 0 had ended, and both ran in one batch.
    QCOMPARE(m_batchEnds, 1);
    // For reports 0,0,0,1,1 the first 1 is at position 3 and the last 0 at 2, so 3 equals 2 + 1.
    // An interleaved 0,1,0 gives 1 against 3 and fails, and so does a run without any report of
    // task 1, where indexOf returns -1.
    QCOMPARE(progressRows.indexOf(1), progressRows.lastIndexOf(0) + 1);
    QCOMPARE(rowsAtSecondStart, 2);
    QCOMPARE(m_ready->at(0).at(0).toString(), Path("join1_(new)_dvd_auto.mpg"));
    QCOMPARE(m_ready->at(1).at(0).toString(), Path("join2_(new)_dvd_auto.mpg"));
    QCOMPARE(m_notice->at(0).at(0).toString(), Path("join1_(new)_dvd_auto.mpg"));
    QCOMPARE(m_notice->at(0).at(1).toString(), QString("join1.mp4\rhas been converted to \rjoin1_(new)_dvd_auto.mpg"));
    const QJsonObject v = MediaTest::StreamOf(MediaTest::Probe(Path("join2_(new)_dvd_auto.mpg")), "video");
    QCOMPARE(v.value("codec_name").toString(), QString("mpeg2video"));
    // The source is 160 wide, so 720 shows that the DVD format really set the picture size.
    QCOMPARE(v.value("width").toInt(), 720);
    // The batch end empties the list; the log stays for reading.
    QCOMPARE(List()->topLevelItemCount(), 0);
    QCOMPARE(m_tab->Queue()->TaskCount(), 0);
    const QStringList log = LogLines();
    // The added-file message is set between line breaks, so splitting the log puts an empty string
    // on each side of it.
    QCOMPARE(log.mid(0, 3), QStringList({"", "***File has been added to convert list.", ""}));
    // The number after the # is the task's index, which tells the lines of the two tasks apart.
    QVERIFY(log.filter(QRegularExpression("^#0\\.2: ")).size() >= 2);
    QVERIFY(!log.filter(QRegularExpression("^#1\\.2: ")).isEmpty());
    // The next batch starts with an empty log.
    m_batchEnds = 0;
    m_tab->ConvertAutomatically(second);
    QVERIFY(QTest::qWaitFor([&] { return List()->topLevelItemCount() == 1; }, 30000));
    // The output of the first batch is still on disk, so the same source and format now get the
    // name with new_1.
    QCOMPARE(List()->topLevelItem(0)->text(colOutput), QString("join2_(new_1)_dvd_auto.mpg"));
    QCOMPARE(LogLines().mid(0, 3), QStringList({"", "***File has been added to convert list.", ""}));
    // The first batch did log lines for task 1, so their absence shows that the log was cleared
    // and not merely added to.
    QVERIFY(LogLines().filter(QRegularExpression("^#1\\.")).isEmpty());
    QVERIFY(WaitBatchEnd());
}

void TestConvertTab::pauseAndResume() {
    const QString src = Copy(m_twoMinutes, "pause.mp4");
    int progress = 0;
    connect(m_tab->Queue(), &TConversionQueue::OnProgress, this, [&] { ++progress; });
    m_format = fmtDVD;
    m_tab->ConvertAutomatically(src);
    // Pausing only after a report makes sure that the conversion is really running.
    QVERIFY(QTest::qWaitFor([&] { return progress > 0; }, 30000));
    QAction* pause = MenuItem(*m_tab, "pmpause");
    QCOMPARE(pause->text(), QString("&Pause"));
    QVERIFY(pause->isEnabled());
    pause->trigger();
    QCOMPARE(TConvertTab::StateImage(List()->topLevelItem(0)), int(TConvertTab::TRowImage::Paused));
    QCOMPARE(pause->text(), QString("Res&ume"));
    // Past the reports raised before the worker saw the pause.
    QVERIFY(TestSupport::HoldsStill([&] { return progress; }));
    const int seen = progress;
    const QString shown = List()->topLevelItem(0)->text(colProgress);
    // qWait keeps the event loop going, so a report that still arrived would be delivered and
    // counted; a plain sleep would hide it.
    QTest::qWait(700);
    QCOMPARE(progress, seen);
    QCOMPARE(List()->topLevelItem(0)->text(colProgress), shown);
    QCOMPARE(TConvertTab::StateImage(List()->topLevelItem(0)), int(TConvertTab::TRowImage::Paused));
    pause->trigger();
    QCOMPARE(pause->text(), QString("&Pause"));
    QCOMPARE(TConvertTab::StateImage(List()->topLevelItem(0)), int(TConvertTab::TRowImage::Converting));
    // Just before the batch ends, the finished row shows 100% and the finished image.
    QString lastProgress;
    int lastImage = -1;
    // The row is read inside the signal for task 0, since the end of the batch empties the list
    // and nothing would be left to check afterwards.
    connect(m_tab->Queue(), &TConversionQueue::OnTerminate, this, [&](int index) {
        if (index == 0) {
            lastProgress = List()->topLevelItem(0)->text(colProgress);
            lastImage = TConvertTab::StateImage(List()->topLevelItem(0));
        }
    });
    QVERIFY(WaitBatchEnd());
    QCOMPARE(lastProgress, QString("100%"));
    QCOMPARE(lastImage, int(TConvertTab::TRowImage::Finished));
    // More reports than at the pause prove that the work went on after the resume.
    QVERIFY(progress > seen);
    QVERIFY(QTest::qWaitFor([&] { return m_ready->size() == 1; }, 30000));
}

// Uses the ten-hour clip, so the first task cannot finish by itself and the batch can only end
// through the stop.
void TestConvertTab::stopDuringFirstOfThree() {
    const QString src = Copy(m_tenHours, "stop.mp4");
    bool stopped = false;
    int imageAfterStop = -1;
    QStringList names;
    connect(m_tab->Queue(), &TConversionQueue::OnProgress, this, [&](int index) {
        // Waits until all three rows exist, so that the stop also has to drop two waiting tasks.
        // The flag keeps later reports from triggering the menu again.
        if (index == 0 && !stopped && List()->topLevelItemCount() == 3) {
            stopped = true;
            for (int i = 0; i < 3; ++i) names << List()->topLevelItem(i)->text(colOutput);
            MenuItem(*m_tab, "pmpause")->trigger();  // a pause must not outlive the stop
            MenuItem(*m_tab, "pmStop1")->trigger();
            // Read straight after the trigger, while the row is still in the list.
            imageAfterStop = TConvertTab::StateImage(List()->topLevelItem(0));
        }
    });
    m_format = fmtDVD;
    // Three tasks of one source and format: each gets its own output name.
    for (int i = 0; i < 3; ++i) m_tab->ConvertAutomatically(src);
    QVERIFY(WaitBatchEnd());
    QVERIFY(stopped);
    QCOMPARE(imageAfterStop, int(TConvertTab::TRowImage::Stopped));
    QCOMPARE(names, QStringList({"stop_(new)_dvd_auto.mpg", "stop_(new_1)_dvd_auto.mpg", "stop_(new_2)_dvd_auto.mpg"}));
    QCOMPARE(List()->topLevelItemCount(), 0);
    // An absence cannot be waited for, so this leaves time for a late OutputReady or notice to
    // show up before both are checked to be missing.
    QTest::qWait(300);
    QCOMPARE(m_ready->size(), 0);
    QCOMPARE(m_notice->size(), 0);
    // The underscore in the mask leaves out the source stop.mp4, so this looks at outputs only:
    // the partly written first one must have been deleted.
    QCOMPARE(QDir(m_dir).entryList({"stop_*"}), QStringList());
    QVERIFY(!m_tab->mmoLog()->toPlainText().isEmpty());  // kept until the next batch
    QCOMPARE(MenuItem(*m_tab, "pmpause")->text(), QString("&Pause"));
    QVERIFY(!m_tab->Queue()->Suspended());

    // The next batch runs to its end: the pause went with the stop.
    m_batchEnds = 0;
    m_format = fmtAVI;
    m_tab->ConvertAutomatically(Copy(m_short, "afterstop.mp4"));
    QVERIFY(WaitBatchEnd(60000));
    QVERIFY(QTest::qWaitFor([&] { return m_ready->size() == 1; }, 30000));
    QCOMPARE(m_ready->at(0).at(0).toString(), Path("afterstop_(new).avi"));
}

void TestConvertTab::menuEnabling() {
    QAction *pause = MenuItem(*m_tab, "pmpause"), *stop = MenuItem(*m_tab, "pmStop1"),
            *remove = MenuItem(*m_tab, "pmremove"), *removeAll = MenuItem(*m_tab, "pmremoveall");
    struct TState {
        bool pause, stop, remove, removeAll;
    };
    auto state = [&] {
        return TState{pause->isEnabled(), stop->isEnabled(), remove->isEnabled(), removeAll->isEnabled()};
    };
    // The struct has no comparison of its own, so the four flags are compared one by one.
    auto same = [](TState a, TState b) {
        return a.pause == b.pause && a.stop == b.stop && a.remove == b.remove && a.removeAll == b.removeAll;
    };
    QVERIFY(same(state(), {false, false, false, false}));  // idle, empty
    m_format = fmtDVD;
    bool checked = false;
    connect(m_tab->Queue(), &TConversionQueue::OnProgress, this, [&](int index) {
        if (index != 0 || checked)
            return;
        checked = true;
        List()->topLevelItem(0)->setSelected(true);
        // Busy with a row selected: Pause and Stop, but no removing; Del does nothing.
        QVERIFY(same(state(), {true, true, false, false}));
        List()->setFocus();
        // Neither Del nor Ctrl+Del may take the row away while its task runs; the count below
        // would drop to 0 if one did.
        QTest::keyClick(List(), Qt::Key_Delete);
        QTest::keyClick(List(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(List()->topLevelItemCount(), 1);
        MenuItem(*m_tab, "pmStop1")->trigger();
    });
    m_tab->ConvertAutomatically(Copy(m_tenHours, "menu.mp4"));
    QVERIFY(WaitBatchEnd());
    QVERIFY(checked);
    // After the stop the list is empty again, so the menu must be back to its state at the start.
    QVERIFY(same(state(), {false, false, false, false}));
}

void TestConvertTab::unknownDurations() {
    QList<qint64> totals;
    QStringList shown;
    connect(m_tab->Queue(), &TConversionQueue::OnProgress, this,
            [&](int index, int, float, qint64 cur, float, float, qint64 size, qint64 total) {
                // Zero and negative totals both count as unknown in the check further down.
                totals << total;
                // The handler has run (it was connected first): the cells follow the report.
                QTreeWidgetItem* row = List()->topLevelItem(index);
                // Joins what the cells show with what they should show, since the rows are gone
                // when the comparison is made. After the split, parts 0 to 2 are the progress,
                // time and size cells, and parts 3 and 4 are the expected time and size.
                shown << row->text(colProgress) + "|" + row->text(colTime) + "|" + row->text(colOutSize) + "|" +
                             TConvertTab::TimeText(cur / 1000) + "|" + TConvertTab::SizeText(size);
            });
    m_tab->ConvertAutomatically(m_raw);
    QVERIFY(QTest::qWaitFor([&] { return List()->topLevelItemCount() == 1; }, 30000));
    QCOMPARE(List()->topLevelItem(0)->text(colTotal), QString("N/A"));
    QVERIFY(WaitBatchEnd(60000));
    // Without this, a run with no reports at all would pass, as the loop below would have nothing
    // to compare.
    QVERIFY(!totals.isEmpty());
    for (int i = 0; i < totals.size(); ++i) {
        QVERIFY(totals[i] <= 0);
        const QStringList cells = shown[i].split('|');
        QCOMPARE(cells[0], QString("N/A"));
        QCOMPARE(cells[1], cells[3]);  // current time and output size still follow
        QCOMPARE(cells[2], cells[4]);
    }
    QVERIFY(QTest::qWaitFor([&] { return m_ready->size() == 1; }, 30000));
}

void TestConvertTab::failedTaskDoesNotHoldTheQueue() {
    const QString running = Copy(m_twoMinutes, "hold1.mp4"), broken = Copy(m_short, "hold2.mp4"),
                  last = Copy(m_short, "hold3.mp4");
    bool spoiled = false;
    connect(m_tab->Queue(), &TConversionQueue::OnProgress, this, [&](int index) {
        // While task 0 converts, task 1's source turns to garbage.
        if (index == 0 && !spoiled && List()->topLevelItemCount() == 3) {
            spoiled = true;
            QFile f(broken);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(4096, 'x'));
        }
    });
    m_tab->ConvertAutomatically(running);
    m_tab->ConvertAutomatically(broken);
    m_tab->ConvertAutomatically(last);
    // The warning for task 1 stays open while task 2 converts and finishes.
    QVERIFY(WaitBatchEnd());
    QVERIFY(spoiled);
    const QList<QMessageBox*> boxes = WarningBoxes();
    // On failure the log is printed, which tells why a box is missing or why there are too many.
    QVERIFY2(boxes.size() == 1, qPrintable(m_tab->mmoLog()->toPlainText()));
    QCOMPARE(boxes[0]->icon(), QMessageBox::Warning);
    QCOMPARE(boxes[0]->windowTitle(), QString("Tovel Video Download"));
    QVERIFY(!boxes[0]->text().isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return m_ready->size() == 2; }, 30000));
    // The second ready output belongs to the third file, so the failed task announced nothing and
    // the task after it still ran.
    QCOMPARE(m_ready->at(1).at(0).toString(), Path("hold3_(new).avi"));
    QVERIFY(!LogLines().filter(QRegularExpression("^#1\\.1: ")).isEmpty());  // the failure's line is kept
}

void TestConvertTab::damagedOutputIsNotOffered() {
    const QString src = Copy(m_short, "damaged.mp4");
    const QString out = Path("damaged_(new).avi");
    // The output is spoiled between the end of writing and its check.
    connect(m_tab->Queue(), &TConversionQueue::OnLog, this, [&](int, int, const QString& text) {
        // This log line is used as the mark that writing is over. The QFile closes at the end of
        // the block, so the zero bytes are on disk before the lambda returns.
        if (text.startsWith("Finished ")) {
            QFile f(out);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(2048, '\0'));
        }
    });
    m_tab->ConvertAutomatically(src);
    QVERIFY(WaitBatchEnd(60000));
    // The check of the output may finish after the batch has ended, so the box gets a wait of its
    // own.
    QVERIFY(QTest::qWaitFor([&] { return !WarningBoxes().isEmpty(); }, 30000));
    QVERIFY(!QFileInfo::exists(out));
    QCOMPARE(m_ready->size(), 0);
    QCOMPARE(m_notice->size(), 0);
    const QStringList lines = LogLines().filter("***The converted file is not usable and has been removed: ");
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].contains(out));
    QVERIFY(WarningBoxes()[0]->text().contains(out));
}

void TestConvertTab::unreadableSource() {
    const QString text = Path("notes.avi");
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a video\n");
    // Closing flushes the text, so the tab finds the full content when it reads the file.
    f.close();
    auto* tabs = m_window->findChild<QTabWidget*>();
    // Puts the other page in front, otherwise the later check that the Convert page came forward
    // would pass without any switch.
    tabs->setCurrentIndex(0);
    m_tab->ConvertAutomatically(text);
    QVERIFY(QTest::qWaitFor([&] { return !m_tab->mmoLog()->toPlainText().isEmpty(); }, 30000));
    // Exactly one line: the error, with no message that a file was added.
    QCOMPARE(LogLines().size(), 1);
    QVERIFY(LogLines()[0].startsWith("***File load error: "));
    QCOMPARE(List()->topLevelItemCount(), 0);
    QCOMPARE(tabs->currentWidget(), m_tab->Page());  // brought to the front
    QVERIFY(!m_tab->Queue()->Converting());
}

void TestConvertTab::slowSourceKeepsTheWindowResponsive() {
    // A source that answers nothing for a while, then hangs up.
    TestSupport::TFixtureServer server([](QTcpSocket* sock, const QByteArray&) {
        // The socket is the timer's context object, so the callback is dropped if the socket is
        // destroyed before the 1500 ms are over.
        QTimer::singleShot(1500, sock, [sock] { sock->disconnectFromHost(); });
    });
    int ticks = 0, ticksWhileProbing = 0;
    QTimer timer;
    // The ticks need a running event loop, so a probe that blocked the window's thread would leave
    // the second counter near zero.
    connect(&timer, &QTimer::timeout, this, [&] {
        ++ticks;
        if (m_tab->Probing())
            ++ticksWhileProbing;
    });
    timer.start(50);
    m_tab->ConvertAutomatically(server.Url("/clip.flv"));
    // Still probing right after the call, so the call returned without waiting for the source.
    QVERIFY(m_tab->Probing());
    // Without an override cursor the pointer is null; the arrow stands in, so the comparison fails
    // with a message and does not crash.
    QCOMPARE(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
             Qt::BusyCursor);
    QVERIFY(QTest::qWaitFor([&] { return !m_tab->Probing(); }, 40000));
    // 1500 ms at one tick per 50 ms allow about 30 ticks. Asking for 5 leaves room for a slow
    // machine.
    QVERIFY2(ticksWhileProbing >= 5, qPrintable(QString::number(ticksWhileProbing)));
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(LogLines().value(0).startsWith("***File load error: "));
    QCOMPARE(List()->topLevelItemCount(), 0);
}

void TestConvertTab::throughTheDialog() {
    const QString a = Copy(m_short, "dlg1.mp4"), b = Copy(m_short, "dlg2.mp4");
    // The files are handled one at a time: the dialog opens for the first, and only after OK does
    // it return for the second.
    m_tab->ConvertWithDialog({a, b});
    TOutputOptionsDialog* dlg = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The dialog may not exist yet while the first file is probed, so the null check comes
            // before isVisible. The pointer is kept, as the same dialog serves both files.
            dlg = m_tab->OutputOptions();
            return dlg && dlg->isVisible();
        },
        30000));
    QVERIFY(dlg->mmoinfo()->toPlainText().contains("dlg1.mp4"));
    QRadioButton* mp3 = dlg->rgformat()->Button(fmtMP3);
    // Clicks near the left edge, on the round indicator. A radio button reacts only on its
    // indicator and label, and the centre of a wide button can lie outside both.
    QTest::mouseClick(mp3, Qt::LeftButton, {}, QPoint(6, mp3->height() / 2));
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    QCOMPARE(List()->topLevelItemCount(), 1);
    QCOMPARE(List()->topLevelItem(0)->text(colOutput), QString("dlg1_(new).mp3"));
    // The second file's turn: the same dialog with its information and the kept format.
    QVERIFY(
        QTest::qWaitFor([&] { return dlg->isVisible() && dlg->mmoinfo()->toPlainText().contains("dlg2.mp4"); }, 30000));
    QCOMPARE(dlg->rgformat()->ItemIndex(), int(fmtMP3));
    // Cancel leaves out the second file only; the first task goes on to its end, so one output is
    // expected and no dlg2 file.
    QTest::mouseClick(dlg->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    QVERIFY(!dlg->isVisible());
    QVERIFY(WaitBatchEnd(60000));
    QVERIFY(QTest::qWaitFor([&] { return m_ready->size() == 1; }, 30000));
    const QJsonObject probe = MediaTest::Probe(Path("dlg1_(new).mp3"));
    QCOMPARE(MediaTest::StreamOf(probe, "audio").value("codec_name").toString(), QString("mp3"));
    QVERIFY(MediaTest::StreamOf(probe, "video").isEmpty());
    QVERIFY(!QFileInfo::exists(Path("dlg2_(new).mp3")));
}

void TestConvertTab::fileListSizeText_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // 5 GiB is 5368709120 bytes, and divided by 1048576 that is 5120. The size does not fit into
    // 32 bits: cut down to them it would leave 1 GiB and show 1024.00 MB. The cast comes before
    // the shift, as 5 << 30 overflows an int.
    QTest::newRow("5 GiB") << (qint64(5) << 30) << "5120.00 MB";
    QTest::newRow("1.5 MiB") << qint64(1572864) << "1.50 MB";
    QTest::newRow("empty") << qint64(0) << "0.00 MB";
}

void TestConvertTab::fileListSizeText() {
    // A converted file as the file list shows it: its type is its extension.
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    const QString file = Path("big_(new).mpg");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Sets the length without writing data, so the 5 GiB case needs neither the time nor, on a
    // file system with sparse files, the space.
    QVERIFY(f.resize(bytes));  // sparse
    f.close();
    TSettings settings;
    TFileListTab list(settings, m_window.get());
    QTreeWidgetItem* row = list.AddFile(file);
    QCOMPARE(row->text(0), QString("big_(new).mpg"));
    QCOMPARE(row->text(1), QString("mpg"));
    QCOMPARE(row->text(2), text);
    // Both the next data row and the other tests' folder start without this file.
    QFile::remove(file);
}

// Supplies main with a QApplication, which the widgets need. The moc output is included after the
// class because a Q_OBJECT class defined in a source file has no header for moc to process.
QTEST_MAIN(TestConvertTab)
#include "test_converttab.moc"
