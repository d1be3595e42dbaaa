#pragma once

#include <QString>

class QObject;
class QPainter;
class QRect;
class TVideoSurface;

enum class TPlayState { Play, Pause, Resume, Step, Stop, End };

// The player as the media module hands it out (see TFFPlayer, which the windows use): no FFmpeg or
// SDL type crosses this line. Object() raises OnFileOpen, OnPosition, OnState, OnFrame and
// OnSoundUnavailable with the signatures of TFFPlayer's signals, on the main thread.
class TPlayerBackend {
public:
    virtual ~TPlayerBackend() = default;
    virtual QObject* Object() = 0;

    virtual bool OpenAndPlay(const QString& file, TVideoSurface* surface) = 0;
    virtual void Halt() = 0;
    virtual void TogglePause() = 0;
    virtual void SeekTo(qint64 pts) = 0;

    virtual bool IsOpen() const = 0;
    virtual bool Paused() const = 0;
    virtual QString PlayingFile() const = 0;
    virtual qint64 LastPosition() const = 0;
    virtual qint64 Duration() const = 0;
    virtual bool HasVideo() const = 0;
    virtual bool HasAudio() const = 0;
    virtual bool HasSound() const = 0;
    virtual QString ErrorText() const = 0;

    virtual void SetAudioVolume(int volume) = 0;
    virtual void SetMute(bool mute) = 0;
    virtual quint32 AudioDevice() const = 0;

    virtual TVideoSurface* Surface() const = 0;
    virtual void SurfaceGone(TVideoSurface* surface) = 0;
    virtual void DrawFrame(QPainter& painter, const QRect& rect) = 0;
    virtual bool HasFrame() const = 0;
};
