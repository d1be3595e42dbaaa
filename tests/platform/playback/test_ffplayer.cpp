// TFFPlayer on real clips made by the ffmpeg tool, audio through SDL's dummy driver.
#include "platform/playback/FFPlayer.h"
#include "platform/playback/PlayerSound.h"
#include "tests/player/PlayerClips.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <SDL.h>

namespace {

// A surface of a fixed size that counts the pictures it was asked to show.
class TCountingSurface : public TVideoSurface {
public:
    QSize SurfaceSize() const override { return size; }
    void FrameReady() override { ++frames; }
    QSize size{124, 55};
    int frames = 0;
};

}  // namespace

class TestFFPlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void playsToTheEnd_data();
    void playsToTheEnd();
    void seekLandsWithinAFrame_data();
    void seekLandsWithinAFrame();
    void pauseHoldsThePosition();
    void seekWhilePausedShowsThePicture();
    void onlyAnOpenedFileBecomesThePlayingFile();
    void soundDeviceKeptAcrossFiles();
    void pictureWaitsForTheDevicesBuffer();
    void brokenFilesGiveAnError_data();
    void brokenFilesGiveAnError();
    void haltWhilePlayingAndReopen();
    void completionSoundPlays();

private:
    QString clip(const QString& name) const { return m_home->File(name); }
    std::unique_ptr<TestSupport::TTestHome> m_home;
};

void TestFFPlayer::initTestCase() {
    qputenv("SDL_AUDIODRIVER", "dummy");
    m_home = std::make_unique<TestSupport::TTestHome>();
    TVD_REQUIRE_TOOL(PlayerClips::Ffmpeg(), "ffmpeg");
    QString err;
    QVERIFY2(PlayerClips::MakeAv(clip("av.mp4"), 2.0, &err), qPrintable(err));
    QVERIFY2(PlayerClips::MakeVideoOnly(clip("video.mp4"), 2.0, &err), qPrintable(err));
    QVERIFY2(PlayerClips::MakeAudioOnly(clip("audio.wav"), 1.5, &err), qPrintable(err));
    QVERIFY2(PlayerClips::MakeAv(clip("long.ts"), 4.0, &err), qPrintable(err));
    // One key frame in eight seconds, large pictures: a seek decodes its way from the start.
    QVERIFY2(PlayerClips::Make({"-f",
                                "lavfi",
                                "-i",
                                "testsrc2=size=1280x720:rate=25:duration=8",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=440:sample_rate=48000:duration=8",
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-g",
                                "250",
                                "-keyint_min",
                                "250",
                                "-sc_threshold",
                                "0",
                                "-c:a",
                                "aac",
                                "-b:a",
                                "64k",
                                "-shortest",
                                clip("longgop.mp4")},
                               &err),
             qPrintable(err));
    // Half of a transport stream: plays what is there, then ends.
    QFile full(clip("long.ts"));
    QVERIFY(full.open(QIODevice::ReadOnly));
    const QByteArray bytes = full.readAll();
    QFile half(clip("truncated.ts"));
    QVERIFY(half.open(QIODevice::WriteOnly));
    half.write(bytes.left(bytes.size() / 2));
    // The same stream with noise over a stretch in the middle: plays on after it.
    QByteArray damaged = bytes;
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 20000 && i < damaged.size(); ++i)
        damaged[i] = char((i * 131) & 0xff);
    QFile hurt(clip("damaged.ts"));
    QVERIFY(hurt.open(QIODevice::WriteOnly));
    hurt.write(damaged);
}

void TestFFPlayer::playsToTheEnd_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("duration");  // expected µs, 0 = not checked
    QTest::addColumn<bool>("picture");
    QTest::newRow("audio and video") << "av.mp4" << qint64(2000000) << true;
    QTest::newRow("video alone") << "video.mp4" << qint64(2000000) << true;
    QTest::newRow("audio alone") << "audio.wav" << qint64(1500000) << false;
    QTest::newRow("truncated stream") << "truncated.ts" << qint64(0) << true;
    QTest::newRow("damaged in the middle") << "damaged.ts" << qint64(4000000) << true;
}

