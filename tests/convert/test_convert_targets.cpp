// Each of the sixteen output formats converted for real from a short clip made by the ffmpeg tool,
// checked with ffprobe: container, codecs, picture size, frame rate, sample rate, channels.
#include "convert/OutputPresets.h"
#include "platform/media/AVProbe.h"
#include "platform/media/ConversionQueue.h"
#include "tests/convert/MediaTestUtil.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavutil/log.h>
}

// Runs real conversions through TConversionQueue and compares what ffprobe finds in the output
// with expected values. A test probes a source clip, lets a builder turn the probe result and a
// format into an input and an output record, and hands both to Convert, which runs a one-task
// batch to its end. The output path that comes back, or an empty string with a reason, decides
// whether the probing goes on. The clips and the temporary folder are shared by the tests, so the
// main clip must exist before the first test runs. The log lines of the last conversion stay in a
// member for tests that check a fallback message.
class TestConvertTargets : public QObject {
    Q_OBJECT
private:
    TestSupport::TTestHome m_home;
    // Holds the sources made here. The folder and whatever a failed check left in it go away with
    // the test object.
    QTemporaryDir m_dir;
    QString m_clip;     // 320x240, 25 fps, 44100 Hz stereo
    QStringList m_log;  // the engine's log lines of the last conversion

    // Converts one source with the given records; returns the output file or empty with the reason.
    QString Convert(const TInputOptions& in, const TOutputOptions& out, QString* error) {
        // A queue of its own for each conversion, so the task index starts afresh and no earlier
        // task can affect the result.
        TConversionQueue fmpg;
        if (!fmpg.LoadLibraries()) {
            *error = fmpg.ErrorText();
            return {};
        }
        // AddTaskInput reports failure with a negative index. The test for it comes first, so
        // SetTaskOutput is not called with an index that names no task.
        const int index = fmpg.AddTaskInput(in.FileName, in);
        if (index < 0 || !fmpg.SetTaskOutput(index, out.FileName, out)) {
            *error = fmpg.ErrorText();
            return {};
        }
        // Cleared only once the task is accepted, so the log covers this conversion alone. The
        // queue is also the connection's context object, which ends the connection when the queue
        // goes out of scope.
        m_log.clear();
        connect(&fmpg, &TConversionQueue::OnLog, &fmpg, [this](int, int, const QString& text) { m_log << text; });
        // The spy has to be in place before BeginTasks so that it records both ends: first the
        // task's, then the batch's.
        QSignalSpy done(&fmpg, &TConversionQueue::OnTerminate);
        fmpg.BeginTasks(1);
        // A batch of one task emits OnTerminate twice. If both arrive during the first wait, the
        // size is already 2 and the second wait is skipped, as it would only run into its timeout.
        // If only the task's end came, up to 30 more seconds are allowed for the batch's.
        if (!done.wait(60000) || (done.size() < 2 && !done.wait(30000))) {
            *error = QStringLiteral("no end of batch");
            return {};
        }
        // Entry 0 is the task's own end. Argument 1 tells whether it finished and argument 3
        // carries the message, which becomes the caller's error text.
        if (!done.at(0).at(1).toBool()) {
            *error = done.at(0).at(3).toString();
            return {};
        }
        return out.FileName;
    }

    // Makes a clip of 1.2 seconds once and returns the existing file on later calls. Only the name
    // is looked up, so two clips of different size or rate need different names.
    QString MakeSource(const QString& name, const QString& size, const QString& rate) {
        const QString file = m_dir.filePath(name);
        if (!QFileInfo::exists(file))
            MediaTest::MakeClip(file, size, rate, 1.2, {"-c:v", "mpeg4", "-c:a", "aac"});
        return file;
    }

private slots:
    // The tools are required before the clip is made, because making it needs ffmpeg. Checking the
    // file here stops the run early, before each test fails on a missing source.
    void initTestCase() {
        av_log_set_level(AV_LOG_ERROR);  // the libraries' chatter; the engine reports what matters
        TVD_REQUIRE_TOOL(MediaTest::Ffmpeg(), "ffmpeg");
        TVD_REQUIRE_TOOL(MediaTest::Ffprobe(), "ffprobe");
        QVERIFY(m_dir.isValid());
        m_clip = MakeSource("clip.mp4", "320x240", "25");
        QVERIFY(QFileInfo::exists(m_clip));
    }

