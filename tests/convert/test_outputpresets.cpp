// Output presets: format keys, the preset table through both builders, name endings and the
// "_(new)" / "_(new_N)" rule.
#include "convert/OutputPresets.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QtTest>

// Lets TOutputChoices travel in a QVariant, which addColumn and QFETCH need. The macro has to
// stand outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(TOutputChoices)

namespace {

TAdvancedChoice Pick(int index, const QString& text) {
    return TAdvancedChoice{index, text};
}

// A compact picture of the fields the builders set, so a table row can state all of them.
QString Describe(const TOutputOptions& o) {
    QStringList p;
    // The order of these blocks is the order of words in the expected strings, so moving one
    // breaks rows that have both fields. An unset field adds nothing, which means a field set by
    // mistake shows up as an extra word and fails the row.
    if (!o.FileExt.isEmpty())
        p << "fmt=" + o.FileExt;
    if (!o.VideoCodec.isEmpty())
        p << "v=" + o.VideoCodec;
    if (!o.VideoTag.isEmpty())
        p << "tag=" + o.VideoTag;
    if (!o.AudioCodec.isEmpty())
        p << "a=" + o.AudioCodec;
    // Numbers count as unset when negative, so a 0 would still be printed, as "ch=0".
    if (o.AudioChannels >= 0)
        p << QStringLiteral("ch=%1").arg(o.AudioChannels);
    if (o.AudioSampleRate >= 0)
        p << QStringLiteral("ar=%1").arg(o.AudioSampleRate);
    if (o.AudioBitrate >= 0)
        p << QStringLiteral("ab=%1").arg(o.AudioBitrate);
    if (o.VideoBitrate >= 0)
        p << QStringLiteral("vb=%1").arg(o.VideoBitrate);
    if (!o.FrameSize.isEmpty())
        p << "s=" + o.FrameSize;
    if (!o.FrameRate.isEmpty())
        p << "r=" + o.FrameRate;
    if (!o.FrameAspectRatio.isEmpty())
        p << "aspect=" + o.FrameAspectRatio;
    // This is the output side's switch. The input side's "vn=1" is kept in ExtOptions and compared
    // separately.
    if (o.DisableVideo)
        p << "vn";
    if (o.Target != TTargetType::None)
        p << QStringLiteral("target=%1")
                 .arg(o.Target == TTargetType::VCD    ? "vcd"
                      : o.Target == TTargetType::SVCD ? "svcd"
                                                      : "dvd");
    // The norm is shown just for disc targets, and a value other than Auto is reduced to "set", so
    // rows can't tell one fixed norm from another.
    if (o.Target != TTargetType::None)
        p << QStringLiteral("norm=%1").arg(o.TargetNorm == TTargetNorm::Auto ? "auto" : "set");
    return p.join(' ');
}

}  // namespace

// The tests compare option structs and file names without converting anything. The two builder
// tests flatten the output options with Describe and match the whole string, while the name test
// works on real files in a temporary folder, because the numbering depends on what already exists
// there.
class TestOutputPresets : public QObject {
    Q_OBJECT
private:
    TestSupport::TTestHome m_home;
    QString m_src;  // a source path in the temporary home (the file itself need not exist)

private slots:
    void initTestCase() { m_src = m_home.File(QStringLiteral("clip.flv")); }