void TestFFPlayer::playsToTheEnd() {
    QFETCH(QString, file);
    QFETCH(qint64, duration);
    QFETCH(bool, picture);
    TFFPlayer player;
    TCountingSurface surface;
    qint64 openedDuration = -1;
    QSize frameSize;
    connect(&player, &TFFPlayer::OnFileOpen, this, [&](qint64 d, int fw, int fh, int& sw, int& sh) {
        openedDuration = d;
        frameSize = QSize(fw, fh);
        QCOMPARE(sw, 124);  // the surface's size comes in
        QCOMPARE(sh, 55);
    });
    QList<qint64> positions;
    connect(&player, &TFFPlayer::OnPosition, this, [&](qint64 pts) { positions << pts; });
    QList<TPlayState> states;
    connect(&player, &TFFPlayer::OnState, this, [&](TPlayState st) { states << st; });

    QVERIFY2(player.OpenAndPlay(clip(file), &surface), qPrintable(player.ErrorText()));
    QVERIFY(player.IsOpen());
    QCOMPARE(player.PlayingFile(), clip(file));
    if (duration > 0)
        QVERIFY2(qAbs(openedDuration - duration) <= 100000, qPrintable(QString::number(openedDuration)));
    QCOMPARE(frameSize.isEmpty(), !picture);

    QTRY_VERIFY_WITH_TIMEOUT(states.contains(TPlayState::End), 20000);
    QVERIFY(!player.IsOpen());
    QCOMPARE(player.PlayingFile(), clip(file));  // kept for the Play button
    QVERIFY2(positions.size() >= 3, qPrintable(QString::number(positions.size())));
    for (int i = 1; i < positions.size(); ++i)
        QVERIFY2(positions[i] >= positions[i - 1], "positions only rise while playing");
    if (duration > 0)
        QVERIFY2(positions.last() > duration * 3 / 4, qPrintable(QString::number(positions.last())));
    QCOMPARE(surface.frames > 1, picture);
}

void TestFFPlayer::seekLandsWithinAFrame_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("target");
    QTest::newRow("with audio") << "av.mp4" << qint64(1230000);
    QTest::newRow("long key-frame interval with audio") << "longgop.mp4" << qint64(7000000);
    QTest::newRow("video alone") << "video.mp4" << qint64(1230000);
    QTest::newRow("past the end is clamped") << "video.mp4" << qint64(99000000);
}

void TestFFPlayer::seekLandsWithinAFrame() {
    QFETCH(QString, file);
    QFETCH(qint64, target);
    TFFPlayer player;
    TCountingSurface surface;
    QList<qint64> frames;
    connect(&player, &TFFPlayer::OnFrame, this, [&](qint64 pts) { frames << pts; });
    QVERIFY2(player.OpenAndPlay(clip(file), &surface), qPrintable(player.ErrorText()));
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 30000);
    player.SeekTo(target);
    const qint64 expected = qMin(target, player.Duration());
    QCOMPARE(player.LastPosition(), expected);
    frames.clear();
    if (target > player.Duration()) {
        // Clamped to the end: the file ends instead of showing a picture from before.
        QTRY_VERIFY_WITH_TIMEOUT(!player.IsOpen(), 30000);
        for (qint64 pts : frames) QVERIFY(pts >= player.Duration() - 200000);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 30000);
    const qint64 frame = 40000;  // 25 fps
    QVERIFY2(qAbs(frames.first() - target) <= frame, qPrintable(QString::number(frames.first())));
    QVERIFY(player.LastPosition() >= target - frame);
}

void TestFFPlayer::pauseHoldsThePosition() {
    TFFPlayer player;
    TCountingSurface surface;
    QVERIFY(player.OpenAndPlay(clip("av.mp4"), &surface));
    QTRY_VERIFY_WITH_TIMEOUT(player.LastPosition() > 200000, 30000);
    player.TogglePause();
    QVERIFY(player.Paused());
    QVERIFY(TestSupport::HoldsStill([&] { return player.LastPosition(); }));  // past a picture already on its way
    const qint64 held = player.LastPosition();
    QTest::qWait(300);
    QCOMPARE(player.LastPosition(), held);
    player.TogglePause();
    QVERIFY(!player.Paused());
    QTRY_VERIFY_WITH_TIMEOUT(player.LastPosition() > held + 100000, 30000);
    player.Halt();
    QVERIFY(!player.IsOpen());
}