    // Each row gives a format and source rate, then what ffprobe must report. QFETCH finds columns
    // by name and type, so a renamed column must change in targets as well.
    void targets_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("rate");  // the source's frame rate
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("brand");  // major_brand of the ISO files, else empty
        QTest::addColumn<QString>("vcodec");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("fps");
        QTest::addColumn<QString>("acodec");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        // clang-format off
        QTest::newRow("iPod")   << "iPod"   << "25" << "mp4"  << "isom" << "mpeg4"      << "320x240" << "25/1"       << "aac"       << 44100 << 2;
        // The preset changes the rate as well as the sound: 25 fps becomes 15000/1001, about 14.99
        // fps, and 44100 Hz becomes 24000 Hz. The brand tells this file from the other MP4 rows.
        QTest::newRow("PSP")    << "PSP"    << "25" << "mp4"  << "MSNV" << "mpeg4"      << "320x240" << "15000/1001" << "aac"       << 24000 << 2;
        // Everything shrinks here: 320x240 becomes 176x144, and 44100 Hz stereo becomes 8000 Hz
        // mono.
        QTest::newRow("3GP")    << "3GP"    << "25" << "3gp"  << "3gp"  << "h263"       << "176x144" << "25/1"       << "aac"       << 8000  << 1;
        QTest::newRow("iphone") << "iphone" << "25" << "mp4"  << "isom" << "mpeg4"      << "640x480" << "25/1"       << "aac"       << 44100 << 2;
        // The automatic MP4 preset keeps the picture size but lowers the rate from 25 to 15 fps
        // and the sound to 16000 Hz mono.
        QTest::newRow("MP4")    << "MP4"    << "25" << "mp4"  << "isom" << "h264"       << "320x240" << "15/1"       << "aac"       << 16000 << 1;
        QTest::newRow("VCD")    << "VCD"    << "25" << "mpeg" << ""     << "mpeg1video" << "352x288" << "25/1"       << "mp2"       << 44100 << 2;
        // With a 25 fps source the disc formats take their PAL sizes, here 720x576, and the DVD
        // sound is resampled from 44100 to 48000 Hz.
        QTest::newRow("DVD")    << "DVD"    << "25" << "mpeg" << ""     << "mpeg2video" << "720x576" << "25/1"       << "ac3"       << 48000 << 2;
        QTest::newRow("AVI")    << "AVI"    << "25" << "avi"  << ""     << "mpeg4"      << "320x240" << "25/1"       << "mp3"       << 44100 << 2;
        QTest::newRow("FLV")    << "FLV"    << "25" << "flv"  << ""     << "flv1"       << "320x240" << "25/1"       << "mp3"       << 22050 << 2;
        QTest::newRow("WMV")    << "WMV"    << "25" << "asf"  << ""     << "wmv2"       << "320x240" << "25/1"       << "wmav2"     << 44100 << 2;
        QTest::newRow("MOV")    << "MOV"    << "25" << "mov"  << "qt"   << "h264"       << "320x240" << "25/1"       << "aac"       << 44100 << 2;
        // 320x240 is 20 by 15 blocks of 16, so the size passes unchanged. A size that does not fit
        // is the subject of encoderSizes.
        QTest::newRow("RM")     << "RM"     << "25" << "rm"   << ""     << "rv10"       << "320x240" << "25/1"       << "ac3"       << 44100 << 2;
        // An empty vcodec marks an audio-only target: the output must then hold no video stream at
        // all, and the size and fps columns are not compared.
        QTest::newRow("MP3")    << "MP3"    << "25" << "mp3"  << ""     << ""           << ""        << ""           << "mp3"       << 44100 << 2;
        QTest::newRow("WAV")    << "WAV"    << "25" << "wav"  << ""     << ""           << ""        << ""           << "pcm_s16le" << 44100 << 2;
        QTest::newRow("WMA")    << "WMA"    << "25" << "asf"  << ""     << ""           << ""        << ""           << "wmav2"     << 44100 << 2;
        QTest::newRow("AAC")    << "AAC"    << "25" << "aac"  << ""     << ""           << ""        << ""           << "aac"       << 44100 << 2;
        QTest::newRow("SVCD")   << "SVCD"   << "25" << "mpeg" << ""     << "mpeg2video" << "480x576" << "25/1"       << "mp2"       << 44100 << 2;
        // Norm auto: 29.97 fps is NTSC; 30 fps does not decide, so the fallback PAL applies.
        QTest::newRow("VCD NTSC source") << "VCD" << "30000/1001" << "mpeg" << "" << "mpeg1video" << "352x240" << "30000/1001" << "mp2" << 44100 << 2;
        // The row above and this one differ by only 0.03 fps at the source, yet one must give 240
        // lines at 30000/1001 and the other 576 lines at 25 fps.
        QTest::newRow("DVD 30 fps source") << "DVD" << "30" << "mpeg" << "" << "mpeg2video" << "720x576" << "25/1" << "ac3" << 48000 << 2;
        // clang-format on
    }
    void targets() {
        QFETCH(QString, format);
        QFETCH(QString, rate);
        QFETCH(QString, container);
        QFETCH(QString, brand);
        QFETCH(QString, vcodec);
        QFETCH(QString, size);
        QFETCH(QString, fps);
        QFETCH(QString, acodec);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);

        // The 25 fps rows share the clip from initTestCase. Another rate gets its own file, with
        // the slash replaced because it would act as a folder separator: 30000/1001 gives
        // clip_30000_1001.mp4. The replacement works on a copy, as rate is const.
        const QString source =
            rate == "25"
                ? m_clip
                : MakeSource(QStringLiteral("clip_%1.mp4").arg(QString(rate).replace('/', '_')), "320x240", rate);
        TAVProbe probe;
        QVERIFY2(probe.OpenMedia(source), qPrintable(probe.ErrorText()));
        const TSourceInfo src = TSourceInfo::FromProbe(probe);
        const QString key = FormatKey(format);
        QString error;
        // Both builders get the same probe result and key, so the input and output records
        // describe the same conversion.
        const QString out = Convert(MakeAutoInputOptions(src, key), MakeAutoOutputOptions(src, key), &error);
        QVERIFY2(!out.isEmpty(), qPrintable(error));
        QVERIFY(QFileInfo::exists(out));
        // The hidden flag makes entryList include names that begin with a dot, so a partial file
        // of either kind would be found.
        QVERIFY(QDir(m_dir.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());

        const QJsonObject info = MediaTest::Probe(out);
        const QJsonObject fmt = info.value("format").toObject();
        // ffprobe names a demuxer by a list such as mov,mp4,m4a,3gp,3g2,mj2, so one entry has to
        // match and not the whole text. The list is the same for MP4, MOV and 3GP files, which is
        // why the brand is checked next.
        QVERIFY2(fmt.value("format_name").toString().split(',').contains(container == "3gp" ? "3gp" : container),
                 qPrintable(fmt.value("format_name").toString()));
        // A brand is four characters long, so only its start is compared: 3gp accepts 3gp4, and qt
        // accepts the form padded with spaces.
        if (!brand.isEmpty())
            QVERIFY2(fmt.value("tags").toObject().value("major_brand").toString().startsWith(brand),
                     qPrintable(fmt.value("tags").toObject().value("major_brand").toString()));
        // The source runs 1.2 seconds. The bound leaves room for frame and packet rounding but
        // rejects an output that lost a large part of the clip, and a missing duration reads as 0
        // and fails too.
        QVERIFY(fmt.value("duration").toString().toDouble() > 0.8);
        const QJsonObject v = MediaTest::StreamOf(info, "video");
        if (vcodec.isEmpty()) {
            QVERIFY(v.isEmpty());
        } else {
            QCOMPARE(v.value("codec_name").toString(), vcodec);
            QCOMPARE(QStringLiteral("%1x%2").arg(v.value("width").toInt()).arg(v.value("height").toInt()), size);
            // The rate is compared as ffprobe's fraction, so 15000/1001 is matched exactly with no
            // rounding.
            QCOMPARE(v.value("r_frame_rate").toString(), fps);
        }
        const QJsonObject a = MediaTest::StreamOf(info, "audio");
        QCOMPARE(a.value("codec_name").toString(), acodec);
        // ffprobe writes the sample rate as a JSON string but the channel count as a number, hence
        // the two ways of reading them.
        QCOMPARE(a.value("sample_rate").toString().toInt(), sampleRate);
        QCOMPARE(a.value("channels").toInt(), channels);
        QFile::remove(out);
    }

    // Advanced choices the container cannot hold fall back to what it can; none fails the preset.
    void dialogCombinations_data() {
        // The two encoder columns are what the user picks, and the last two are the codecs the
        // file must really contain. An empty vcodec stands for no video stream.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("audioEncoder");
        QTest::addColumn<QString>("videoEncoder");
        QTest::addColumn<QString>("acodec");
        QTest::addColumn<QString>("vcodec");
        // clang-format off
        QTest::newRow("MP4 FLAC")  << "MP4" << "FLAC" << "Auto" << "aac" << "h264";
        QTest::newRow("MOV FLAC")  << "MOV" << "FLAC" << "XviD" << "aac" << "mpeg4";
        // The X264 choice is honoured here, while the automatic 3GP row of targets expects h263.
        // Only the FLAC choice is replaced.
        QTest::newRow("3GP FLAC")  << "3GP" << "FLAC" << "X264" << "aac" << "h264";
        QTest::newRow("FLV AC3")   << "FLV" << "AC3" << "XviD" << "mp3" << "flv1";
        QTest::newRow("RM X264")   << "RM" << "MP3" << "X264" << "ac3" << "rv10";
        QTest::newRow("WMV MP3")   << "WMV" << "MP3" << "DivX" << "wmav2" << "wmv2";
        // AC3 stays in a MOV file, whereas the FLAC row above falls back to aac: the fallback
        // depends on the codec and not just on the format.
        QTest::newRow("MOV DivX")  << "MOV" << "AC3" << "DivX" << "ac3" << "mpeg4";
        QTest::newRow("MP3 AAC")   << "MP3" << "AAC" << "Auto" << "mp3" << "";
        QTest::newRow("AAC MP3")   << "AAC" << "MP3" << "Auto" << "aac" << "";
        // WAV keeps the chosen FLAC, so a choice the container can hold also wins over the
        // pcm_s16le of the automatic row.
        QTest::newRow("WAV FLAC")  << "WAV" << "FLAC" << "Auto" << "flac" << "";
        QTest::newRow("VCD X264")  << "VCD" << "FLAC" << "X264" << "mp2" << "mpeg1video";
        QTest::newRow("AVI AAC")   << "AVI" << "AAC" << "X264" << "aac" << "h264";
        // clang-format on
    }
    void dialogCombinations() {
        QFETCH(QString, format);
        QFETCH(QString, audioEncoder);
        QFETCH(QString, videoEncoder);
        QFETCH(QString, acodec);
        QFETCH(QString, vcodec);
        // A choice is a list position together with its text, and the position is looked up here:
        // FLAC gives 3 in the audio list and DivX gives 1 in the video list. A spelling missing
        // from these lists would give -1.
        const QStringList audio{"Auto", "AAC", "AC3", "FLAC", "MP3"};
        const QStringList video{"Auto", "DivX", "XviD", "X264"};
        TAVProbe probe;
        QVERIFY(probe.OpenMedia(m_clip));
        TOutputChoices c;
        c.FormatName = format;
        c.AudioEncoder = TAdvancedChoice{int(audio.indexOf(audioEncoder)), audioEncoder};
        c.VideoEncoder = TAdvancedChoice{int(video.indexOf(videoEncoder)), videoEncoder};
        const TSourceInfo src = TSourceInfo::FromProbe(probe);
        QString error;
        const QString out = Convert(MakeDialogInputOptions(src, c), MakeDialogOutputOptions(src, c), &error);
        QVERIFY2(!out.isEmpty(), qPrintable(error));
        const QJsonObject info = MediaTest::Probe(out);
        QCOMPARE(MediaTest::StreamOf(info, "audio").value("codec_name").toString(), acodec);
        // A missing video stream yields an empty codec name, so this one comparison also serves
        // the audio-only rows.
        QCOMPARE(MediaTest::StreamOf(info, "video").value("codec_name").toString(), vcodec);
        QFile::remove(out);
    }

    // RealVideo 1 takes sizes in multiples of 16 only: a common source size still converts.
    void encoderSizes() {
        const QString source = m_dir.filePath("wide.mp4");
        // Neither side fits blocks of 16: 650 is 40 blocks plus 10 and 362 is 22 blocks plus 10.
        // Rounding both up gives 41 and 23 blocks, the 656x368 expected below.
        QVERIFY(MediaTest::MakeClip(source, "650x362", "25", 1, {"-c:v", "mpeg4", "-c:a", "aac"}));
        TAVProbe probe;
        QVERIFY(probe.OpenMedia(source));
        const TSourceInfo src = TSourceInfo::FromProbe(probe);
        QString error;
        const QString out = Convert(MakeAutoInputOptions(src, ".rm"), MakeAutoOutputOptions(src, ".rm"), &error);
        QVERIFY2(!out.isEmpty(), qPrintable(error));
        const QJsonObject v = MediaTest::StreamOf(MediaTest::Probe(out), "video");
        QCOMPARE(v.value("codec_name").toString(), QStringLiteral("rv10"));
        QCOMPARE(QStringLiteral("%1x%2").arg(v.value("width").toInt()).arg(v.value("height").toInt()),
                 QStringLiteral("656x368"));
        // The changed size has to be reported too. The list lookup compares whole lines, so the
        // wording in the engine and here must stay the same.
        QVERIFY(m_log.contains("rv10 takes no picture size 650x362; using 656x368"));
        QFile::remove(out);
    }

    // Encoders this FFmpeg lacks are replaced, and the log says so.
    void missingEncoders_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("line");
        // This row covers an encoder asked for by name, the next one a container default without
        // an encoder. Both end in aac, as the PSP and 3GP rows of targets also expect.
        QTest::newRow("libfaac") << ".psp"
                                 << "Audio encoder libfaac is not available; using the native aac encoder";
        QTest::newRow("AMR of 3GP") << ".3gp"
                                    << "No audio encoder for the container's default amr_nb; using aac";
    }
    void missingEncoders() {
        QFETCH(QString, key);
        QFETCH(QString, line);
        TAVProbe probe;
        QVERIFY(probe.OpenMedia(m_clip));
        const TSourceInfo src = TSourceInfo::FromProbe(probe);
        QString error;
        const QString out = Convert(MakeAutoInputOptions(src, key), MakeAutoOutputOptions(src, key), &error);
        QVERIFY2(!out.isEmpty(), qPrintable(error));
        // On failure the whole log is printed, which shows what the engine said in place of the
        // expected line.
        QVERIFY2(m_log.contains(line), qPrintable(m_log.join('\n')));
        QFile::remove(out);
    }

    // Auto MP4 writes the display aspect 1.222 (11:9) into the stream, and the moment of conversion
    // as the creation time.
    void aspect() {
        TAVProbe probe;
        QVERIFY(probe.OpenMedia(m_clip));
        const TSourceInfo src = TSourceInfo::FromProbe(probe);
        QString error;
        const QString out = Convert(MakeAutoInputOptions(src, ".mp4"), MakeAutoOutputOptions(src, ".mp4"), &error);
        QVERIFY2(!out.isEmpty(), qPrintable(error));
        const QJsonObject info = MediaTest::Probe(out);
        // The 320x240 source is 4:3, or 1.333, so 11:9 can only come from the output record and
        // not from the source's shape.
        QCOMPARE(MediaTest::StreamOf(info, "video").value("display_aspect_ratio").toString(), QStringLiteral("11:9"));
        // A missing or malformed tag gives an invalid date, which the next check catches before
        // any time is compared.
        const QDateTime created = QDateTime::fromString(
            info.value("format").toObject().value("tags").toObject().value("creation_time").toString(),
            Qt::ISODateWithMs);
        QVERIFY(created.isValid());
        // Ten minutes either way tolerate a slow run, yet a date of zero or one copied from an old
        // file would fail.
        QVERIFY(qAbs(created.secsTo(QDateTime::currentDateTimeUtc())) < 600);
        QFile::remove(out);
    }

    // The dialog's DivX choice writes the DIVX tag where the container takes it, and is left out
    // (with a log line, not a failure) where it does not.
    void videoTag_data() {
        // Both rows must give the mpeg4 codec. Only the tag and the width tell whether the
        // dialog's choices reached the file.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("width");  // iPod's preset size wins over the dialog's choice
        QTest::newRow("AVI") << "AVI"
                             << "DIVX" << 160;
        QTest::newRow("iPod") << "iPod"
                              << "mp4v" << 320;
    }
    void videoTag() {
        QFETCH(QString, format);
        QFETCH(QString, tag);
        QFETCH(int, width);
        TAVProbe probe;
        QVERIFY(probe.OpenMedia(m_clip));
        TOutputChoices c;
        c.FormatName = format;
        // Position 1 agrees with the order of the video list in dialogCombinations.
        c.VideoEncoder = TAdvancedChoice{1, "DivX"};
        c.FrameSize = TAdvancedChoice{5, "160x120 - qqvga"};
        const TSourceInfo src = TSourceInfo::FromProbe(probe);
        QString error;
        const QString out = Convert(MakeDialogInputOptions(src, c), MakeDialogOutputOptions(src, c), &error);
        QVERIFY2(!out.isEmpty(), qPrintable(error));
        const QJsonObject v = MediaTest::StreamOf(MediaTest::Probe(out), "video");
        QCOMPARE(v.value("codec_name").toString(), QStringLiteral("mpeg4"));
        QCOMPARE(v.value("codec_tag_string").toString(), tag);
        QCOMPARE(v.value("width").toInt(), width);
        QFile::remove(out);
    }
};

// Runs the slots with a core application, so no display is needed, while the event loop the spies
// wait in is still there. The moc file is included because the Q_OBJECT class is declared in this
// source file.
QTEST_GUILESS_MAIN(TestConvertTargets)
#include "test_convert_targets.moc"
