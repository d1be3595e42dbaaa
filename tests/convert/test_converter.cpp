// The prober and the converter's task queue: information, bad inputs, suspend, resume, halt, tasks
// added while converting, a read that stalls, event delivery; tvd probe and tvd convert.
#include "convert/OutputPresets.h"
#include "platform/media/AVProbe.h"
#include "platform/media/ConversionQueue.h"
#include "tests/convert/MediaTestUtil.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavutil/log.h>
}

#include <csignal>

namespace {

// Tests the prober and the conversion queue in this process, and the tvd program as a child
// process. A queue test loads the libraries, connects Collect, adds tasks, starts the batch and
// runs the event loop until an end with index -1 arrives. It then judges the collected ends, the
// output files and any partial files left behind. Tests that must act in the middle of a
// conversion read from a local server that sends slowly or stops. The clips are made once and
// shared, and so is the temporary folder, where one test's leftover partial file would fail the
// checks of a later one.
struct TEnd {
    // The task's position in the queue, or -1 for the end of the whole batch.
    int Index;
    // Success sets only this flag and a failure sets only Exception. A halted task has both false,
    // which is how the tests tell a halt from an error.
    bool Finished;
    bool Exception;
    QString Message;
};

// Lists partial outputs, including names that begin with a dot. An empty list after a batch means
// the engine renamed or removed what it was writing.
QStringList Leftovers(const QString& dir) {
    return QDir(dir).entryList({"*.part"}, QDir::Files | QDir::Hidden);
}

}  // namespace

// The clips named by the members are read by many tests. A test that needs a damaged source works
// on a copy or a slice under another name.
class TestConverter : public QObject {
    Q_OBJECT
private:
    TestSupport::TTestHome m_home;
    QTemporaryDir m_dir;
    QString m_short;   // 1 s 160x120
    QString m_long;    // 8 s 640x480
    QString m_ts;      // 4 s MPEG-TS
    QString m_slowTs;  // 16 s MPEG-TS, served slowly
    QString m_audio;   // 1 s AAC, no video

    QString Path(const QString& name) const { return m_dir.filePath(name); }

    // Cuts at a byte position without regard to packets or boxes, as a broken download would. The
    // length is rounded down: half of 1001 bytes is 500.
    QByteArray Slice(const QString& file, double fraction) const {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        const QByteArray all = f.readAll();
        return all.left(qsizetype(all.size() * fraction));
    }

