// Conversions that keep to their own files and to their source: outputs never replace one another
// or a file that appears meanwhile, partial files of killed runs are swept, damaged timestamps do
// not make a conversion run away, and reads and sizes that fail say why.
#include "convert/OutputPresets.h"
#include "platform/media/ConversionQueue.h"
#include "platform/media/OutputReservation.h"
#include "tests/convert/MediaTestUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavutil/log.h>
}

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The margin the converter allows past a source's length, for a short source.
constexpr double kMarginSeconds = 30;

QByteArray ReadAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& file, const QByteArray& data) {
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

double Duration(const QString& file) {
    return MediaTest::Probe(file).value("format").toObject().value("duration").toString().toDouble();
}

QStringList Parts(const QString& dir) {
    return QDir(dir).entryList({"*.part"}, QDir::Files | QDir::Hidden);
}

// Offsets of the FLV tags of one type (8 audio, 9 video) after the file header.
QList<qsizetype> FlvTags(const QByteArray& flv, int type) {
    QList<qsizetype> out;
    qsizetype pos = 9 + 4;
    while (pos + 11 <= flv.size()) {
        const auto b = [&](qsizetype i) { return quint32(quint8(flv[pos + i])); };
        const quint32 size = b(1) << 16 | b(2) << 8 | b(3);
        if ((b(0) & 0x1f) == quint32(type))
            out << pos;
        pos += 11 + size + 4;
    }
    return out;
}

}  // namespace

class TestConvertSafety : public QObject {
    Q_OBJECT
private:
    TestSupport::TTestHome m_home;
    QTemporaryDir m_dir;
    QString m_flv;   // 4 s FLV (flv video, mp3 audio)
    QString m_mp4;   // 3 s MP4 (mpeg4, aac)
    QString m_mp3;   // 3 s MP3
    QString m_long;  // 60 s small MPEG-TS: served slowly it keeps a conversion running

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString Tvd() const { return TestSupport::BinPath("tvd"); }

    QString NewDir(const QString& name) const {
        QDir().mkpath(Path(name));
        return Path(name);
    }

    void StartConvert(QProcess& p, const QStringList& args, const QProcessEnvironment& env = {}) {
        if (!env.isEmpty())
            p.setProcessEnvironment(env);
        p.start(Tvd(), QStringList{"--home", m_home.Path(), "convert"} + args);
    }

