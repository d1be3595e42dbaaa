#include "platform/playback/PlayerEngine.h"

#include "platform/playback/AudioOutput.h"
#include "platform/playback/PlayerSession.h"
#include "platform/playback/SessionReaper.h"
#include "platform/playback/SoundThread.h"

#include <QPainter>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdlib>

namespace {

// SDL's reason without the prefix of the player's open error.
QString NoDeviceReason(const QString& sdlError) {
    static const QString prefix = QStringLiteral("Could not initialize SDL: ");
    const QString reason = sdlError.startsWith(prefix) ? sdlError.mid(prefix.size()) : sdlError;
    return reason.isEmpty() ? QStringLiteral("the sound device could not be opened.") : reason;
}

}  // namespace

TPlayerEngine::TPlayerEngine(QObject* parent)
    : QObject(parent), m_audio(std::make_unique<TAudioOutput>()), m_reaper(std::make_unique<TSessionReaper>()) {
    m_positionTimer.setInterval(40);
    connect(&m_positionTimer, &QTimer::timeout, this, &TPlayerEngine::positionTick);
    // A device left idle this long is given back to the system.
    m_audioIdleTimer.setSingleShot(true);
    m_audioIdleTimer.setInterval(10000);
    connect(&m_audioIdleTimer, &QTimer::timeout, this, [this] {
        if (!m_session)
            m_audio->Close();
    });
}

TPlayerEngine::~TPlayerEngine() {
    // The surface may already be gone (it is often destroyed first); nothing is left to repaint.
    m_surface = nullptr;
    closeSession();
    m_reaper->JoinAll();
    m_audio->Close();
}

bool TPlayerEngine::HasVideo() const {
    return m_session && m_session->videoIndex >= 0;
}
bool TPlayerEngine::HasAudio() const {
    return m_session && m_session->audioIndex >= 0;
}
bool TPlayerEngine::HasSound() const {
    return m_session && m_session->HasSound();
}

bool TPlayerEngine::OpenAndPlay(const QString& file, TVideoSurface* surface) {
    closeSession();
    resetForOpen(surface);
    std::unique_ptr<TPlayerSession> s = newSession();
    if (!s->OpenInput(file, &m_errorText) || !openAudio(*s, file))
        return false;
    return startSession(std::move(s), file);
}

void TPlayerEngine::resetForOpen(TVideoSurface* surface) {
    m_errorText.clear();
    m_surface = surface;
    m_paused = false;
    m_duration = 0;
    m_lastPosition = 0;
    m_reportedPosition = -1;
}

std::unique_ptr<TPlayerSession> TPlayerEngine::newSession() {
    auto s = std::make_unique<TPlayerSession>();
    s->id = ++m_sessionId;
    s->owner = this;
    s->volume = m_volume;
    s->mute = m_mute;
    return s;
}

bool TPlayerEngine::openAudio(TPlayerSession& s, const QString& file) {
    m_soundError.clear();
    if (s.audioIndex < 0)
        return true;
    QString sdlError;
    if (!PlayerInitAudio(&sdlError) || !m_audio->Open(std::clamp(s.adec->sample_rate, 8000, 192000), &sdlError)) {
        // No sound device: the picture plays on without it.
        m_soundError = NoDeviceReason(sdlError);
        s.soundless = true;
        return true;
    }
    return s.SetUpAudio(m_audio->spec, file, &m_errorText);
}

bool TPlayerEngine::startSession(std::unique_ptr<TPlayerSession> s, const QString& file) {
    const int frameWidth = s->vdec ? s->vdec->width : 0;
    const int frameHeight = s->vdec ? s->vdec->height : 0;
    int screenWidth = frameWidth, screenHeight = frameHeight;
    if (m_surface) {
        m_lastSurfaceSize = m_surface->SurfaceSize();
        screenWidth = m_lastSurfaceSize.width();
        screenHeight = m_lastSurfaceSize.height();
    }
    // Only a file that opened becomes the playing file.
    m_playingFile = file;
    m_duration = s->Duration();
    m_session = std::move(s);
    emit OnFileOpen(m_duration, frameWidth, frameHeight, screenWidth, screenHeight);
    if (!m_session)
        return false;  // the handler halted the player
    TPlayerSession* ps = m_session.get();
    ps->displayWidth = screenWidth;
    ps->displayHeight = screenHeight;
    ps->Start();
    if (ps->HasSound()) {
        m_audioIdleTimer.stop();
        m_audio->Attach(ps);
        m_audio->Run();
    }
    m_positionTimer.start();
    emit OnState(TPlayState::Play);
    if (!m_soundError.isEmpty() && m_session)
        emit OnSoundUnavailable(m_soundError);
    return true;
}

void TPlayerEngine::checkSoundDevice() {
    if (!m_session || !m_session->HasSound() || !m_audio->device ||
        SDL_GetAudioDeviceStatus(m_audio->device) != SDL_AUDIO_STOPPED)
        return;
    // The device went away while playing (unplugged, its server ended): SDL no longer asks for
    // sound, and the picture goes on by the wall clock from where the sound had set it.
    m_audio->Attach(nullptr);
    m_audio->Close();
    m_session->LoseSound();
    m_soundError = QStringLiteral("the sound device was lost.");
    emit OnSoundUnavailable(m_soundError);
}

