#pragma once

#include "platform/playback/PlayerBackend.h"
#include "platform/playback/VideoSurface.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <memory>

class QPainter;
class QRect;

struct TPlayerSession;
struct TAudioOutput;
struct TSessionReaper;

// Plays one media file: a demuxing thread, one decoding thread per stream, audio through SDL and the
// picture scaled into an image that the surface paints. The audio clock is the master; without audio,
// or without a sound device, the wall clock paces the picture. Every signal is raised on the main thread.
// The media module hands it to the windows as a TPlayerBackend (see TFFPlayer).
class TPlayerEngine : public QObject, public TPlayerBackend {
    Q_OBJECT
public:
    explicit TPlayerEngine(QObject* parent = nullptr);
    ~TPlayerEngine() override;

    QObject* Object() override { return this; }

    // Closes an open file, then plays file into surface. False with ErrorText when it cannot be played;
    // PlayingFile then stays the last file that did open.
    bool OpenAndPlay(const QString& file, TVideoSurface* surface) override;
    // Stops and closes; the player's threads end and are joined off the main thread. PlayingFile and
    // LastPosition stay.
    void Halt() override;
    void TogglePause() override;
    // Seeks to pts µs, clamped to the duration; the first picture shown lies within a frame of it.
    // While paused the picture and the position there are shown at once.
    void SeekTo(qint64 pts) override;

    bool IsOpen() const override { return m_session != nullptr; }
    bool Paused() const override { return m_paused; }
    QString PlayingFile() const override { return m_playingFile; }
    qint64 LastPosition() const override;
    qint64 Duration() const override { return m_duration; }
    bool HasVideo() const override;
    bool HasAudio() const override;
    // The open file has a sound stream that reaches a device.
    bool HasSound() const override;
    QString ErrorText() const override { return m_errorText; }

    int AudioVolume() const { return m_volume; }
    void SetAudioVolume(int volume) override;
    bool Mute() const { return m_mute; }
    void SetMute(bool mute) override;

    // The sound device in use, 0 when none is open. It stays open across files of one format.
    quint32 AudioDevice() const override;

    TVideoSurface* Surface() const override { return m_surface; }
    // The surface is going away: drawing stops until the next OpenAndPlay.
    void SurfaceGone(TVideoSurface* surface) override;
    // Paints the latest picture centred in rect, its aspect ratio kept; nothing when no picture has been
    // shown.
    void DrawFrame(QPainter& painter, const QRect& rect) override;
    bool HasFrame() const override;

signals:
    // Raised inside OpenAndPlay; the handler may change the drawing size.
    void OnFileOpen(qint64 duration, int frameWidth, int frameHeight, int& screenWidth, int& screenHeight);
    // The position has moved more than 10 ms.
    void OnPosition(qint64 pts);
    // End comes after the player has closed the file at the end of the media.
    void OnState(TPlayState state);
    // A picture with this pts has been handed to the surface.
    void OnFrame(qint64 pts);
    // The file plays without sound: the device did not open, or it was lost while playing.
    void OnSoundUnavailable(const QString& reason);

private:
    friend struct TPlayerSession;
    void deliverFrame(quint64 id);
    void mediaEnded(quint64 id);
    void positionTick();
    void checkSoundDevice();
    void closeSession();
    // The steps of OpenAndPlay.
    void resetForOpen(TVideoSurface* surface);
    std::unique_ptr<TPlayerSession> newSession();
    bool openAudio(TPlayerSession& s, const QString& file);
    bool startSession(std::unique_ptr<TPlayerSession> s, const QString& file);

    std::unique_ptr<TAudioOutput> m_audio;
    std::unique_ptr<TSessionReaper> m_reaper;
    std::unique_ptr<TPlayerSession> m_session;
    quint64 m_sessionId = 0;
    TVideoSurface* m_surface = nullptr;
    QSize m_lastSurfaceSize;
    QTimer m_positionTimer;
    QTimer m_audioIdleTimer;
    QString m_playingFile;
    QString m_errorText;
    QString m_soundError;  // why the open file plays without sound
    qint64 m_duration = 0;
    qint64 m_lastPosition = 0;
    qint64 m_reportedPosition = -1;
    bool m_paused = false;
    int m_volume = 128;
    bool m_mute = false;
};