void TestFFPlayer::seekWhilePausedShowsThePicture() {
    TFFPlayer player;
    TCountingSurface surface;
    QList<qint64> frames, positions;
    connect(&player, &TFFPlayer::OnFrame, this, [&](qint64 pts) { frames << pts; });
    connect(&player, &TFFPlayer::OnPosition, this, [&](qint64 pts) { positions << pts; });
    QVERIFY(player.OpenAndPlay(clip("av.mp4"), &surface));
    QTRY_VERIFY_WITH_TIMEOUT(player.LastPosition() > 200000, 30000);
    player.TogglePause();
    QVERIFY(TestSupport::HoldsStill(
        [&] { return qMakePair(frames.size(), positions.size()); }));  // past what was on its way
    frames.clear();
    positions.clear();
    for (const qint64 target : {qint64(1400000), qint64(600000)}) {
        player.SeekTo(target);
        // The position and then the picture there, while still paused.
        QCOMPARE(positions.value(positions.size() - 1, -1), target);
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 30000);
        QVERIFY2(qAbs(frames.last() - target) <= 40000, qPrintable(QString::number(frames.last())));
        QVERIFY(player.Paused());
        QTest::qWait(300);
        QCOMPARE(player.LastPosition(), target);
        QCOMPARE(frames.size(), 1);  // one picture, nothing plays on
        frames.clear();
    }
    player.TogglePause();
    QTRY_VERIFY_WITH_TIMEOUT(player.LastPosition() > 700000, 30000);
}

void TestFFPlayer::onlyAnOpenedFileBecomesThePlayingFile() {
    m_home->Write("broken.mp4", "not a video");
    TFFPlayer player;
    TCountingSurface surface;
    QVERIFY(!player.OpenAndPlay(clip("broken.mp4"), &surface));
    QCOMPARE(player.PlayingFile(), QString());
    QVERIFY(player.OpenAndPlay(clip("video.mp4"), &surface));
    QVERIFY(!player.OpenAndPlay(clip("broken.mp4"), &surface));
    QCOMPARE(player.PlayingFile(), clip("video.mp4"));
    QVERIFY(!player.IsOpen());
}

void TestFFPlayer::soundDeviceKeptAcrossFiles() {
    QString err;
    QVERIFY2(PlayerClips::Make(
                 {"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=1", clip("48k.wav")}, &err),
             qPrintable(err));
    TFFPlayer player;
    TCountingSurface surface;
    QVERIFY(player.OpenAndPlay(clip("av.mp4"), &surface));
    const quint32 device = player.AudioDevice();
    QVERIFY(device != 0);
    // A stop and another file of the same sound format reuse the device: it stays open.
    player.Halt();
    QCOMPARE(player.AudioDevice(), device);
    QCOMPARE(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PAUSED);
    QVERIFY(player.OpenAndPlay(clip("audio.wav"), &surface));
    QCOMPARE(player.AudioDevice(), device);
    QVERIFY(player.OpenAndPlay(clip("av.mp4"), &surface));
    QCOMPARE(player.AudioDevice(), device);
    QTRY_VERIFY_WITH_TIMEOUT(player.LastPosition() > 300000, 30000);  // and it still plays
    // Another rate takes a device opened for it.
    QVERIFY(player.OpenAndPlay(clip("48k.wav"), &surface));
    QVERIFY(player.AudioDevice() != 0);
    QTRY_VERIFY_WITH_TIMEOUT(player.LastPosition() > 300000, 30000);
}