void TPlayerEngine::closeSession() {
    m_positionTimer.stop();
    if (!m_session)
        return;
    m_lastPosition = LastPosition();
    // The device stays open for the next file; it only stops calling into this session.
    m_audio->Attach(nullptr);
    m_audio->Rest();
    if (m_audio->device)
        m_audioIdleTimer.start();
    m_reaper->Reap(std::move(m_session));
    m_paused = false;
    if (m_surface)
        m_surface->FrameReady();  // repaint without the picture
}

void TPlayerEngine::Halt() {
    if (!m_session)
        return;
    closeSession();
    emit OnState(TPlayState::Stop);
}

void TPlayerEngine::TogglePause() {
    if (!m_session)
        return;
    m_paused = !m_paused;
    m_session->paused = m_paused;
    m_session->clock.SetPaused(m_paused);
    if (m_session->HasSound()) {
        if (m_paused)
            m_audio->Rest();
        else
            m_audio->Run();
    }
    m_session->Wake();
    // Nothing moves while paused, so nothing needs to be polled.
    if (m_paused)
        m_positionTimer.stop();
    else
        m_positionTimer.start();
    emit OnState(m_paused ? TPlayState::Pause : TPlayState::Resume);
}

void TPlayerEngine::SeekTo(qint64 pts) {
    if (!m_session)
        return;
    pts = std::max<qint64>(pts, 0);
    if (m_duration > 0)
        pts = std::min(pts, m_duration);
    m_session->seekTarget = pts;
    ++m_session->seekRequested;
    if (m_session->videoIndex >= 0)
        m_session->clock.HoldAt(pts);
    else
        m_session->clock.Set(pts);
    m_session->Wake();
    m_lastPosition = pts;
    if (m_paused) {
        // The position timer rests while paused; the new position is reported at once, and the
        // picture there follows from the video thread.
        m_reportedPosition = pts;
        emit OnPosition(pts);
    }
}

quint32 TPlayerEngine::AudioDevice() const {
    return m_audio->device;
}

void TPlayerEngine::SetAudioVolume(int volume) {
    m_volume = std::clamp(volume, 0, SDL_MIX_MAXVOLUME);
    if (m_session)
        m_session->volume = m_volume;
}

void TPlayerEngine::SetMute(bool mute) {
    m_mute = mute;
    if (m_session)
        m_session->mute = mute;
}

void TPlayerEngine::SurfaceGone(TVideoSurface* surface) {
    if (m_surface == surface)
        m_surface = nullptr;
}

bool TPlayerEngine::HasFrame() const {
    if (!m_session)
        return false;
    std::lock_guard lock(m_session->frameMutex);
    return m_session->hasFrame;
}

void TPlayerEngine::DrawFrame(QPainter& painter, const QRect& rect) {
    if (!m_session)
        return;
    std::lock_guard lock(m_session->frameMutex);
    if (!m_session->hasFrame)
        return;
    const QImage& img = m_session->images[m_session->front];
    // Centred with its aspect ratio kept; a picture made for another size is scaled until the next one.
    const QSize fit = img.size() == rect.size() ? img.size() : img.size().scaled(rect.size(), Qt::KeepAspectRatio);
    const QRect target(rect.x() + (rect.width() - fit.width()) / 2, rect.y() + (rect.height() - fit.height()) / 2,
                       fit.width(), fit.height());
    if (fit == img.size())
        painter.drawImage(target.topLeft(), img);
    else
        painter.drawImage(target, img);
}

qint64 TPlayerEngine::LastPosition() const {
    if (!m_session)
        return m_lastPosition;
    if (m_session->SeekPending())
        return m_session->seekTarget;
    const qint64 p = std::max<qint64>(m_session->clock.Get(), 0);
    return m_duration > 0 ? std::min(p, m_duration) : p;
}

void TPlayerEngine::deliverFrame(quint64 id) {
    if (!m_session || m_session->id != id)
        return;
    m_session->framePending = false;
    qint64 pts = 0;
    {
        std::lock_guard lock(m_session->frameMutex);
        pts = m_session->framePts;
        if (m_session->SeekPending() || m_session->frameSerial != m_session->serial)
            return;  // from before a seek; the next picture follows
    }
    if (m_surface) {
        // Follow the surface's size: the next picture is scaled to it.
        const QSize size = m_surface->SurfaceSize();
        if (size != m_lastSurfaceSize && size.width() > 0 && size.height() > 0) {
            m_lastSurfaceSize = size;
            m_session->displayWidth = size.width();
            m_session->displayHeight = size.height();
        }
        m_surface->FrameReady();
    }
    emit OnFrame(pts);
}

void TPlayerEngine::mediaEnded(quint64 id) {
    if (!m_session || m_session->id != id)
        return;
    closeSession();
    if (m_duration > 0)
        m_lastPosition = m_duration;
    emit OnState(TPlayState::End);
}

void TPlayerEngine::positionTick() {
    if (!m_session || m_paused)
        return;
    checkSoundDevice();
    const qint64 p = LastPosition();
    m_lastPosition = p;
    if (m_reportedPosition < 0 || std::abs(p - m_reportedPosition) > 10000) {
        m_reportedPosition = p;
        emit OnPosition(p);
    }
}