    static bool Finished(QProcess& p, int ms = 180000) {
        return p.waitForFinished(ms) && p.exitStatus() == QProcess::NormalExit;
    }

private slots:
    void initTestCase() {
        av_log_set_level(AV_LOG_QUIET);
        TVD_REQUIRE_TOOL(MediaTest::Ffmpeg(), "ffmpeg");
        TVD_REQUIRE_TOOL(MediaTest::Ffprobe(), "ffprobe");
        QVERIFY(m_dir.isValid());
        m_flv = Path("clip.flv");
        m_mp4 = Path("clip.mp4");
        m_mp3 = Path("clip.mp3");
        m_long = Path("long.ts");
        QVERIFY(MediaTest::MakeClip(m_flv, "160x120", "25", 4, {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "22050"}));
        QVERIFY(MediaTest::MakeClip(m_mp4, "160x120", "25", 3, {"-c:v", "mpeg4", "-c:a", "aac"}));
        QVERIFY(MediaTest::MakeClip(m_mp3, "160x120", "25", 3, {"-vn", "-c:a", "libmp3lame", "-b:a", "64k"}));
        QVERIFY(
            MediaTest::MakeClip(m_long, "160x120", "25", 60, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}));
    }

    // Two runs of different sources of one name into one folder, started together: each gets its
    // own output, prints it, and each output is its own source converted.
    void twoRunsOneNameKeepBoth() {
        const QString a = NewDir("runsA"), b = NewDir("runsB"), out = NewDir("runsOut");
        QVERIFY(MediaTest::MakeClip(a + "/x.mp4", "160x120", "25", 1, {"-c:v", "mpeg4", "-c:a", "aac"}));
        QVERIFY(MediaTest::MakeClip(b + "/x.mp4", "320x240", "25", 2, {"-c:v", "mpeg4", "-c:a", "aac"}));
        QProcess p1, p2;
        StartConvert(p1, {"--to", "AVI", "--out", out, a + "/x.mp4"});
        StartConvert(p2, {"--to", "AVI", "--out", out, b + "/x.mp4"});
        QVERIFY(Finished(p1) && Finished(p2));
        QCOMPARE(p1.exitCode(), 0);
        QCOMPARE(p2.exitCode(), 0);
        const QString o1 = QString::fromUtf8(p1.readAllStandardOutput()).trimmed();
        const QString o2 = QString::fromUtf8(p2.readAllStandardOutput()).trimmed();
        QVERIFY2(o1 != o2, qPrintable(o1));
        const QStringList names{QFileInfo(o1).fileName(), QFileInfo(o2).fileName()};
        QVERIFY2(names.contains("x_(new).avi") && names.contains("x_(new_1).avi"), qPrintable(names.join(' ')));
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 2);
        QCOMPARE(MediaTest::StreamOf(MediaTest::Probe(o1), "video").value("width").toInt(), 160);
        QCOMPARE(MediaTest::StreamOf(MediaTest::Probe(o2), "video").value("width").toInt(), 320);
        QVERIFY(qAbs(Duration(o1) - 1) < 0.3);
        QVERIFY(qAbs(Duration(o2) - 2) < 0.3);
        QVERIFY(Parts(out).isEmpty());
    }

    // A file that another program puts at the reserved name while the task converts is kept byte
    // for byte; the output takes the next name and the task reports it.
    void fileAppearingMeanwhileIsKept() {
        const QString out = NewDir("meanwhile");
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        bool ended = false, finished = false;
        connect(&fmpg, &TConversionQueue::OnTerminate, &fmpg, [&](int index, bool f, bool, const QString&) {
            if (index == 0)
                finished = f;
            if (index < 0)
                ended = true;
        });
        QStringList log;
        connect(&fmpg, &TConversionQueue::OnLog, &fmpg, [&](int, int, const QString& text) { log << text; });
        TSourceInfo src;
        src.FileName = m_mp4;
        TOutputChoices choices;
        choices.FormatName = "AVI";
        choices.OutputFolder = out + "/";
        const TOutputOptions options = MakeDialogOutputOptions(src, choices);
        QCOMPARE(QFileInfo(options.FileName).fileName(), QStringLiteral("clip_(new).avi"));
        QCOMPARE(fmpg.AddTaskInput(m_mp4, MakeDialogInputOptions(src, choices)), 0);
        QVERIFY(fmpg.SetTaskOutput(0, options.FileName, options));
        QCOMPARE(fmpg.TaskOutputOptions(0).FileName, options.FileName);
        QCOMPARE(Parts(out).size(), 1);  // the name is held from now on
        // Paused before it starts, so the other file surely comes first.
        fmpg.SuspendTasks();
        fmpg.BeginTasks(1);
        QVERIFY(QTest::qWaitFor([&] { return fmpg.CurrentIndex() == 1; }, 10000));
        const QByteArray foreign = "another program's file\n";
        QVERIFY(WriteAll(options.FileName, foreign));
        fmpg.ResumeTasks();
        QVERIFY(QTest::qWaitFor([&] { return ended; }, 120000));
        QVERIFY(finished);
        QCOMPARE(ReadAll(options.FileName), foreign);
        const QString moved = out + "/clip_(new_1).avi";
        QCOMPARE(fmpg.TaskOutputOptions(0).FileName, moved);
        QVERIFY(qAbs(Duration(moved) - 3) < 0.3);
        QVERIFY2(log.filter("was taken meanwhile").size() == 1, qPrintable(log.join('\n')));
        QVERIFY(Parts(out).isEmpty());
    }

    // A name held by a queued task counts as taken for the next one; dropping the task frees it.
    void queuedNameIsHeld_data() {
        QTest::addColumn<QString>("base");
        QTest::newRow("plain") << "clip";
        QTest::newRow("wildcards") << "[c]li?p*";
    }
    void queuedNameIsHeld() {
        QFETCH(QString, base);
        const QString out = NewDir("held_" + QString(QTest::currentDataTag()));
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        const QString name = out + "/" + base + "_(new).avi";
        QCOMPARE(fmpg.AddTaskInput(m_mp4, TInputOptions{}), 0);
        QVERIFY(fmpg.SetTaskOutput(0, name, TOutputOptions{}));
        QVERIFY(OutputNameTaken(name));
        TConversionQueue other;  // as another run would
        QVERIFY(other.LoadLibraries());
        QCOMPARE(other.AddTaskInput(m_mp4, TInputOptions{}), 0);
        QVERIFY(other.SetTaskOutput(0, name, TOutputOptions{}));
        QCOMPARE(other.TaskOutputOptions(0).FileName, out + "/" + base + "_(new_1).avi");
        QCOMPARE(Parts(out).size(), 2);
        QVERIFY(fmpg.DropTask(0));
        QVERIFY(other.DropAllTasks());
        QVERIFY(!OutputNameTaken(name));
        QVERIFY(Parts(out).isEmpty());
    }

    void nextOutputName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("next");
        QTest::newRow("first") << "/v/x.avi"
                               << "/v/x_(new).avi";
        QTest::newRow("new") << "/v/x_(new).avi"
                             << "/v/x_(new_1).avi";
        QTest::newRow("numbered") << "/v/x_(new_9)_psp.mp4"
                                  << "/v/x_(new_10)_psp.mp4";
        QTest::newRow("last marker") << "/v/a_(new)b_(new_2).mpg"
                                     << "/v/a_(new)b_(new_3).mpg";
        QTest::newRow("folder marker kept") << "/v_(new)/x.avi"
                                            << "/v_(new)/x_(new).avi";
        QTest::newRow("no extension") << "/v/x"
                                      << "/v/x_(new)";
    }
    void nextOutputName() {
        QFETCH(QString, name);
        QFETCH(QString, next);
        QCOMPARE(NextOutputName(name), next);
    }

    // A conversion killed with SIGKILL leaves its partial file; the next tvd convert into that
    // folder removes it, but not the partial file of a conversion still running there.
    void killedRunsPartIsSwept() {
        const QString out = NewDir("swept");
        const QByteArray ts = ReadAll(m_long);
        // Half the source, then nothing: the conversion cannot finish while the reply is held.
        TestSupport::TFixtureServer server([ts](QTcpSocket* sock, const QByteArray&) {
            sock->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " +
                        QByteArray::number(ts.size()) + "\r\n\r\n");
            sock->write(ts.left(ts.size() / 2));
        });
        QProcess killed;
        StartConvert(killed, {"--to", "AVI", "--out", out, server.Url("/first.ts")});
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QFileInfoList l = QDir(out).entryInfoList({"first_*.part"}, QDir::Files);
                return !l.isEmpty() && l.first().size() > 0;
            },
            60000));
        ::kill(pid_t(killed.processId()), SIGKILL);
        QVERIFY(killed.waitForFinished(30000));
        const QStringList stale = Parts(out);
        QCOMPARE(stale.size(), 1);

        QProcess running;
        StartConvert(running, {"--to", "AVI", "--out", out, server.Url("/second.ts")});
        QVERIFY(QTest::qWaitFor([&] { return !QDir(out).entryList({"second_*.part"}, QDir::Files).isEmpty(); }, 60000));
        const QString live = QDir(out).entryList({"second_*.part"}, QDir::Files).first();

        // A stranger's file of that shape, and one of ours without the output marker, are not ours
        // to judge: they stay.
        QVERIFY(WriteAll(out + "/movie.abcdef.part", "x"));
        QProcess next;
        StartConvert(next, {"--to", "AVI", "--out", out, m_mp4});
        QVERIFY(Finished(next));
        QCOMPARE(next.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(out + "/" + stale.first()));
        QVERIFY(QFileInfo::exists(out + "/" + live));
        QVERIFY(QFileInfo::exists(out + "/movie.abcdef.part"));
        QVERIFY(QFileInfo::exists(out + "/clip_(new).avi"));

        running.terminate();  // SIGTERM halts and removes the partial file
        QVERIFY(running.waitForFinished(30000));
        QVERIFY(!QFileInfo::exists(out + "/" + live));
    }

    // The program at start removes the stale partial conversions in its save folder, and keeps
    // one whose writer (here this test, holding its lock) is still there.
    void programStartSweepsSaveFolder() {
        QTemporaryDir home;
        const QString videos = home.path() + "/Videos";
        QDir().mkpath(videos);
        QVERIFY(WriteAll(
            home.path() + "/config.ini",
            QString("[Update]\nProductSite=http://127.0.0.1:9\n[Settings]\nSaveDir=%1/\n").arg(videos).toUtf8()));
        const QString stale = videos + "/a_(new).avi.qwerty.part", live = videos + "/b_(new).avi.asdfgh.part";
        QVERIFY(WriteAll(stale, "left by a killed run"));
        QVERIFY(WriteAll(live, "still being written"));
        const int fd = ::open(QFile::encodeName(live).constData(), O_RDONLY);
        QVERIFY(fd >= 0 && ::flock(fd, LOCK_EX) == 0);
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        env.remove("TVD_HOME");
        app.setProcessEnvironment(env);
        app.start(TestSupport::BinPath("TovelVideoDownload"), {"--home", home.path()});
        QVERIFY(app.waitForStarted(10000));
        const bool swept = QTest::qWaitFor([&] { return !QFileInfo::exists(stale); }, 30000);
        app.kill();
        app.waitForFinished(10000);
        QVERIFY(swept);
        QVERIFY(QFileInfo::exists(live));
        ::close(fd);
    }

    // One flipped bit in an FLV tag's timestamp: the top byte's high bit moves a packet by 2^31 ms
    // (past the source's end: dropped), bit 16 by 65.5 s (a jump within a long source: re-timed).
    // The conversion ends with an output as long as the source and says what it did.
    void flippedFlvTimestamp_data() {
        QTest::addColumn<bool>("longSource");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("mask");
        QTest::addColumn<QString>("says");
        QTest::newRow("video tag to 2^31 ms") << false << 9 << 40 << 7 << 0x80 << "past the source's end";
        QTest::newRow("audio tag to 2^31 ms") << false << 8 << 30 << 7 << 0x80 << "past the source's end";
        QTest::newRow("first video tag to 2^31 ms") << false << 9 << 0 << 7 << 0x80 << "past the source's end";
        QTest::newRow("video tag 65 s on") << true << 9 << 500 << 4 << 0x01 << "re-timed";
    }
    void flippedFlvTimestamp() {
        QFETCH(bool, longSource);
        QFETCH(int, type);
        QFETCH(int, which);
        QFETCH(int, byte);
        QFETCH(int, mask);
        QFETCH(QString, says);
        const double seconds = longSource ? 100 : 4;
        if (longSource && !QFileInfo::exists(Path("long.flv")))
            QVERIFY(MediaTest::MakeClip(Path("long.flv"), "160x120", "25", seconds,
                                        {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "22050"}));
        QByteArray flv = ReadAll(longSource ? Path("long.flv") : m_flv);
        const QList<qsizetype> tags = FlvTags(flv, type);
        QVERIFY(tags.size() > which);
        flv[tags[which] + byte] = char(quint8(flv[tags[which] + byte]) ^ mask);
        const QString out = NewDir(QStringLiteral("flipped_%1").arg(QTest::currentDataTag()));
        const QString src = out + "/flipped.flv";
        QVERIFY(WriteAll(src, flv));
        QProcess p;
        StartConvert(p, {"--to", "AVI", "--out", out, src});
        QVERIFY2(Finished(p), "the conversion did not end");
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        const QString output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        const double d = Duration(output);
        QVERIFY2(d > seconds - 1 && d < seconds + kMarginSeconds, qPrintable(QString::number(d)));
        QVERIFY2(err.contains(says), qPrintable(err));
    }

    // Bit flips anywhere in a file: every conversion ends, leaves no partial file, and an output it
    // makes is not longer than the source by more than the margin.
    void bitFlipFuzz_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("flips");
        for (const int seed : {1, 2, 3, 4}) {
            QTest::addRow("flv %d", seed) << "clip.flv"
                                          << "AVI" << seed << 12;
            QTest::addRow("mp4 %d", seed) << "clip.mp4"
                                          << "FLV" << seed << 12;
            QTest::addRow("mp3 %d", seed) << "clip.mp3"
                                          << "WAV" << seed << 12;
        }
    }
    void bitFlipFuzz() {
        QFETCH(QString, source);
        QFETCH(QString, format);
        QFETCH(int, seed);
        QFETCH(int, flips);
        QByteArray data = ReadAll(Path(source));
        QVERIFY(!data.isEmpty());
        QRandomGenerator rng{quint32(seed)};
        for (int i = 0; i < flips; ++i) {
            const qsizetype at = rng.bounded(int(data.size()));
            data[at] = char(quint8(data[at]) ^ (1u << rng.bounded(8)));
        }
        const QString out = NewDir(QStringLiteral("fuzz_%1_%2").arg(QFileInfo(source).suffix()).arg(seed));
        const QString src = out + "/fuzzed." + QFileInfo(source).suffix();
        QVERIFY(WriteAll(src, data));
        const double clean = Duration(Path(source));
        QProcess p;
        StartConvert(p, {"--to", format, "--out", out, src});
        QVERIFY2(Finished(p), "the conversion did not end");
        QVERIFY(p.exitCode() == 0 || p.exitCode() == 1);
        const QString output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        if (p.exitCode() == 0) {
            const double d = Duration(output);
            QVERIFY2(d <= clean + kMarginSeconds, qPrintable(QString("%1 s from %2 s").arg(d).arg(clean)));
        }
        QVERIFY(Parts(out).isEmpty());
    }

    // A local file whose read stalls (another process holds a lease on it): the prober gives up
    // after its time with a message that says so.
    void slowLocalReadTimesOut() {
        const QString file = Path("leased.mp4");
        QVERIFY(QFile::copy(m_mp4, file));
        // A write lease stalls every other open of the file until it is let go (or the kernel's
        // break time passes); the holder ignores the signal that asks it to let go.
        QProcess writer;
        writer.start("python3", {"-c",
                                 "import fcntl,os,signal,sys\n"
                                 "signal.signal(signal.SIGIO, signal.SIG_IGN)\n"
                                 "fd=os.open(sys.argv[1], os.O_WRONLY)\n"
                                 "fcntl.fcntl(fd, 1024, fcntl.F_WRLCK)\n"
                                 "print('held', flush=True)\n"
                                 "sys.stdin.readline()\n",
                                 file});
        QVERIFY(writer.waitForStarted(10000));
        QVERIFY(writer.waitForReadyRead(10000));
        QCOMPARE(writer.readLine().trimmed(), QByteArray("held"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TVD_MEDIA_OPEN_TIMEOUT_MS", "1000");
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(Tvd(), {"--home", m_home.Path(), "probe", file});
        QVERIFY(probe.waitForStarted(10000));
        // The prober is waiting in its open once the kernel lists it as breaking the lease; the
        // lease is let go only when its time has surely passed.
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(file).constData(), &st) == 0);
        const QByteArray inode = ":" + QByteArray::number(qulonglong(st.st_ino)) + " ";
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QByteArray& line : ReadAll("/proc/locks").split('\n'))
                    if (line.contains(inode) && line.contains("BREAKING"))
                        return true;
                return false;
            },
            30000));
        QTest::qWait(1500);
        writer.write("\n");
        QVERIFY(writer.waitForFinished(10000));
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 1);
        const QString err = QString::fromUtf8(probe.readAllStandardError());
        QVERIFY2(err.contains("reading " + file + " timed out"), qPrintable(err));
    }

    // Sizes an encoder cannot take end the task with a text that names the size and the encoder.
    void absurdSizes_data() {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::newRow("mpeg4 100000 wide") << "mpeg4"
                                           << "100000x100"
                                           << "wide.avi"
                                           << "The video encoder mpeg4 cannot take the picture size 100000x100";
        QTest::newRow("flv 70000 wide") << "flv"
                                        << "70000x64"
                                        << "wide.flv"
                                        << "The video encoder flv cannot take the picture size 70000x64";
        QTest::newRow("mpeg2 beyond pictures") << "mpeg2video"
                                               << "20000x20000"
                                               << "huge.mpg"
                                               << "The picture size 20000x20000 is too large";
    }
    void absurdSizes() {
        QFETCH(QString, codec);
        QFETCH(QString, size);
        QFETCH(QString, file);
        QFETCH(QString, text);
        TConversionQueue fmpg;
        QVERIFY(fmpg.LoadLibraries());
        QString message;
        bool ended = false;
        connect(&fmpg, &TConversionQueue::OnTerminate, &fmpg, [&](int index, bool, bool, const QString& m) {
            if (index == 0)
                message = m;
            if (index < 0)
                ended = true;
        });
        TOutputOptions out;
        out.VideoCodec = codec;
        out.FrameSize = size;
        QCOMPARE(fmpg.AddTaskInput(m_mp4, TInputOptions{}), 0);
        QVERIFY(fmpg.SetTaskOutput(0, Path(file), out));
        fmpg.BeginTasks(1);
        QVERIFY(QTest::qWaitFor([&] { return ended; }, 60000));
        QVERIFY2(message.startsWith(text), qPrintable(message));
        QVERIFY(!QFileInfo::exists(Path(file)));
    }
};

QTEST_GUILESS_MAIN(TestConvertSafety)
#include "test_convert_safety.moc"