void TestFFPlayer::pictureWaitsForTheDevicesBuffer() {
    // SDL's disk driver stands in for a sound card: it takes one buffer per buffer's time and writes
    // it to a file, so the file's growth shows when each sound reached the device. A device plays what
    // it holds before what it was just given, so a picture is due a while after its sound reached it.
    // Uncompressed sound starts exactly at its first sample, with no codec delay.
    QString err;
    QVERIFY2(PlayerClips::Make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-c:a", "pcm_s16le",
                                "-shortest", clip("avpcm.mkv")},
                               &err),
             qPrintable(err));
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    const QString raw = clip("device.raw");
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(raw));
    QElapsedTimer clock;
    clock.start();
    QList<QPair<qint64, qint64>> sizes;   // (µs, bytes handed to the device)
    QList<QPair<qint64, qint64>> frames;  // (µs, pts)
    QTimer poll;
    poll.setInterval(1);
    connect(&poll, &QTimer::timeout, this, [&] { sizes.append({clock.nsecsElapsed() / 1000, QFileInfo(raw).size()}); });
    int deviceFreq = 0, deviceSamples = 0;
    {
        TFFPlayer player;
        TCountingSurface surface;
        connect(&player, &TFFPlayer::OnFrame, this, [&](qint64 pts) {
            frames.append({clock.nsecsElapsed() / 1000, pts});
        });
        poll.start();
        QVERIFY2(player.OpenAndPlay(clip("avpcm.mkv"), &surface), qPrintable(player.ErrorText()));
        SDL_AudioSpec spec{};
        if (SDL_GetAudioDeviceSpec(0, 0, &spec) == 0) {
            deviceFreq = spec.freq;
            deviceSamples = spec.samples;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!player.IsOpen(), 20000);
        poll.stop();
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    qputenv("SDL_AUDIODRIVER", "dummy");
    QFile f(raw);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The device got silence while the first picture was on its way; the clip's sound starts after it.
    const int frameBytes = 4;  // 16-bit stereo
    qsizetype lead = 0;
    while (lead + 1 < bytes.size() && bytes[lead] == 0 && bytes[lead + 1] == 0) lead += 2;
    lead -= lead % frameBytes;
    const int freq = 44100;
    if (deviceFreq != 0)
        QCOMPARE(deviceFreq, freq);
    const double bufferUs = (deviceSamples > 0 ? deviceSamples : 1024) * 1e6 / freq;
    // For every picture after the start: the position of the sound handed over by then, less its pts.
    QList<double> ahead;
    for (const auto& [at, pts] : frames) {
        if (pts < 300000 || pts > 1700000)
            continue;
        qint64 handed = -1;
        for (const auto& [t, size] : sizes)
            if (t <= at)
                handed = size;
        if (handed < lead)
            continue;
        ahead << double(handed - lead) / frameBytes * 1e6 / freq - double(pts);
    }
    QVERIFY2(ahead.size() > 20, qPrintable(QString::number(ahead.size())));
    double mean = 0;
    for (double a : ahead) mean += a;
    mean /= ahead.size();
    // A picture shown when its sound is handed to SDL comes before that sound even reaches the device
    // (on average a few ms before, here); with the device's buffer allowed for, the device has its
    // sound well before the picture shows, and not more than about two buffers before.
    QVERIFY2(mean > bufferUs / 4 && mean < 2.2 * bufferUs,
             qPrintable(QStringLiteral("sound ahead of the picture by %1 µs on average, buffer %2 µs")
                            .arg(mean, 0, 'f', 0)
                            .arg(bufferUs, 0, 'f', 0)));
}

void TestFFPlayer::brokenFilesGiveAnError_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("noise") << QByteArray(4096, '\x5a');
    QTest::newRow("text") << QByteArray("this is not a video\n");
}

void TestFFPlayer::brokenFilesGiveAnError() {
    QFETCH(QByteArray, content);
    m_home->Write("broken.flv", content);
    TFFPlayer player;
    TCountingSurface surface;
    QVERIFY(!player.OpenAndPlay(clip("broken.flv"), &surface));
    QVERIFY(!player.IsOpen());
    QVERIFY(!player.ErrorText().isEmpty());
    // A missing file, too.
    QVERIFY(!player.OpenAndPlay(clip("missing.flv"), &surface));
    QVERIFY(!player.ErrorText().isEmpty());
    // The player is still usable.
    QVERIFY(player.OpenAndPlay(clip("video.mp4"), &surface));
    player.Halt();
}

void TestFFPlayer::haltWhilePlayingAndReopen() {
    TFFPlayer player;
    TCountingSurface surface;
    for (int i = 0; i < 5; ++i) {
        QVERIFY(player.OpenAndPlay(clip(i % 2 ? "av.mp4" : "video.mp4"), &surface));
        QTest::qWait(50);
        if (i == 2)
            player.TogglePause();  // halting while paused joins as well
    }
    player.Halt();
    QVERIFY(!player.IsOpen());
    QVERIFY(!player.Paused());
}

void TestFFPlayer::completionSoundPlays() {
    QVERIFY(PlayerClips::Make({"-f", "lavfi", "-i", "sine=frequency=880:duration=0.2", clip("done.wav")}));
    TPlayerSound* t = TPlayerSound::Play(clip("done.wav"));
    QVERIFY(t);
    QPointer<TPlayerSound> guard(t);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 30000);  // frees itself when done
    // A missing or broken file plays nothing and says why.
    QString error;
    QVERIFY(!TPlayerSound::Play(clip("none.wav"), &error));
    QVERIFY(!error.isEmpty());
    m_home->Write("bad.wav", "RIFF....WAVE");
    QVERIFY(!TPlayerSound::Play(clip("bad.wav"), &error));
}

QTEST_MAIN(TestFFPlayer)
#include "test_ffplayer.moc"
