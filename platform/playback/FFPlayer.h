#pragma once

#include "platform/playback/PlayerBackend.h"
#include "platform/playback/VideoSurface.h"

#include <QObject>
#include <QString>

#include <memory>

// Plays one media file (see TPlayerEngine): the windows' side of the player. The engine, with FFmpeg
// and SDL, lives in the media module, loaded at the first LoadLibraries or OpenAndPlay; until then the
// player is closed and remembers its volume and mute. Every signal is raised on the main thread.
class TFFPlayer : public QObject {
    Q_OBJECT
public:
    explicit TFFPlayer(QObject* parent = nullptr);
    ~TFFPlayer() override;

    // Ready once the media module is loaded; LoadLibraries loads it (folder is not used: the module
    // sits with the program), false with ErrorText when it cannot be loaded.
    bool LibrariesReady() const { return m_engine != nullptr; }
    bool LoadLibraries(const QString& folder);

    // Closes an open file, then plays file into surface. False with ErrorText when it cannot be played;
    // PlayingFile then stays the last file that did open.
    bool OpenAndPlay(const QString& file, TVideoSurface* surface);
    // Stops and closes; the player's threads end and are joined off the main thread. PlayingFile and
    // LastPosition stay.
    void Halt();
    void TogglePause();
    // Seeks to pts µs, clamped to the duration; the first picture shown lies within a frame of it.
    // While paused the picture and the position there are shown at once.
    void SeekTo(qint64 pts);

    bool IsOpen() const { return m_engine && m_engine->IsOpen(); }
    bool Paused() const { return m_engine && m_engine->Paused(); }
    QString PlayingFile() const { return m_engine ? m_engine->PlayingFile() : QString(); }
    qint64 LastPosition() const { return m_engine ? m_engine->LastPosition() : 0; }
    qint64 Duration() const { return m_engine ? m_engine->Duration() : 0; }
    bool HasVideo() const { return m_engine && m_engine->HasVideo(); }
    bool HasAudio() const { return m_engine && m_engine->HasAudio(); }
    // The open file has a sound stream that reaches a device.
    bool HasSound() const { return m_engine && m_engine->HasSound(); }
    QString ErrorText() const { return m_engine ? m_engine->ErrorText() : m_error; }

    int AudioVolume() const { return m_volume; }
    void SetAudioVolume(int volume);
    bool Mute() const { return m_mute; }
    void SetMute(bool mute);

    // The sound device in use, 0 when none is open. It stays open across files of one format.
    quint32 AudioDevice() const { return m_engine ? m_engine->AudioDevice() : 0; }

    TVideoSurface* Surface() const { return m_engine ? m_engine->Surface() : nullptr; }
    // The surface is going away: drawing stops until the next OpenAndPlay.
    void SurfaceGone(TVideoSurface* surface);
    // Paints the latest picture centred in rect, its aspect ratio kept; nothing when no picture has been
    // shown.
    void DrawFrame(QPainter& painter, const QRect& rect);
    bool HasFrame() const { return m_engine && m_engine->HasFrame(); }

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
    std::unique_ptr<TPlayerBackend> m_engine;
    QString m_error;  // why the media module could not be loaded
    int m_volume = 128;
    bool m_mute = false;
};