    void formatKey_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("audioOnly");
        QTest::addColumn<QString>("ending");
        QTest::newRow("iPod") << "iPod"
                              << ".ipod" << false << "_ipod.mp4";
        QTest::newRow("PSP") << "PSP"
                             << ".psp" << false << "_psp.mp4";
        QTest::newRow("3GP") << "3GP"
                             << ".3gp" << false << ".3gp";
        QTest::newRow("iphone") << "iphone"
                                << ".iphone" << false << "_iphone.mp4";
        QTest::newRow("MP4") << "MP4"
                             << ".mp4" << false << ".mp4";
        QTest::newRow("VCD") << "VCD"
                             << ".vcd" << false << "_vcd_auto.mpg";
        QTest::newRow("DVD") << "DVD"
                             << ".dvd" << false << "_dvd_auto.mpg";
        QTest::newRow("AVI") << "AVI"
                             << ".avi" << false << ".avi";
        QTest::newRow("FLV") << "FLV"
                             << ".flv" << false << ".flv";
        QTest::newRow("WMV") << "WMV"
                             << ".wmv" << false << ".wmv";
        QTest::newRow("MOV") << "MOV"
                             << ".mov" << false << ".mov";
        QTest::newRow("RM") << "RM"
                            << ".rm" << false << ".rm";
        QTest::newRow("MP3") << "MP3"
                             << ".mp3" << true << ".mp3";
        QTest::newRow("WAV") << "WAV"
                             << ".wav" << true << ".wav";
        QTest::newRow("WMA") << "WMA"
                             << ".wma" << true << ".wma";
        QTest::newRow("AAC") << "AAC"
                             << ".aac" << true << ".aac";
        // The text from "(" on is dropped before the key is made: "MP4(H.264)" becomes "MP4" and
        // then ".mp4".
        QTest::newRow("name cut before (") << "MP4(H.264)"
                                           << ".mp4" << false << ".mp4";
        QTest::newRow("svcd") << "SVCD"
                              << ".svcd" << false << "_svcd_auto.mpg";
        // The ending can't be derived from the key alone: ".rm20" gives "_rv20.rm", with a
        // different tag and a plain .rm extension.
        QTest::newRow("rm20") << "RM20"
                              << ".rm20" << false << "_rv20.rm";
    }
    void formatKey() {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(bool, audioOnly);
        QFETCH(QString, ending);
        // The later checks use the expected key from the row, so they test their own functions and
        // not the result of FormatKey.
        QCOMPARE(FormatKey(name), key);
        QCOMPARE(IsAudioOnlyFormat(key), audioOnly);
        QCOMPARE(NameEnding(key), ending);
        // Pins the length of the format list. Adding or removing a format fails every row here
        // until this number is changed.
        QVERIFY(OutputFormatNames().size() == 16);
    }

    void dialogBuilder_data() {
        QTest::addColumn<TOutputChoices>("choices");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("vn");

        // Starts a fresh set of choices with nothing but the format name set. Rows that skip this
        // call go on with the previous row's choices; the rows themselves hold copies, so later
        // changes to c don't reach them.
        auto with = [](const QString& format) {
            TOutputChoices c;
            c.FormatName = format;
            return c;
        };
        TOutputChoices c = with("FLV");
        c.SampleRate = Pick(1, "8000");
        QTest::newRow("FLV 8000 Hz becomes 22050") << c << "ar=22050"
                                                   << "";
        // Same FLV choices with another rate: 44100 passes through, while 8000 above is replaced
        // by 22050.
        c.SampleRate = Pick(4, "44100");
        QTest::newRow("FLV 44100 Hz kept") << c << "ar=44100"
                                           << "";
        c = with("FLV");
        // With no rate chosen FLV still gets 22050. No size is set here, whereas the automatic
        // builder adds 320x240 for the same format.
        QTest::newRow("FLV auto rate gives 22050, no size") << c << "ar=22050"
                                                            << "";

        c = with("PSP");
        // Both picks are expected to be overruled: the preset's mpeg4 and libfaac stay in place of
        // X264 and MP3. The rate 15000/1001 is about 14.985 frames per second.
        c.VideoEncoder = Pick(3, "X264");
        c.AudioEncoder = Pick(4, "MP3");
        QTest::newRow("PSP preset wins over encoders") << c << "fmt=psp v=mpeg4 a=libfaac ar=24000 r=15000/1001"
                                                       << "";

        c = with("MP4");
        QTest::newRow("MP4 sets nothing itself") << c << ""
                                                 << "";
        c.AudioChannel = Pick(2, "Stereo");
        c.FrameRate = Pick(3, "25");
        c.Aspect = Pick(2, "16:9");
        // The label after the size must not reach the options: "320x240 - qvga" ends up as
        // "320x240".
        c.FrameSize = Pick(6, "320x240 - qvga");
        QTest::newRow("MP4 takes the advanced choices") << c << "ch=2 s=320x240 r=25 aspect=16:9"
                                                        << "";
        c = with("AVI");
        c.AudioChannel = Pick(1, "Mono");
        // A rate text that can't be read as a number is expected to end as 22050, not as 0 or
        // unset.
        c.SampleRate = Pick(2, "Elf tausend");
        // DivX is the mpeg4 encoder plus a DIVX tag, while XviD in the next row selects libxvid
        // and sets no tag.
        c.VideoEncoder = Pick(1, "DivX");
        c.AudioEncoder = Pick(2, "AC3");
        QTest::newRow("AVI DivX, AC3, rate text not a number") << c << "v=mpeg4 tag=DIVX a=ac3 ch=1 ar=22050"
                                                               << "";
        c = with("AVI");
        c.VideoEncoder = Pick(2, "XviD");
        c.AudioEncoder = Pick(3, "FLAC");
        // An "Auto" entry has text too, so the row makes sure "Auto - Original" is not taken for a
        // frame size.
        c.FrameSize = Pick(0, "Auto - Original");
        QTest::newRow("XviD and FLAC, Auto size unset") << c << "v=libxvid a=flac"
                                                        << "";
        // These choices continue from the XviD row, so the Auto size still applies and just the
        // two encoders change.
        c.VideoEncoder = Pick(3, "x264");
        c.AudioEncoder = Pick(1, "aac");
        QTest::newRow("x264 and AAC in lower case") << c << "v=libx264 a=libfaac"
                                                    << "";

        QTest::newRow("iPod") << with("iPod") << "v=mpeg4 a=libfaac s=320x240"
                              << "";
        QTest::newRow("iphone") << with("iphone") << "v=mpeg4 a=libfaac s=640x480"
                                << "";
        QTest::newRow("3GP") << with("3GP") << "ch=1 ar=8000 ab=7400 s=176x144"
                             << "";
        QTest::newRow("WMV") << with("WMV") << "v=wmv2 a=wmav2"
                             << "";
        c = with("VCD");
        // The dialog builder takes a VCD size from the user alone. Without a choice, as in the
        // next VCD row, no size is set, although the automatic builder fills in 352x288.
        c.FrameSize = Pick(3, "352x288 - cif");
        QTest::newRow("VCD: target, size from the dialog") << c << "s=352x288 target=vcd norm=auto"
                                                           << "";
        QTest::newRow("VCD: no auto-only size") << with("VCD") << "target=vcd norm=auto"
                                                << "";
        QTest::newRow("DVD") << with("DVD") << "target=dvd norm=auto"
                             << "";
        QTest::newRow("MOV") << with("MOV") << ""
                             << "";
        QTest::newRow("RM") << with("RM") << ""
                            << "";
        // Audio formats such as MP3 leave the output fields empty and drop the picture through the
        // input's "vn=1". WMA further down sets the output switch as well, so it shows both.
        QTest::newRow("MP3") << with("MP3") << ""
                             << "vn=1";
        QTest::newRow("WAV") << with("WAV") << ""
                             << "vn=1";
        QTest::newRow("AAC") << with("AAC") << ""
                             << "vn=1";
        QTest::newRow("WMA") << with("WMA") << "a=wmav2 vn"
                             << "vn=1";
    }
    void dialogBuilder() {
        QFETCH(TOutputChoices, choices);
        QFETCH(QString, fields);
        QFETCH(QString, vn);
        // The source states 96000 and 500000 bit/s, yet no expected string contains them. This
        // shows that the dialog builder doesn't copy the source's bitrates, unlike the automatic
        // one.
        TSourceInfo src{m_src, 96000, 500000};
        const TOutputOptions o = MakeDialogOutputOptions(src, choices);
        QCOMPARE(Describe(o), fields);
        QVERIFY(o.DisableSubtitle);
        QCOMPARE(o.TimeStamp, qint64(0));
        const TInputOptions in = MakeDialogInputOptions(src, choices);
        QCOMPARE(in.FileName, m_src);
        QCOMPARE(in.ExtOptions, vn);
        QVERIFY(in.ForceFormat.isEmpty());
    }

    void autoBuilder_data() {
        QTest::addColumn<QString>("key");
        // The column type has to match the values exactly, hence the qint64(...) casts in the
        // rows; a plain int would be rejected by QtTest.
        QTest::addColumn<qint64>("audioRate");
        QTest::addColumn<qint64>("videoRate");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("vn");
        // The two bitrates come from the source, the remaining fields from the preset. The dialog
        // builder sets none of these for MP4.
        QTest::newRow("MP4") << ".mp4" << qint64(96000) << qint64(500000)
                             << "ch=1 ar=16000 ab=96000 vb=500000 r=15 aspect=1.222"
                             << "";
        // A missing dot makes no difference: "mp4" must give the same fields as ".mp4".
        QTest::newRow("key without dot") << "mp4" << qint64(96000) << qint64(500000)
                                         << "ch=1 ar=16000 ab=96000 vb=500000 r=15 aspect=1.222"
                                         << "";
        // The preset's audio rate wins over the source's 128000, but the video rate of 300000 is
        // still taken over.
        QTest::newRow("3GP keeps 7400 bit/s")
            << ".3gp" << qint64(128000) << qint64(300000) << "ch=1 ar=8000 ab=7400 vb=300000 s=176x144"
            << "";
        // A rate of -1 means the source states none, and the matching field stays unset instead of
        // becoming "vb=-1".
        QTest::newRow("no video stream") << ".avi" << qint64(128000) << qint64(-1) << "ab=128000"
                                         << "";
        QTest::newRow("no stated rates") << ".avi" << qint64(-1) << qint64(-1) << ""
                                         << "";
        // The automatic builder adds the 320x240 that the dialog's PSP row lacks.
        QTest::newRow("PSP size") << ".psp" << qint64(-1) << qint64(-1)
                                  << "fmt=psp v=mpeg4 a=libfaac ar=24000 s=320x240 r=15000/1001"
                                  << "";
        QTest::newRow("FLV size and rate") << ".flv" << qint64(-1) << qint64(-1) << "ar=22050 s=320x240"
                                           << "";
        QTest::newRow("VCD size") << ".vcd" << qint64(-1) << qint64(-1) << "s=352x288 target=vcd norm=auto"
                                  << "";
        QTest::newRow("DVD") << ".dvd" << qint64(-1) << qint64(-1) << "target=dvd norm=auto"
                             << "";
        QTest::newRow("MP3") << ".mp3" << qint64(128000) << qint64(-1) << "ab=128000"
                             << "vn=1";
        QTest::newRow("WMA") << "wma" << qint64(-1) << qint64(-1) << "a=wmav2 vn"
                             << "vn=1";
    }
    void autoBuilder() {
        QFETCH(QString, key);
        QFETCH(qint64, audioRate);
        QFETCH(qint64, videoRate);
        QFETCH(QString, fields);
        QFETCH(QString, vn);
        TSourceInfo src{m_src, audioRate, videoRate};
        const TOutputOptions o = MakeAutoOutputOptions(src, key);
        QCOMPARE(Describe(o), fields);
        QVERIFY(o.DisableSubtitle);
        QCOMPARE(o.TimeStamp, qint64(0));
        QCOMPARE(MakeAutoInputOptions(src, key).ExtOptions, vn);
    }

    void outputNames_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("folder");  // empty: the automatic builder
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        // A name is built from the source's base name, the "_(new)" mark and the format's ending:
        // "clip", "_(new)" and "_psp.mp4".
        QTest::newRow("PSP beside the source") << "V/clip.flv"
                                               << "PSP"
                                               << "" << QStringList{} << "V/clip_(new)_psp.mp4";
        // The counter goes inside the brackets, ahead of the ending, and starts at 1 once the
        // plain name is taken.
        QTest::newRow("PSP taken once") << "V/clip.flv"
                                        << "PSP"
                                        << "" << QStringList{"V/clip_(new)_psp.mp4"} << "V/clip_(new_1)_psp.mp4";
        QTest::newRow("DVD") << "a.avi"
                             << "DVD"
                             << "" << QStringList{} << "a_(new)_dvd_auto.mpg";
        // With the plain name and number 1 both present, the search moves on to "_(new_2)".
        QTest::newRow("MP4 third") << "x.flv"
                                   << "MP4"
                                   << "" << QStringList{"x_(new).mp4", "x_(new_1).mp4"} << "x_(new_2).mp4";
        QTest::newRow("dialog same as input") << "V/clip.flv"
                                              << "MP3" << kSameAsInput << QStringList{} << "V/clip_(new).mp3";
        QTest::newRow("dialog folder") << "V/clip.flv"
                                       << "WMV"
                                       << "out/" << QStringList{} << "out/clip_(new).wmv";
        // Just the last suffix is cut from the source name, so "my.clip.flv" keeps "my.clip".
        QTest::newRow("dialog folder, dots in name") << "V/my.clip.flv"
                                                     << "VCD"
                                                     << "out/" << QStringList{} << "out/my.clip_(new)_vcd_auto.mpg";
    }
    void outputNames() {
        QFETCH(QString, source);
        QFETCH(QString, format);
        QFETCH(QString, folder);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        // Each row gets its own home, so files written for one row can't raise the number expected
        // in another.
        TestSupport::TTestHome home;
        QDir(home.Path()).mkpath("V");
        QDir(home.Path()).mkpath("out");
        for (const QString& p : present) home.Write(p, "x");
        // The source file is not created; the builders need its path alone. Both rates are -1 as
        // they play no part in the name.
        const TSourceInfo src{home.File(source), -1, -1};
        QString name;
        if (folder.isEmpty()) {
            name = MakeAutoOutputOptions(src, FormatKey(format)).FileName;
        } else {
            TOutputChoices c;
            c.FormatName = format;
            // kSameAsInput is a marker and must be passed on unchanged; home.File would turn it
            // into an ordinary path.
            c.OutputFolder = folder == kSameAsInput ? folder : home.File(folder);
            name = MakeDialogOutputOptions(src, c).FileName;
        }
        // The full path is compared, so a right name in the wrong folder fails too.
        QCOMPARE(name, home.File(expected));
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestOutputPresets)
#include "test_outputpresets.moc"