    // Truncation matters when a file is replaced: sourceBrokenAfterAdd puts 5000 bytes over a real
    // clip, and no tail of that clip may remain.
    void WriteFile(const QString& name, const QByteArray& data) const {
        QFile f(Path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }

    // Adds a task converting source to format with the automatic builder; output in the temp folder.
    int AddTask(TConversionQueue& fmpg, const QString& source, const QString& key, const QString& outName) {
        // Only the file name is filled in, so the automatic builder works here without any probed
        // facts about the streams.
        TSourceInfo src;
        src.FileName = source;
        TOutputOptions out = MakeAutoOutputOptions(src, key);
        // The record's own name is set before the call so that it agrees with the path passed
        // beside it.
        out.FileName = Path(outName);
        const int index = fmpg.AddTaskInput(source, MakeAutoInputOptions(src, key));
        if (index < 0 || !fmpg.SetTaskOutput(index, out.FileName, out)) {
            qWarning() << fmpg.ErrorText();
            // Callers compare the result with the index they expect, so -1 makes that comparison
            // fail, with the engine's reason already in the test output.
            return -1;
        }
        return index;
    }

    // Appends each end to the caller's list. With the queue as context object the lambda runs in
    // the queue's thread, so the list needs no lock, but it must stay alive as long as ends can
    // arrive.
    static void Collect(TConversionQueue& fmpg, QList<TEnd>& ends) {
        QObject::connect(&fmpg, &TConversionQueue::OnTerminate, &fmpg,
                         [&ends](int i, bool f, bool e, const QString& m) {
                             ends.append({i, f, e, m});
                         });
    }

    // Runs the event loop while waiting, since the ends are delivered through it. The batch's end
    // comes after those of its tasks, so looking at the last entry is enough. A timeout returns
    // false.
    static bool WaitBatchEnd(const QList<TEnd>& ends, int ms = 60000) {
        return QTest::qWaitFor([&] { return !ends.isEmpty() && ends.last().Index == -1; }, ms);
    }

    QString Tvd() const { return TestSupport::BinPath("tvd"); }

    // A 16 s MPEG-TS clip served over HTTP: the first 6 s at once (what opening it reads), the rest
    // in 8 s. A conversion of it runs from the start and cannot end within those 8 s, however fast
    // the machine.
    std::unique_ptr<TestSupport::TFileServer> SlowSource() const {
        const QByteArray all = TestSupport::ReadAll(m_slowTs);
        TestSupport::TServeFaults pace;
        // Multiplying before dividing keeps the fraction. For a file of 1,600,000 bytes this gives
        // 600,000 at once, and the remaining 1,000,000 go out at 125,000 bytes a second, which
        // takes 8 seconds.
        pace.fastBytes = all.size() * 6 / 16;
        pace.rangeBytesPerSecond = int((all.size() - pace.fastBytes) / 8);
        // The caller owns the server and must keep it until the batch has ended, because the
        // conversion reads from it all that time.
        return std::make_unique<TestSupport::TFileServer>(all, pace);
    }

private slots:
    void initTestCase() {
        av_log_set_level(AV_LOG_ERROR);  // the libraries' chatter; the engine reports what matters
        TVD_REQUIRE_TOOL(MediaTest::Ffmpeg(), "ffmpeg");
        TVD_REQUIRE_TOOL(MediaTest::Ffprobe(), "ffprobe");
        QVERIFY(m_dir.isValid());
        m_short = Path("short.mp4");
        m_long = Path("long.mp4");
        m_ts = Path("clip.ts");
        m_slowTs = Path("slow.ts");
        m_audio = Path("tone.m4a");
        QVERIFY(MediaTest::MakeClip(m_short, "160x120", "25", 1, {"-c:v", "mpeg4", "-c:a", "aac"}));
        QVERIFY(MediaTest::MakeClip(m_long, "640x480", "25", 8, {"-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac"}));
        // MPEG-TS has no index at the end of the file, so half of this clip is still readable.
        // truncatedStream and the stalled servers rely on that.
        QVERIFY(MediaTest::MakeClip(m_ts, "320x240", "25", 4, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}));
        QVERIFY(
            MediaTest::MakeClip(m_slowTs, "320x240", "25", 16, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}));
        // The size and rate arguments have no effect on this file, since -vn leaves the picture
        // out.
        QVERIFY(MediaTest::MakeClip(m_audio, "160x120", "25", 1, {"-vn", "-c:a", "aac", "-b:a", "96k"}));
    }

    void probeInfo() {
        TAVProbe probe;
        QVERIFY2(probe.OpenMedia(m_short), qPrintable(probe.ErrorText()));
        QCOMPARE(probe.MediaFileName(), QFileInfo(m_short).absoluteFilePath());
        QCOMPARE(probe.MediaFileSize(), QFileInfo(m_short).size());
        // The duration is in microseconds: one second is 1000000, with a tenth of a second allowed
        // either way.
        QVERIFY(qAbs(probe.MediaDuration() - 1000000) < 100000);
        QVERIFY(probe.FirstVideoStream() >= 0);
        QVERIFY(probe.FirstAudioStream() >= 0);
        QVERIFY(probe.VideoBitRate() > 0);
        QVERIFY(probe.AudioBitRate() > 0);
        const QStringList lines = probe.InfoText().split('\n');
        // value(0) gives an empty string for an empty list, so a missing text fails the comparison
        // instead of stopping the program.
        QCOMPARE(lines.value(0), "File Name: " + probe.MediaFileName());
        QVERIFY(lines.contains("Format Name: mov,mp4,m4a,3gp,3g2,mj2"));
        QVERIFY(lines.contains("Duration: 00:00:01.00"));
        // The bit rate varies with the encoder, so only the form of the line is checked. The
        // stream patterns below are tied to the start of the line alone and allow further details
        // after it.
        QVERIFY(!lines.filter(QRegularExpression("^Bit Rate: \\d+ Kbps$")).isEmpty());
        QVERIFY(!lines.filter(QRegularExpression("^Stream #0: Video: mpeg4, 160x120, 25 fps")).isEmpty());
        QVERIFY(!lines.filter(QRegularExpression("^Stream #1: Audio: aac, 44100 Hz, 2 channels")).isEmpty());
        // Closing must clear the text, and the same object is then opened on another file to show
        // that nothing of the first one carries over.
        probe.CloseMedia();
        QVERIFY(probe.InfoText().isEmpty());

        QVERIFY(probe.OpenMedia(m_audio));
        // -1 stands for no such stream, and the bit rate of a missing stream is -1 as well, not 0.
        QCOMPARE(probe.FirstVideoStream(), -1);
        QCOMPARE(probe.VideoBitRate(), qint64(-1));
        QVERIFY(probe.AudioBitRate() > 0);
        // A source without video leaves the video bit rate unset in the automatic builder.
        QCOMPARE(MakeAutoOutputOptions(TSourceInfo::FromProbe(probe), ".mp4").VideoBitrate, qint64(-1));
    }

    void badInputs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");  // %1: the file's path
        // This row and the next both have empty content. They differ in that no file is written
        // for this one, so the system's error is expected instead of a format error.
        QTest::newRow("missing") << "missing.mp4" << QByteArray() << "%1: No such file or directory";
        QTest::newRow("zero bytes") << "empty.mp4" << QByteArray("") << "Unknown input format: %1";
        QByteArray noise(20000, '\0');
        // A fixed formula gives the same bytes in each run, so a failure can be repeated. The
        // first two are 13 and (7919 + 13) % 251 = 151.
        for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
        QTest::newRow("random") << "noise.avi" << noise << "Unknown input format: %1";
        // The index of an MP4 from the tool sits at its end: a cut file has none.
        QTest::newRow("truncated") << "cut.mp4" << Slice(m_long, 0.5) << "Unknown input format: %1";
    }
    void badInputs() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        // The name decides and not the content, because the row with zero bytes does need its
        // empty file.
        if (name != "missing.mp4")
            WriteFile(name, content);
        const QString file = Path(name);
        TAVProbe probe;
        QVERIFY(!probe.OpenMedia(file));
        // The prober and the queue must word the failure alike, so the same expected text is used
        // again for the queue below.
        QCOMPARE(probe.ErrorText(), error.arg(file));
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        QCOMPARE(fmpg.AddTaskInput(file, TInputOptions{file, {}, {}}), -1);
        QCOMPARE(fmpg.ErrorText(), error.arg(file));
        // A refused input must not leave a half-made task in the queue.
        QCOMPARE(fmpg.TaskCount(), 0);
    }

    void badRecords() {
        TConversionQueue fmpg;
        QCOMPARE(fmpg.AddTaskInput(m_short, TInputOptions{}), -1);  // libraries not loaded yet
        QVERIFY(!fmpg.ErrorText().isEmpty());
        QVERIFY(fmpg.LoadLibraries());
        QVERIFY(fmpg.LibrariesReady());
        TInputOptions in;
        // A forced format is looked up by name, so a good file is still refused when that name is
        // unknown.
        in.ForceFormat = "nosuchformat";
        QCOMPARE(fmpg.AddTaskInput(m_short, in), -1);
        QCOMPARE(fmpg.ErrorText(), QStringLiteral("Unknown input format: nosuchformat"));
        // The two refused calls used up no index: the first accepted task is number 0.
        const int i = fmpg.AddTaskInput(m_short, TInputOptions{});
        QCOMPARE(i, 0);
        // Three reasons for refusing an output follow, in turn: a folder that does not exist, an
        // extension no format belongs to, and an index beyond the single task.
        QVERIFY(!fmpg.SetTaskOutput(i, Path("no/such/folder/x.avi"), TOutputOptions{}));
        QVERIFY(fmpg.ErrorText().contains("does not exist"));
        QVERIFY(!fmpg.SetTaskOutput(i, Path("x.nosuchext"), TOutputOptions{}));
        QCOMPARE(fmpg.ErrorText(), "Unknown output format: " + Path("x.nosuchext"));
        QVERIFY(!fmpg.SetTaskOutput(5, Path("x.avi"), TOutputOptions{}));
    }

    // A source that turns bad after it was queued ends its task with an exception and no output.
    void sourceBrokenAfterAdd() {
        const QString src = Path("later.mp4");
        // A copy, because the shared short clip must stay intact for the other tests.
        QFile::copy(m_short, src);
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        QList<TEnd> ends;
        Collect(fmpg, ends);
        QCOMPARE(AddTask(fmpg, src, ".avi", "later_out.avi"), 0);
        // The task was accepted with a good file and is started with a bad one, so the failure can
        // only show up when the worker opens the source again.
        WriteFile("later.mp4", QByteArray(5000, 'z'));
        fmpg.BeginTasks(1);
        QVERIFY(WaitBatchEnd(ends));
        // One end for the task and one for the batch: a failed task does not keep the batch from
        // ending normally.
        QCOMPARE(ends.size(), 2);
        QCOMPARE(ends[0].Index, 0);
        QVERIFY(!ends[0].Finished);
        QVERIFY(ends[0].Exception);
        QVERIFY(ends[0].Message.contains("Unknown input format"));
        QVERIFY(!QFileInfo::exists(Path("later_out.avi")));
        QVERIFY(Leftovers(m_dir.path()).isEmpty());
    }

    // A source whose time base is not its sample rate's (MPEG-TS counts in 90 kHz) keeps its audio
    // as long as its video.
    void durationsKept_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("AVI") << ".avi";
        QTest::newRow("FLV") << ".flv";
        QTest::newRow("DVD") << ".dvd";
    }
    void durationsKept() {
        QFETCH(QString, key);
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        QList<TEnd> ends;
        Collect(fmpg, ends);
        // The key .dvd is no file extension, so that row writes ts_out_dvd.mpg, while .avi gives
        // ts_out_avi.avi.
        const QString out = "ts_out" + QString(key).replace('.', '_') + (key == ".dvd" ? ".mpg" : key);
        QCOMPARE(AddTask(fmpg, m_ts, key, out), 0);
        fmpg.BeginTasks(1);
        QVERIFY(WaitBatchEnd(ends));
        QVERIFY2(ends[0].Finished, qPrintable(ends[0].Message));
        const QJsonObject info = MediaTest::Probe(Path(out));
        const double format = info.value("format").toObject().value("duration").toString().toDouble();
        // Reading 90 kHz ticks as samples at 44100 Hz would stretch 4 seconds to about 4 * 90000 /
        // 44100 = 8.2, far outside the 0.3 allowed here.
        QVERIFY2(qAbs(format - 4.0) < 0.3, qPrintable(QString::number(format)));
        // A stream without a duration of its own is passed over, as not every container gives one.
        // The duration of the whole file has been checked already.
        for (const QString type : {"audio", "video"}) {
            const QString d = MediaTest::StreamOf(info, type).value("duration").toString();
            if (!d.isEmpty())
                QVERIFY2(qAbs(d.toDouble() - 4.0) < 0.3, qPrintable(type + " " + d));
        }
    }

    // Extra input options are FFmpeg options: "vn=1" leaves the video out, others go to the
    // demuxer, and one it does not know is named in the log.
    void extraInputOptions() {
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        QList<TEnd> ends;
        Collect(fmpg, ends);
        QStringList log;
        connect(&fmpg, &TConversionQueue::OnLog, &fmpg, [&](int, int, const QString& text) { log << text; });
        TInputOptions in;
        // One name=value pair stands on each line. The three lines cover the three cases in turn:
        // handled by the engine, taken by the demuxer, and unknown.
        in.ExtOptions = "vn=1\nprobesize=100000\nnosuchoption=3\n";
        QCOMPARE(fmpg.AddTaskInput(m_short, in), 0);
        QVERIFY(fmpg.SetTaskOutput(0, Path("extra.avi"), TOutputOptions{}));
        fmpg.BeginTasks(1);
        QVERIFY(WaitBatchEnd(ends));
        // An unknown option is reported but must not fail the task.
        QVERIFY2(ends[0].Finished, qPrintable(ends[0].Message));
        QVERIFY2(log.contains("Option nosuchoption not found."), qPrintable(log.join('\n')));
        const QJsonObject info = MediaTest::Probe(Path("extra.avi"));
        QVERIFY(MediaTest::StreamOf(info, "video").isEmpty());
        // The output record is empty, so the codec comes from the defaults for the .avi name.
        QCOMPARE(MediaTest::StreamOf(info, "audio").value("codec_name").toString(), QStringLiteral("mp3"));
    }

    // An audio target from a source without audio has nothing to convert: a clear error, no file.
    void nothingToConvert() {
        const QString src = Path("silent.mp4");
        QProcess ff;
        // ffmpeg is run directly because the test needs a clip with no sound, and the testsrc
        // filter supplies only a picture.
        ff.start(MediaTest::Ffmpeg(),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:duration=1", "-c:v", "mpeg4", src});
        QVERIFY(ff.waitForFinished(30000) && ff.exitCode() == 0);
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        QList<TEnd> ends;
        Collect(fmpg, ends);
        // Adding the task succeeds. That no stream fits the target is found only when the task
        // runs, so the message arrives with its end.
        QCOMPARE(AddTask(fmpg, src, ".mp3", "silent.mp3"), 0);
        fmpg.BeginTasks(1);
        QVERIFY(WaitBatchEnd(ends));
        QVERIFY(ends[0].Exception);
        QCOMPARE(ends[0].Message, src + ": nothing to convert (no stream the output can hold)");
        QVERIFY(!QFileInfo::exists(Path("silent.mp3")));
    }

    // A stream cut in the middle converts what is there, or fails with a message; never a crash or
    // a partial file.
    void truncatedStream() {
        WriteFile("cut.ts", Slice(m_ts, 0.5));
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        QList<TEnd> ends;
        Collect(fmpg, ends);
        QCOMPARE(AddTask(fmpg, Path("cut.ts"), ".avi", "cut_out.avi"), 0);
        fmpg.BeginTasks(1);
        QVERIFY(WaitBatchEnd(ends));
        // How much survives the cut depends on where it falls, so both outcomes are accepted. An
        // end with neither flag set would look like a halt that nobody asked for, and fails.
        QVERIFY(ends[0].Finished || (ends[0].Exception && !ends[0].Message.isEmpty()));
        if (ends[0].Finished) {
            const QJsonObject v = MediaTest::StreamOf(MediaTest::Probe(Path("cut_out.avi")), "video");
            QCOMPARE(v.value("codec_name").toString(), QStringLiteral("mpeg4"));
        }
        QVERIFY(Leftovers(m_dir.path()).isEmpty());
    }

    void suspendAndResume() {
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        // A small interval brings the first report early, while most of the slow source is still
        // to come.
        fmpg.SetProgressInterval(50);
        QList<TEnd> ends;
        Collect(fmpg, ends);
        int progress = 0;
        connect(&fmpg, &TConversionQueue::OnProgress, &fmpg,
                [&](int, int, float, qint64, float, float, qint64, qint64) {
                    // Only the first report suspends. Without the comparison the reports after
                    // ResumeTasks would suspend the task again and the batch would not end.
                    if (++progress == 1)
                        fmpg.SuspendTasks();
                });
        const auto source = SlowSource();
        QCOMPARE(AddTask(fmpg, source->Url("/clip.ts"), ".dvd", "paused_dvd.mpg"), 0);
        fmpg.BeginTasks(1);
        QVERIFY(QTest::qWaitFor([&] { return progress > 0; }, 30000));
        // Past the events raised and the bytes written before the worker saw the flag.
        QVERIFY(TestSupport::HoldsStill([&] {
            // The report count and the size of the partial file are watched as a pair, since
            // either may still change just after the request. -1 stands for no partial file yet.
            const QStringList parts = Leftovers(m_dir.path());
            return qMakePair(progress, parts.isEmpty() ? -1 : QFileInfo(Path(parts[0])).size());
        }));
        const int seen = progress;
        const QStringList parts = Leftovers(m_dir.path());
        // Exactly one is expected in the shared folder, which also relies on earlier tests having
        // left none.
        QCOMPARE(parts.size(), 1);
        const qint64 size = QFileInfo(Path(parts[0])).size();
        // Well beyond the settling time above: if the worker were still running, reports or bytes
        // would appear in this pause.
        QTest::qWait(700);
        QCOMPARE(progress, seen);
        QCOMPARE(QFileInfo(Path(parts[0])).size(), size);
        // A suspended batch still counts as converting. The current index is one past the running
        // task, so it is 1 while task 0 is held.
        QVERIFY(fmpg.Converting());
        QCOMPARE(fmpg.CurrentIndex(), 1);
        QVERIFY(ends.isEmpty());
        fmpg.ResumeTasks();
        // The source alone needs seconds to deliver its rest, so the limit is twice the usual one.
        QVERIFY(WaitBatchEnd(ends, 120000));
        QVERIFY(progress > seen);
        QVERIFY2(ends[0].Finished, qPrintable(ends[0].Message));
        QVERIFY(!fmpg.Converting());
        QVERIFY(QFileInfo::exists(Path("paused_dvd.mpg")));
        QVERIFY(Leftovers(m_dir.path()).isEmpty());
    }

    // Halting during the first of three tasks ends all three unfinished and leaves no output.
    void haltEndsAllTasks() {
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        fmpg.SetProgressInterval(50);
        QList<TEnd> ends;
        Collect(fmpg, ends);
        // Halts from inside a progress handler, and again on any later report, so repeated calls
        // must do no harm.
        connect(&fmpg, &TConversionQueue::OnProgress, &fmpg,
                [&](int, int, float, qint64, float, float, qint64, qint64) { fmpg.HaltTasks(); });
        bool droppedAtEnd = false;  // the batch-end handler may empty the queue
        // Connected after Collect, so it runs second for the same signal. When WaitBatchEnd sees
        // the end with index -1, the queue has already been emptied here.
        connect(&fmpg, &TConversionQueue::OnTerminate, &fmpg, [&](int index, bool, bool, const QString&) {
            if (index < 0)
                droppedAtEnd = !fmpg.Converting() && fmpg.DropAllTasks();
        });
        const auto source = SlowSource();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(AddTask(fmpg, source->Url("/clip.ts"), ".dvd", QStringLiteral("halt%1.mpg").arg(i)), i);
        fmpg.SuspendTasks();  // halting must also end a suspended task
        fmpg.BeginTasks(1);
        QTest::qWait(200);
        // The halt is not called from here: it comes from the progress handler, once reports
        // arrive.
        fmpg.ResumeTasks();
        QVERIFY(WaitBatchEnd(ends, 30000));
        // Three tasks and the batch. Tasks still waiting when the halt came also get an end of
        // their own, in queue order.
        QCOMPARE(ends.size(), 4);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(ends[i].Index, i);
            QVERIFY(!ends[i].Finished);
            QVERIFY(!ends[i].Exception);
            QVERIFY(!QFileInfo::exists(Path(QStringLiteral("halt%1.mpg").arg(i))));
        }
        QVERIFY(!fmpg.Converting());
        QVERIFY(Leftovers(m_dir.path()).isEmpty());
        QVERIFY(droppedAtEnd);
        // Dropping the tasks in the handler has reset the queue completely, the current index
        // included.
        QCOMPARE(fmpg.TaskCount(), 0);
        QCOMPARE(fmpg.CurrentIndex(), 0);
    }

    // A task added while one converts joins the batch and runs after it; events reach the owner's
    // thread.
    void addWhileConverting() {
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        fmpg.SetProgressInterval(50);
        QList<TEnd> ends;
        Collect(fmpg, ends);
        // Limits the addition to one report. It is set before AddTask is called, so no further
        // report can add a second task.
        bool added = false;
        bool offThread = false;
        QList<int> logIndexes;
        // Connections without a receiver run where the signal is emitted: that must be this thread.
        connect(&fmpg, &TConversionQueue::OnLog, [&](int index, int level, const QString&) {
            // The flag only collects, so one call on a wrong thread stays recorded whatever
            // follows. It is checked once, after the batch.
            offThread |= QThread::currentThread() != thread();
            QVERIFY(level >= int(TLogLevel::Error) && level <= int(TLogLevel::All));
            logIndexes << index;
        });
        connect(&fmpg, &TConversionQueue::OnProgress,
                [&](int index, int, float, qint64 cur, float, float, qint64, qint64 total) {
                    offThread |= QThread::currentThread() != thread();
                    QVERIFY(cur >= 0);
                    QVERIFY(total > 0);
                    if (index == 0 && !added) {
                        added = true;
                        QVERIFY(fmpg.Converting());
                        // The new task gets the next index although the worker is busy with task
                        // 0.
                        QCOMPARE(AddTask(fmpg, m_short, ".avi", "second.avi"), 1);
                        QCOMPARE(fmpg.TaskCount(), 2);
                        QVERIFY(!fmpg.DropTask(0));  // started
                    }
                });
        connect(&fmpg, &TConversionQueue::OnTerminate,
                [&](int, bool, bool, const QString&) { offThread |= QThread::currentThread() != thread(); });
        const auto source = SlowSource();  // still converting when its first report arrives
        QCOMPARE(AddTask(fmpg, source->Url("/clip.ts"), ".avi", "first.avi"), 0);
        fmpg.BeginTasks(1);
        QVERIFY(WaitBatchEnd(ends, 120000));
        QVERIFY(added);
        QVERIFY(!offThread);
        // Two tasks but a single batch end: the late task joined the running batch and did not
        // start another.
        QCOMPARE(ends.size(), 3);
        QCOMPARE(ends[0].Index, 0);
        QVERIFY(ends[0].Finished);
        QCOMPARE(ends[1].Index, 1);
        QVERIFY(ends[1].Finished);
        QCOMPARE(fmpg.CurrentIndex(), 2);
        QVERIFY(logIndexes.contains(0) && logIndexes.contains(1));
        // Log lines of task 1 come after every line of task 0.
        QCOMPARE(logIndexes.indexOf(1), logIndexes.lastIndexOf(0) + 1);
        QVERIFY(QFileInfo::exists(Path("first.avi")));
        QVERIFY(QFileInfo::exists(Path("second.avi")));
        // The records of both tasks can still be read after the batch has ended.
        QCOMPARE(fmpg.TaskOutputOptions(1).FileName, Path("second.avi"));
        QCOMPARE(fmpg.TaskInputOptions(1).FileName, m_short);
    }

    void dropTasks() {
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        // The last task has a different source from the other two, so a wrong shift after the drop
        // below would show.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(AddTask(fmpg, i == 2 ? m_audio : m_short, ".mp3", QStringLiteral("d%1.mp3").arg(i)), i);
        // Two tasks may not write one file, so the path of task 0 is refused for task 1 even
        // though nothing has started.
        QVERIFY(!fmpg.SetTaskOutput(1, Path("d0.mp3"), fmpg.TaskOutputOptions(1)));  // task 0 writes it
        QVERIFY(fmpg.ErrorText().contains("already writes"));
        // Removing the middle task moves task 2 to index 1, and both its input and its output
        // record must move together.
        QVERIFY(fmpg.DropTask(1));
        QCOMPARE(fmpg.TaskCount(), 2);
        QCOMPARE(fmpg.TaskInputOptions(1).FileName, m_audio);
        QCOMPARE(fmpg.TaskOutputOptions(1).FileName, Path("d2.mp3"));
        // The automatic builder asks for no video when the target is MP3, and this option has to
        // travel with the task as well.
        QCOMPARE(fmpg.TaskInputOptions(1).ExtOptions, QStringLiteral("vn=1"));
        // Two tasks are left, so index 2 is now out of range.
        QVERIFY(!fmpg.DropTask(2));
        QVERIFY(fmpg.DropAllTasks());
        QCOMPARE(fmpg.TaskCount(), 0);
    }

    // A source that stops sending mid-stream: HaltTasks ends the stalled read.
    void haltEndsStalledRead() {
        QFile f(m_ts);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        // The header promises the whole length but only half is sent and the connection stays
        // open. The reader therefore sees neither an end nor an error and has to wait.
        TestSupport::TFixtureServer server([all](QTcpSocket* sock, const QByteArray&) {
            sock->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " +
                        QByteArray::number(all.size()) + "\r\n\r\n");
            sock->write(all.left(all.size() / 2));  // and then nothing more
        });
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        QList<TEnd> ends;
        Collect(fmpg, ends);
        const QString url = server.Url("/clip.ts");
        TOutputOptions out;
        const int index = fmpg.AddTaskInput(url, TInputOptions{});
        QVERIFY2(index == 0, qPrintable(fmpg.ErrorText()));
        QVERIFY(fmpg.SetTaskOutput(index, Path("stalled.avi"), out));
        fmpg.BeginTasks(1);
        // Long enough for the half that was sent to be used up, so that the halt meets a blocked
        // read and not a busy conversion.
        QTest::qWait(2500);
        QVERIFY(ends.isEmpty());  // still waiting for data
        fmpg.HaltTasks();
        QVERIFY(WaitBatchEnd(ends, 30000));
        QVERIFY(!ends[0].Finished);
        // Ending the read by force must not look like a network error: the task is unfinished, not
        // failed.
        QVERIFY(!ends[0].Exception);
        QVERIFY(!QFileInfo::exists(Path("stalled.avi")));
        QVERIFY(Leftovers(m_dir.path()).isEmpty());
    }

    void cliProbe() {
        QProcess p;
        p.start(Tvd(), {"--home", m_home.Path(), "probe", m_short});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        // The report goes to standard output. In the failing run below the reason goes to standard
        // error, with exit code 1.
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).startsWith("File Name: " + m_short));
        p.start(Tvd(), {"--home", m_home.Path(), "probe", Path("missing.mp4")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("No such file or directory"));
    }

    // Without --out: the automatic builder (PSP at 320x240 beside the source); with --out: the dialog
    // builder (PSP keeps the source's size) in that folder.
    void cliConvert_data() {
        QTest::addColumn<bool>("withOut");
        QTest::addColumn<int>("width");
        QTest::newRow("automatic") << false << 320;
        QTest::newRow("dialog") << true << 160;
    }
    void cliConvert() {
        QFETCH(bool, withOut);
        QFETCH(int, width);
        const QString outDir = Path("cli_out");
        QDir().mkpath(outDir);
        // The mixed spelling shows that format names are accepted in any case.
        QStringList args{"--home", m_home.Path(), "convert", "--to", "pSp"};
        if (withOut)
            args << "--out" << outDir;
        args << m_short;
        QProcess p;
        p.start(Tvd(), args);
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        const QString expected = (withOut ? outDir + "/short" : Path("short")) + "_(new)_psp.mp4";
        // Standard output carries nothing but the path of the new file, so a script can read it.
        // Progress goes to standard error.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), expected);
        QVERIFY(err.contains("100%"));  // plain progress lines when not on a terminal
        QCOMPARE(MediaTest::StreamOf(MediaTest::Probe(expected), "video").value("width").toInt(), width);
        // Removed so that a later output for the same source still gets the plain name, not a
        // numbered one.
        QFile::remove(expected);

        p.start(Tvd(), {"--home", m_home.Path(), "convert", "--to", "nosuch", m_short});
        QVERIFY(p.waitForFinished(30000));
        // A wrong argument exits with 2, which sets it apart from the 1 of an input or conversion
        // that failed.
        QCOMPARE(p.exitCode(), 2);
    }

    void cliConvertFails() {
        // The extension promises AVI while the bytes are no known format, so the content has to
        // decide.
        WriteFile("bad.avi", QByteArray(3000, 'q'));
        QProcess p;
        p.start(Tvd(), {"--home", m_home.Path(), "convert", "--to", "AVI", Path("bad.avi")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("Unknown input format: " + Path("bad.avi")));
    }

    // SIGINT halts the conversion (here one that waits for a source that stopped sending), removes
    // the partial output and exits with 130.
    void cliInterrupt() {
        QFile f(m_ts);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        TestSupport::TFixtureServer server([all](QTcpSocket* sock, const QByteArray&) {
            sock->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " +
                        QByteArray::number(all.size()) + "\r\n\r\n");
            sock->write(all.left(all.size() / 2));
        });
        // A folder of its own makes the file counts below exact, whatever other tests have left in
        // the shared one.
        const QString dir = Path("sigint");
        QDir().mkpath(dir);
        QProcess p;
        p.start(Tvd(), {"--home", m_home.Path(), "convert", "--to", "DVD", "--out", dir, server.Url("/clip.ts")});
        QVERIFY(p.waitForStarted());
        QString err;
        // Waits for the first progress text, which proves that the conversion is under way. Output
        // is gathered across rounds because a word may arrive in two pieces, and the short wait
        // returns control to the event loop in between.
        QVERIFY(QTest::qWaitFor(
            [&] {
                p.waitForReadyRead(100);
                err += QString::fromUtf8(p.readAllStandardError());
                return err.contains("frame");
            },
            30000));
        // Gives the program time to use up the half that was sent, so that the signal finds it
        // waiting for data.
        QTest::qWait(1000);
        QCOMPARE(p.state(), QProcess::Running);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1);  // the partial output
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(30000));
        // A process killed by the signal itself would count as a crash. A normal exit means the
        // program handled SIGINT and ended on its own.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // The shell convention: 128 plus the signal's number, which is 2 for SIGINT.
        QCOMPARE(p.exitCode(), 130);
        // No path may be printed, since no finished file exists.
        QVERIFY(p.readAllStandardOutput().isEmpty());
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }

    // Two sources with one base name queued in one run get distinct outputs.
    void cliSameBaseName() {
        const QString outDir = Path("twice");
        QDir().mkpath(outDir);
        QProcess p;
        p.start(Tvd(), {"--home", m_home.Path(), "convert", "--to", "mp3", "--out", outDir, m_short, m_short});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // The paths come in the order of the arguments, and the second name gets a number. The
        // parentheses around the list keep the macro from splitting it at its comma.
        QCOMPARE(lines, (QStringList{outDir + "/short_(new).mp3", outDir + "/short_(new_1).mp3"}));
        QVERIFY(QFileInfo::exists(lines[0]) && QFileInfo::exists(lines[1]));
    }
};

// This file has a main function of its own, without a display. The core application's event loop
// is what the waits above run in.
QTEST_GUILESS_MAIN(TestConverter)
#include "test_converter.moc"
