// Device targets write 4:2:0 whatever the source's chroma: 4:4:4 and 4:2:2 sources converted for
// real and read back with ffprobe.
#include "convert/OutputPresets.h"
#include "platform/media/AVProbe.h"
#include "platform/media/ConversionQueue.h"
#include "tests/convert/MediaTestUtil.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavutil/log.h>
}

// Each data row takes one clip, builds options with one of the two builders, runs a real
// conversion and asks ffprobe what was written. The 4:2:0 checks look at the finished file, not at
// the options, so an encoder that picks another pixel format fails the row.
class TestDevicePixelFormat : public QObject {
    Q_OBJECT
private:
    TestSupport::TTestHome m_home;
    QTemporaryDir m_dir;

    // Runs one conversion on a fresh queue and returns the output path. Each failure path returns
    // an empty string with the reason in *error, so callers test the result with isEmpty().
    QString Convert(const TInputOptions& in, const TOutputOptions& out, QString* error) {
        TConversionQueue fmpg;
        if (!fmpg.LoadLibraries()) {
            *error = fmpg.ErrorText();
            return {};
        }
        const int index = fmpg.AddTaskInput(in.FileName, in);
        if (index < 0 || !fmpg.SetTaskOutput(index, out.FileName, out)) {
            *error = fmpg.ErrorText();
            return {};
        }
        // The spy must be attached before BeginTasks, or an early signal would be missed.
        QSignalSpy done(&fmpg, &TConversionQueue::OnTerminate);
        fmpg.BeginTasks(1);
        // Two OnTerminate signals are expected. wait() returns once one arrives, so up to 60 s
        // more are allowed for the second, unless both are already recorded.
        if (!done.wait(120000) || (done.size() < 2 && !done.wait(60000))) {
            *error = QStringLiteral("no end of batch");
            return {};
        }
        // The first signal decides the outcome: argument 1 is the success flag, argument 3 the
        // error text.
        if (!done.at(0).at(1).toBool()) {
            *error = done.at(0).at(3).toString();
            return {};
        }
        return out.FileName;
    }

    // The clip is cached under its pixel format's name, so later rows reuse it instead of encoding
    // again.
    QString Source(const QString& pixFmt) {
        const QString file = m_dir.filePath(pixFmt + ".mp4");
        if (!QFileInfo::exists(file))
            MediaTest::MakeClip(file, "320x240", "25", 1.0, {"-c:v", "libx264", "-pix_fmt", pixFmt, "-c:a", "aac"});
        return file;
    }

private slots:
    void initTestCase() {
        av_log_set_level(AV_LOG_ERROR);
        TVD_REQUIRE_TOOL(MediaTest::Ffmpeg(), "ffmpeg");
        TVD_REQUIRE_TOOL(MediaTest::Ffprobe(), "ffprobe");
        QVERIFY(m_dir.isValid());
        // Proves the clips really carry 4:4:4 and 4:2:2. A source that was already 4:2:0 would let
        // the device rows pass without any chroma conversion.
        for (const char* f : {"yuv444p", "yuv422p"}) {
            const QJsonObject v = MediaTest::StreamOf(MediaTest::Probe(Source(f)), "video");
            QCOMPARE(v.value("pix_fmt").toString(), QString(f));
        }
    }

    // Each source gets 15 rows: six formats through both builders, plus three single cases, 30 in
    // all.
    void deviceTargetsWrite420_data() {
        QTest::addColumn<QString>("source");        // its pixel format
        QTest::addColumn<QString>("format");        // a format name, or a key
        QTest::addColumn<QString>("videoEncoder");  // the dialog's choice; "Auto" for none
        QTest::addColumn<bool>("dialog");           // through the dialog's builder, else the automatic one
        for (const char* src : {"yuv444p", "yuv422p"}) {
            for (const char* fmt : {"iPod", "PSP", "3GP", "iphone", "MP4", "MOV"}) {
                QTest::addRow("%s %s", fmt, src) << src << fmt << "Auto" << false;
                QTest::addRow("%s %s dialog", fmt, src) << src << fmt << "Auto" << true;
            }
            QTest::addRow(".mkv %s", src) << src << ".mkv"
                                          << "Auto" << false;
            QTest::addRow("AVI X264 %s", src) << src << "AVI"
                                              << "X264" << true;
            QTest::addRow("MOV XviD %s", src) << src << "MOV"
                                              << "XviD" << true;
        }
    }
    void deviceTargetsWrite420() {
        QFETCH(QString, source);
        QFETCH(QString, format);
        QFETCH(QString, videoEncoder);
        QFETCH(bool, dialog);
        TAVProbe probe;
        QVERIFY2(probe.OpenMedia(Source(source)), qPrintable(probe.ErrorText()));
        const TSourceInfo src = TSourceInfo::FromProbe(probe);
        TInputOptions in;
        TOutputOptions out;
        if (dialog) {
            // The position in this list becomes the choice's index, so "Auto" is 0 and "X264" is
            // 3.
            const QStringList video{"Auto", "DivX", "XviD", "X264"};
            TOutputChoices c;
            c.FormatName = format;
            c.VideoEncoder = TAdvancedChoice{int(video.indexOf(videoEncoder)), videoEncoder};
            in = MakeDialogInputOptions(src, c);
            out = MakeDialogOutputOptions(src, c);
        } else {
            // A leading dot marks a ready key such as ".mkv"; other names go through FormatKey
            // first.
            const QString key = format.startsWith('.') ? format : FormatKey(format);
            in = MakeAutoInputOptions(src, key);
            out = MakeAutoOutputOptions(src, key);
        }
        QString error;
        const QString file = Convert(in, out, &error);
        QVERIFY2(!file.isEmpty(), qPrintable(error));
        const QJsonObject v = MediaTest::StreamOf(MediaTest::Probe(file), "video");
        QCOMPARE(v.value("pix_fmt").toString(), QString("yuv420p"));
        // H.264 also states its chroma class in the profile, for example "High 4:4:4 Predictive",
        // which a 4:2:0-only player may refuse.
        if (v.value("codec_name").toString() == "h264") {
            const QString profile = v.value("profile").toString();
            QVERIFY2(!profile.contains("4:4:4") && !profile.contains("4:2:2"), qPrintable(profile));
        }
        // Frees the name for later rows, as a file left here could push the next output to a
        // numbered one.
        QFile::remove(file);
    }

    // Targets for other players keep the source's chroma where their encoder takes it.
    void otherTargetsKeepTheSource() {
        TAVProbe probe;
        QVERIFY(probe.OpenMedia(Source("yuv444p")));
        const TSourceInfo src = TSourceInfo::FromProbe(probe);
        TOutputOptions out = MakeAutoOutputOptions(src, ".avi");
        QVERIFY(out.PixelFormat.isEmpty());
        // FFV1 accepts 4:4:4, so the result shows whether the source's format was passed through,
        // not what the encoder was limited to.
        out.VideoCodec = QStringLiteral("ffv1");
        QString error;
        const QString file = Convert(MakeAutoInputOptions(src, ".avi"), out, &error);
        QVERIFY2(!file.isEmpty(), qPrintable(error));
        QCOMPARE(MediaTest::StreamOf(MediaTest::Probe(file), "video").value("pix_fmt").toString(), QString("yuv444p"));
    }
};

QTEST_GUILESS_MAIN(TestDevicePixelFormat)
#include "test_device_pixfmt.moc"
